# Installs the build tree into a temporary prefix, moves the prefix, and checks the result:
#   - the shipped nanoapp is the built one, and no test, fuzzer or benchmark is installed;
#   - no RUNPATH but the tool's own $ORIGIN one, and the package files name no build path;
#   - the installed tool runs examples/accel.session from the moved prefix, loading its
#     runtime and nanoapp from there (LD_DEBUG), with the build and source trees hidden by
#     empty mounts where the machine allows a user mount namespace;
#   - a consumer project finds the package and links orvelt::host_protocol.
# The DSP build (NANOAPP_ONLY) installs the nanoapp alone.
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Fails when text names the source or the build tree.
function(refuse_trees text what)
  foreach(tree ${SOURCE} ${BUILD})
    string(FIND "${text}" "${tree}" at)
    if(at GREATER_EQUAL 0)
      message(FATAL_ERROR "${what} names ${tree}:\n${text}")
    endif()
  endforeach()
endfunction()

# In /tmp, whatever TMPDIR says: the prefix must lie outside both trees.
run("mktemp" mktemp -d /tmp/orvelt-install.XXXXXX)
string(STRIP "${out}" work)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${work}/staged)
# Nothing may depend on the prefix given at install time.
file(RENAME ${work}/staged ${work}/prefix)
set(prefix ${work}/prefix)

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
foreach(file ${installed})
  if(file MATCHES "(_test|_fuzzer|[Bb]enchmark|gtest|gmock)[^/]*$")
    message(FATAL_ERROR "${file} is installed: tests, fuzzers and benchmarks stay in the build")
  endif()
endforeach()
run("compare the nanoapp" ${CMAKE_COMMAND} -E compare_files ${NANOAPP}
    ${prefix}/${PKGLIBDIR}/orvelt.so)
if(NANOAPP_ONLY)
  if(NOT installed STREQUAL "${PKGLIBDIR}/orvelt.so")
    message(FATAL_ERROR "the nanoapp alone should be installed, not: ${installed}")
  endif()
  file(REMOVE_RECURSE ${work})
  return()
endif()

# Library paths: the tool's RUNPATH is relative to itself; the runtime and the nanoapp have
# none (the nanoapp's libchre.so is the runtime the tool loaded).
set(tool ${prefix}/${BINDIR}/orvelt-sim)
set(runtime ${prefix}/${PKGLIBDIR}/libchre.so)
file(RELATIVE_PATH runpath ${prefix}/${BINDIR} ${prefix}/${PKGLIBDIR})
foreach(elf ${tool} ${runtime} ${prefix}/${PKGLIBDIR}/orvelt.so)
  run("readelf -d ${elf}" ${READELF} -d ${elf})
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*" lines "${out}")
  set(paths "")
  foreach(line ${lines})
    string(REGEX REPLACE "^\\(([A-Z]+)\\).*\\[(.*)\\]$" "\\1 \\2" line "${line}")
    list(APPEND paths "${line}")
  endforeach()
  set(want "")
  if(elf STREQUAL tool)
    set(want "RUNPATH $ORIGIN/${runpath}")
  endif()
  if(NOT "${paths}" STREQUAL "${want}")
    message(FATAL_ERROR "${elf}: library paths '${paths}', want '${want}'")
  endif()
endforeach()
file(GLOB package_files ${prefix}/${LIBDIR}/cmake/orvelt/*.cmake)
if(NOT package_files)
  message(FATAL_ERROR "no CMake package under ${prefix}: ${installed}")
endif()
foreach(file ${package_files})
  file(READ ${file} text)
  refuse_trees("${text}" ${file})
endforeach()

# The accelerometer example through the installed tool, from the prefix, with the loader
# reporting every library it looks for and loads.
set(hide unshare -rm sh -c
    "mount -t tmpfs hidden \"$1\" && mount -t tmpfs hidden \"$2\" && shift 2 && exec \"$@\""
    hide ${BUILD} ${SOURCE})
execute_process(COMMAND ${hide} true RESULT_VARIABLE no_namespace OUTPUT_QUIET ERROR_QUIET)
if(no_namespace STREQUAL 0)
  message(STATUS "the build and source trees hidden by empty mounts")
else()
  set(hide "")
  message(STATUS "no user mount namespace here: the trees stay visible, the loader's log decides")
endif()
set(session ${DATADIR}/orvelt/examples/accel.session)
execute_process(COMMAND ${hide} ${CMAKE_COMMAND} -E env LD_DEBUG=libs,files
                        ${emulator} ${tool} --quiet ${session}
                WORKING_DIRECTORY ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL 0)
  message(FATAL_ERROR "installed orvelt-sim ${session}: exit status ${rc}\n${out}\n${err}")
endif()
string(FIND "${out}" "summary at" at)
string(SUBSTRING "${out}" ${at} -1 summary)
file(READ ${prefix}/${DATADIR}/orvelt/examples/accel.summary expected)
if(at LESS 0 OR NOT summary STREQUAL expected)
  message(FATAL_ERROR "installed orvelt-sim: the summary differs\n--- expected\n${expected}"
                      "--- got\n${out}")
endif()
# The runtime as the tool's RUNPATH names it, the nanoapp as the tool computed its path.
foreach(loaded "calling init: ${prefix}/${BINDIR}/${runpath}/libchre.so\n"
               "calling init: ${prefix}/${PKGLIBDIR}/orvelt.so\n")
  string(FIND "${err}" "${loaded}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the loader's log lacks '${loaded}'\n${err}")
  endif()
endforeach()
refuse_trees("${err}" "the loader's log of the installed orvelt-sim")

# A user's project: find_package(orvelt) from the prefix, orvelt::host_protocol decoding.
set(flags "")
if(SANITIZE)
  set(flags "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}"
            "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/consumer
    -B ${work}/consumer -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} ${toolchain} ${flags}
    -DCMAKE_PREFIX_PATH=${prefix})
run("build the consumer" ${CMAKE_COMMAND} --build ${work}/consumer)
run("run the consumer" ${emulator} ${work}/consumer/decode_find)
set(expected "NAPP_CMD_SENS_FIND_V01 rc VRX_RC_SUCCESS_V01, handle 1001, type accel, "
             "name \"Simulated Accelerometer\"\n"
             "cut short: response of 255 bytes, expected 256\n")
string(JOIN "" expected ${expected})
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the consumer printed\n${out}\nwant\n${expected}")
endif()
file(REMOVE_RECURSE ${work})

# How the nanoapp's code is compiled, in one place: the shipped orvelt.so and every copy of it
# that a test or fuzzer links in, and the warnings that the project's own targets are held to.

# orvelt_warnings(<target> [STRICT])
#   Warnings as errors on the target's own sources: -Wall -Wextra, and with STRICT what the
#   nanoapp's code is held to besides (shadowing, float promotion, narrowing conversions).
function(orvelt_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "" "")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(arg_STRICT)
    target_compile_options(${target} PRIVATE -Wshadow -Wdouble-promotion -Wconversion)
  endif()
endfunction()

# The nanoapp's own sources.
set(ORVELT_NANOAPP_SOURCES ${PROJECT_SOURCE_DIR}/src/orvelt.cc
    ${PROJECT_SOURCE_DIR}/src/sensor_configure.c ${PROJECT_SOURCE_DIR}/src/nanohub_support_lib_dso.cc)

# orvelt_nanoapp_objects(<name>)
#   An object library <name> of the nanoapp's sources, compiled as the shipped nanoapp is: the
#   target's optimisation (ORVELT_NANOAPP_OPTIMIZE), no exceptions, RTTI, unwind tables or stack
#   protector, a section per function and object for the linker to drop what is unused, stack
#   usage files, hidden symbols but the deliberate exports, position-independent, the strict
#   warnings. A caller adds its own options (instrumentation) after. SOURCES replaces the
#   nanoapp's own sources (a test fixture's patched copy).
function(orvelt_nanoapp_objects name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${ORVELT_NANOAPP_SOURCES})
  endif()
  add_library(${name} OBJECT ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PRIVATE orvelt::protocol chre_api)
  target_compile_options(${name} PRIVATE
    ${ORVELT_NANOAPP_OPTIMIZE} $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -fno-unwind-tables -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
    -fno-stack-protector -fstack-usage)
  orvelt_warnings(${name} STRICT)
endfunction()

# orvelt_nanoapp_variant(<name> <text> <replacement> [<text> <replacement>]...)
#   A test fixture: a nanoapp <name>.so in the current binary folder, built as orvelt.so is
#   (without the build stamp) from a copy of src/orvelt.cc in which each <text> is replaced by
#   its <replacement> (no pairs: a second build of the same source). A <text> that the source
#   no longer holds stops the configure, so that a fixture never quietly becomes the product.
#   src/ itself is never changed.
function(orvelt_nanoapp_variant name)
  set(source ${PROJECT_SOURCE_DIR}/src/orvelt.cc)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  # Each text by its ARGV<n>: a list of ARGN would split the code at its semicolons.
  math(EXPR odd "${ARGC} % 2")
  if(NOT odd)
    message(FATAL_ERROR "orvelt_nanoapp_variant(${name}): text and replacement in pairs")
  endif()
  set(i 1)
  while(i LESS ARGC)
    math(EXPR j "${i} + 1")
    set(from "${ARGV${i}}")
    set(to "${ARGV${j}}")
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "orvelt_nanoapp_variant(${name}): src/orvelt.cc no longer holds '${from}'")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    math(EXPR i "${i} + 2")
  endwhile()
  set(patched ${CMAKE_CURRENT_BINARY_DIR}/${name}/orvelt.cc)
  file(CONFIGURE OUTPUT ${patched} CONTENT "${text}" @ONLY)
  orvelt_nanoapp_objects(${name}_objects SOURCES ${patched} ${PROJECT_SOURCE_DIR}/src/sensor_configure.c
                         ${PROJECT_SOURCE_DIR}/src/nanohub_support_lib_dso.cc)
  add_library(${name} MODULE)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" SKIP_BUILD_RPATH ON
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${name}_objects chre_link_stub)
  target_link_options(${name} PRIVATE -nostdlib -Wl,--gc-sections -Wl,-z,noexecstack)
endfunction()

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
#   warnings. A caller adds its own options (instrumentation) after.
function(orvelt_nanoapp_objects name)
  add_library(${name} OBJECT ${ORVELT_NANOAPP_SOURCES})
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

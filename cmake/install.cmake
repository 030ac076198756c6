# What `cmake --install` puts under the prefix (GNUInstallDirs; lib may be lib64 or a
# multiarch folder):
#   bin/orvelt-sim                        the session tool, RUNPATH $ORIGIN/../lib/orvelt
#   lib/orvelt/orvelt.so                  the nanoapp, the tool's default
#   lib/orvelt/libchre.so                 the simulated runtime, the nanoapp's one needed library
#   share/orvelt/examples/                the example sessions and their expected output
#   include/                              chre_proxy_v01.h, orvelt_protocol/, orvelt_host/
#   lib/liborvelt_host_protocol.a         the host protocol library
#   lib/cmake/orvelt/                     the package: orvelt::protocol, orvelt::host_protocol
# Tests, fuzzers and benchmarks are not installed. The DSP build installs the nanoapp alone.

install(TARGETS orvelt LIBRARY DESTINATION ${ORVELT_INSTALL_PKGLIBDIR})
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
if(ORVELT_NANOAPP_ONLY)
  return()
endif()

# The tool finds the runtime through its RUNPATH; the nanoapp's NEEDED libchre.so is then the
# runtime the tool has already loaded, matched by its soname.
set_target_properties(orvelt-sim PROPERTIES
  INSTALL_RPATH "$ORIGIN/${ORVELT_PKGLIBDIR_FROM_BINDIR}")
install(TARGETS orvelt-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS orvelt_sim LIBRARY DESTINATION ${ORVELT_INSTALL_PKGLIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvelt/examples)

# The package for a user's own host tools.
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/orvelt)
install(TARGETS orvelt_protocol orvelt_host_protocol EXPORT orveltTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS)
install(EXPORT orveltTargets NAMESPACE orvelt:: DESTINATION ${package_dir})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orveltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orveltConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orveltConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orveltConfig.cmake
              ${PROJECT_BINARY_DIR}/orveltConfigVersion.cmake
        DESTINATION ${package_dir})

# Brings the x86_64 build's transcripts up to date for the replay on the DSP, configuring that
# build first when it has never been configured.
#   cmake -DSOURCE=<source dir> -DBUILD=<x86_64 build dir> -P host_transcripts.cmake
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja
                          -DCMAKE_BUILD_TYPE=Release
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot configure the x86_64 build in ${BUILD}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target orvelt_transcripts
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot record the transcripts in ${BUILD}")
endif()

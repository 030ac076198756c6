# Runs each nanoapp test executable with the transcript recorder on and writes an index of the
# transcripts that the passing tests left, one path (relative to OUT) a line.
# With CORPUS_TOOL and CORPUS, also the transcripts of the fuzzer's seeds in CORPUS.
#   cmake -DOUT=<dir> -DTESTS=<exe;exe;...> [-DCORPUS_TOOL=<exe> -DCORPUS=<dir>]
#         -P record_transcripts.cmake
file(REMOVE_RECURSE ${OUT})
set(index "")
foreach(test ${TESTS})
  get_filename_component(suite ${test} NAME)
  file(MAKE_DIRECTORY ${OUT}/${suite})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ORVELT_TRANSCRIPT_DIR=${OUT}/${suite} ${test} --gtest_brief=1
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    # The test run reports the failure; its failing cases leave no transcript.
    message(WARNING "${suite} failed while recording transcripts:\n${output}")
  endif()
  file(GLOB transcripts RELATIVE ${OUT} ${OUT}/${suite}/*.orvt)
  list(SORT transcripts)
  list(APPEND index ${transcripts})
endforeach()
if(CORPUS_TOOL)
  file(MAKE_DIRECTORY ${OUT}/fuzz_corpus)
  file(GLOB seeds ${CORPUS}/*)
  execute_process(COMMAND ${CORPUS_TOOL} ${OUT}/fuzz_corpus ${seeds} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "the fuzzer's seeds could not all be recorded")
  endif()
  file(GLOB transcripts RELATIVE ${OUT} ${OUT}/fuzz_corpus/*.orvt)
  list(SORT transcripts)
  list(APPEND index ${transcripts})
endif()
list(LENGTH index count)
list(JOIN index "\n" text)
file(WRITE ${OUT}/index "${text}\n")
message(STATUS "${count} transcripts in ${OUT}")

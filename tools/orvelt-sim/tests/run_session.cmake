# Runs one example session through orvelt-sim and checks its exit status, its summary and,
# where given, its error messages against the expected files.
#   cmake -DTOOL=... -DSESSION=... -DEXIT=0 -DSUMMARY=... [-DERRORS=...] [-DEMULATOR=a|b]
#         -P run_session.cmake      (run from the source folder, so that messages name
#                                    examples/<name>.session)
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${TOOL} --quiet ${SESSION}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL EXIT)
  message(FATAL_ERROR "${SESSION}: exit status ${rc}, expected ${EXIT}\n${out}\n${err}")
endif()
string(FIND "${out}" "summary at" at)
if(at LESS 0)
  message(FATAL_ERROR "${SESSION}: no summary\n${out}\n${err}")
endif()
string(SUBSTRING "${out}" ${at} -1 summary)
file(READ ${SUMMARY} expected)
if(NOT summary STREQUAL expected)
  message(FATAL_ERROR "${SESSION}: the summary differs from ${SUMMARY}\n"
                      "--- expected\n${expected}--- got\n${summary}")
endif()
if(ERRORS)
  file(READ ${ERRORS} expected)
  if(NOT err STREQUAL expected)
    message(FATAL_ERROR "${SESSION}: the errors differ from ${ERRORS}\n"
                        "--- expected\n${expected}--- got\n${err}")
  endif()
endif()

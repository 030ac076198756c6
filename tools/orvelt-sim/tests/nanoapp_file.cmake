# The nanoapp file as the user names it, through the tool: a truncated copy is refused with its
# reason and exit status 2; a bare file name is the file in the current folder.
#   cmake -DTOOL=... -DNANOAPP=... -DSESSION=... -DWORK=<empty folder> [-DEMULATOR=a|b]
#         -P nanoapp_file.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND head -c 3000 ${NANOAPP} OUTPUT_FILE ${WORK}/t.so RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot cut ${NANOAPP}")
endif()
execute_process(COMMAND ${emulator} ${TOOL} --nanoapp t.so ${SESSION} WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL 2 OR NOT err MATCHES "^orvelt-sim: cannot load t.so: truncated: ")
  message(FATAL_ERROR "truncated nanoapp: exit status ${rc}, expected 2\n${out}\n${err}")
endif()

file(COPY_FILE ${NANOAPP} ${WORK}/orvelt.so)
execute_process(COMMAND ${emulator} ${TOOL} --quiet --nanoapp orvelt.so ${SESSION}
                WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc STREQUAL 0)
  message(FATAL_ERROR "--nanoapp orvelt.so in its folder: exit status ${rc}\n${out}\n${err}")
endif()

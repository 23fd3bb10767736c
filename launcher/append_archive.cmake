# OUTPUT = NATIVE followed byte for byte by ARCHIVE, executable.
set(partial ${OUTPUT}.partial)
file(WRITE ${partial} "")
execute_process(COMMAND cat ${NATIVE} ${ARCHIVE} OUTPUT_FILE ${partial} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot append ${ARCHIVE} to ${NATIVE}")
endif()
file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${partial} ${OUTPUT})

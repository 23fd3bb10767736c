# OUTPUT = NATIVE (stripped with STRIP when given) followed byte for byte by ARCHIVE, executable.
# ARCHIVE is checked and OUTPUT opened as that archive, with the checker in CHECK_CLASSES run by
# JAVA, before OUTPUT takes its name; on any failure nothing is left at OUTPUT.
set(partial ${OUTPUT}.partial)
set(image ${OUTPUT}.native)
file(REMOVE ${OUTPUT} ${partial} ${image})

if(STRIP)
  execute_process(COMMAND ${STRIP} --strip-all --remove-section=.comment -o ${image} ${NATIVE} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${NATIVE}")
  endif()
else()
  set(image ${NATIVE})
endif()

file(WRITE ${partial} "")
execute_process(COMMAND cat ${image} ${ARCHIVE} OUTPUT_FILE ${partial} RESULT_VARIABLE status)
if(STRIP)
  file(REMOVE ${image})
endif()
if(NOT status EQUAL 0)
  file(REMOVE ${partial})
  message(FATAL_ERROR "cannot append ${ARCHIVE} to ${NATIVE}")
endif()

execute_process(
  COMMAND ${JAVA} -cp ${CHECK_CLASSES} kalmira.build.LauncherArchiveCheck append ${ARCHIVE} ${partial}
  RESULT_VARIABLE status
  ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  file(REMOVE ${partial})
  string(STRIP "${report}" report)
  string(REPLACE "${partial}" "${OUTPUT}" report "${report}")
  message(FATAL_ERROR "${report}")
endif()

file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${partial} ${OUTPUT})

# The launcher archive that the program carries: the vendor's own (KALMIRA_LAUNCHER_JAR) or, when
# that is empty, the stand-in launcher built in launcher/. Included right after project(), so that
# an archive that `java -jar` could not start is refused before anything else is configured; the
# build checks it again each time it appends it.
find_package(Java 11 REQUIRED COMPONENTS Runtime)

# Build folders made before this was a setting hold the stand-in's path here as an internal value.
get_property(cached_type CACHE KALMIRA_LAUNCHER_JAR PROPERTY TYPE)
if(cached_type STREQUAL "INTERNAL")
  unset(KALMIRA_LAUNCHER_JAR CACHE)
endif()
set(KALMIRA_LAUNCHER_JAR "" CACHE FILEPATH
    "Launcher archive (a jar whose manifest names a Main-Class) appended to the program; empty: the stand-in launcher")
set(KALMIRA_LAUNCHER_CHECK_SOURCE ${CMAKE_CURRENT_LIST_DIR}/check/kalmira/build/LauncherArchiveCheck.java)

# kalmira_check_launcher_archive(<jar>): stops the configuration with the checker's one-line
# message when the archive is missing, not a ZIP, or has no manifest naming a Main-Class.
function(kalmira_check_launcher_archive jar)
  if(NOT EXISTS "${jar}" OR IS_DIRECTORY "${jar}")
    message(FATAL_ERROR "Launcher archive ${jar} does not exist (KALMIRA_LAUNCHER_JAR)")
  endif()
  # The JDK runs the checker straight from its source; the build compiles it once instead.
  execute_process(
    COMMAND ${Java_JAVA_EXECUTABLE} ${KALMIRA_LAUNCHER_CHECK_SOURCE} check ${jar}
    RESULT_VARIABLE status
    OUTPUT_QUIET
    ERROR_VARIABLE report)
  if(NOT status EQUAL 0)
    string(STRIP "${report}" report)
    message(FATAL_ERROR "${report}")
  endif()
endfunction()

if(KALMIRA_LAUNCHER_JAR)
  kalmira_check_launcher_archive("${KALMIRA_LAUNCHER_JAR}")
  message(STATUS "Launcher archive: ${KALMIRA_LAUNCHER_JAR}")
endif()

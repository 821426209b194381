# Writes the build's identity into OUTPUT at build time (cmake -P), touching the file only when a
# value changed: the short commit hash of SOURCE_DIR and the build number (BUILD_NUMBER when given,
# else the number of commits). Without git both stay absent and the program shows its fallbacks.
#   -DSOURCE_DIR=... -DTEMPLATE=... -DOUTPUT=... [-DBUILD_NUMBER=...]
set(GIT_COMMIT "")
set(HAS_GIT_COMMIT 0)
set(HAS_BUILD_NUMBER 0)
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short HEAD
    OUTPUT_VARIABLE commit RESULT_VARIABLE commit_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(commit_status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(GIT_COMMIT ${commit})
    set(HAS_GIT_COMMIT 1)
  endif()
  if(NOT BUILD_NUMBER AND HAS_GIT_COMMIT)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-list --count HEAD
      OUTPUT_VARIABLE count RESULT_VARIABLE count_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(count_status EQUAL 0 AND count MATCHES "^[0-9]+$")
      set(BUILD_NUMBER ${count})
    endif()
  endif()
endif()
if(BUILD_NUMBER)
  set(HAS_BUILD_NUMBER 1)
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

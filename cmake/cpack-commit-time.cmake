# Run by cpack: its archives take their time stamps from SOURCE_DATE_EPOCH, which defaults to the
# time of the commit being packed, so that two packings of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CPACK_PIPE_CLIENT_SOURCE_DIR}"
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
# A zip entry's time is written in local time: the packer's time zone must not show.
set(ENV{TZ} UTC)

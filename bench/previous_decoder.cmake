# The previous release's MIME decoder, taken from the repository's history at configure time and built
# beside ours, so that mime_decode_bench measures both in one run. Its sources are the release's
# own, moved into namespace orvelle::previous; the shared value types (attachment meta, body content)
# are today's. Sets ORVELLE_PREVIOUS_DECODER_DIR when the commit is at hand (a shallow clone lacks it).
set(ORVELLE_PREVIOUS_DECODER_COMMIT af93656c2a515d045aa808f7ac558126b8f1ab61)
set(ORVELLE_PREVIOUS_DECODER_FILES attachment_collector.cpp mime_body_decoder.cpp mime_charsets.cpp
  mime_text.cpp part_text_decoder.cpp transfer_codecs.cpp mime_text.h email_content_decoder.h)

function(orvelle_previous_decoder out_dir)
  set(ORVELLE_PREVIOUS_DECODER_DIR "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} cat-file -e
      ${ORVELLE_PREVIOUS_DECODER_COMMIT}^{commit}
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    return()
  endif()
  foreach(name IN LISTS ORVELLE_PREVIOUS_DECODER_FILES)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} show
        ${ORVELLE_PREVIOUS_DECODER_COMMIT}:src/core/content/${name}
      OUTPUT_VARIABLE text RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      return()
    endif()
    string(REPLACE "#include \"content/email_content_decoder.h\"" "#include \"previous_decoder/email_content_decoder.h\""
      text "${text}")
    string(REPLACE "#include \"content/mime_text.h\"" "#include \"previous_decoder/mime_text.h\"" text "${text}")
    string(REPLACE "namespace orvelle::mime" "namespace orvelle::previous::mime" text "${text}")
    string(REPLACE "namespace orvelle {" "namespace orvelle::previous {" text "${text}")
    string(REPLACE "} // namespace orvelle\n" "} // namespace orvelle::previous\n" text "${text}")
    # EmailBodyContent is today's type: its member is defined by today's library.
    string(FIND "${text}" "QString EmailBodyContent::previewText() const" begin)
    if(begin GREATER -1)
      string(SUBSTRING "${text}" ${begin} -1 tail)
      string(FIND "${tail}" "\n}\n" end)
      math(EXPR cut "${end} + 3")
      string(SUBSTRING "${tail}" ${cut} -1 after)
      string(SUBSTRING "${text}" 0 ${begin} before)
      set(text "${before}${after}")
    endif()
    set(target ${out_dir}/previous_decoder/${name})
    set(current "")
    if(EXISTS ${target})
      file(READ ${target} current)
    endif()
    # Written only when changed, so a reconfigure rebuilds nothing.
    if(NOT current STREQUAL text)
      file(WRITE ${target} "${text}")
    endif()
  endforeach()
  set(ORVELLE_PREVIOUS_DECODER_DIR ${out_dir} PARENT_SCOPE)
endfunction()

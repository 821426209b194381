# Installs the pinned SDK with `npm ci` into WORK_DIR and runs sdk_client.mjs against BINARY, with
# HOME and the XDG folders in a private folder under WORK_DIR.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(f package.json package-lock.json sdk_client.mjs)
  configure_file(${SDK_SOURCE}/${f} ${WORK_DIR}/${f} COPYONLY)
endforeach()
if(NOT EXISTS ${WORK_DIR}/node_modules/@modelcontextprotocol/sdk/package.json
   OR ${SDK_SOURCE}/package-lock.json IS_NEWER_THAN ${WORK_DIR}/node_modules/.orvelle-stamp)
  execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
  file(TOUCH ${WORK_DIR}/node_modules/.orvelle-stamp)
endif()
set(home ${WORK_DIR}/home)
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home})
set(env HOME=${home} XDG_DATA_HOME=${home}/data XDG_CONFIG_HOME=${home}/config XDG_CACHE_HOME=${home}/cache)
# One account, written as docs/accounts.md says (the server's first start creates the database).
find_program(SQLITE3 sqlite3)
if(SQLITE3)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${BINARY} --mcp-stdio INPUT_FILE /dev/null
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  execute_process(COMMAND ${SQLITE3} ${home}/data/pellor/Email/email.db
    "INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, is_privacy_mode_enabled, created_at, updated_at) VALUES ('5C0E2B8A-3F7D-4C1E-9B2A-7D9E6F0A1B2C', 'ann@example.org', 'Ann', '自定义', 'imap.example.org', 993, 'ssl', 'smtp.example.org', 587, 'startTLS', 1, 1, 0, strftime('%s','now'), strftime('%s','now'))"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not write the account (${rc})")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${NODE} ${WORK_DIR}/sdk_client.mjs ${BINARY}
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "SDK client test failed (${rc})")
endif()

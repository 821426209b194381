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
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} XDG_DATA_HOME=${home}/data XDG_CONFIG_HOME=${home}/config
    XDG_CACHE_HOME=${home}/cache ${NODE} ${WORK_DIR}/sdk_client.mjs ${BINARY}
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "SDK client test failed (${rc})")
endif()

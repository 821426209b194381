# The pinned front-end packages of resources/webdeps (Mermaid, and KaTeX 0.16.0 for the integrity
# hashes of the CDN fallback), installed with `npm ci --ignore-scripts` into the build folder when
# the lock file changed. Sets ORVELLE_WEBDEPS_MODULES to their node_modules folder and writes
# generated/markdown/web_integrity.h. Fails clearly without npm: there is no network fallback.
set(webdeps_source ${PROJECT_SOURCE_DIR}/resources/webdeps)
set(webdeps_dir ${PROJECT_BINARY_DIR}/webdeps)
set(webdeps_stamp ${webdeps_dir}/installed.lock)
find_program(ORVELLE_NPM npm)
if(NOT ORVELLE_NPM)
  message(FATAL_ERROR "npm is required to install the pinned front-end files of resources/webdeps "
                      "(scripts/bootstrap installs it)")
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${webdeps_source}/package.json ${webdeps_source}/package-lock.json)

set(webdeps_current "")
if(EXISTS ${webdeps_stamp})
  file(READ ${webdeps_stamp} webdeps_current)
endif()
file(READ ${webdeps_source}/package-lock.json webdeps_lock)
if(NOT webdeps_current STREQUAL webdeps_lock)
  file(MAKE_DIRECTORY ${webdeps_dir})
  file(COPY ${webdeps_source}/package.json ${webdeps_source}/package-lock.json DESTINATION ${webdeps_dir})
  message(STATUS "Installing the pinned front-end files (npm ci)")
  execute_process(COMMAND ${ORVELLE_NPM} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${webdeps_dir} RESULT_VARIABLE npm_result OUTPUT_QUIET ERROR_VARIABLE npm_error)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci of resources/webdeps failed: ${npm_error}")
  endif()
  file(WRITE ${webdeps_stamp} "${webdeps_lock}")
endif()
set(ORVELLE_WEBDEPS_MODULES ${webdeps_dir}/node_modules)

set(katex_dist ${ORVELLE_WEBDEPS_MODULES}/katex/dist)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated/markdown)
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/webdeps_integrity.py
    ${PROJECT_BINARY_DIR}/generated/markdown/web_integrity.h
    webIntegrityKatexCss=${katex_dist}/katex.min.css
    webIntegrityKatexJs=${katex_dist}/katex.min.js
    webIntegrityKatexAutoRender=${katex_dist}/contrib/auto-render.min.js
    webIntegrityMermaid=${ORVELLE_WEBDEPS_MODULES}/mermaid/dist/mermaid.min.js
  RESULT_VARIABLE integrity_result)
if(NOT integrity_result EQUAL 0)
  message(FATAL_ERROR "could not hash the front-end files of resources/webdeps")
endif()

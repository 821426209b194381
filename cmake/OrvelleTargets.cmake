# One precompiled header for every library: it holds only Qt Core and the standard library, which
# every target compiles the same way, and a copy per target took 150 MB of disk each (6 GB in all).
# orvelle_use_pch(<target>)
function(orvelle_use_pch target)
  target_precompile_headers(${target} REUSE_FROM orvelle_pch)
  # The header was built with it; a target without it would silently fall back to the text.
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# orvelle_core_library(<name> SOURCES ... [DEPS ...])
#   A static library orvelle_<name> for one subsystem folder. Include paths are rooted at src/core
#   ("platform/text.h") and src ("ui/...").
function(orvelle_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target orvelle_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC
    ${PROJECT_SOURCE_DIR}/src/core ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_DEPS})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
  orvelle_use_pch(${target})
endfunction()

# orvelle_web_engine_test(<test>)
#   A ctest entry whose processes run the web engine. In the sanitizer build the engine frees objects
#   of its own through a base of another size when a page goes (new-delete-type-mismatch, all frames
#   inside libQt6WebEngineCore); that report cannot be matched by library, so these entries alone
#   leave that one check out.
function(orvelle_web_engine_test test)
  if(CMAKE_BUILD_TYPE STREQUAL "Asan")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0")
  endif()
endfunction()

# orvelle_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [XVFB])
#   One Qt Test executable holding every test class of a subsystem (they register themselves with
#   ORVELLE_TEST(Class)); ctest runs it once. Each test gets its own XDG folders (tests/common).
#   XVFB: runs on a private X server (xvfb-run -a) instead of the offscreen platform (web views).
#   WEB_ENGINE: runs the web engine offscreen (XVFB entries are taken to run it).
function(orvelle_add_test name)
  cmake_parse_arguments(ARG "XVFB;WEB_ENGINE" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvelle_testsupport Qt6::Test ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  # The common header is included as text, not precompiled: a precompiled copy per test executable
  # would take 200 MB of disk for a few seconds of compile time. The libraries keep theirs.
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/test_pch.h)
  set(platform offscreen)
  # The data-race build runs each test through scripts/tsan, right before the executable.
  set(runner)
  if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
    set(runner ${PROJECT_SOURCE_DIR}/scripts/tsan)
    add_dependencies(${name} qt_sync_for_tsan)
  endif()
  if(ARG_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1600x1200x24" ${runner} $<TARGET_FILE:${name}>)
    set(platform xcb)
  else()
    add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}>)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${ORVELLE_TEST_SLOWDOWN}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};ORVELLE_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVELLE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_XVFB OR ARG_WEB_ENGINE)
    orvelle_web_engine_test(${name})
  endif()
endfunction()

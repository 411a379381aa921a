# The X display of the X11 tests (Xvfb + openbox, one per test binary) and tw-test-window.
pkg_check_modules(TW_TEST_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-xtest xcb-xinput)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/test_window ${CMAKE_CURRENT_BINARY_DIR}/test_window)

add_library(tw_test_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_grabbing_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_input_log.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11_test_window.cc)
target_include_directories(tw_test_x11 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_test_x11 PUBLIC PkgConfig::TW_TEST_XCB)
target_compile_definitions(tw_test_x11 PRIVATE
  TW_TEST_WINDOW_PROGRAM="$<TARGET_FILE:tw-test-window>")
# Every test that uses the fixture starts the program.
add_dependencies(tw_test_x11 tw-test-window)

# A private KWin (kwin_wayland --virtual) in the private PipeWire session, and
# tw-wayland-test-window, the Qt Wayland window it shows.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/wayland_test_window
                 ${CMAKE_CURRENT_BINARY_DIR}/wayland_test_window)

add_library(tw_test_kwin STATIC ${CMAKE_CURRENT_LIST_DIR}/kwin_session.cc)
target_include_directories(tw_test_kwin PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_test_kwin
  PUBLIC tw_test_pipewire
  PRIVATE tw_test_session_bus PkgConfig::TW_TEST_DBUS)
target_compile_definitions(tw_test_kwin PRIVATE
  TW_WAYLAND_TEST_WINDOW_PROGRAM="$<TARGET_FILE:tw-wayland-test-window>")
add_dependencies(tw_test_kwin tw-wayland-test-window)

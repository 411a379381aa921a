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

# KWin's screen cast of one window, through its privileged Wayland protocol.
pkg_check_modules(TW_TEST_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
find_package(PlasmaWaylandProtocols REQUIRED)
find_program(TW_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(tw_screencast_xml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/zkde-screencast-unstable-v1.xml)
set(tw_screencast_out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
add_custom_command(
  OUTPUT ${tw_screencast_out}/zkde-screencast-unstable-v1-client-protocol.h
         ${tw_screencast_out}/zkde-screencast-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tw_screencast_out}
  COMMAND ${TW_WAYLAND_SCANNER} client-header ${tw_screencast_xml}
          ${tw_screencast_out}/zkde-screencast-unstable-v1-client-protocol.h
  COMMAND ${TW_WAYLAND_SCANNER} private-code ${tw_screencast_xml}
          ${tw_screencast_out}/zkde-screencast-unstable-v1-protocol.c
  DEPENDS ${tw_screencast_xml})
add_library(tw_test_kwin_stream STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kwin_window_stream.cc
  ${tw_screencast_out}/zkde-screencast-unstable-v1-protocol.c)
target_include_directories(tw_test_kwin_stream PUBLIC ${PROJECT_SOURCE_DIR}
  PRIVATE ${tw_screencast_out})
target_link_libraries(tw_test_kwin_stream PRIVATE PkgConfig::TW_TEST_WAYLAND_CLIENT)

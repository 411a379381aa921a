# A private PipeWire with WirePlumber on the test session bus, and a test video producer.
pkg_check_modules(TW_TEST_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)

add_library(tw_test_pipewire STATIC
  ${CMAKE_CURRENT_LIST_DIR}/daemon_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/pipewire_test_producer.cc)
target_include_directories(tw_test_pipewire PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_test_pipewire PRIVATE PkgConfig::TW_TEST_PIPEWIRE tw_test_session_bus)

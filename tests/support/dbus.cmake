# The private session bus with a GNOME keyring of the Secret Service tests.
pkg_check_modules(TW_TEST_DBUS REQUIRED IMPORTED_TARGET dbus-1)

add_library(tw_test_session_bus STATIC ${CMAKE_CURRENT_LIST_DIR}/session_bus.cc)
target_include_directories(tw_test_session_bus PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_test_session_bus PRIVATE PkgConfig::TW_TEST_DBUS)

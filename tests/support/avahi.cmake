# A private system bus and Avahi daemon for the DNS-SD tests.
add_library(tw_test_avahi STATIC ${CMAKE_CURRENT_LIST_DIR}/avahi_daemon.cc)
target_link_libraries(tw_test_avahi PUBLIC tw_test_network)

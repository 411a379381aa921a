# The QUIC host endpoint and its message channels, inside a private network namespace.
tw_add_test(tw_quic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/quic_host_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/message_channel_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/async_signal_test.cc
  LIBS tw_transport tw_test_client
)

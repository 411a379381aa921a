# The QUIC host endpoint, its authenticated connection and message channels.
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
find_package(Threads REQUIRED)

add_library(tw_transport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/async_signal.cc
  ${CMAKE_CURRENT_LIST_DIR}/fault_hook.cc
  ${CMAKE_CURRENT_LIST_DIR}/udp_endpoint.cc
  ${CMAKE_CURRENT_LIST_DIR}/quic_connection.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/message_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/authenticated_connection.cc
  ${CMAKE_CURRENT_LIST_DIR}/quic_host.cc
  ${CMAKE_CURRENT_LIST_DIR}/quic_listener.cc
  ${CMAKE_CURRENT_LIST_DIR}/receive_buffer.cc
)
target_include_directories(tw_transport PUBLIC ${PROJECT_SOURCE_DIR})
# Standalone asio, header-only; coroutines need no extra switch in C++23.
# ASIO_DISABLE_STD_ALIGNED_ALLOC: whether asio sees aligned_alloc depends on the
# feature macros of each translation unit, and a handler allocated in one and
# freed in another then mixes malloc with operator delete.
target_compile_definitions(tw_transport PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED
                                               ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(tw_transport
  PUBLIC tw_protocol tw_security tw_transport_bind PkgConfig::NGTCP2 PkgConfig::GNUTLS
         Threads::Threads)

# The pairing endpoint, its exchange and the network pairing session.
find_package(Threads REQUIRED)

add_library(tw_pairing_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/network_host_pairing.cc
  ${CMAKE_CURRENT_LIST_DIR}/pairing_exchange.cc
  ${CMAKE_CURRENT_LIST_DIR}/pairing_frames.cc
  ${CMAKE_CURRENT_LIST_DIR}/pairing_proof.cc
  ${CMAKE_CURRENT_LIST_DIR}/pairing_quic_host.cc
  ${CMAKE_CURRENT_LIST_DIR}/pairing_runtime.cc
  ${CMAKE_CURRENT_LIST_DIR}/trust_record.cc
)
target_include_directories(tw_pairing_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_pairing_host
  PUBLIC tw_pairing tw_transport tw_security PkgConfig::GNUTLS_PAIRING Threads::Threads)

# The pairing endpoint, its exchange and the pairing exports.
find_package(Threads REQUIRED)

add_library(tw_test_pairing_client STATIC ${CMAKE_CURRENT_LIST_DIR}/pairing_client.cc)
target_link_libraries(tw_test_pairing_client
  PUBLIC tw_pairing_host tw_test_ed25519 tw_test_certificates tw_test_network)

tw_add_test(pairing_host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pairing_proof_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/pairing_exports_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/pairing_network_test.cc
  LIBS tw_ffi tw_test_pairing_client tw_test_client Threads::Threads
)

# Memory held for unauthenticated pairing peers, measured with a counting operator new.
tw_add_test(pairing_memory_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/receive_memory_test.cc
    ${PROJECT_SOURCE_DIR}/tests/support/heap_counter.cc
  LIBS tw_pairing_host tw_test_client Threads::Threads
)

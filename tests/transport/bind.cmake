# Bind-address validation: a fake inventory for the rules, the real one for the system's view.
tw_add_test(tw_transport_bind_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bind_address_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/bind_inventory_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/bind_system_inventory_test.cc
  LIBS tw_transport_bind
)

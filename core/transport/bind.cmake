# Bind-address validation against the machine's interface inventory.
add_library(tw_transport_bind STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bind_address.cc
  ${CMAKE_CURRENT_LIST_DIR}/interface_inventory.cc
)
target_include_directories(tw_transport_bind PUBLIC ${PROJECT_SOURCE_DIR})

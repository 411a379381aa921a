# Fails when an include runs against the layer order of the core, or when the host layer
# reaches into the core other than through tellwind/tellwind.h.
#   cmake -DSOURCE_DIR=<repository root> -P check_layers.cmake
# Order, lowest first: support <- protocol <- security <- transport <- bridge, pairing,
# runtime <- ffi. A module includes its own headers and those of lower modules only; the
# three modules of one rank do not include each other.
cmake_minimum_required(VERSION 3.25)

set(rank_support 0)
set(rank_protocol 1)
set(rank_security 2)
set(rank_transport 3)
set(rank_bridge 4)
set(rank_pairing 4)
set(rank_runtime 4)
set(rank_ffi 5)

set(violations "")

file(GLOB_RECURSE core_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cc)
foreach(file IN LISTS core_files)
  string(REGEX MATCH "^core/([a-z_]+)/" _ "${file}")
  set(module "${CMAKE_MATCH_1}")
  if(NOT DEFINED rank_${module})
    list(APPEND violations "${file}: module '${module}' has no place in the layer order")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"core/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"core/([a-z_]+)/" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL module)
      continue()
    endif()
    if(NOT DEFINED rank_${target} OR NOT rank_${target} LESS rank_${module})
      list(APPEND violations "${file}: ${module} may not include ${line}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE host_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/host/*.h ${SOURCE_DIR}/host/*.cc)
foreach(file IN LISTS host_files)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"core/")
  foreach(line IN LISTS includes)
    list(APPEND violations "${file}: the host layer reaches the core only through tellwind/tellwind.h, not ${line}")
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Includes against the layer order:\n${text}")
endif()
list(LENGTH core_files core_count)
list(LENGTH host_files host_count)
message(STATUS "Layer order holds for ${core_count} core and ${host_count} host files")

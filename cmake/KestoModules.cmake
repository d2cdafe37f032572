# Messages and debug information name each file from the project's root (source/tcpnetwork/TcpClient.cpp),
# never by the build machine's folders: the compiler is given the file absolute, or relative to the folder it
# runs in when a launcher such as ccache with a base directory rewrites it. For the calling directory.
function(kesto_project_file_names)
  file(RELATIVE_PATH up ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" up "${up}")
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${up}/=)
endfunction()

# kesto_module(<name> DEPS <modules...> [LIBS <libraries...>])
# One static library per source directory, so a module's tests link only
# what that module needs and the shared library takes them all whole.
function(kesto_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  kesto_project_file_names()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A module still being written: keep the name linkable so its dependents configure.
    add_library(kesto_${name} INTERFACE)
    target_include_directories(kesto_${name} INTERFACE ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/include)
    return()
  endif()
  add_library(kesto_${name} STATIC ${srcs})
  target_include_directories(kesto_${name} PUBLIC ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/include)
  set(deps)
  foreach(d ${M_DEPS})
    list(APPEND deps kesto_${d})
  endforeach()
  target_link_libraries(kesto_${name} PUBLIC ${deps} ${M_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KESTO_MODULES kesto_${name})
endfunction()

# kesto_test(<name> [PRIVATE_NETWORK] DEPS <modules...> [LIBS <libraries...>])
# PRIVATE_NETWORK: the test process runs in a network namespace of its own (tests/support).
function(kesto_test name)
  cmake_parse_arguments(T "PRIVATE_NETWORK" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  set(deps)
  foreach(d ${T_DEPS})
    list(APPEND deps kesto_${d})
  endforeach()
  set(main GTest::gtest_main)
  if(T_PRIVATE_NETWORK)
    set(main kesto_test_private_network)
  endif()
  target_link_libraries(test_${name} PRIVATE ${deps} ${T_LIBS} GTest::gmock ${main})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/include
                                                  ${CMAKE_SOURCE_DIR}/tests)
  # A hang catcher, for a sanitized build on a heavily loaded machine.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Each folder owns its CMakeLists.txt; a folder without one is simply not built yet.
function(qv_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# qv_test(name SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# One executable per test group; every GoogleTest case becomes a ctest test.
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  qv_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    # Escaped for each layer the value passes through on its way into the discovered tests, so several
    # labels stay one value of LABELS instead of spilling into the next property.
    string(REPLACE ";" "\\\\\\\\\\\\\\\\;" labels "${T_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  # Tests on the one private JACK server run one at a time: in non-real-time mode a crowd of clients
  # starves the server's cycle and timing-based measurements go wrong.
  if("jack" IN_LIST T_LABELS)
    list(APPEND props RESOURCE_LOCK jack)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

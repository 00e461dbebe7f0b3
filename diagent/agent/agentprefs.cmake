# The agent's preferences document and library-mode configuration: an object
# library of its own that the agent links, with its own test program.
file(GLOB agentprefs_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dopt*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/dimincfg.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dicw*.cpp)
add_library(rvqagentprefs OBJECT ${agentprefs_srcs})
target_link_libraries(rvqagentprefs PUBLIC rvqcw rvqcomgui XmlKit rvqcommon)

if(RVQ_BUILD_TESTS)
  file(GLOB agentprefs_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/dopt*_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/test/dimincfg*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test/dicw*_test.cpp)
  add_executable(diagent_agentprefs_test ${agentprefs_tests})
  rvq_test_program(diagent_agentprefs_test)
  target_link_libraries(diagent_agentprefs_test PRIVATE rvqagentprefs rvqcw rvqcomgui rvqtesthooks
                        rvqcommon XmlKit GTest::gtest GTest::gtest_main)
  gtest_discover_tests(diagent_agentprefs_test DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "RVQ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

if(RVQ_BUILD_BENCH)
  file(GLOB agentprefs_benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/dopt*_bench.cpp)
  set_property(GLOBAL APPEND PROPERTY RVQ_BENCH_SOURCES ${agentprefs_benches})
  set_property(GLOBAL APPEND PROPERTY RVQ_BENCH_LIBRARIES rvqagentprefs rvqcw rvqcomgui XmlKit)
endif()

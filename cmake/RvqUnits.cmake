# rvq_unit_dir(): adds the units of the calling directory to the common library,
# its test/*_test.cpp files to one test program per directory (registered with
# CTest), and its bench/*_bench.cpp files to the benchmark program.
function(rvq_unit_dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    target_sources(rvqcommon PRIVATE ${srcs})
  endif()

  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name ${rel})

  if(RVQ_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*_test.cpp)
    if(tests)
      add_executable(${name}_test ${tests})
      rvq_test_program(${name}_test)
      target_link_libraries(${name}_test PRIVATE rvqtesthooks rvqcommon GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "RVQ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()

  if(RVQ_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
    if(benches)
      set_property(GLOBAL APPEND PROPERTY RVQ_BENCH_SOURCES ${benches})
    endif()
  endif()
endfunction()

# rvq_test_program(TARGET): settings every test program shares. In the
# optimised configurations a test program compiles at -O1: tests need no speed
# and the optimiser's time is most of their build. The library and the
# programs keep the configured level (the options come after the
# configuration's, so the later -O wins).
function(rvq_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
endfunction()

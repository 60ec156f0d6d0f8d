# One static library per source folder, with the folder's *_test.cpp files as one test program.
include_guard(GLOBAL)
include(GoogleTest)

# zel_module(NAME name [DEPS targets...] [TEST_DEPS targets...])
# Sources: every *.cpp in the calling folder except *_test.cpp, *_fuzz.cpp, *_bench.cpp and main.cpp.
function(zel_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cpp$|/main\\.cpp$")
  set(lib zel_${M_NAME})
  if(NOT srcs)
    # A folder whose code has not landed yet still gives a library, so dependents link.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${lib}_empty.cpp)
    file(WRITE ${stub} "// empty\n")
    set(srcs ${stub})
  endif()
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC ${M_DEPS})
  if(tests AND ZEL_BUILD_TESTS)
    add_executable(${lib}_tests ${tests})
    target_link_libraries(${lib}_tests PRIVATE ${lib} ${M_TEST_DEPS} zel_testing GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZEL_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()

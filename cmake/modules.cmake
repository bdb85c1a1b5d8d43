# zq_module(<target> DIR <src dir> [TESTS <test dir>] [DEPS <libs...>] [TEST_DEPS <libs...>])
#
# One module = one static library built from every .cpp under DIR, with the
# library's public headers in <library>/include. Every *_test.cpp under TESTS is
# linked into one GoogleTest executable <target>_tests registered with CTest.
# Keeping modules apart lets a module and its tests build without the others.
function(zq_module target)
  cmake_parse_arguments(M "" "DIR;TESTS" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(ZQ_BUILD_TESTS AND ZQ_BUILD_LIB_TESTS AND M_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${M_TESTS}/*_test.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${M_TESTS}
                                                         ${CMAKE_SOURCE_DIR}/tests/support)
      target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gtest_main GTest::gmock)
      target_compile_definitions(${target}_tests PRIVATE ZQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      zq_gtest_tests(${target}_tests LABELS ${target})
    endif()
  endif()
endfunction()

# zq_gtest_tests(<test executable> LABELS <labels...>)
#
# Registers a GoogleTest executable with CTest. The normal build has one CTest
# test per GoogleTest test, so a failure names its test. The sanitizer build
# has one per test suite: an instrumented executable spends about a second
# starting and checking for leaks at exit, more than most of its tests take,
# and a thousand such starts were most of the sanitizer pass on a small
# machine. Either way the list is read from the built executable, so a new
# test needs no CMake change.
#
# A suite can carry labels of its own there: the executable's ZQ_SUITE_LABELS
# property lists <regex>=<label> pairs matched against suite names.
function(zq_gtest_tests target)
  cmake_parse_arguments(T "" "" "LABELS" ${ARGN})
  if(NOT ZQ_SANITIZE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
    return()
  endif()
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  # Labels travel as one argument; the script splits them again.
  string(REPLACE ";" "," labels "${T_LABELS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${listed}
            -D LABELS=${labels} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            "-DSUITE_LABELS=$<JOIN:$<TARGET_PROPERTY:${target},ZQ_SUITE_LABELS>,%>"
            -P ${CMAKE_SOURCE_DIR}/cmake/test_suites_list.cmake
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\n"
       "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

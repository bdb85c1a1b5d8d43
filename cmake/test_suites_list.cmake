# Writes one CTest test per GoogleTest suite of EXE into OUT (see
# test_suites.cmake). Run after each link of the executable.
execute_process(COMMAND ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "," ";" labels "${LABELS}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  #
  # TypeParam = ..."); the tests under them are indented.
  if(line MATCHES "^([A-Za-z_][^ .]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    set(suite_labels ${labels})
    string(REPLACE "%" ";" pairs "${SUITE_LABELS}")
    foreach(pair IN LISTS pairs)
      if(pair MATCHES "^(.*)=([^=]+)$")
        set(label ${CMAKE_MATCH_2})
        if(suite MATCHES "${CMAKE_MATCH_1}")
          list(APPEND suite_labels ${label})
        endif()
      endif()
    endforeach()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${suite_labels}]==] "
      "WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")

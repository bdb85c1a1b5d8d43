# The test executables' own code is compiled with -O1 in RelWithDebInfo
# builds: GoogleTest's macros and the JSON the tests build compile a quarter
# faster than at -O2, and their speed does not matter. What they test, the
# libraries, keeps the build's own optimisation.
function(zq_quick_test_code)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE" AND t MATCHES "_tests$")
        target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
      endif()
    endforeach()
  endwhile()
endfunction()

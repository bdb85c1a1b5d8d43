# The test executables' own code (their *_test.cpp files and test fakes) is
# compiled for speed of building, not of running: what they test, the
# libraries, keeps the build's own flags.
#
# - RelWithDebInfo builds compile it at -O1: GoogleTest's macros and the JSON
#   the tests build compile a quarter faster than at -O2.
# - The sanitizer build compiles it with AddressSanitizer but without the
#   undefined-behaviour checks, which added three quarters to the compile
#   time of every test file. The libraries, the commands and the driver keep
#   both sanitizers in their own files; memory errors are found everywhere,
#   also in header code the tests instantiate.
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
        if(ZQ_SANITIZE)
          # Linking keeps both runtimes.
          target_compile_options(${t} PRIVATE -fno-sanitize=undefined)
        else()
          target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

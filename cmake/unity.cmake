# Unity builds: each target's files are compiled in batches of eight, so the
# heavy headers (nlohmann/json, Asio, GoogleTest) and the templates they
# instantiate are compiled once per batch instead of once per file.
#
# A batch is one translation unit, so what one file declares at namespace
# scope is seen by the files after it. The files below are compiled on their
# own: they open a namespace with a using-directive, or define a helper whose
# name another file of the same target uses for something else. A file that
# fails to build only in a batch ("redefinition of", "is ambiguous") goes
# here too, or its helper gets a more specific name.
#
# Test files that would clash are not listed: each keeps its helpers in a namespace
# named after the file (`zq::app::test::sync_driver_test`, say), so its
# using-directives and helper names stay its own inside a batch.
set(zq_unity_alone
  # using-directives at namespace scope
  app/src/quota/commands.cpp app/src/quota/hub.cpp app/src/quota/subs.cpp
  app/src/repos/commands.cpp app/src/repos/discovery.cpp app/src/repos/local_settings.cpp
  app/src/secrets/commands.cpp app/src/secrets/list_commands.cpp
  app/shell/src/global_keys.cpp core/src/util/time.cpp native/media/src/module/pdf.cpp
  native/biometric/tests/bridge/fake_module.cpp
  # helpers of the same name as another file's
  core/src/vault/import.cpp media/src/sniff.cpp
  app/src/sync/worker.cpp app/src/agent/cache.cpp app/src/agent/hub.cpp app/cmd/update_options.cpp
  app/src/files/view_routines.cpp app/src/sync/switch_account.cpp
  app/shell/src/webapp_window.cpp
  # on their own so the shell's batches stay as they were (run.cpp and tray.cpp share a helper's name)
  app/shell/src/file_drop.cpp app/shell/src/uri_list.cpp
)
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# After the targets exist: the property belongs to the folder whose
# CMakeLists.txt made the target (the fake biometric module is built by two).
function(zq_unity_exclude)
  # The folders the configuration took in (app/shell is left out without
  # the desktop, native/* without their libraries).
  set(built ${CMAKE_SOURCE_DIR})
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND built ${subdirs})
    list(APPEND pending ${subdirs})
  endwhile()
  foreach(f ${zq_unity_alone})
    if(f MATCHES "^(app/shell|native/[a-z]+|tests/support)/")
      set(dirs ${CMAKE_MATCH_1})
    else()
      string(REGEX MATCH "^[a-z]+" dirs ${f})
    endif()
    if(f MATCHES "^native/biometric/tests/")
      list(APPEND dirs app)
    endif()
    foreach(dir ${dirs})
      if(${CMAKE_SOURCE_DIR}/${dir} IN_LIST built)
        set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

#pragma once
// Where repository records come from and this device's side of them:
// listings of a hosting account, folder scans and imports, the folder
// dialog, and the device-local folder and switches of repositories and their
// groups.
//
// The listing reaches the public hosting services, unless a
// `gitops::hosting::Options` is registered in the application's registry:
// the headless driver registers one (with a loopback endpoint) for tests.

namespace zq::app {

class CommandTable;

// repo_remote_list, repo_import, repo_scan, repo_inspect.
void add_repo_discovery_commands(CommandTable& table);
// repo_pick_folder, repo_group_set_dir, repo_set_local.
void add_repo_local_commands(CommandTable& table);

}  // namespace zq::app

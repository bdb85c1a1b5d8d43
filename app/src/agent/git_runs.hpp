#pragma once
// Telling the ssh of one of our own git runs from any other client.

#include <zq/ssh/peer.hpp>

namespace zq::app::agent {

// True when the connecting client is an `ssh` started by git runs of ours
// (only git processes between it and this process) and carries the token of
// a run that has not returned. Being our descendant alone is not enough:
// whatever git starts for us (a hook, a helper, a wrapper) descends from us too.
bool is_our_git_ssh(const ssh::peer::Client& client);

}  // namespace zq::app::agent

#pragma once
// The API-key environment export: the keys of the current API-key group and
// the common keys become shell `export` lines, with one chosen key per coding
// tool (Claude Code, OpenAI-compatible tools) feeding that tool's variables.
// Nothing is kept between calls; every command recomputes from the vault and
// the settings.

namespace zq::app {

class CommandTable;

// apikey_env, apikey_copy_env, apikey_set_target.
void add_apikey_commands(CommandTable& table);

}  // namespace zq::app

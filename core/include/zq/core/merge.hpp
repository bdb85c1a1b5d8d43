// Three-way merge of item bodies during synchronisation.
//
// When a newer server version of an item meets a local change the server has
// not accepted, the decrypted bodies are merged instead of one overwriting
// the other. The merge is shallow and deterministic: top-level members are
// compared as whole values (with zq::json_equal, so 1 and 1.0 differ), every
// change only one side made is taken, and every clash is settled in favour
// of the preferred side and reported as a conflict.
//
// Order of use for one item: merge3 always; for a note whose local or remote
// body is a password list, password_list::merge_sync (password_list.hpp) on
// the merged body, whose flag replaces merge3's; for a repo_secret,
// keep_secret_conflict on the merged body, which leaves the flag alone.
#pragma once

#include <nlohmann/json.hpp>

namespace zq::merge {

using Json = nlohmann::json;

struct MergeResult {
  Json body;
  bool conflict = false;
};

// Merges local and remote against base (nullptr when no common ancestor is
// known). prefer_local: the local side wins clashes. When either side is not
// a JSON object, the preferred side's body is taken whole and the conflict
// flag says whether the two sides differ.
MergeResult merge3(const Json* base, const Json& local, const Json& remote, bool prefer_local);

// For tracked secret files: when both sides changed `content`, keeps the
// losing side's `content`, `sha256`, `size` and `edited_on` (those it has)
// with the merge time `at` (ms) under `conflict` of the merged body, so that
// neither edit is lost. Leaves `merged` alone when it is not an object.
void keep_secret_conflict(const Json* base, const Json& local, const Json& remote, Json& merged,
                          bool prefer_local);

}  // namespace zq::merge

// Three-way merge of password-list bodies at the grain of single entries,
// passwords and history lists.
#include <zq/core/password_list.hpp>

#include <set>
#include <string>

#include <zq/core/json_equal.hpp>

#include "body_access.hpp"

namespace zq::password_list {
namespace {

using detail::entries;
using detail::entry_id;
using detail::kEntries;
using detail::kHistory;
using detail::kPasswords;
using detail::sub_view;

const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// The value under key, or nullptr when the object lacks it.
const Json* member(const Json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The body without the list members; an empty object for a non-object body.
Json rest_view(const Json& body) {
  if (!body.is_object()) return Json::object();
  Json rest = body;
  rest.erase(kEntries);
  rest.erase(kPasswords);
  rest.erase(kHistory);
  return rest;
}

// The object under key, or an empty object.
const Json& map_view(const Json& body, const char* key) {
  const Json* view = sub_view(body, key);
  return view != nullptr ? *view : empty_object();
}

}  // namespace

MapMerge merge_map(const Json* base, const Json& local, const Json& remote, bool prefer_local) {
  MapMerge result;
  std::set<std::string> keys;
  if (local.is_object()) {
    for (auto it = local.begin(); it != local.end(); ++it) keys.insert(it.key());
  }
  if (remote.is_object()) {
    for (auto it = remote.begin(); it != remote.end(); ++it) keys.insert(it.key());
  }
  const Json* base_map = base == nullptr ? nullptr : (base->is_object() ? base : &empty_object());

  for (const std::string& key : keys) {
    const Json* l = member(local, key);
    const Json* r = member(remote, key);
    const Json* taken = nullptr;
    bool conflict = false;
    if (l != nullptr && r != nullptr && json_equal(*l, *r)) {
      taken = l;
    } else if (base_map == nullptr) {
      if (l == nullptr || r == nullptr) {
        taken = l != nullptr ? l : r;
      } else {
        conflict = true;
      }
    } else {
      const Json* b = member(*base_map, key);
      if (json_equal(l, b)) {
        taken = r;  // only the remote side changed it (or deleted it)
      } else if (json_equal(r, b)) {
        taken = l;
      } else {
        conflict = true;
      }
    }
    if (conflict) {
      result.conflict = true;
      taken = prefer_local ? l : r;
    }
    if (taken != nullptr) result.map[key] = *taken;  // absent: the key stays out
  }
  return result;
}

Json entry_map(const Json& body) {
  Json map = Json::object();
  if (const Json* list = entries(body)) {
    for (const Json& entry : *list) map[std::string(entry_id(entry))] = entry;  // last one wins
  }
  return map;
}

bool merge_sync(const Json* base, const Json& local, const Json& remote, Json& out,
                bool prefer_local) {
  // 1. Clashes in the other members count, but out keeps the general merge's values.
  const Json base_rest = base != nullptr ? rest_view(*base) : Json();
  const bool rest_conflict =
      merge_map(base != nullptr ? &base_rest : nullptr, rest_view(local), rest_view(remote),
                prefer_local)
          .conflict;

  // 2. Entries by id.
  const Json base_entries = base != nullptr ? entry_map(*base) : Json();
  const Json local_entries = entry_map(local);
  const Json remote_entries = entry_map(remote);
  const MapMerge merged_entries = merge_map(base != nullptr ? &base_entries : nullptr, local_entries,
                                            remote_entries, prefer_local);

  // 3. The preferred side's order, then the entries only the other side has.
  Json ordered = Json::array();
  {
    std::set<std::string, std::less<>> seen;
    const Json& first = prefer_local ? local : remote;
    const Json& second = prefer_local ? remote : local;
    for (const Json* side : {&first, &second}) {
      const Json* list = entries(*side);
      if (list == nullptr) continue;
      for (const Json& entry : *list) {
        std::string id(entry_id(entry));
        if (!seen.insert(id).second) continue;
        if (auto it = merged_entries.map.find(id); it != merged_entries.map.end()) {
          ordered.push_back(*it);
        }
      }
    }
  }

  // 4., 5.
  if (!out.is_object()) out = Json::object();
  const bool has_entries_key = (local.is_object() && local.contains(kEntries)) ||
                               (remote.is_object() && remote.contains(kEntries));
  if (has_entries_key) out[kEntries] = std::move(ordered);

  // 6. Passwords and histories by entry id.
  bool secrets_conflict = false;
  for (const char* key : {kPasswords, kHistory}) {
    const Json& local_map = map_view(local, key);
    const Json& remote_map = map_view(remote, key);
    const Json* base_map = base != nullptr ? &map_view(*base, key) : nullptr;
    MapMerge merged = merge_map(base_map, local_map, remote_map, prefer_local);
    secrets_conflict = secrets_conflict || merged.conflict;

    // An entry that survives although one side deleted it keeps the password
    // and history of the side that kept it. Left to the key merge, an
    // unchanged password would meet the deletion and be dropped, and the
    // restored entry would silently come back without its password.
    for (auto it = merged_entries.map.begin(); it != merged_entries.map.end(); ++it) {
      const bool in_local = local_entries.contains(it.key());
      const bool in_remote = remote_entries.contains(it.key());
      if (in_local == in_remote) continue;
      const Json* kept = member(in_local ? local_map : remote_map, it.key());
      if (kept != nullptr) {
        merged.map[it.key()] = *kept;
      } else {
        merged.map.erase(it.key());
      }
    }

    // No password and no history outlives its entry.
    for (auto it = merged.map.begin(); it != merged.map.end();) {
      it = merged_entries.map.contains(it.key()) ? std::next(it) : merged.map.erase(it);
    }
    if (merged.map.empty()) {
      out.erase(key);
    } else {
      out[key] = std::move(merged.map);
    }
  }

  return rest_conflict || merged_entries.conflict || secrets_conflict;
}

}  // namespace zq::password_list

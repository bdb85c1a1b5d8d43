#include <zq/core/merge.hpp>

#include <algorithm>
#include <set>
#include <string>

#include <zq/core/json_equal.hpp>
#include <zq/core/time.hpp>

namespace zq::merge {
namespace {

const Json* member(const Json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The outcome for one member name.
struct Decision {
  const Json* value;  // nullptr: no member
  bool conflict;
};

// L, R, B: the member in the local, remote and base body (nullptr = absent);
// has_base: whether there is a base map at all.
Decision decide(const Json* l, const Json* r, const Json* b, bool has_base, bool prefer_local) {
  const Json* preferred = prefer_local ? l : r;
  if (l != nullptr && r != nullptr && json_equal(*l, *r)) return {l, false};
  if (!has_base) return {preferred, true};  // one side lacks it, or they differ
  if (b == nullptr) {
    // Added on one side only: take it. Added differently on both: clash.
    if (l == nullptr || r == nullptr) return {l != nullptr ? l : r, false};
    return {preferred, true};
  }
  if (l != nullptr) {
    if (json_equal(*l, *b)) return {r, false};  // only the remote side changed or removed it
    if (r != nullptr && json_equal(*r, *b)) return {l, false};
    return {preferred, true};
  }
  // Removed locally.
  if (json_equal(*r, *b)) return {nullptr, false};
  return {preferred, true};
}

}  // namespace

MergeResult merge3(const Json* base, const Json& local, const Json& remote, bool prefer_local) {
  if (!local.is_object() || !remote.is_object()) {
    return {prefer_local ? local : remote, !json_equal(local, remote)};
  }
  const Json* base_map = base != nullptr && base->is_object() ? base : nullptr;

  std::set<std::string> names;
  for (auto it = local.begin(); it != local.end(); ++it) names.insert(it.key());
  for (auto it = remote.begin(); it != remote.end(); ++it) names.insert(it.key());

  MergeResult result{Json::object(), false};
  for (const std::string& name : names) {
    const Json* b = base_map != nullptr ? member(*base_map, name) : nullptr;
    const Decision d = decide(member(local, name), member(remote, name), b, base_map != nullptr,
                              prefer_local);
    if (d.conflict) result.conflict = true;
    if (d.value != nullptr) result.body[name] = *d.value;
  }
  return result;
}

void keep_secret_conflict(const Json* base, const Json& local, const Json& remote, Json& merged,
                          bool prefer_local) {
  static const std::string kContent = "content";
  const Json* lc = member(local, kContent);
  const Json* rc = member(remote, kContent);
  if (json_equal(lc, rc)) return;
  if (base != nullptr) {
    const Json* bc = member(*base, kContent);
    // Only one side changed the content: the merge took that change, nothing was lost.
    if (json_equal(lc, bc) || json_equal(rc, bc)) return;
  }
  const Json& losing = prefer_local ? remote : local;
  Json record = Json::object();
  for (const char* name : {"content", "sha256", "size", "edited_on"}) {
    if (const Json* v = member(losing, name)) record[name] = *v;
  }
  record["at"] = std::max<std::int64_t>(zq::core::now_ms(), 0);
  if (merged.is_object()) merged["conflict"] = std::move(record);
}

}  // namespace zq::merge

// The snapshot's JSON form: the compact writer and the strict reader.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zq/core/json_read.hpp>

#include "model_internal.hpp"

namespace zq::quota {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// JSON has no notation for NaN or infinity. On reading, null in used_percent means absent, while
// null in a count or money field is refused.
ordered_json float_or_null(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

// Gives {"minutes":90} for a Minutes label and a bare string such as "weekly" for the rest;
// read_label takes both back.
ordered_json label_json(const WindowLabel& label) {
  if (label.name == WindowLabel::Name::Minutes) return ordered_json{{"minutes", label.minutes}};
  return ordered_json(std::string(label_json_name(label.name)));
}

// ordered_json keeps insertion order, so the order of the assignments is the key order in the
// text. The type strings and field names must stay in step with read_kind and kind_fields.
ordered_json kind_json(const WindowKind& kind) {
  ordered_json out = ordered_json::object();
  if (std::holds_alternative<PercentKind>(kind)) {
    out["type"] = "percent";
  } else if (const auto* count = std::get_if<CountKind>(&kind)) {
    out["type"] = "count";
    out["used"] = float_or_null(count->used);
    out["limit"] = float_or_null(count->limit);
  } else {
    const auto& money = std::get<MoneyKind>(kind);
    out["type"] = "money";
    out["amount"] = float_or_null(money.amount);
    out["currency"] = money.currency;
  }
  return out;
}

// The two optional fields are written as null rather than left out, so each window has the same
// four keys.
ordered_json window_json(const Window& w) {
  ordered_json out = ordered_json::object();
  out["label"] = label_json(w.label);
  out["kind"] = kind_json(w.kind);
  out["used_percent"] = w.used_percent ? float_or_null(*w.used_percent) : ordered_json(nullptr);
  out["resets_at"] = w.resets_at ? ordered_json(*w.resets_at) : ordered_json(nullptr);
  return out;
}

// Indent -1 selects the compact form. With the replace handler, invalid UTF-8 in a plan or
// currency becomes U+FFFD; the default handler would throw.
std::string dump(const ordered_json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::int64_t> read_i64(const json& v) {
  // Must come before the integer test, which is also true for unsigned values: 9223372036854775808
  // would otherwise wrap to a negative number instead of being refused. Floats such as 1.0 fail
  // both tests.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// A field that may be missing or null: `absent` when it is, `bad` when it has
// the wrong type, else the value.
template <class T>
struct Optional {
  bool bad = false;
  std::optional<T> value;
};

// A null pointer, as member() gives for a missing key, and a JSON null both mean absent. A numeric
// string such as "12" is bad, not converted.
Optional<double> read_opt_number(const json* v) {
  if (!v || v->is_null()) return {};
  if (!v->is_number()) return {true, {}};
  return {false, v->get<double>()};
}

Optional<std::int64_t> read_opt_i64(const json* v) {
  if (!v || v->is_null()) return {};
  // Out-of-range integers and fractions come back empty from read_i64 and so count as bad, not as
  // absent.
  const auto i = read_i64(*v);
  if (!i) return {true, {}};
  return {false, i};
}

Optional<std::string> read_opt_string(const json* v) {
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return {true, {}};
  return {false, v->get<std::string>()};
}

// The pointer refers into the object, so it is valid only while that object lives unchanged. A key
// holding null still gives a non-null pointer.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Accepts three spellings: "weekly", {"weekly":null} and {"minutes":90}. A bare "minutes" is
// refused, because the name lookup does not know it and there would be no count.
std::optional<WindowLabel> read_label(const json& v) {
  if (v.is_string()) {
    const auto name = label_name_from_json(v.get_ref<const std::string&>());
    if (!name) return std::nullopt;
    return WindowLabel::of(*name);
  }
  // Exactly one key is required, so begin() below is valid and the label is unambiguous.
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto only = v.begin();
  const std::string& name = only.key();
  const json& value = only.value();
  if (name == "minutes") {
    if (!value.is_number_integer()) return std::nullopt;  // signed or unsigned integer
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      // Checked before the narrowing cast: 4294967295 is accepted, 4294967296 would wrap to 0 and
      // is refused. The count goes straight to of_minutes, bypassing the mapping in
      // label_from_minutes.
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return WindowLabel::of_minutes(static_cast<std::uint32_t>(n));
    }
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return WindowLabel::of_minutes(static_cast<std::uint32_t>(n));
  }
  const auto label = label_name_from_json(name);
  if (!label || !value.is_null()) return std::nullopt;
  return WindowLabel::of(*label);
}

// first and second are used and limit for a count, amount and currency for money; null means the
// field was missing. Integers pass is_number and are converted to double.
std::optional<WindowKind> kind_fields(std::string_view type, const json* first, const json* second) {
  if (type == "percent") return PercentKind{};
  if (type == "count") {
    if (!first || !second || !first->is_number() || !second->is_number()) return std::nullopt;
    return CountKind{first->get<double>(), second->get<double>()};
  }
  if (type == "money") {
    if (!first || !second || !first->is_number() || !second->is_string()) return std::nullopt;
    return MoneyKind{first->get<double>(), second->get<std::string>()};
  }
  return std::nullopt;
}

// Takes the object form, where unknown keys are ignored, or a positional array such as ["percent"]
// or ["count",3,10], where the length must fit exactly.
std::optional<WindowKind> read_kind(const json& v) {
  if (v.is_object()) {
    const json* type = member(v, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "count") return kind_fields(name, member(v, "used"), member(v, "limit"));
    if (name == "money") return kind_fields(name, member(v, "amount"), member(v, "currency"));
    return kind_fields(name, nullptr, nullptr);
  }
  if (v.is_array() && !v.empty() && v[0].is_string()) {
    const auto& name = v[0].get_ref<const std::string&>();
    // Any name but percent is expected to have two values. An unknown name with three elements
    // passes the size check and is then refused by kind_fields.
    const std::size_t want = name == "percent" ? 1 : 3;
    if (v.size() != want) return std::nullopt;
    return want == 1 ? kind_fields(name, nullptr, nullptr) : kind_fields(name, &v[1], &v[2]);
  }
  return std::nullopt;
}

std::optional<Window> window_from(const json* label, const json* kind, const json* used, const json* resets) {
  if (!label || !kind) return std::nullopt;
  auto l = read_label(*label);
  auto k = read_kind(*kind);
  const auto u = read_opt_number(used);
  const auto r = read_opt_i64(resets);
  // Nothing is repaired: a bad optional field rejects the window just as a bad label does. Absent
  // used and resets values simply stay empty.
  if (!l || !k || u.bad || r.bad) return std::nullopt;
  return Window{*l, std::move(*k), u.value, r.value};
}

std::optional<Window> read_window(const json& v) {
  if (v.is_object()) {
    return window_from(member(v, "label"), member(v, "kind"), member(v, "used_percent"), member(v, "resets_at"));
  }
  // The array form is positional, so an absent percentage or reset time must be written as null to
  // keep the length at 4.
  if (v.is_array() && v.size() == 4) return window_from(&v[0], &v[1], &v[2], &v[3]);
  return std::nullopt;
}

// The plan may be missing or null; windows must be an array, possibly empty, and fetched_at an
// integer within the signed 64-bit range.
std::optional<Snapshot> snapshot_from(const json* plan, const json* windows, const json* fetched_at) {
  if (!windows || !fetched_at || !windows->is_array()) return std::nullopt;
  const auto p = read_opt_string(plan);
  const auto at = read_i64(*fetched_at);
  if (p.bad || !at) return std::nullopt;
  Snapshot out{p.value, {}, *at};
  out.windows.reserve(windows->size());
  for (const auto& w : *windows) {
    auto window = read_window(w);
    // One unreadable window rejects the whole snapshot, so a caller never gets a partial list.
    // Accepted windows keep their order from the text.
    if (!window) return std::nullopt;
    out.windows.push_back(std::move(*window));
  }
  return out;
}

}  // namespace

std::string to_json(const Window& window) { return dump(window_json(window)); }

std::string to_json(const Snapshot& snapshot) {
  ordered_json out = ordered_json::object();
  out["plan"] = snapshot.plan ? ordered_json(*snapshot.plan) : ordered_json(nullptr);
  ordered_json windows = ordered_json::array();
  for (const auto& w : snapshot.windows) windows.push_back(window_json(w));
  out["windows"] = std::move(windows);
  out["fetched_at"] = snapshot.fetched_at;
  return dump(out);
}

std::optional<Snapshot> snapshot_from_json(std::string_view text) {
  // Owns the tree that the member pointers refer to, so it has to outlive the snapshot_from call.
  const auto parsed = core::json_read::parse(text);
  if (!parsed) return std::nullopt;
  const json& root = *parsed;
  if (root.is_object()) {
    return snapshot_from(member(root, "plan"), member(root, "windows"), member(root, "fetched_at"));
  }
  // Positions follow the key order that to_json writes: plan, windows, fetched_at.
  if (root.is_array() && root.size() == 3) return snapshot_from(&root[0], &root[1], &root[2]);
  return std::nullopt;
}

}  // namespace zq::quota

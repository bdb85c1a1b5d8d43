// Field readers and writers shared by all records.

#include "codec_impl.hpp"

#include <limits>

namespace zq::proto {

std::string_view to_string(Role role) { return role == Role::Admin ? "admin" : "member"; }

// The match is exact, case included: "Admin" gives nullopt. Both names must stay in step with
// to_string, or a written role would not read back.
std::optional<Role> role_from_string(std::string_view text) {
  if (text == "admin") return Role::Admin;
  if (text == "member") return Role::Member;
  return std::nullopt;
}

namespace detail {
namespace {

std::string backticked(std::string_view key) { return "`" + std::string(key) + "`"; }

// Recurses once per nesting level. Signed, unsigned and floating numbers keep their kind, so
// encode later writes them through the matching branch.
JsonValue to_value(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.boolean;
    case Node::Kind::Int: return n.int_value;
    case Node::Kind::UInt: return n.uint_value;
    case Node::Kind::Float: return n.float_value;
    case Node::Kind::String: return n.text;
    case Node::Kind::Array: {
      JsonValue out = JsonValue::array();
      for (const Node& item : n.items) out.push_back(to_value(item));
      return out;
    }
    case Node::Kind::Object: {
      // A free value is a plain map: a repeated key keeps its last value.
      JsonValue out = JsonValue::object();
      for (const Member& m : n.members) out[m.key] = to_value(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

// The offset is the end of the offending value, so the reported position lies just past it. A
// string where an i64 belongs gives: invalid type: string "x", expected i64.
Fault type_fault(const Node& n, std::string_view expected) {
  return Fault{ProtoErrorKind::InvalidType,
               "invalid type: " + describe(n) + ", expected " + std::string(expected), n.end};
}

Result decode(const Node& n, std::string& out) {
  if (n.kind != Node::Kind::String) return std::unexpected(type_fault(n, "a string"));
  out = n.text;
  return {};
}

Result decode(const Node& n, std::int64_t& out) {
  switch (n.kind) {
    case Node::Kind::Int:
      out = n.int_value;
      return {};
    case Node::Kind::UInt:
      // The tree builder stores 0 and above as UInt, so ordinary positive numbers arrive here.
      // 9223372036854775807 still fits; 9223372036854775808 is refused before the cast could turn
      // it negative.
      if (n.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(Fault{ProtoErrorKind::InvalidValue,
                                     "invalid value: " + describe(n) + ", expected i64", n.end});
      }
      out = static_cast<std::int64_t>(n.uint_value);
      return {};
    // Floats end here, even 1.0, and so do integers too wide for 64 bits, which the parser hands
    // on as floats.
    default: return std::unexpected(type_fault(n, "i64"));
  }
}

Result decode(const Node& n, std::uint64_t& out) {
  switch (n.kind) {
    case Node::Kind::UInt:
      out = n.uint_value;
      return {};
    // Int holds negative numbers only, so the kind of value is right but its range is not: -1
    // gives "invalid value: integer `-1`, expected u64".
    case Node::Kind::Int:
      return std::unexpected(Fault{ProtoErrorKind::InvalidValue,
                                   "invalid value: " + describe(n) + ", expected u64", n.end});
    default: return std::unexpected(type_fault(n, "u64"));
  }
}

Result decode(const Node& n, bool& out) {
  if (n.kind != Node::Kind::Bool) return std::unexpected(type_fault(n, "a boolean"));
  out = n.boolean;
  return {};
}

Result decode(const Node& n, Bytes& out) {
  if (n.kind != Node::Kind::String) return std::unexpected(type_fault(n, "a base64 string"));
  // An empty string is valid and gives empty Bytes; unpadded text is refused.
  auto bytes = b64::decode(n.text);
  if (!bytes) {
    // The text itself is not echoed: byte fields carry key material.
    return std::unexpected(Fault{ProtoErrorKind::InvalidValue,
                                 "invalid value: malformed base64 text, expected canonical "
                                 "padded standard base64",
                                 n.end});
  }
  out = std::move(*bytes);
  return {};
}

// Accepts every kind of node, null included, so a required field of this type fails only when its
// key is absent or repeated.
Result decode(const Node& n, JsonValue& out) {
  out = to_value(n);
  return {};
}

Result decode(const Node& n, Role& out) {
  if (n.kind != Node::Kind::String) return std::unexpected(type_fault(n, "enum Role"));
  const auto role = role_from_string(n.text);
  if (!role) {
    return std::unexpected(Fault{ProtoErrorKind::UnknownVariant,
                                 "unknown variant `" + n.text + "`, expected `admin` or `member`",
                                 n.end});
  }
  out = *role;
  return {};
}

// Slots are good for one pass, since `seen` is never cleared. On failure, targets read earlier
// keep their new values; read_body drops the whole record in that case.
Result read_fields(const Node& n, std::string_view expecting, std::span<Slot> slots) {
  if (n.kind != Node::Kind::Object) return std::unexpected(type_fault(n, expecting));
  for (const Member& m : n.members) {
    const auto slot = std::find_if(slots.begin(), slots.end(),
                                   [&](const Slot& s) { return s.key == m.key; });
    if (slot == slots.end()) continue;  // a key this record does not define
    // Tested before the value is read, so a second `email` is a duplicate even if its value also
    // has the wrong type. Optional keys are held to the same rule.
    if (slot->seen) {
      return std::unexpected(
          Fault{ProtoErrorKind::DuplicateField, "duplicate field " + backticked(m.key), m.key_end});
    }
    slot->seen = true;
    if (auto r = slot->read(m.value, slot->target); !r) return r;
  }
  for (const Slot& s : slots) {
    // Reached only after all members were read, so a bad value anywhere in the object is reported
    // in preference to a missing key.
    if (!s.seen && !s.optional) {
      return std::unexpected(
          Fault{ProtoErrorKind::MissingField, "missing field " + backticked(s.key), n.end});
    }
  }
  return {};
}

Out encode(const std::string& v) { return Out(v); }
Out encode(std::int64_t v) { return Out(v); }
Out encode(std::uint64_t v) { return Out(v); }
// Do not pass a string literal to encode: a pointer converts to bool more readily than to
// std::string and would be written as true.
Out encode(bool v) { return Out(v); }
Out encode(const Bytes& v) { return Out(b64::encode(v)); }
Out encode(Role v) { return Out(std::string(to_string(v))); }

// Rebuilds the value node by node because Out is a different JSON type, one that keeps keys in
// insertion order.
Out encode(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::object: {
      Out out = Out::object();
      for (const auto& [key, item] : v.items()) out[key] = encode(item);  // sorted by key
      return out;
    }
    case JsonValue::value_t::array: {
      Out out = Out::array();
      for (const auto& item : v) out.push_back(encode(item));
      return out;
    }
    case JsonValue::value_t::string: return Out(v.get_ref<const std::string&>());
    case JsonValue::value_t::boolean: return Out(v.get<bool>());
    case JsonValue::value_t::number_integer: return Out(v.get<std::int64_t>());
    case JsonValue::value_t::number_unsigned: return Out(v.get<std::uint64_t>());
    case JsonValue::value_t::number_float: return Out(v.get<double>());
    default: return Out(nullptr);  // null; binary and discarded never come from JSON text
  }
}

// The replace handler matters: the library's default one throws on invalid UTF-8, which would turn
// a bad string into an exception while writing.
std::string dump(const Out& value) {
  return value.dump(-1, ' ', false, Out::error_handler_t::replace);
}

}  // namespace detail
}  // namespace zq::proto

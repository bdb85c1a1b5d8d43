#pragma once
// The machinery shared by every record codec.
//
// A record type T is described once, by a specialisation of Shape<T>:
//
//   template <> struct Shape<DeviceInfo> {
//     static constexpr std::string_view name = "DeviceInfo";
//     template <class R, class V> static void each(R& r, V& v) {
//       v.req("name", r.name);
//       v.req("platform", r.platform);
//     }
//   };
//
// `each` lists the fields in table order with req (required) or opt
// (std::optional, written as null when empty). The same list drives the
// writer (R const) and the reader (R mutable). Tagged unions get their own
// decode/encode overloads.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zq/proto/account.hpp>
#include <zq/proto/admin.hpp>
#include <zq/proto/sync.hpp>

#include "tree.hpp"

namespace zq::proto::detail {

using Out = nlohmann::ordered_json;

template <class T>
struct Shape;

template <class T>
concept Described = requires { Shape<T>::name; };

Fault type_fault(const Node& n, std::string_view expected);

// ---- reading: one overload per JSON kind a field can have ----------------

Result decode(const Node& n, std::string& out);
Result decode(const Node& n, std::int64_t& out);
Result decode(const Node& n, std::uint64_t& out);
Result decode(const Node& n, bool& out);
Result decode(const Node& n, Bytes& out);      // through base64
Result decode(const Node& n, JsonValue& out);  // any value, held as it came
Result decode(const Node& n, Role& out);
Result decode(const Node& n, PushResult& out);
Result decode(const Node& n, Event& out);
Result decode(const Node& n, PullResponse& out);  // its elements one by one
template <Described T>
Result decode(const Node& n, T& out);
template <class T>
Result decode(const Node& n, std::vector<T>& out);

// One field of a record being read: where its value goes and how it reads.
struct Slot {
  std::string_view key;
  bool optional = false;
  Result (*read)(const Node&, void*) = nullptr;
  void* target = nullptr;
  bool seen = false;
};

class SlotList {
 public:
  template <class T>
  void req(std::string_view key, T& target) {
    slots_.push_back(Slot{key, false,
                          [](const Node& n, void* t) { return decode(n, *static_cast<T*>(t)); },
                          &target});
  }
  template <class T>
  void opt(std::string_view key, std::optional<T>& target) {
    slots_.push_back(Slot{key, true,
                          [](const Node& n, void* t) -> Result {
                            auto& slot = *static_cast<std::optional<T>*>(t);
                            if (n.kind == Node::Kind::Null) {
                              slot.reset();
                              return {};
                            }
                            T value{};
                            if (auto r = decode(n, value); !r) return r;
                            slot = std::move(value);
                            return {};
                          },
                          &target});
  }
  std::span<Slot> slots() { return slots_; }

 private:
  std::vector<Slot> slots_;
};

// Reads the members of an object into the slots, in body order: a repeated
// key fails at the repeat, a value fails where it stands; keys without a slot
// are skipped; then the first missing required key (in slot order) fails.
// `expecting` names the record in a type error ("struct Device").
Result read_fields(const Node& n, std::string_view expecting, std::span<Slot> slots);

template <Described T>
Result decode(const Node& n, T& out) {
  SlotList list;
  Shape<T>::each(out, list);
  return read_fields(n, std::string("struct ") + std::string(Shape<T>::name), list.slots());
}

template <class T>
Result decode(const Node& n, std::vector<T>& out) {
  if (n.kind != Node::Kind::Array) return std::unexpected(type_fault(n, "a sequence"));
  std::vector<T> items;
  items.reserve(n.items.size());
  for (const Node& item : n.items) {
    T value{};
    if (auto r = decode(item, value); !r) return r;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

// ---- writing ---------------------------------------------------------------

Out encode(const std::string& v);
Out encode(std::int64_t v);
Out encode(std::uint64_t v);
Out encode(bool v);
Out encode(const Bytes& v);
Out encode(const JsonValue& v);
Out encode(Role v);
Out encode(const PushResult& v);
Out encode(const Event& v);
template <Described T>
Out encode(const T& record);
template <class T>
Out encode(const std::vector<T>& list);

class FieldWriter {
 public:
  explicit FieldWriter(Out& out) : out_(out) {}
  template <class T>
  void req(std::string_view key, const T& value) {
    out_[std::string(key)] = encode(value);
  }
  template <class T>
  void opt(std::string_view key, const std::optional<T>& value) {
    out_[std::string(key)] = value ? encode(*value) : Out(nullptr);
  }

 private:
  Out& out_;
};

template <Described T>
Out encode(const T& record) {
  Out out = Out::object();
  FieldWriter writer(out);
  Shape<T>::each(record, writer);
  return out;
}

template <class T>
Out encode(const std::vector<T>& list) {
  Out out = Out::array();
  for (const T& item : list) out.push_back(encode(item));
  return out;
}

// Compact text: no white space, non-ASCII as UTF-8, invalid UTF-8 replaced.
std::string dump(const Out& value);

// A record's whole body. A page written back holds its unread elements as
// they came, which no JSON value would keep (a repeated key, say).
std::string write_text(const PullResponse& page);
template <class T>
std::string write_text(const T& record) {
  return dump(encode(record));
}

// ---- whole bodies ----------------------------------------------------------

template <class T>
std::expected<T, ProtoError> read_body(std::string_view body) {
  auto tree = parse(body);
  if (!tree) return std::unexpected(locate(body, tree.error()));
  T value{};
  if (auto r = decode(tree->root, value); !r) return std::unexpected(locate(body, r.error()));
  if (tree->trailing) return std::unexpected(locate(body, *tree->trailing));
  return value;
}

}  // namespace zq::proto::detail

namespace zq::proto {

template <class T>
std::expected<T, ProtoError> read(std::string_view body) {
  return detail::read_body<T>(body);
}

template <class T>
std::string write(const T& record) {
  return detail::write_text(record);
}

}  // namespace zq::proto

// Instantiates read<T> and write<T> for a record type (or list); one source
// file per type.
#define ZQ_PROTO_DEFINE_CODEC(T)                                            \
  template std::expected<T, ProtoError> read<T>(std::string_view); \
  template std::string write<T>(const T&);

// Records of items, blobs and events, with the two tagged unions.

#include "codec_impl.hpp"

#include <array>
#include <variant>

namespace zq::proto {
namespace detail {

template <>
struct Shape<PushItem> {
  static constexpr std::string_view name = "PushItem";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("base_revision", r.base_revision);
    v.req("type_enc", r.type_enc);
    v.req("ciphertext", r.ciphertext);
    v.req("updated_at", r.updated_at);
    v.req("deleted", r.deleted);
  }
};

template <>
struct Shape<PushRequest> {
  static constexpr std::string_view name = "PushRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("items", r.items);
  }
};

template <>
struct Shape<SyncItem> {
  static constexpr std::string_view name = "SyncItem";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("type_enc", r.type_enc);
    v.req("ciphertext", r.ciphertext);
    v.req("revision", r.revision);
    v.req("updated_at", r.updated_at);
    v.req("deleted", r.deleted);
  }
};

template <>
struct Shape<PushResult::Ok> {
  static constexpr std::string_view name = "PushResult::Ok";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("revision", r.revision);
  }
};

template <>
struct Shape<PushResult::Conflict> {
  static constexpr std::string_view name = "PushResult::Conflict";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("id", r.id);
    v.req("server", r.server);
  }
};

template <>
struct Shape<PushResponse> {
  static constexpr std::string_view name = "PushResponse";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("results", r.results);
    v.req("current_revision", r.current_revision);
  }
};

template <>
struct Shape<PullResponse> {
  static constexpr std::string_view name = "PullResponse";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("items", r.items);
    v.req("current_revision", r.current_revision);
    v.req("has_more", r.has_more);
  }
};

template <>
struct Shape<BlobIds> {
  static constexpr std::string_view name = "BlobIds";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("ids", r.ids);
  }
};

template <>
struct Shape<MissingBlobs> {
  static constexpr std::string_view name = "MissingBlobs";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("missing", r.missing);
  }
};

template <>
struct Shape<ReserveRequest> {
  static constexpr std::string_view name = "ReserveRequest";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("bytes", r.bytes);
  }
};

template <>
struct Shape<Event::Revision> {
  static constexpr std::string_view name = "Event::Revision";
  template <class R, class V>
  static void each(R& r, V& v) {
    v.req("revision", r.revision);
  }
};

template <>
struct Shape<Event::DeviceRevoked> {
  static constexpr std::string_view name = "Event::DeviceRevoked";
  template <class R, class V>
  static void each(R&, V&) {}
};

namespace {

// A union told apart by a tag key inside its object; variant i is named
// names[i] and is alternative i of the std::variant.
template <std::size_t N>
struct Tagging {
  std::string_view union_name;
  std::string_view tag_key;
  std::array<std::string_view, N> names;
};

constexpr Tagging<2> kPushResult{"PushResult", "status", {"ok", "conflict"}};
constexpr Tagging<2> kEvent{"Event", "type", {"revision", "device_revoked"}};

// Finds the variant an object names. The tag may stand anywhere; it is
// checked where it stands (wrong kind, unknown name, repeated), and only at
// the end of the object is a missing tag a fault.
template <std::size_t N>
std::expected<std::size_t, Fault> find_variant(const Node& n, const Tagging<N>& t) {
  if (n.kind != Node::Kind::Object) {
    return std::unexpected(
        type_fault(n, "internally tagged enum " + std::string(t.union_name)));
  }
  std::optional<std::size_t> found;
  for (const Member& m : n.members) {
    if (m.key != t.tag_key) continue;
    if (found) {
      return std::unexpected(Fault{ProtoErrorKind::DuplicateField,
                                   "duplicate field `" + m.key + "`", m.key_end});
    }
    if (m.value.kind != Node::Kind::String) {
      return std::unexpected(type_fault(m.value, "variant identifier"));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (m.value.text == t.names[i]) found = i;
    }
    if (!found) {
      std::string expected;
      for (std::size_t i = 0; i < N; ++i) {
        expected += (i == 0 ? "`" : (i + 1 == N ? " or `" : ", `"));
        expected += std::string(t.names[i]) + "`";
      }
      return std::unexpected(Fault{ProtoErrorKind::UnknownVariant,
                                   "unknown variant `" + m.value.text + "`, expected " + expected,
                                   m.value.end});
    }
  }
  if (!found) {
    return std::unexpected(Fault{ProtoErrorKind::MissingField,
                                 "missing field `" + std::string(t.tag_key) + "`", n.end});
  }
  return *found;
}

// Reads the object's other members as the fields of alternative `index`; the
// tag key is not a field of any variant and is skipped like any unknown key.
template <std::size_t I = 0, class Variant>
Result read_variant(const Node& n, std::size_t index, Variant& out) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I) return decode(n, out.template emplace<I>());
    return read_variant<I + 1>(n, index, out);
  } else {
    return {};
  }
}

template <std::size_t N, class Variant>
Result decode_tagged(const Node& n, const Tagging<N>& t, Variant& out) {
  auto index = find_variant(n, t);
  if (!index) return std::unexpected(index.error());
  return read_variant(n, *index, out);
}

// Written with the tag first, then the variant's fields in their order.
template <std::size_t N, class Variant>
Out encode_tagged(const Tagging<N>& t, const Variant& value) {
  Out out = Out::object();
  out[std::string(t.tag_key)] = std::string(t.names[value.index()]);
  std::visit(
      [&](const auto& alt) {
        FieldWriter writer(out);
        Shape<std::decay_t<decltype(alt)>>::each(alt, writer);
      },
      value);
  return out;
}

}  // namespace

Result decode(const Node& n, PushResult& out) { return decode_tagged(n, kPushResult, out.value); }
Result decode(const Node& n, Event& out) { return decode_tagged(n, kEvent, out.value); }
Out encode(const PushResult& v) { return encode_tagged(kPushResult, v.value); }
Out encode(const Event& v) { return encode_tagged(kEvent, v.value); }

}  // namespace detail

ZQ_PROTO_DEFINE_CODEC(PushItem)
ZQ_PROTO_DEFINE_CODEC(PushRequest)
ZQ_PROTO_DEFINE_CODEC(SyncItem)
ZQ_PROTO_DEFINE_CODEC(PushResult)
ZQ_PROTO_DEFINE_CODEC(PushResponse)
ZQ_PROTO_DEFINE_CODEC(PullResponse)
ZQ_PROTO_DEFINE_CODEC(BlobIds)
ZQ_PROTO_DEFINE_CODEC(MissingBlobs)
ZQ_PROTO_DEFINE_CODEC(ReserveRequest)
ZQ_PROTO_DEFINE_CODEC(Event)

}  // namespace zq::proto

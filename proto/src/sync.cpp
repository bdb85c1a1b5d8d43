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
    // A fault in any element fails the whole request. Only PullResponse, further down, sets bad
    // elements aside.
    v.req("items", r.items);
  }
};

// Doubles as the test for elements of a pulled page: one that lacks a required key listed here
// goes to the unread list instead of failing the page.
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

// The tag key `status` is not listed, since encode_tagged writes it. A field of that name here
// would overwrite the tag, as FieldWriter assigns by key.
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
  // No fields, so no slots: any object with the right tag reads, and the written form is
  // {"type":"device_revoked"}.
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

// The order of names must match the order of alternatives in the variant. "ok" is index 0 and so
// fills alternative 0; swapping the names would read each body as the other variant.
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
    // A second tag fails even when it repeats the same name, and before its kind is looked at.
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
        // Joins the names for the message: two give "`ok` or `conflict`", three would give "`a`,
        // `b` or `c`".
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
  // Turns the run-time index into a compile-time one by trying I = 0, 1 and so on. Index 1 fails
  // the test at I = 0 and matches in the next instantiation.
  if constexpr (I < std::variant_size_v<Variant>) {
    // emplace replaces whatever the variant held before the fields are read, so after a fault it
    // holds a partly filled alternative.
    if (index == I) return decode(n, out.template emplace<I>());
    return read_variant<I + 1>(n, index, out);
  } else {
    // find_variant returns an index below N, so this end is not reached as long as N equals the
    // number of alternatives.
    return {};
  }
}

template <std::size_t N, class Variant>
Result decode_tagged(const Node& n, const Tagging<N>& t, Variant& out) {
  // The tag is settled in a pass of its own because it may stand after the fields whose meaning
  // depends on it. A tag fault is therefore reported before any field fault.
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
        // Writes into the object that already holds the tag, so the fields lie beside it and not
        // in a nested object: {"status":"ok","id":...,"revision":...}.
        FieldWriter writer(out);
        Shape<std::decay_t<decltype(alt)>>::each(alt, writer);
      },
      value);
  return out;
}

}  // namespace

namespace {

// The value of `key` when the object has exactly one such member.
const Node* sole_member(const Node& n, std::string_view key) {
  const Node* found = nullptr;
  for (const Member& m : n.members) {
    if (m.key != key) continue;
    // With two members of the same key there is no telling which one counts, so the caller gets
    // null, just as for a missing key.
    if (found != nullptr) return nullptr;
    found = &m.value;
  }
  return found;
}

}  // namespace

// The elements of a page's "items", read one by one: an element that does
// not read as a SyncItem is kept whole among the unread, with its id and
// revision where those read on their own.
struct PageItems {
  // Both pointers are borrowed and must be set before decode runs. Pairing them lets a single
  // "items" slot fill two lists.
  std::vector<SyncItem>* items = nullptr;
  std::vector<UnreadItem>* unread = nullptr;
};

// SlotList::req finds this overload through the argument's namespace, so it has to stay in
// zq::proto::detail beside PageItems.
Result decode(const Node& n, PageItems& out) {
  if (n.kind != Node::Kind::Array) return std::unexpected(type_fault(n, "a sequence"));
  // Collected locally and moved out at the end, so a node that is not an array leaves both target
  // lists untouched.
  std::vector<SyncItem> items;
  std::vector<UnreadItem> unread;
  items.reserve(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    const Node& element = n.items[i];
    SyncItem item;
    // The reason for a failure is dropped here; the element's own text is what survives.
    if (decode(element, item)) {
      items.push_back(std::move(item));
      continue;
    }
    UnreadItem u;
    // Counts all elements of the received array, not just the unread ones: for good, bad, good the
    // bad one gets index 1. write_text relies on this to restore the order.
    u.index = i;
    u.text = std::string(element.source);
    if (element.kind == Node::Kind::Object) {
      // A numeric or repeated id leaves u.id unset; the element is kept all the same.
      if (const Node* id = sole_member(element, "id"); id != nullptr && id->kind == Node::Kind::String) u.id = id->text;
      if (const Node* rev = sole_member(element, "revision"); rev != nullptr) {
        std::int64_t value = 0;
        // An item whose only fault is a malformed ciphertext still yields its revision, whereas a
        // revision written as a string or a float does not.
        if (decode(*rev, value)) u.revision = value;
      }
    }
    unread.push_back(std::move(u));
  }
  *out.items = std::move(items);
  *out.unread = std::move(unread);
  return {};
}

Result decode(const Node& n, PullResponse& out) {
  // The slot list stores the address of `page`, and `page` the addresses of the two lists, so it
  // must live until read_fields returns.
  PageItems page{&out.items, &out.unread};
  SlotList list;
  // Slots are filled by hand because one key feeds two members, which a Shape cannot express.
  // Missing keys are reported in this order.
  list.req("items", page);
  list.req("current_revision", out.current_revision);
  list.req("has_more", out.has_more);
  return read_fields(n, "struct PullResponse", list.slots());
}

// Merges the two lists back into received order. With items A and C and an unread element at index
// 1, position 0 takes A, position 1 the unread text, position 2 C. This needs `unread` sorted by
// rising index, as decode leaves it.
std::string write_text(const PullResponse& page) {
  std::string out = R"({"items":[)";
  std::size_t item = 0;
  std::size_t unread = 0;
  const std::size_t total = page.items.size() + page.unread.size();
  for (std::size_t at = 0; at < total; ++at) {
    if (at != 0) out += ',';
    // The second test covers a page whose items have run out: an unread element with index 5 and
    // no items is written at position 0. Once the unread are used up, the total guarantees that an
    // item is left.
    const bool unread_here = unread < page.unread.size() &&
                             (page.unread[unread].index <= at || item == page.items.size());
    if (unread_here) {
      // Inserted as it stands, without parsing or escaping, so UnreadItem::text must hold exactly
      // one complete JSON value.
      out += page.unread[unread++].text;
    } else {
      out += dump(encode(page.items[item++]));
    }
  }
  // Built as text because the raw elements cannot pass through Out. Key names must match the slots
  // in decode above, or a written page would not read back.
  out += R"(],"current_revision":)" + std::to_string(page.current_revision) +
         R"(,"has_more":)" + (page.has_more ? "true" : "false") + "}";
  return out;
}

// These plain overloads are what the generic list and field code picks for the unions, which have
// no Shape of their own.
Result decode(const Node& n, PushResult& out) { return decode_tagged(n, kPushResult, out.value); }
Result decode(const Node& n, Event& out) { return decode_tagged(n, kEvent, out.value); }
Out encode(const PushResult& v) { return encode_tagged(kPushResult, v.value); }
Out encode(const Event& v) { return encode_tagged(kEvent, v.value); }

}  // namespace detail

// The variant alternatives have no line here, as they are read and written only through PushResult
// and Event. For PullResponse, write<T> picks the non-template write_text over the generic one.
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

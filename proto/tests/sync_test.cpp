// Records of items, blobs and events, with the tagged unions.

#include <zq/proto/sync.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zq::proto {
namespace {

// Pins the JSON wire form of the sync records from both sides: `write` is compared with exact
// text, so key order and spacing count, and `read` is given good and broken text. This literal and
// `server_item()` are the text and record forms of one item, and many tests splice the text into
// larger bodies and expect the record back, so the two must change together. The reading tests
// show two policies: one bad result fails a whole push reply, while one bad item in a pulled page
// is set aside and the rest still reads. Round trips at the end tie both directions together.
constexpr const char* kServerItem =
    R"({"id":"i1","type_enc":"AAAAAAAAAAAAAAAAAAAAAA==","ciphertext":"AQI=","revision":7,"updated_at":1700000000000,"deleted":false})";

// The ciphertext is held decoded, so the text "AQI=" becomes the bytes 1 and 2, while `type_enc`
// stays the text it was, padding included.
SyncItem server_item() {
  return SyncItem{"i1", "AAAAAAAAAAAAAAAAAAAAAA==", Bytes{1, 2}, 7, 1700000000000, false};
}

TEST(SyncWrite, PushRequestExactBody) {
  PushRequest req;
  // The bytes ff fe encode to "//4=", which pins the standard base64 alphabet with padding; the
  // URL-safe alphabet would give "__4=".
  req.items.push_back(PushItem{"0190-a", 0, "tag==", Bytes{0xff, 0xfe}, 1700000000123, false});
  // Negative numbers are written as they stand, and empty bytes become an empty string, not null
  // or a left-out key.
  req.items.push_back(PushItem{"0190-b", -3, "t", Bytes{}, -1, true});
  EXPECT_EQ(write(req),
            R"({"items":[{"id":"0190-a","base_revision":0,"type_enc":"tag==","ciphertext":"//4=",)"
            R"("updated_at":1700000000123,"deleted":false},{"id":"0190-b","base_revision":-3,)"
            R"("type_enc":"t","ciphertext":"","updated_at":-1,"deleted":true}]})");
  // An empty list still writes its key.
  EXPECT_EQ(write(PushRequest{}), R"({"items":[]})");
}

TEST(SyncWrite, BlobIdsAndReserve) {
  EXPECT_EQ(write(BlobIds{{"b1", "b2"}}), R"({"ids":["b1","b2"]})");
  EXPECT_EQ(write(BlobIds{}), R"({"ids":[]})");
  // The largest 64-bit signed value must appear digit for digit; passing it through a double would
  // round it.
  EXPECT_EQ(write(ReserveRequest{9223372036854775807}), R"({"bytes":9223372036854775807})");
}

// The exact texts fix the tag as the first key on writing, though reading takes it at any
// position.
TEST(SyncWrite, UnionsWriteTheTagFirst) {
  EXPECT_EQ(write(PushResult{PushResult::Ok{"i", 3}}), R"({"status":"ok","id":"i","revision":3})");
  EXPECT_EQ(write(PushResult{PushResult::Conflict{"i1", server_item()}}),
            std::string(R"({"status":"conflict","id":"i1","server":)") + kServerItem + "}");
  EXPECT_EQ(write(Event{Event::Revision{-1}}), R"({"type":"revision","revision":-1})");
  EXPECT_EQ(write(Event{Event::DeviceRevoked{}}), R"({"type":"device_revoked"})");
}

// The variant is known only once the tag is found, so fields met earlier cannot be judged on
// sight. In the last element `revision` is the text "x", which would be a type error for an ok
// result but is skipped because a conflict has no such field; `server` being 5 in the third is
// skipped likewise.
TEST(SyncRead, PushResponseWithTagsInAnyPosition) {
  const std::string body =
      std::string(R"({"current_revision":12,"results":[)") +
      R"({"id":"a","revision":10,"status":"ok"},)" +          // tag last
      R"({"id":"b","status":"ok","revision":11},)" +          // tag between
      R"({"status":"ok","id":"c","revision":12,"server":5},)" +  // other variant's key skipped
      R"({"server":)" + kServerItem + R"(,"status":"conflict","id":"i1","revision":"x"}]})";
  const auto r = read<PushResponse>(body);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->current_revision, 12);
  // An assertion, not an expectation, because the indexing below needs four elements.
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[0], (PushResult{PushResult::Ok{"a", 10}}));
  EXPECT_EQ(r->results[1], (PushResult{PushResult::Ok{"b", 11}}));
  EXPECT_EQ(r->results[2], (PushResult{PushResult::Ok{"c", 12}}));
  EXPECT_EQ(r->results[3], (PushResult{PushResult::Conflict{"i1", server_item()}}));
}

struct BadResult {
  std::string_view name;
  std::string result;
  ProtoErrorKind kind;
  std::string_view detail;  // empty: not checked
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct.
void PrintTo(const BadResult& c, std::ostream* os) { *os << c.name; }

class OneBadResultFailsThePush : public ::testing::TestWithParam<BadResult> {};

// The bad result follows a good one inside an otherwise valid body, so a refusal can come only
// from `c.result`, and it shows that the good neighbour does not save the reply.
TEST_P(OneBadResultFailsThePush, Refused) {
  const BadResult& c = GetParam();
  const std::string body = R"({"results":[{"status":"ok","id":"a","revision":1},)" + c.result +
                           R"(],"current_revision":1})";
  const auto r = read<PushResponse>(body);
  ASSERT_FALSE(r.has_value()) << body;
  EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
  if (!c.detail.empty()) {
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

// Tags match by exact case, and a repeated tag is refused even when both values agree. A fault
// inside the nested server item surfaces with its own message, here the missing `deleted`. The
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tags, OneBadResultFailsThePush,
    ::testing::Values(
        BadResult{"capital_ok", R"({"status":"Ok","id":"a","revision":1})",
                  ProtoErrorKind::UnknownVariant, "unknown variant `Ok`, expected `ok` or `conflict`"},
        BadResult{"accepted", R"({"status":"accepted","id":"a","revision":1})",
                  ProtoErrorKind::UnknownVariant, ""},
        BadResult{"two_tags", R"({"status":"ok","id":"a","revision":1,"status":"ok"})",
                  ProtoErrorKind::DuplicateField, "duplicate field `status`"},
        BadResult{"no_tag", R"({"id":"a","revision":1})", ProtoErrorKind::MissingField,
                  "missing field `status`"},
        BadResult{"tag_not_text", R"({"status":1,"id":"a","revision":1})",
                  ProtoErrorKind::InvalidType, ""},
        BadResult{"not_object", R"(["ok","a",1])", ProtoErrorKind::InvalidType,
                  "invalid type: sequence, expected internally tagged enum PushResult"},
        BadResult{"ok_without_revision", R"({"status":"ok","id":"a"})", ProtoErrorKind::MissingField,
                  "missing field `revision`"},
        BadResult{"ok_repeated_id", R"({"id":"a","status":"ok","id":"b","revision":1})",
                  ProtoErrorKind::DuplicateField, "duplicate field `id`"},
        BadResult{"conflict_server_lacks_deleted",
                  R"({"status":"conflict","id":"i","server":{"id":"i","type_enc":"t","ciphertext":"",)"
                  R"("revision":1,"updated_at":1}})",
                  ProtoErrorKind::MissingField, "missing field `deleted`"},
        BadResult{"conflict_without_server", R"({"status":"conflict","id":"i","revision":1})",
                  ProtoErrorKind::MissingField, "missing field `server`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncRead, PullResponsePages) {
  const auto empty = read<PullResponse>(R"({"items":[],"current_revision":0,"has_more":false})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_FALSE(empty->has_more);

  // The keys come in another order than in the first page, which must make no difference.
  const auto page = read<PullResponse>(std::string(R"({"has_more":true,"items":[)") + kServerItem +
                                       R"(],"current_revision":9})");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->current_revision, 9);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0], server_item());
}

// Returns the server item's text with one value swapped. The value goes in raw, so a JSON string
// must bring its own quotes. The key must be present in the item, since the search result is used
// unchecked.
std::string item_with(std::string_view key, std::string_view value) {
  std::string item = kServerItem;
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = item.find(needle) + needle.size();
  // The old value ends at the next comma or closing brace: for `revision` that is the comma after
  // 7, for `deleted`, the last key, the brace. This holds only while no value in the item's text
  // contains either character.
  const auto end = item.find_first_of(",}", at);
  item.replace(at, end - at, value);
  return item;
}

TEST(SyncRead, SyncItemFieldLimits) {
  const auto max = read<SyncItem>(item_with("revision", "9223372036854775807"));
  ASSERT_TRUE(max.has_value());
  EXPECT_EQ(max->revision, INT64_MAX);
  // One past the 64-bit maximum must be refused, not wrapped or rounded.
  EXPECT_FALSE(read<SyncItem>(item_with("revision", "9223372036854775808")).has_value());

  const auto empty_ct = read<SyncItem>(item_with("ciphertext", R"("")"));
  ASSERT_TRUE(empty_ct.has_value());
  EXPECT_TRUE(empty_ct->ciphertext.empty());

  // Refused in turn: a number array in place of base64 text, base64 lacking its final padding, and
  // null.
  for (const char* bad : {"[1,2]", R"("AQI")", "null"}) {
    EXPECT_FALSE(read<SyncItem>(item_with("ciphertext", bad)).has_value()) << bad;
  }
  EXPECT_FALSE(read<SyncItem>(item_with("deleted", "0")).has_value());
  EXPECT_FALSE(read<SyncItem>(item_with("deleted", "null")).has_value());
  EXPECT_FALSE(read<SyncItem>(item_with("type_enc", "null")).has_value());
  // 1.7e12 equals a whole number, but its floating-point spelling is refused for an integer field.
  EXPECT_FALSE(read<SyncItem>(item_with("updated_at", "1.7e12")).has_value());
}

// One element that does not read does not fail its page: it is kept, as it
// came, at its place, and the elements around it read.
TEST(SyncRead, PageElementsThatDoNotReadAreKeptAside) {
  // `id` and `revision` are what must still be recovered from the broken element; empty means that
  // this field itself could not be read.
  struct Case {
    const char* name;
    std::string element;
    std::optional<std::string> id;
    std::optional<std::int64_t> revision;
  };
  // The two fields are recovered independently: a numeric id loses the id but keeps revision 7.
  // For the repeated id, `substr(11)` drops the 11 characters `{"id":"i1",` so that the remaining
  // fields follow the two ids, and neither id is chosen.
  const Case cases[] = {
      {"deleted as text", item_with("deleted", R"("yes")"), "i1", 7},
      {"ciphertext not base64", item_with("ciphertext", R"("not base64!")"), "i1", 7},
      {"revision as text", item_with("revision", R"("7")"), "i1", std::nullopt},
      {"revision beyond i64", item_with("revision", "9223372036854775808"), "i1", std::nullopt},
      {"id as a number", item_with("id", "5"), std::nullopt, 7},
      {"field missing", R"({"id":"i1","revision":7})", "i1", 7},
      {"id given twice", R"({"id":"i1","id":"i2",)" + std::string(kServerItem).substr(11), std::nullopt, 7},
      {"not an object", R"( [1, "x"] )", std::nullopt, std::nullopt},
      {"null", "null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The broken element sits between two good ones, so reading must resume after it and its place
    // is 1.
    const std::string body = std::string(R"({"items":[)") + kServerItem + "," + c.element + "," + kServerItem +
                             R"(],"current_revision":9,"has_more":true})";
    const auto page = read<PullResponse>(body);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->items, (std::vector<SyncItem>{server_item(), server_item()}));
    ASSERT_EQ(page->unread.size(), 1u);
    const UnreadItem& u = page->unread[0];
    // The index counts places in the received array, not in `items` or `unread`.
    EXPECT_EQ(u.index, 1u);
    EXPECT_EQ(u.id, c.id);
    EXPECT_EQ(u.revision, c.revision);
    // White space around the element is not part of the kept text, but inner spaces are: ` [1,
    // "x"] ` is kept as `[1, "x"]`.
    const auto first = c.element.find_first_not_of(' ');
    EXPECT_EQ(u.text, c.element.substr(first, c.element.find_last_not_of(' ') + 1 - first));
    EXPECT_EQ(page->current_revision, 9);
    EXPECT_TRUE(page->has_more);
    // Written back as it came, element for element.
    const std::string written = write(*page);
    // Equality covers `unread` with its index and text, so the writer must put the kept element
    // back between the two items; appending it would give index 2.
    EXPECT_EQ(read<PullResponse>(written), page);
  }
  // Faults of the page itself still fail it.
  for (const char* bad : {R"({"items":"many","current_revision":9,"has_more":false})",
                          R"({"items":[],"current_revision":"9","has_more":false})",
                          R"({"items":[],"items":[],"current_revision":9,"has_more":false})",
                          R"({"items":[],"current_revision":9})"})
    EXPECT_FALSE(read<PullResponse>(bad).has_value()) << bad;
}

TEST(SyncRead, MissingBlobs) {
  // The unknown key `asked` is skipped.
  const auto r = read<MissingBlobs>(R"({"missing":["b2"],"asked":["b1","b2"]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->missing, std::vector<std::string>{"b2"});
  // Unlike a pulled page, a single bad element here fails the whole list.
  EXPECT_FALSE(read<MissingBlobs>(R"({"missing":["b2",3]})").has_value());
  EXPECT_FALSE(read<MissingBlobs>(R"({"missing":"b2"})").has_value());
}

struct Frame {
  std::string_view name;
  std::string text;
  std::optional<Event> event;  // empty: the frame is ignored
};

void PrintTo(const Frame& c, std::ostream* os) { *os << c.name; }

class EventFrames : public ::testing::TestWithParam<Frame> {};

// For ignored frames only the failure matters; its kind is not checked.
TEST_P(EventFrames, ReadOrIgnored) {
  const Frame& c = GetParam();
  const auto r = read<Event>(c.text);
  if (c.event) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, *c.event);
  } else {
    EXPECT_FALSE(r.has_value()) << c.text;
  }
}

// White space may surround the object, but any other text after it, even a second valid event,
// makes the frame unreadable. A revoked event ignores a `revision` of the wrong type, since that
// field belongs to the other variant.
INSTANTIATE_TEST_SUITE_P(
    Channel, EventFrames,
    ::testing::Values(
        Frame{"revision", R"({"type":"revision","revision":42})", Event{Event::Revision{42}}},
        Frame{"revision_tag_last", R"({"revision":42,"type":"revision"})", Event{Event::Revision{42}}},
        Frame{"negative_revision", R"({"type":"revision","revision":-1})", Event{Event::Revision{-1}}},
        Frame{"revoked_with_extras", R"({"x":[1,{"y":null}],"type":"device_revoked","revision":"no"})",
              Event{Event::DeviceRevoked{}}},
        Frame{"spaces_around", " \r\n{\"type\":\"device_revoked\"}\n ", Event{Event::DeviceRevoked{}}},
        Frame{"revision_missing", R"({"type":"revision"})", std::nullopt},
        Frame{"revision_fraction", R"({"type":"revision","revision":1.5})", std::nullopt},
        Frame{"revision_text", R"({"type":"revision","revision":"1"})", std::nullopt},
        Frame{"unknown_type", R"({"type":"hello"})", std::nullopt},
        Frame{"type_case", R"({"type":"Revision","revision":1})", std::nullopt},
        Frame{"no_type", R"({"revision":1})", std::nullopt},
        Frame{"two_types", R"({"type":"device_revoked","type":"device_revoked"})", std::nullopt},
        Frame{"not_object", R"("revision")", std::nullopt},
        Frame{"array_form", R"(["revision",1])", std::nullopt},
        Frame{"trailing_text", R"({"type":"device_revoked"} x)", std::nullopt},
        Frame{"two_objects", R"({"type":"device_revoked"}{"type":"device_revoked"})", std::nullopt},
        Frame{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncRoundTrip, WrittenRecordsReadBack) {
  const PushResponse push{{PushResult{PushResult::Ok{"a", 1}},
                           PushResult{PushResult::Conflict{"i1", server_item()}}},
                          5};
  EXPECT_EQ(read<PushResponse>(write(push)), push);
  // Covers the lower end of the 64-bit range, which has no positive counterpart.
  const PullResponse pull{{server_item(), server_item()}, INT64_MIN, true};
  EXPECT_EQ(read<PullResponse>(write(pull)), pull);
  // 100 bytes leave one over after 33 groups of three, so the base64 text ends in two padding
  // signs.
  const PushRequest req{{PushItem{"x", 1, "t", Bytes(100, 9), 2, true}}};
  EXPECT_EQ(read<PushRequest>(write(req)), req);
  for (const Event& e : {Event{Event::Revision{3}}, Event{Event::DeviceRevoked{}}}) {
    EXPECT_EQ(read<Event>(write(e)), e);
  }
}

}  // namespace
}  // namespace zq::proto

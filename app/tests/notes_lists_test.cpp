// Password-list commands driven through the dispatcher exactly as the front
// end calls them, over a real vault in a temporary folder.

#include <zq/app/notes.hpp>

#include <zq/app/dispatcher.hpp>
#include <zq/core/vault.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {
namespace {

namespace pl = password_list;
using Body = notes::Body;

// Outcome of one command. run() fills exactly one of the two fields, so a check such as
// EXPECT_EQ(r.value, "a") also fails when the command was refused: an unset optional never equals
// a value.
struct Result {
  std::optional<Json> value;
  // An object when the command itself refused, a bare JSON string when the dispatcher rejected the
  // arguments. Tests tell the two stages apart by this shape.
  std::optional<Json> error;  // {"code", "message"}, or the dispatcher's text
};

// Googletest builds a new fixture for each test, so every test starts with its own vault and with
// no events counted.
struct NoteLists : ::testing::Test, AppFixture {
  std::unique_ptr<Dispatcher> d;

  void SetUp() override {
    // The table is moved into the dispatcher, so the commands have to be registered before that
    // line.
    CommandTable t;
    notes::add_note_commands(t);
    d = std::make_unique<Dispatcher>(app, std::move(t));
    create_vault();
  }

  // Calls a command by name and sorts the answer by its kind. Whatever is not a json answer counts
  // as an error, and its payload is parsed as well, so even the dispatcher's plain refusals must
  // arrive as valid JSON.
  Result run(const std::string& name, Json args) {
    Answer a = call(*d, name, std::move(args));
    Result r;
    if (a.kind == Answer::Kind::json) {
      r.value = Json::parse(a.json);
    } else {
      r.error = Json::parse(a.json);
    }
    return r;
  }

  // Writes straight to the vault, past the commands. Setting up data this way announces nothing,
  // which is why tests can expect changes() to be 0 after calling sample_list().
  std::string add_item(vault::ItemType type, const Body& body) {
    auto s = state->vault->create_item(type, body);
    EXPECT_TRUE(s.has_value());
    return s->id;
  }

  // Reads the item again on each call and returns it by value. A copy taken before a command
  // therefore stays as it was and can be compared with the state afterwards.
  vault::Item item(const std::string& id) {
    auto it = state->vault->get_item(id);
    EXPECT_TRUE(it.has_value());
    return *it;
  }

  // Counts the items-changed events since the fixture started; other event names add 0. The number
  // is cumulative, so a test either compares with an earlier count or expects the running total.
  std::size_t changes() {
    std::size_t n = 0;
    for (const auto& e : events->names()) n += e == "items-changed";
    return n;
  }

  // A list with entries a, b and c; a has password "pa" and history h0, h1.
  std::string sample_list() {
    // b has no password at all while c has an empty one, so both forms of "no password" are
    // covered. The history runs from newest (20) to oldest (10). The explicit Body::array calls
    // matter: nlohmann's brace lists turn into an object when each element looks like a name and
    // value pair.
    Body body = {{"format", "password_list"},
                 {"title", "Accounts"},
                 {"entries",
                  Body::array({{{"id", "a"}, {"title", "A"}, {"updated_at", 1}},
                               {{"id", "b"}, {"title", "B"}, {"updated_at", 1}},
                               {{"id", "c"}, {"title", "C"}, {"updated_at", 1}}})},
                 {"passwords", {{"a", "pa"}, {"c", ""}}},
                 {"password_history",
                  {{"a", Body::array({{{"value", "h0"}, {"changed_at", 20}}, {{"value", "h1"}, {"changed_at", 10}}})}}}};
    return add_item(vault::ItemType::Note, body);
  }
};

Json err(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

// These texts are matched exactly, since run() hands back the whole error object. Changing the
// wording of a command's message means changing it here too.
const Json kNotAList = err("bad_request", "这条笔记不是密码清单");
const Json kMissingEntry = err("not_found", "账号不存在，可能已在其他设备上删除");
const Json kNoPassword = err("not_found", "这个账号还没有密码");
// Stands for a missing history record, as opposed to a missing entry. The history commands answer
// with it for an unknown entry as well.
const Json kMissingRecord = err("not_found", "这个旧密码已经不在了");

// ---- The frame ------------------------------------------------------------------

TEST_F(NoteLists, OnlyPasswordListNotesAreServed) {
  // Two ways of not being a list: the right item type with another format, and the right format on
  // another item type. Both the type and the format have to be checked to refuse them.
  const std::string plain = add_item(vault::ItemType::Note, {{"format", "plain"}, {"body", "x"}});
  const std::string key = add_item(vault::ItemType::ApiKey, {{"format", "password_list"}, {"key", "k"}});
  const std::string list = sample_list();
  ASSERT_TRUE(state->vault->delete_item(list));  // in the trash, still served

  // Each argument set is well formed, so a refusal here comes from looking at the item and not
  // from reading the arguments. The two wrong items have no entry "a" either, so the check for a
  // list must come before the search for the entry.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"note_entry_save", {{"entry", {{"title", "T"}}}}},
      {"note_entry_set_password", {{"entryId", "a"}, {"password", {{"kind", "manual"}, {"value", "x"}}}}},
      {"note_entry_delete", {{"entryId", "a"}}},
      {"note_entry_move", {{"entryId", "a"}, {"to", 0}}},
      {"note_entry_copy", {{"entryId", "a"}}},
      {"note_entry_reveal", {{"entryId", "a"}}},
      {"note_entry_flags", Json::object()},
      {"note_history_list", {{"entryId", "a"}}},
      {"note_history_reveal", {{"entryId", "a"}, {"index", 0}}},
      {"note_history_copy", {{"entryId", "a"}, {"index", 0}}},
      {"note_history_restore", {{"entryId", "a"}, {"index", 0}}},
      {"note_convert_preview", Json::object()},
      {"note_convert", {{"rows", Json::array()}}},
  };
  for (const auto& [name, base] : calls) {
    // The base arguments are copied for each id, because the loop adds the id to them.
    for (const std::string& id : {plain, key}) {
      Json args = base;
      args["id"] = id;
      EXPECT_EQ(run(name, args).error, kNotAList) << name;
    }
    Json args = base;
    args["id"] = "no-such-item";
    // An unknown id gets its own answer and is not reported as a note of the wrong kind.
    EXPECT_EQ(run(name, args).error, err("not_found", "条目不存在")) << name;
  }
  // 13 commands with 3 ids each make 39 refused calls, and none of them may announce a change.
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(run("note_entry_reveal", {{"id", list}, {"entryId", "a"}}).value, "pa");
}

TEST_F(NoteLists, LockedAndMissingVaults) {
  const std::string list = sample_list();
  // A locked vault still exists as an object, whereas reset() below removes it. The commands must
  // tell these apart: "locked" for the first, "not_initialized" for the second.
  state->vault->lock();
  EXPECT_EQ(run("note_entry_flags", {{"id", list}}).error, err("locked", "保险库已锁定"));
  EXPECT_EQ(run("note_entry_delete", {{"id", list}, {"entryId", "a"}}).error, err("locked", "保险库已锁定"));
  // From here on item() can't be used, as it reads through state->vault. Only answers and events
  // are left to check.
  state->vault.reset();
  EXPECT_EQ(run("note_entry_flags", {{"id", list}}).error, err("not_initialized", "本地保险库尚未创建"));
  EXPECT_EQ(run("note_convert", {{"id", list}, {"rows", Json::array()}}).error,
            err("not_initialized", "本地保险库尚未创建"));
  EXPECT_EQ(changes(), 0u);
}

TEST_F(NoteLists, ArgumentsTheDispatcherRefuses) {
  const std::string list = sample_list();
  const std::string p = "invalid args ";
  // Well-formed JSON of the wrong shape: a missing or unknown kind, a manual password without a
  // value, a negative length or position, a number where a boolean or text belongs. In the first
  // note_convert case the braces build an object, not an array, so rows itself has the wrong type.
  // In the second, the fault sits inside a row.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"value", "x"}}}}},
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "typed"}}}}},
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "manual"}}}}},
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "generate"}, {"length", -1}}}}},
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "generate"}, {"symbols", 1}}}}},
      {"note_entry_set_password", {{"id", list}, {"entryId", "a"}}},
      {"note_entry_save", {{"id", list}, {"entry", {{"title", 5}}}}},
      {"note_entry_save", {{"id", list}, {"entry", {{"title", "T"}, {"id", 3}}}}},
      {"note_entry_save", {{"id", list}, {"entry", "T"}}},
      {"note_entry_move", {{"id", list}, {"entryId", "a"}, {"to", -1}}},
      {"note_history_reveal", {{"id", list}, {"entryId", "a"}}},
      {"note_convert", {{"id", list}, {"rows", {{"title", "T"}}}}},
      {"note_convert", {{"id", list}, {"rows", Json::array({{{"title", "T"}, {"password", 1}}})}}},
  };
  for (const auto& [name, args] : cases) {
    Result r = run(name, args);
    // ASSERT, because the next checks dereference the error.
    ASSERT_TRUE(r.error) << name << " " << args.dump();
    // A command's own refusal would be an object with a code. A string shows that the call was
    // stopped before the command ran.
    ASSERT_TRUE(r.error->is_string()) << r.error->dump();
    EXPECT_TRUE(r.error->get<std::string>().starts_with(p)) << r.error->dump();
  }
  // One message is compared in full, as the loop above checks only its prefix. It names the
  // argument, the command and the accepted variants.
  EXPECT_EQ(run("note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "typed"}}}})
                .error->get<std::string>(),
            "invalid args `password` for command `note_entry_set_password`: unknown variant `typed`, expected one "
            "of `manual`, `generate`");
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(item(list).data["passwords"]["a"], "pa");
}

// ---- Entries ----------------------------------------------------------------------

TEST_F(NoteLists, SavingEntries) {
  const std::string list = sample_list();
  const auto before = item(list);

  // A blank title stops the command before anything is generated or written.
  Result r = run("note_entry_save", {{"id", list}, {"entry", {{"title", " \u3000 "}}}, {"password", {{"kind", "generate"}}}});
  // The title consists of spaces and U+3000, the ideographic space, so trimming must know more
  // than ASCII blanks.
  EXPECT_EQ(r.error, err("bad_request", "名称不能为空"));
  EXPECT_EQ(item(list).updated_at, before.updated_at);

  // A new entry, with a generated password under the entry's own time.
  r = run("note_entry_save", {{"id", list},
                              {"entry", {{"title", " Mail "}, {"username", "ann"}, {"url", "https://m.example"}}},
                              {"password", {{"kind", "generate"}}}});
  // Googletest evaluates the text after << only when the check fails. That is the case in which
  // r.error is set, so the dereference is sound.
  ASSERT_TRUE(r.value) << r.error->dump();
  const std::string new_id = r.value->get<std::string>();
  EXPECT_EQ(changes(), 1u);
  Body body = item(list).data;
  ASSERT_EQ(body["entries"].size(), 4u);
  // A reference into body, valid only until body is assigned again further down.
  const Body& e = body["entries"][3];
  EXPECT_EQ(e["id"], new_id);
  EXPECT_EQ(e["title"], "Mail");
  // The entry and its password are saved in one step and share a single timestamp.
  EXPECT_EQ(e["updated_at"], e["password_changed_at"]);
  const std::string generated = body["passwords"][new_id];
  // With no length given, the generator makes 20 characters.
  EXPECT_EQ(generated.size(), 20u);
  // Symbols are on by default, and each generated password must really contain one. An alphabet
  // that merely includes symbols would fail here now and then.
  EXPECT_NE(generated.find_first_of("!@#$%^&*-_=+?"), std::string::npos);

  // Without a password (absent or null) the stored one stays.
  for (const Json& args : {Json{{"id", list}, {"entry", {{"id", "a"}, {"title", "A2"}}}},
                           Json{{"id", list}, {"entry", {{"id", "a"}, {"title", "A3"}}}, {"password", nullptr}}}) {
    r = run("note_entry_save", args);
    // Saving with an id returns that same id, so the caller can treat new and edited entries
    // alike.
    EXPECT_EQ(r.value, "a");
  }
  body = item(list).data;
  EXPECT_EQ(body["entries"][0]["title"], "A3");
  EXPECT_EQ(body["passwords"]["a"], "pa");
  // Editing the title alone must not make the password look recently changed.
  EXPECT_FALSE(body["entries"][0].contains("password_changed_at"));

  // With a manual password the old one goes to the history.
  r = run("note_entry_save", {{"id", list}, {"entry", {{"id", "a"}, {"title", "A"}}},
                              {"password", {{"kind", "manual"}, {"value", "new"}}}});
  EXPECT_EQ(r.value, "a");
  body = item(list).data;
  EXPECT_EQ(body["passwords"]["a"], "new");
  // The history had h0 and h1. The replaced "pa" is put in front, which gives pa, h0, h1 and the
  // size of 3 below.
  EXPECT_EQ(body["password_history"]["a"][0]["value"], "pa");
  EXPECT_EQ(body["password_history"]["a"].size(), 3u);

  // An entry another device deleted: nothing is written.
  const auto stored = item(list);
  const std::size_t n = changes();
  r = run("note_entry_save", {{"id", list}, {"entry", {{"id", "gone"}, {"title", "G"}}},
                              {"password", {{"kind", "manual"}, {"value", "x"}}}});
  // An id that isn't in the list is an error and never creates an entry. Otherwise a save from
  // this device would bring back what another one deleted.
  EXPECT_EQ(r.error, kMissingEntry);
  EXPECT_EQ(item(list).updated_at, stored.updated_at);
  EXPECT_EQ(item(list).data, stored.data);
  EXPECT_EQ(changes(), n);
}

TEST_F(NoteLists, SettingPasswords) {
  const std::string list = sample_list();
  Result r = run("note_entry_set_password",
                 {{"id", list}, {"entryId", "b"}, {"password", {{"kind", "generate"}, {"length", 12}, {"symbols", false}}}});
  ASSERT_TRUE(r.value) << r.error->dump();
  // Success without a result is a JSON null inside a set optional, which is not the same as an
  // unset value.
  EXPECT_EQ(*r.value, nullptr);
  std::string pw = item(list).data["passwords"]["b"];
  EXPECT_EQ(pw.size(), 12u);
  // With symbols off, only letters and digits may appear, and the look-alikes l, I, O, 0 and 1 are
  // left out.
  EXPECT_EQ(pw.find_first_not_of("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);

  // A null option counts as an absent one, so the length returns to the default of 20.
  r = run("note_entry_set_password",
          {{"id", list}, {"entryId", "b"}, {"password", {{"kind", "generate"}, {"length", nullptr}, {"symbols", nullptr}}}});
  EXPECT_EQ(std::string(item(list).data["passwords"]["b"]).size(), 20u);

  // An empty manual password clears the current one and keeps it in the history.
  r = run("note_entry_set_password", {{"id", list}, {"entryId", "a"}, {"password", {{"kind", "manual"}, {"value", ""}}}});
  ASSERT_TRUE(r.value);
  Body body = item(list).data;
  // The key is removed, not set to an empty string.
  EXPECT_FALSE(body["passwords"].contains("a"));
  EXPECT_EQ(body["password_history"]["a"][0]["value"], "pa");

  const std::size_t n = changes();
  // Three successful calls so far, each announced once: two generated passwords for b and the
  // clearing of a.
  EXPECT_EQ(n, 3u);
  r = run("note_entry_set_password", {{"id", list}, {"entryId", "gone"}, {"password", {{"kind", "generate"}}}});
  EXPECT_EQ(r.error, kMissingEntry);
  EXPECT_EQ(changes(), n);
}

TEST_F(NoteLists, DeletingAndMovingEntries) {
  const std::string list = sample_list();
  // Reads the order from the vault each time, so it shows what was stored.
  auto order = [&] {
    std::vector<std::string> ids;
    // A named copy on purpose. Looping directly over item(list).data["entries"] can leave the loop
    // reading from a destroyed temporary, depending on the language mode.
    const Body entries = item(list).data["entries"];
    for (const auto& e : entries) ids.push_back(e["id"]);
    return ids;
  };
  // Moving to its own place still writes and announces.
  const auto before = item(list);
  ASSERT_TRUE(run("note_entry_move", {{"id", list}, {"entryId", "a"}, {"to", 0}}).value);
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));
  // Not strictly greater, because both writes may fall on the same clock tick.
  EXPECT_GE(item(list).updated_at, before.updated_at);

  // A position past the end is clamped: with three entries, 99 puts a last and gives b, c, a.
  ASSERT_TRUE(run("note_entry_move", {{"id", list}, {"entryId", "a"}, {"to", 99}}).value);
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(run("note_entry_move", {{"id", list}, {"entryId", "x"}, {"to", 0}}).error, kMissingEntry);

  ASSERT_TRUE(run("note_entry_delete", {{"id", list}, {"entryId", "a"}}).value);
  Body body = item(list).data;
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c"}));
  // Entry, password and history are stored under separate keys but must go together, or secrets of
  // a deleted entry would stay in the note.
  EXPECT_FALSE(body["passwords"].contains("a"));
  EXPECT_FALSE(body["password_history"].contains("a"));
  EXPECT_EQ(run("note_entry_delete", {{"id", list}, {"entryId", "a"}}).error, kMissingEntry);
  // Two moves and one delete. The two refused calls add nothing.
  EXPECT_EQ(changes(), 3u);
}

TEST_F(NoteLists, CopyingRevealingAndFlags) {
  const std::string list = sample_list();
  {
    // The settings are shared state behind this mutex. The inner block releases it before a
    // command runs, so a command that takes the same mutex can't deadlock.
    std::lock_guard lock(state->settings_mutex);
    // One second, the delay that the wait at the end of this test has to outlast.
    state->settings.clipboard_clear_secs = 1;
  }
  Result r = run("note_entry_copy", {{"id", list}, {"entryId", "a"}});
  ASSERT_TRUE(r.value) << r.error->dump();
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(clipboard->text(), "pa");
  // The text must be marked as secret when it is handed to the clipboard, not merely copied.
  EXPECT_TRUE(clipboard->secret());

  // No password, an empty one, or no such entry: the same answer.
  for (const char* entry : {"b", "c", "nobody"})
    EXPECT_EQ(run("note_entry_copy", {{"id", list}, {"entryId", entry}}).error, kNoPassword) << entry;

  EXPECT_EQ(run("note_entry_reveal", {{"id", list}, {"entryId", "a"}}).value, "pa");
  EXPECT_EQ(run("note_entry_reveal", {{"id", list}, {"entryId", "b"}}).error, kNoPassword);
  // Unlike copying, revealing does tell an entry without a password from an entry that is gone.
  EXPECT_EQ(run("note_entry_reveal", {{"id", list}, {"entryId", "nobody"}}).error, kMissingEntry);

  // Only a is listed: b has no password, and the empty one of c doesn't count.
  EXPECT_EQ(run("note_entry_flags", {{"id", list}}).value, Json::array({"a"}));
  // A list with neither entries nor passwords is valid and yields an empty array, not an error.
  const std::string empty = add_item(vault::ItemType::Note, {{"format", "password_list"}});
  EXPECT_EQ(run("note_entry_flags", {{"id", empty}}).value, Json::array());

  // The clipboard's own failure text is appended to the message. This failed copy must not cancel
  // the clearing that the first copy scheduled.
  clipboard->fail = true;
  EXPECT_EQ(run("note_entry_copy", {{"id", list}, {"entryId", "a"}}).error,
            err("clipboard", "写入剪贴板失败：no clipboard"));
  // Reading never writes the note or announces anything.
  EXPECT_EQ(changes(), 0u);
  // The copied secret is cleared from the clipboard after the set delay.
  clipboard->fail = false;
  // Polls for up to 300 x 10 ms, about 3 seconds, against a delay of 1 second. The loop ends as
  // soon as the text is gone, so the usual run is much shorter.
  for (int i = 0; i < 300 && clipboard->text(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(clipboard->text());
}

// ---- Password history ---------------------------------------------------------------

TEST_F(NoteLists, HistoryRestoreListRevealAndCopy) {
  const std::string list = sample_list();
  // Listing gives positions and times only. The old passwords leave the vault one at a time,
  // through reveal or copy.
  EXPECT_EQ(run("note_history_list", {{"id", list}, {"entryId", "a"}}).value,
            Json::parse(R"([{"index":0,"changed_at":20},{"index":1,"changed_at":10}])"));
  // Listing an unknown entry is simply empty, while asking for one of its records is an error.
  EXPECT_EQ(run("note_history_list", {{"id", list}, {"entryId", "nobody"}}).value, Json::array());
  EXPECT_EQ(run("note_history_reveal", {{"id", list}, {"entryId", "a"}, {"index", 1}}).value, "h1");
  EXPECT_EQ(run("note_history_reveal", {{"id", list}, {"entryId", "nobody"}, {"index", 0}}).error, kMissingRecord);
  // The history has two records, so 2 is the first index out of range.
  EXPECT_EQ(run("note_history_reveal", {{"id", list}, {"entryId", "a"}, {"index", 2}}).error, kMissingRecord);
  EXPECT_EQ(run("note_history_copy", {{"id", list}, {"entryId", "a"}, {"index", 5}}).error, kMissingRecord);

  Result r = run("note_history_copy", {{"id", list}, {"entryId", "a"}, {"index", 0}});
  ASSERT_TRUE(r.value);
  EXPECT_EQ(*r.value, nullptr);
  EXPECT_EQ(clipboard->text(), "h0");
  EXPECT_EQ(changes(), 0u);

  // Restoring h1: it becomes current, the replaced password is newest.
  r = run("note_history_restore", {{"id", list}, {"entryId", "a"}, {"index", 1}});
  ASSERT_TRUE(r.value);
  EXPECT_EQ(changes(), 1u);
  Body body = item(list).data;
  EXPECT_EQ(body["passwords"]["a"], "h1");
  EXPECT_EQ(body["password_history"]["a"].size(), 2u);
  EXPECT_EQ(body["password_history"]["a"][0]["value"], "pa");
  EXPECT_EQ(body["password_history"]["a"][1]["value"], "h0");
  const auto now = body["entries"][0]["updated_at"];
  EXPECT_EQ(body["entries"][0]["password_changed_at"], now);
  // The time on a record is when that password was replaced, so it equals the time of the restore.
  EXPECT_EQ(body["password_history"]["a"][0]["changed_at"], now);
  auto listed = run("note_history_list", {{"id", list}, {"entryId", "a"}}).value;
  ASSERT_EQ(listed->size(), 2u);
  // Indexes are positions and shift with each change: h0 was 0 before the restore and is 1 now,
  // still with its time of 20. An index from an older listing may point to another record.
  EXPECT_EQ((*listed)[0]["index"], 0);
  EXPECT_EQ((*listed)[1]["changed_at"], 20);

  EXPECT_EQ(run("note_history_restore", {{"id", list}, {"entryId", "a"}, {"index", 2}}).error, kMissingRecord);
}

TEST_F(NoteLists, RestoringTheHistoryOfADeletedEntryChangesNothing) {
  // The entry is gone but its history is still there (another device).
  const std::string list =
      add_item(vault::ItemType::Note, {{"format", "password_list"},
                                       {"entries", Body::array()},
                                       {"password_history", {{"x", Body::array({{{"value", "old"}, {"changed_at", 1}}})}}}});
  const auto before = item(list);
  // The record does exist, yet without its entry there is nothing to restore it to. The answer is
  // the one for a missing record, and the orphaned history stays as it was.
  EXPECT_EQ(run("note_history_restore", {{"id", list}, {"entryId", "x"}, {"index", 0}}).error, kMissingRecord);
  EXPECT_EQ(item(list).data, before.data);
  EXPECT_EQ(item(list).updated_at, before.updated_at);
  EXPECT_EQ(changes(), 0u);
}

// ---- Conversion -------------------------------------------------------------------------

TEST_F(NoteLists, PreviewReadsTheNoteTextWithoutWriting) {
  // The blank line separates two blocks. The first has a title and labelled fields and becomes an
  // entry; "Mail" has nothing but a title and is reported as skipped.
  const std::string list = add_item(
      vault::ItemType::Note, {{"format", "password_list"}, {"body", "Shop\n账号：U\n密码：P\n\nMail\n"}});
  const auto before = item(list);
  Result r = run("note_convert_preview", {{"id", list}});
  ASSERT_TRUE(r.value);
  // Comparing the dumped text also fixes the order of the keys and the empty strings for fields
  // that weren't found.
  EXPECT_EQ(r.value->dump(),
            R"({"entries":[{"title":"Shop","username":"U","password":"P","url":"","notes":""}],"skipped":["Mail"]})");
  EXPECT_EQ(item(list).updated_at, before.updated_at);
  EXPECT_EQ(changes(), 0u);

  // A missing body and one that isn't text are both read as empty text.
  for (const Body& body : {Body{{"format", "password_list"}}, Body{{"format", "password_list"}, {"body", 7}}}) {
    const std::string id = add_item(vault::ItemType::Note, body);
    EXPECT_EQ(run("note_convert_preview", {{"id", id}}).value->dump(), R"({"entries":[],"skipped":[]})");
  }
}

TEST_F(NoteLists, PreviewParsesWithoutHoldingTheVaultLock) {
  const std::string list = add_item(vault::ItemType::Note, {{"format", "password_list"}, {"body", "a\nb"}});
  bool lock_was_free = false;
  std::string seen;
  // Calls the function directly instead of through the dispatcher, because only here can the
  // parser be replaced by one that looks at the mutex while it runs.
  auto parsed = notes::convert_preview(*state, list, [&](std::string_view text) {
    // Another user of the vault (sync, auto-lock) gets the lock meanwhile.
    std::unique_lock lock(state->vault_mutex, std::try_to_lock);
    // try_to_lock returns at once, so a held mutex shows up as false rather than as a hang. A lock
    // gained here is released when the callback returns.
    lock_was_free = lock.owns_lock();
    seen = std::string(text);
    return pl::parse_text(text);
  });
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(lock_was_free);
  EXPECT_EQ(seen, "a\nb");
  // Neither line forms an entry, so "a" and "b" are each skipped.
  EXPECT_EQ(parsed->skipped.size(), 2u);
}

TEST_F(NoteLists, ConvertingReviewedRows) {
  const std::string list = add_item(
      vault::ItemType::Note,
      {{"format", "password_list"},
       {"body", "pasted"},
       {"entries", Body::array({{{"id", "a"}, {"title", "A"}, {"updated_at", 1}}})},
       {"passwords", {{"a", "pa"}}}});
  // Rows 1 and 2 have no title, username or password once blanks are trimmed, and are dropped. The
  // others get a title from the first source that has one: the given title, the host of the url in
  // lower case (buildbox), the username (bob), and last a fixed placeholder.
  const Json rows = Json::array({
      {{"url", "https://x.example"}, {"notes", "dropped: no title, username or password"}},
      {{"title", "  "}, {"username", "   "}, {"password", ""}},
      {{"password", "p1"}, {"url", "https://BuildBox/x"}, {"title", "  "}},
      {{"password", "p2"}, {"username", "bob"}},
      {{"password", " p3 "}},
      {{"id", "a"}, {"title", "Again"}, {"username", "ann"}},
  });
  Result r = run("note_convert", {{"id", list}, {"rows", rows}});
  ASSERT_TRUE(r.value) << r.error->dump();
  EXPECT_EQ(*r.value, 4);
  EXPECT_EQ(changes(), 1u);

  Body body = item(list).data;
  // The pasted text held passwords in the clear, so it is removed in the same write that stores
  // the entries.
  EXPECT_FALSE(body.contains("body"));
  EXPECT_EQ(body["format"], "password_list");
  const Body& entries = body["entries"];
  ASSERT_EQ(entries.size(), 5u);
  // New entries are appended, and the existing one keeps even its old time.
  EXPECT_EQ(entries[0], (Body{{"id", "a"}, {"title", "A"}, {"updated_at", 1}}));
  std::vector<std::string> titles;
  for (std::size_t i = 1; i < entries.size(); ++i) titles.push_back(entries[i]["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"buildbox", "bob", "未命名", "Again"}));
  // An id inside a row is ignored. If it were used, the new entry would share the password and
  // history of the existing a.
  EXPECT_NE(entries[4]["id"], "a");
  EXPECT_EQ(body["passwords"]["a"], "pa");
  // Titles are trimmed but passwords are kept to the byte, as blanks may belong to them.
  EXPECT_EQ(body["passwords"][entries[3]["id"].get<std::string>()], " p3 ");
  // pa, p1, p2 and " p3 ". The row titled "Again" had no password and gets no key.
  EXPECT_EQ(body["passwords"].size(), 4u);
  EXPECT_FALSE(body.contains("password_history"));
  // All rows of one conversion share a single timestamp.
  EXPECT_EQ(entries[1]["updated_at"], entries[4]["updated_at"]);

  // The text is gone: a later preview finds nothing; no rows still writes.
  EXPECT_EQ(run("note_convert_preview", {{"id", list}}).value->dump(), R"({"entries":[],"skipped":[]})");
  r = run("note_convert", {{"id", list}, {"rows", Json::array()}});
  // No rows is a valid request: it adds nothing but still counts as a write, hence the second
  // event below.
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(changes(), 2u);
  EXPECT_EQ(item(list).data["entries"].size(), 5u);
}

}  // namespace
}  // namespace zq::app::test

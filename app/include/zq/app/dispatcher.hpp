#pragma once
// The command dispatcher: the front end reaches every feature by a command
// name and JSON arguments (or a byte payload), and gets exactly one answer.
//
// Each subsystem adds its commands to the CommandTable with the mode they
// run in, their arguments in decoding order and their body. A name not in the
// table is answered "Command {name} not found". Arguments are decoded before
// the body runs; the first failure is answered as a JSON string and the body
// does not run. Bodies answer a JSON value, raw bytes, or a CmdError.
//
// Modes:
//  - sync: the body runs at once on the event-loop thread. Only short work:
//    window actions, clipboard, settings, snapshots, waking workers.
//  - sync_vault: a synchronous command whose body takes the vault lock. It
//    runs on the blocking pool instead, because a key derivation or an
//    import may hold that lock for seconds and the event loop must never
//    wait for it; the answers are the same, they only arrive later.
//  - sync_ordered: a synchronous command that runs on the blocking pool like
//    sync_vault, but one request at a time in the order they were
//    dispatched. For writes to disk (the settings file) that must not hold
//    the windows up and must land in the order the user made them.
//  - blocking: the body is a plain function run on the blocking pool, and
//    its answer is sent from there. For commands whose work is all blocking
//    (vault, keychain, files, git, network): they run concurrently with each
//    other and with everything else, answered in the order they finish.
//  - async: the whole request becomes a task on the async runtime; the body
//    is a coroutine, for work that awaits another task of the runtime
//    (run_blocking moves blocking parts to the blocking pool).

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zq/app/cmd_error.hpp>
#include <zq/app/json.hpp>
#include <zq/app/json_read.hpp>

namespace zq::app {

class App;
using Bytes = std::vector<std::uint8_t>;

// Request headers; names compare without regard to case.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept;
};
using Headers = std::map<std::string, std::string, HeaderLess>;

// One answer to one request.
struct Answer {
  enum class Kind { json, bytes, failure };
  Kind kind = Kind::json;
  std::string json;  // JSON text of the result (json) or of the failure (failure)
  Bytes bytes;       // the result for bytes

  static Answer ok(std::string json_text) { return {Kind::json, std::move(json_text), {}}; }
  static Answer raw(Bytes b) { return {Kind::bytes, {}, std::move(b)}; }
  static Answer fail(std::string json_text) { return {Kind::failure, std::move(json_text), {}}; }
};

struct CommandRequest {
  std::string name;
  std::variant<Json, Bytes> payload;  // arguments object, or a byte payload
  Headers headers;
  std::function<void(Answer)> answer;  // takes exactly one answer
  // Keys the arguments object held twice (paths from it), as
  // json_read::parse_noting_duplicates lists them: a declared argument key
  // or record field given twice is refused like a value of the wrong type.
  std::vector<json_read::DuplicateKey> duplicates;
};

// A body's success: a JSON value (null when it has no result) or raw bytes.
struct Reply {
  Reply() = default;
  Reply(Json v) : json(std::move(v)) {}  // NOLINT: bodies return JSON values
  static Reply raw(Bytes b) {
    Reply r;
    r.bytes = std::move(b);
    return r;
  }
  // A result already written as JSON text, for large answers whose JSON tree
  // would cost more than the command itself (long item lists).
  static Reply encoded(std::string json_text) {
    Reply r;
    r.json_text = std::move(json_text);
    return r;
  }
  Json json;
  std::optional<Bytes> bytes;
  std::optional<std::string> json_text;
};
using Outcome = std::expected<Reply, CmdError>;

// Decoded arguments, by key. Absent optional arguments are not stored.
class Args {
 public:
  void set(std::string key, std::any value) { values_.emplace_back(std::move(key), std::move(value)); }
  bool has(std::string_view key) const noexcept { return find(key) != nullptr; }

  // A required argument of type T (std::string, bool, std::uint64_t,
  // std::int32_t, std::int64_t, std::vector<std::string>, Json, or the
  // record type its reader gives).
  template <class T>
  const T& get(std::string_view key) const {
    const std::any* v = find(key);
    if (v == nullptr) throw std::logic_error("argument not declared: " + std::string(key));
    return std::any_cast<const T&>(*v);
  }
  // An optional argument: nullptr when absent.
  template <class T>
  const T* opt(std::string_view key) const {
    const std::any* v = find(key);
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }

 private:
  const std::any* find(std::string_view key) const noexcept {
    for (const auto& [k, v] : values_)
      if (k == key) return &v;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::any>> values_;
};

// The JSON an argument takes, named as the command list (--commands of the
// headless driver) writes it. A record is read by its owner's reader: an
// object, a list of objects or a choice of texts, as that reader decides.
enum class ArgType { text, boolean, u64, i32, i64, texts, any, record };

// How one argument is read from its JSON member.
struct ArgSpec {
  using Reader = std::function<std::expected<std::any, std::string>(const Json&)>;
  std::string key;
  Reader read;
  ArgType type = ArgType::record;
  bool optional = false;
  bool any_json = false;  // "any JSON value": null is a value, not absence
  // For a record argument: the keys it defines. Such a key given twice
  // directly inside the argument's object fails the read; other keys are
  // ignored by the record's reader, so their repeats are too.
  std::vector<std::string> record_keys;

  ArgSpec opt() && {
    optional = true;
    return std::move(*this);
  }
  ArgSpec keys(std::vector<std::string> defined) && {
    record_keys = std::move(defined);
    return std::move(*this);
  }
};

namespace arg {
ArgSpec text(std::string key);
ArgSpec boolean(std::string key);
ArgSpec u64(std::string key);
ArgSpec i32(std::string key);
ArgSpec i64(std::string key);
ArgSpec texts(std::string key);
ArgSpec any(std::string key);
// A record or enumeration read by its owner's reader.
template <class T, class F>
ArgSpec record(std::string key, F reader) {
  return ArgSpec{std::move(key),
                 [reader](const Json& v) -> std::expected<std::any, std::string> {
                   auto r = reader(v);
                   if (!r) return std::unexpected(std::move(r.error()));
                   return std::any(T(std::move(*r)));
                 },
                 ArgType::record};
}
}  // namespace arg

// What a body gets: the application, the decoded arguments, the request's
// headers and, for commands that take one, its byte payload.
struct Ctx {
  App& app;
  Args args;
  Headers headers;
  std::optional<Bytes> bytes;
};

enum class Runs { sync, sync_vault, sync_ordered, blocking, async };

using SyncBody = std::function<Outcome(Ctx&)>;
using AsyncBody = std::function<boost::asio::awaitable<Outcome>(Ctx&)>;

struct Command {
  std::string name;
  Runs runs = Runs::sync;
  std::vector<ArgSpec> args;
  SyncBody sync_body;    // sync, sync_vault, sync_ordered and blocking
  AsyncBody async_body;  // async
};

class CommandTable {
 public:
  // Adds a command; a name added twice is a programming error (throws).
  void add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body);
  void add_sync_vault(std::string name, std::vector<ArgSpec> args, SyncBody body);
  void add_sync_ordered(std::string name, std::vector<ArgSpec> args, SyncBody body);
  void add_blocking(std::string name, std::vector<ArgSpec> args, SyncBody body);
  void add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body);

  const Command* find(std::string_view name) const;
  // Every command, ordered by name.
  std::vector<std::shared_ptr<const Command>> all() const;
  // The same entry, shared: tasks keep their command alive by it.
  std::shared_ptr<const Command> shared(std::string_view name) const;
  std::size_t size() const noexcept { return commands_.size(); }

 private:
  void add(Command c);
  std::unordered_map<std::string, std::shared_ptr<const Command>> commands_;
};

// The table of every command built so far (each subsystem registers its own
// in commands/table.cpp).
CommandTable build_command_table();

// The names the command list gives modes and argument types (the enumerators').
std::string_view runs_name(Runs runs) noexcept;
std::string_view arg_type_name(ArgType type) noexcept;

// The table as the front end's contract checks it, ordered by name:
//   [{"name", "runs", "args": [{"key", "type", "optional"[, "keys"]}]}]
// with the arguments in decoding order and "keys" for a record that defines
// its keys. A byte payload is taken only by a command without arguments.
Json describe_commands(const CommandTable& table);

// "Command {name} not found", as a JSON string: what the bridge answers when
// dispatch_command gives false.
std::string not_found_answer(std::string_view name);

// Decodes `payload` against the declared `params` for command `name`: the arguments, or the
// failure text "invalid args `{key}` for command `{name}`: {detail}". A
// declared argument given twice, or a record argument with one of its
// `record_keys` given twice directly inside it, fails with the detail
// "duplicate field `{key}`"; other repeated keys keep their last value.
std::expected<Args, std::string> decode_args(std::string_view name, const std::vector<ArgSpec>& params,
                                             const std::variant<Json, Bytes>& payload,
                                             const std::vector<json_read::DuplicateKey>& duplicates = {});

// The answer for a body's outcome.
Answer encode_outcome(const Outcome& out);
// The same, taking over a raw answer's bytes instead of copying them (file
// contents run to hundreds of MiB).
Answer encode_outcome(Outcome&& out);

// What a command answers when a facility it needs is not registered: a JSON
// string naming the facility and the command. Cannot happen once start-up
// has registered everything.
std::string state_missing_answer(std::string_view type_name, std::string_view command);

class Dispatcher {
 public:
  Dispatcher(App& app, CommandTable table);

  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the event-loop thread for every request. True when the name is
  // in the table: the request is then answered, before return (sync) or
  // later (sync_vault, sync_ordered, blocking, async). False otherwise: nothing
  // happened and the caller answers not_found_answer(name).
  bool dispatch_command(CommandRequest request);

 private:
  struct OrderedQueue;
  OrderedQueue& ordered_queue();

  App& app_;
  CommandTable table_;
  std::once_flag ordered_once_;
  std::unique_ptr<OrderedQueue> ordered_;
};

}  // namespace zq::app

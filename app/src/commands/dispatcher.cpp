/*
 * Finds a command by name, decodes its arguments, runs its body where its Runs value says, and
 * answers with JSON, raw bytes or an error string. Commands are registered in a CommandTable that
 * is then moved into the Dispatcher; their argument specs drive both the decoding and the
 * published description. Argument errors are answered on the calling thread, while bodies run
 * inline, on the blocking pool, on one ordered strand or as a coroutine. Standard exceptions from
 * a body become error answers.
 */
#include <zq/app/dispatcher.hpp>

#include <strings.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <zq/app/app.hpp>
#include <zq/app/json_read.hpp>
#include <zq/app/log.hpp>

namespace zq::app {

namespace asio = boost::asio;
namespace jr = json_read;

// Orders header names without regard to case, so "Content-Type" and "content-type" are the same
// key: neither is less than the other.
bool HeaderLess::operator()(const std::string& a, const std::string& b) const noexcept {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

namespace arg {

namespace {
// Wraps a typed reader so that specs of different types share one signature. T is the type kept in
// the std::any, and a body must ask for exactly that type: arg::boolean("enabled") goes with
// args.get<bool>("enabled").
template <class T>
ArgSpec simple(std::string key, std::expected<T, std::string> (*reader)(const Json&), ArgType type) {
  return ArgSpec{std::move(key),
                 [reader](const Json& v) -> std::expected<std::any, std::string> {
                   auto r = reader(v);
                   if (!r) return std::unexpected(std::move(r.error()));
                   return std::any(std::move(*r));
                 },
                 type};
}
}  // namespace

ArgSpec text(std::string key) { return simple<std::string>(std::move(key), jr::text, ArgType::text); }
ArgSpec boolean(std::string key) { return simple<bool>(std::move(key), jr::boolean, ArgType::boolean); }
ArgSpec u64(std::string key) { return simple<std::uint64_t>(std::move(key), jr::u64, ArgType::u64); }
ArgSpec i32(std::string key) { return simple<std::int32_t>(std::move(key), jr::i32, ArgType::i32); }
ArgSpec i64(std::string key) { return simple<std::int64_t>(std::move(key), jr::i64, ArgType::i64); }
ArgSpec texts(std::string key) {
  return simple<std::vector<std::string>>(std::move(key), jr::texts, ArgType::texts);
}
// Accepts any JSON value unchecked and stores a copy of it. A required argument of this kind may
// therefore be null; only an absent key is refused.
ArgSpec any(std::string key) {
  ArgSpec s{std::move(key), [](const Json& v) -> std::expected<std::any, std::string> { return std::any(v); },
            ArgType::any};
  s.any_json = true;
  return s;
}

}  // namespace arg

// Names are unique: a second command under a taken name throws std::logic_error and leaves the
// first one in place.
void CommandTable::add(Command c) {
  std::string name = c.name;
  if (!commands_.emplace(std::move(name), std::make_shared<const Command>(std::move(c))).second)
    throw std::logic_error("command added twice: " + c.name);
}

void CommandTable::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  add(Command{std::move(name), Runs::sync, std::move(args), std::move(body), {}});
}

void CommandTable::add_sync_vault(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  add(Command{std::move(name), Runs::sync_vault, std::move(args), std::move(body), {}});
}

void CommandTable::add_sync_ordered(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  add(Command{std::move(name), Runs::sync_ordered, std::move(args), std::move(body), {}});
}

void CommandTable::add_blocking(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  add(Command{std::move(name), Runs::blocking, std::move(args), std::move(body), {}});
}

// Fills async_body and leaves sync_body empty, the reverse of the other add functions.
// dispatch_command picks the body by Runs, so the two must agree.
void CommandTable::add_async(std::string name, std::vector<ArgSpec> args, AsyncBody body) {
  add(Command{std::move(name), Runs::async, std::move(args), {}, std::move(body)});
}

// The pointer is borrowed from the table and is null for an unknown name. Work that may outlast
// the table needs shared() instead.
const Command* CommandTable::find(std::string_view name) const { return shared(name).get(); }

std::shared_ptr<const Command> CommandTable::shared(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const Command>> CommandTable::all() const {
  std::vector<std::shared_ptr<const Command>> out;
  out.reserve(commands_.size());
  for (const auto& [name, c] : commands_) out.push_back(c);
  // Sorted by name so that the description does not depend on the order of the map.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

std::string_view runs_name(Runs runs) noexcept {
  switch (runs) {
    case Runs::sync: return "sync";
    case Runs::sync_vault: return "sync_vault";
    case Runs::sync_ordered: return "sync_ordered";
    case Runs::blocking: return "blocking";
    case Runs::async: return "async";
  }
  return "sync";
}

std::string_view arg_type_name(ArgType type) noexcept {
  switch (type) {
    case ArgType::text: return "text";
    case ArgType::boolean: return "boolean";
    case ArgType::u64: return "u64";
    case ArgType::i32: return "i32";
    case ArgType::i64: return "i64";
    case ArgType::texts: return "texts";
    case ArgType::any: return "any";
    case ArgType::record: return "record";
  }
  return "record";
}

// For example, set_biometric is listed with runs "blocking" and one argument of key "enabled" and
// type "boolean". "keys" appears only for arguments that name record keys.
Json describe_commands(const CommandTable& table) {
  Json out = Json::array();
  for (const auto& c : table.all()) {
    Json args = Json::array();
    for (const ArgSpec& a : c->args) {
      Json arg = {{"key", a.key}, {"type", arg_type_name(a.type)}, {"optional", a.optional}};
      if (!a.record_keys.empty()) arg["keys"] = a.record_keys;
      args.push_back(std::move(arg));
    }
    out.push_back({{"name", c->name}, {"runs", runs_name(c->runs)}, {"args", std::move(args)}});
  }
  return out;
}

namespace {

// Error texts travel as quoted JSON strings. Invalid UTF-8 is replaced rather than thrown on, so
// reporting an error cannot itself fail on the encoding.
std::string json_string(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string invalid_args(std::string_view key, std::string_view name, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + detail;
}

}  // namespace

std::string not_found_answer(std::string_view name) {
  return json_string("Command " + std::string(name) + " not found");
}

// Arguments are checked in declared order and the first failure ends the decoding. Members that no
// spec names are ignored. A JSON payload that is not an object counts as having no members, so it
// passes only if all arguments are optional or there are none.
std::expected<Args, std::string> decode_args(std::string_view name, const std::vector<ArgSpec>& params,
                                             const std::variant<Json, Bytes>& payload,
                                             const std::vector<jr::DuplicateKey>& duplicates) {
  Args args;
  const Json* object = nullptr;
  if (const Json* j = std::get_if<Json>(&payload); j != nullptr && j->is_object()) object = j;
  const bool bytes = std::holds_alternative<Bytes>(payload);

  for (const ArgSpec& a : params) {
    // A bytes payload fails at the first declared argument, even an optional one. A command that
    // takes bytes must declare no arguments and read them from its Ctx.
    if (bytes) {
      return std::unexpected(invalid_args(a.key, name,
                                          "command " + std::string(name) + " expected a value for key " + a.key +
                                              " but the IPC call used a bytes payload"));
    }
    // Only keys the request defines count: the argument's own key, and a
    // key of its record directly inside it. Free JSON keeps the last value.
    for (const auto& d : duplicates) {
      // {"enabled":true,"enabled":false} has an empty path and matches the argument itself. In
      // {"a":{"b":1,"b":2}} the path is ["a"], which counts only if "b" is one of the record keys
      // of "a"; deeper duplicates pass.
      const bool own = d.path.empty() && d.key == a.key;
      const bool field = d.path.size() == 1 && d.path.front() == a.key &&
                         std::find(a.record_keys.begin(), a.record_keys.end(), d.key) != a.record_keys.end();
      if (own || field) return std::unexpected(invalid_args(a.key, name, "duplicate field `" + d.key + "`"));
    }
    const Json* member = nullptr;
    if (object != nullptr) {
      auto it = object->find(a.key);
      if (it != object->end()) member = &*it;
    }
    if (member == nullptr || (member->is_null() && a.optional)) {
      // An optional argument that is absent or null is left out of Args, so a body cannot tell the
      // two apart. A null for a required argument goes on to its reader, which decides.
      if (a.optional) continue;
      return std::unexpected(
          invalid_args(a.key, name, "command " + std::string(name) + " missing required key " + a.key));
    }
    auto v = a.read(*member);
    if (!v) return std::unexpected(invalid_args(a.key, name, v.error()));
    args.set(a.key, std::move(*v));
  }
  return args;
}

// The order of the tests is the precedence: an error first, then raw bytes, then text that is
// already JSON and passes through unparsed, and last the Json value, which is encoded here.
Answer encode_outcome(const Outcome& out) {
  if (!out) return Answer::fail(invoke_error(out.error()));
  if (out->bytes) return Answer::raw(*out->bytes);
  if (out->json_text) return Answer::ok(*out->json_text);
  try {
    return Answer::ok(out->json.dump());
  } catch (const std::exception& e) {
    // Result types always encode; a text with broken UTF-8 is the only way here.
    return Answer::fail(json_string(std::string("failed to encode the result: ") + e.what()));
  }
}

// Chosen for temporaries such as a body's return value, so that large byte results are moved and
// not copied; the other forms go through the const overload.
Answer encode_outcome(Outcome&& out) {
  if (out && out->bytes) return Answer::raw(std::move(*out->bytes));
  return encode_outcome(static_cast<const Outcome&>(out));
}

std::string state_missing_answer(std::string_view type_name, std::string_view command) {
  return json_string("state `" + std::string(type_name) + "` not registered for command `" + std::string(command) +
                     "`");
}

// One strand on the blocking pool for every sync_ordered request: posts from
// the dispatching thread run one after another in the order posted.
struct Dispatcher::OrderedQueue {
  explicit OrderedQueue(asio::any_io_executor pool) : strand(asio::make_strand(std::move(pool))) {}
  asio::strand<asio::any_io_executor> strand;
};

Dispatcher::Dispatcher(App& app, CommandTable table) : app_(app), table_(std::move(table)) {}
Dispatcher::~Dispatcher() = default;

// Every ordered request must get the same strand, as two strands would not order their work
// against each other; call_once keeps concurrent first calls from making a second.
Dispatcher::OrderedQueue& Dispatcher::ordered_queue() {
  // Made on first use: the runtime (and its pools) starts only when needed.
  std::call_once(ordered_once_,
                 [this] { ordered_ = std::make_unique<OrderedQueue>(app_.runtime().blocking_executor()); });
  return *ordered_;
}

namespace {

// A body that throws is a bug: it is logged and answered as an internal error
// rather than leaving the page waiting forever.
Answer failed_body(std::string_view name, const char* what) {
  log::get("dispatch")->error("command {} failed: {}", name, what);
  return encode_outcome(std::unexpected(CmdError::make(code::internal, std::string("内部错误：") + what)));
}

Answer run_sync_body(const Command& c, Ctx& ctx) {
  try {
    return encode_outcome(c.sync_body(ctx));
  } catch (const StateNotRegistered& e) {
    return Answer::fail(state_missing_answer(e.type_name(), c.name));
  } catch (const std::exception& e) {
    return failed_body(c.name, e.what());
  }
}

// Moves the headers and bytes out of the request, so decode_args must have read the payload
// before. The answer callback is left in place for the caller to move afterwards.
Ctx make_ctx(App& app, Args args, CommandRequest& request) {
  Bytes* bytes = std::get_if<Bytes>(&request.payload);
  return Ctx{app, std::move(args), std::move(request.headers),
             bytes != nullptr ? std::optional<Bytes>(std::move(*bytes)) : std::nullopt};
}

}  // namespace

// Returns false only for an unknown name, without calling request.answer, so the caller still has
// to reply. True means that the request was answered or handed on, not that the command succeeded.
bool Dispatcher::dispatch_command(CommandRequest request) {
  // Shared, so that a task still running keeps its entry alive.
  std::shared_ptr<const Command> command = table_.shared(request.name);
  if (command == nullptr) return false;

  // Decoding is cheap and its failures need no lock or thread: answer them at once.
  auto args = decode_args(command->name, command->args, request.payload, request.duplicates);
  if (!args) {
    request.answer(Answer::fail(json_string(args.error())));
    return true;
  }

  switch (command->runs) {
    case Runs::sync: {
      // Declared before the body runs and kept until after the answer, so both happen inside the
      // scope.
      EventLoopScope on_loop;
      Ctx ctx = make_ctx(app_, std::move(*args), request);
      request.answer(run_sync_body(*command, ctx));
      return true;
    }
    case Runs::sync_vault:
    case Runs::blocking: {
      // Both kinds are posted to the pool with no order between requests. The Ctx sits behind a
      // shared_ptr because the lambda's captures are const, while the body takes a Ctx&.
      auto ctx = std::make_shared<Ctx>(make_ctx(app_, std::move(*args), request));
      asio::post(app_.runtime().blocking_executor(), [command, ctx, answer = std::move(request.answer)] {
        answer(run_sync_body(*command, *ctx));
      });
      return true;
    }
    case Runs::sync_ordered: {
      auto ctx = std::make_shared<Ctx>(make_ctx(app_, std::move(*args), request));
      // Same as above but through the strand: a second ordered request starts only after the first
      // body and its answer have finished.
      asio::post(ordered_queue().strand, [command, ctx, answer = std::move(request.answer)] {
        answer(run_sync_body(*command, *ctx));
      });
      return true;
    }
    case Runs::async: {
      auto ctx = std::make_shared<Ctx>(make_ctx(app_, std::move(*args), request));
      asio::co_spawn(
          app_.runtime().async_executor(),
          [command, ctx, answer = std::move(request.answer)]() -> asio::awaitable<void> {
            // Each path fills reply and the answer is sent once, outside the try, so an exception
            // thrown by the callback is not turned into a second answer.
            Answer reply;
            try {
              reply = encode_outcome(co_await command->async_body(*ctx));
            } catch (const StateNotRegistered& e) {
              reply = Answer::fail(state_missing_answer(e.type_name(), command->name));
            } catch (const std::exception& e) {
              reply = failed_body(command->name, e.what());
            }
            answer(std::move(reply));
          },
          asio::detached);
      return true;
    }
  }
  return true;
}

}  // namespace zq::app

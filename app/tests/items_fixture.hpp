#pragma once
// A dispatcher over an App with a real, unlocked vault in a temporary folder,
// for the item, trash and group command tests.

#include <algorithm>

#include <zq/core/vault.hpp>

#include "app_fixture.hpp"

namespace zq::app::test {

struct Answered {
  bool ok = false;
  Json value;       // the reply on success
  Json error;       // {"code", "message"}, or the dispatcher's text
  std::string raw;  // the answer exactly as sent to the page

  std::string code() const { return error.is_object() ? error.value("code", "") : ""; }
  std::string message() const { return error.is_object() ? error.value("message", "") : ""; }
};

struct ItemsFixture {
  AppFixture f;
  Dispatcher d{f.app, build_command_table()};

  Answered call(const std::string& name, const Json& args = Json::object()) {
    Answer a = f.call(d, name, args);
    Answered r;
    r.raw = a.json;
    r.ok = a.kind == Answer::Kind::json;
    (r.ok ? r.value : r.error) = Json::parse(a.json);
    return r;
  }

  std::size_t items_changed() {
    auto names = f.events->names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "items-changed"));
  }

  vault::Vault& vault() { return *f.state->vault; }

  // Creates through the vault directly (for bodies the commands refuse).
  std::string put(vault::ItemType type, const nlohmann::json& body) {
    auto s = vault().create_item(type, body);
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->id : std::string();
  }

  nlohmann::json stored(const std::string& id) {
    auto item = vault().get_item(id);
    EXPECT_TRUE(item) << item.error().message();
    return item ? item->data : nlohmann::json();
  }
};

}  // namespace zq::app::test

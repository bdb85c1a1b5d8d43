// The catalogue of API providers whose keys the vault recognises.
//
// A fixed table compiled into the program: 23 providers in a fixed order, 16
// of them with endpoint variants (regions, sites, plans). It tells which
// provider a key belongs to from its leading characters, resolves stored
// provider and variant ids, names the environment variable a key is exported
// under, and holds the base addresses and Claude Code settings per variant.
//
// Everything here is immutable static data; every lookup is a linear scan
// that allocates nothing, may run on any thread, and answers pointers into
// the table (nullptr = not found).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zq::providers {

enum class Plan { payg, coding };

// Where Claude Code reads the key from: ANTHROPIC_AUTH_TOKEN or ANTHROPIC_API_KEY.
enum class CcAuth { auth_token, api_key };

struct EnvVar {
  std::string_view name;
  std::string_view value;
};

// An endpoint variant of a provider.
struct Variant {
  std::string_view id;     // unique within its provider; stored in an item's `variant`
  std::string_view label;
  Plan plan = Plan::payg;
  std::optional<std::string_view> anthropic;  // Messages-protocol base address
  std::optional<std::string_view> chat;       // Chat Completions base address
  std::optional<std::string_view> responses;  // Responses base address
  CcAuth cc_auth = CcAuth::auth_token;
  std::optional<std::string_view> env;        // replaces the provider's env
  std::span<const std::string_view> prefixes; // key prefixes naming this variant
  std::span<const EnvVar> cc_env;             // extra Claude Code variables, in order
  std::optional<std::string_view> note;       // one-line caution for the user
};

struct Provider {
  std::string_view id;  // unique; stored in an item's `provider`
  std::string_view label;
  std::optional<std::string_view> env;
  std::span<const std::string_view> prefixes;  // key prefixes naming no particular variant
  std::span<const Variant> variants;           // the first one is the default

  // The variant a stored variant id names: without an id, or with an id no
  // variant has, the first variant; nullptr for a provider without variants.
  const Variant* variant(std::optional<std::string_view> variant_id) const noexcept;
};

inline constexpr std::size_t kProviderCount = 23;

// The table, in its fixed order (the tie-break of detect and find).
extern const std::array<Provider, kProviderCount> PROVIDERS;

// The provider a stored id names: white space stripped at both ends, ASCII
// letters compared without regard to case, other bytes exactly.
const Provider* find(std::string_view provider_id) noexcept;

struct Detected {
  const Provider* provider = nullptr;
  const Variant* variant = nullptr;  // set when the deciding prefix belongs to a variant
};

// The provider of an API key, by its longest matching prefix (equal lengths:
// the earlier one in table order). The key is used exactly as given.
std::optional<Detected> detect(std::string_view key) noexcept;

// The environment variable a key is exported under: the user's own name when
// it is not blank (answered stripped, as a view into env_name), else the
// variant's override, else the provider's variable; nullopt when none.
std::optional<std::string_view> effective_env(std::optional<std::string_view> env_name,
                                              std::optional<std::string_view> provider_id,
                                              std::optional<std::string_view> variant_id) noexcept;

// JSON forms sent to the front end: keys in declared order, absent optional
// texts as null, cc_env as [name, value] pairs.
nlohmann::ordered_json to_json(const Variant& variant);
nlohmann::ordered_json to_json(const Provider& provider);
// The whole table as one array, in order.
nlohmann::ordered_json catalogue_json();
// {"provider": id, "variant": id or null}, or null when nothing was detected.
nlohmann::ordered_json to_json(const std::optional<Detected>& detected);

}  // namespace zq::providers

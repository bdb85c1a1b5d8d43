// api_key_providers and detect_provider: the front end's view of the API-key
// provider catalogue. Both are answered from the static table of
// zq::providers; neither touches the vault, so they work while it is locked,
// and neither can fail once its arguments have been decoded.

#include <zq/app/item_commands.hpp>

#include <zq/app/dispatcher.hpp>
#include <zq/core/providers.hpp>

namespace zq::app {

namespace {

Outcome api_key_providers(Ctx&) { return Reply(providers::catalogue_json()); }

// {provider, variant or null} for the key exactly as sent, or null.
Outcome detect_provider(Ctx& ctx) {
  return Reply(providers::to_json(providers::detect(ctx.args.get<std::string>("key"))));
}

}  // namespace

void add_provider_commands(CommandTable& table) {
  table.add_sync("api_key_providers", {}, api_key_providers);
  table.add_sync("detect_provider", {arg::text("key")}, detect_provider);
}

}  // namespace zq::app

/*
 * Turns the provider table and a detection result into ordered JSON, whose members keep the order
 * in which they are assigned. catalogue_json walks PROVIDERS, and the Provider overload hands each
 * of its variants to the Variant overload. Optional texts that are absent become null instead of
 * being left out, so the set of members is the same for every record of a kind.
 */
#include <zq/core/providers.hpp>

namespace zq::providers {
namespace {

using OJson = nlohmann::ordered_json;

OJson text_or_null(const std::optional<std::string_view>& text) {
  return text ? OJson(std::string(*text)) : OJson(nullptr);
}

OJson strings(std::span<const std::string_view> list) {
  OJson array = OJson::array();
  for (std::string_view s : list) array.push_back(std::string(s));
  return array;
}

}  // namespace

OJson to_json(const Variant& v) {
  OJson j = OJson::object();
  j["id"] = std::string(v.id);
  j["label"] = std::string(v.label);
  // Any plan other than payg is written as "coding".
  j["plan"] = v.plan == Plan::payg ? "payg" : "coding";
  j["anthropic"] = text_or_null(v.anthropic);
  j["chat"] = text_or_null(v.chat);
  j["responses"] = text_or_null(v.responses);
  j["cc_auth"] = v.cc_auth == CcAuth::auth_token ? "auth_token" : "api_key";
  j["env"] = text_or_null(v.env);
  j["prefixes"] = strings(v.prefixes);
  OJson env = OJson::array();
  // Two-element arrays keep the order and any repeated names, which an object keyed by name would
  // lose.
  for (const EnvVar& e : v.cc_env) env.push_back(OJson::array({std::string(e.name), std::string(e.value)}));
  j["cc_env"] = std::move(env);
  j["note"] = text_or_null(v.note);
  return j;
}

OJson to_json(const Provider& p) {
  OJson j = OJson::object();
  j["id"] = std::string(p.id);
  j["label"] = std::string(p.label);
  j["env"] = text_or_null(p.env);
  j["prefixes"] = strings(p.prefixes);
  OJson variants = OJson::array();
  for (const Variant& v : p.variants) variants.push_back(to_json(v));
  j["variants"] = std::move(variants);
  return j;
}

OJson catalogue_json() {
  OJson all = OJson::array();
  for (const Provider& p : PROVIDERS) all.push_back(to_json(p));
  return all;
}

// Nothing detected gives null. A match on a provider's own prefix has no variant, so "variant" is
// null there.
OJson to_json(const std::optional<Detected>& detected) {
  if (!detected) return nullptr;
  OJson j = OJson::object();
  j["provider"] = std::string(detected->provider->id);
  j["variant"] = detected->variant ? OJson(std::string(detected->variant->id)) : OJson(nullptr);
  return j;
}

}  // namespace zq::providers

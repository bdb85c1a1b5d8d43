/*
 * Finds providers by id, by key prefix, and by the environment variable name that applies to them.
 * The searches are linear scans of PROVIDERS in table order, and results point into that table.
 * effective_env builds on find and Provider::variant.
 */
#include <zq/core/providers.hpp>

#include <zq/core/unicode.hpp>

namespace zq::providers {
namespace {

using zq::core::trim_white_space;

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// An unknown id falls back to the first variant, just as no id does, so null means the provider
// has no variants. Unlike find, this compares exactly, with case and white space.
const Variant* Provider::variant(std::optional<std::string_view> variant_id) const noexcept {
  if (variants.empty()) return nullptr;
  if (variant_id) {
    for (const Variant& v : variants) {
      if (v.id == *variant_id) return &v;
    }
  }
  return &variants.front();
}

const Provider* find(std::string_view provider_id) noexcept {
  const std::string_view id = trim_white_space(provider_id);
  if (id.empty()) return nullptr;
  for (const Provider& p : PROVIDERS) {
    if (ascii_iequal(p.id, id)) return &p;
  }
  return nullptr;
}

std::optional<Detected> detect(std::string_view key) noexcept {
  std::optional<Detected> best;
  std::size_t best_length = 0;
  // A later match wins only when strictly longer, so equal lengths go to the
  // earlier prefix in table order.
  auto consider = [&](std::string_view prefix, const Provider& p, const Variant* v) {
    // The !best test lets an empty prefix count as a first match, since its length 0 is not above
    // 0.
    if (key.starts_with(prefix) && (!best || prefix.size() > best_length)) {
      best = Detected{&p, v};
      best_length = prefix.size();
    }
  };
  for (const Provider& p : PROVIDERS) {
    // Provider prefixes go first, so on equal length they beat those of the provider's variants.
    for (std::string_view prefix : p.prefixes) consider(prefix, p, nullptr);
    for (const Variant& v : p.variants) {
      for (std::string_view prefix : v.prefixes) consider(prefix, p, &v);
    }
  }
  return best;
}

std::optional<std::string_view> effective_env(std::optional<std::string_view> env_name,
                                              std::optional<std::string_view> provider_id,
                                              std::optional<std::string_view> variant_id) noexcept {
  if (env_name) {
    const std::string_view own = trim_white_space(*env_name);
    if (!own.empty()) return own;
  }
  if (!provider_id) return std::nullopt;
  const Provider* p = find(*provider_id);
  if (p == nullptr) return std::nullopt;
  // With no or an unknown variant id, variant() yields the first variant, whose env then goes
  // before the provider's own.
  if (const Variant* v = p->variant(variant_id); v != nullptr && v->env) return v->env;
  return p->env;
}

}  // namespace zq::providers

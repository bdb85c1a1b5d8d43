// Item types and the sealing of item bodies.
#include "zq/core/item.hpp"

#include <memory>

#include "internal.hpp"
#include "zq/core/secret_bytes.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault {
namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "api_key", "ssh_key", "gpg_key", "git_repo", "ai_subscription",
    "file",    "note",    "repo_secret", "group"};

// Writes serialised JSON straight into a wiped buffer, so no plain copy of a
// body is left behind in freed memory.
class SecretSink final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit SecretSink(core::SecretBytes& out) : out_(out) {}
  void write_character(char c) override { out_.push_back(static_cast<std::uint8_t>(c)); }
  void write_characters(const char* s, std::size_t n) override { out_.append(std::string_view(s, n)); }

 private:
  core::SecretBytes& out_;
};

}  // namespace

std::string_view item_type_name(ItemType type) noexcept { return kNames[static_cast<std::size_t>(type)]; }

std::optional<ItemType> parse_item_type(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ItemType>(i);
  return std::nullopt;
}

const std::string& known_item_types_sql() {
  // The names are our own constants, never outside text.
  static const std::string clause = [] {
    std::string c = "type IN (";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i != 0) c += ", ";
      c.append("'").append(kNames[i]).append("'");
    }
    return c + ")";
  }();
  return clause;
}

void to_json(nlohmann::json& j, ItemType type) { j = item_type_name(type); }
void to_json(nlohmann::ordered_json& j, ItemType type) { j = item_type_name(type); }

VaultResult<std::vector<std::uint8_t>> Vault::encrypt_item(const crypto::Key32& key, std::string_view id,
                                                           ItemType type, const nlohmann::json& data) {
  core::SecretBytes plain;
  plain.reserve(256);
  try {
    // Compact, keys in ascending byte order (the object map is sorted).
    nlohmann::detail::serializer<nlohmann::json> s(std::make_shared<SecretSink>(plain), ' ',
                                                   nlohmann::json::error_handler_t::strict);
    s.dump(data, false, false, 0);
  } catch (const nlohmann::json::exception&) {
    // Only text that is not valid UTF-8 gets here; such a body cannot be stored.
    return std::unexpected(VaultError::Corrupt("item json"));
  }
  auto sealed = crypto::seal(key, crypto::Aad::item(id, item_type_name(type)), plain.span());
  if (!sealed) return std::unexpected(VaultError::Crypto(sealed.error()));
  return std::move(*sealed);
}

VaultResult<nlohmann::json> Vault::decrypt_item(const crypto::Key32& key, std::string_view id, ItemType type,
                                                std::span<const std::uint8_t> sealed) {
  auto plain = crypto::open(key, crypto::Aad::item(id, item_type_name(type)), sealed);
  if (!plain) return std::unexpected(VaultError::Crypto(plain.error()));
  const std::string_view text = plain->view();
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(VaultError::Corrupt("item json"));
  return value;  // `plain` is wiped when it goes out of scope
}

void wipe_text_member(nlohmann::json& body, std::string_view key) noexcept {
  if (!body.is_object()) return;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return;
  auto& s = it->get_ref<std::string&>();
  core::secure_wipe(s.data(), s.size());
}

}  // namespace zq::vault

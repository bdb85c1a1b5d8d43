#pragma once
// The nine type tags of one vault key, computed once for a whole batch of
// records (a pulled page holds up to hundreds of records, each needing up to
// nine HMACs to be recognised).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zq/core/crypto/keys.hpp"
#include "zq/core/item.hpp"

namespace zq::vault {

class TypeTags {
 public:
  explicit TypeTags(const crypto::Key32& vault_key);

  const std::string& tag(ItemType type) const { return tags_[static_cast<std::size_t>(type)]; }
  // First type, in the fixed order, whose tag equals `tag` byte for byte.
  std::optional<ItemType> type_of(std::string_view tag) const;

 private:
  std::array<std::string, kItemTypes.size()> tags_;
};

}  // namespace zq::vault

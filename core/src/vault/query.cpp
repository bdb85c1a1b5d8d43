// Listing and search, answered from the in-memory summary index.
#include <algorithm>

#include "internal.hpp"
#include "zq/core/text_case.hpp"
#include "zq/core/vault.hpp"

namespace zq::vault {
namespace {

using Index = std::vector<ItemSummary>;

// Newest first. The strict comparison makes equal timestamps count as ties, which stable_sort
// needs from its comparator and which leaves them in index order.
bool newer(const ItemSummary* a, const ItemSummary* b) { return a->updated_at > b->updated_at; }

// Picks by pointer, sorts the pointers (stable: index order settles ties),
// and copies only what is returned.
std::vector<ItemSummary> copies(const std::vector<const ItemSummary*>& picked) {
  std::vector<ItemSummary> out;
  out.reserve(picked.size());
  for (const auto* s : picked) out.push_back(*s);
  return out;
}

// A given type is matched exactly, so a type that listed_by_default leaves out can still be listed
// by asking for it; without one, that function decides.
std::vector<ItemSummary> list_live(const Index& index, std::optional<ItemType> type) {
  std::vector<const ItemSummary*> picked;
  for (const auto& s : index) {
    if (s.deleted) continue;
    if (type ? s.type == *type : listed_by_default(s.type)) picked.push_back(&s);
  }
  std::ranges::stable_sort(picked, newer);
  return copies(picked);
}

}  // namespace

VaultResult<std::vector<ItemSummary>> Vault::list(std::optional<ItemType> type) const {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  return list_live(unlocked_->index, type);
}

VaultResult<std::vector<ItemSummary>> Vault::list_trash() const {
  if (!unlocked_) return std::unexpected(VaultError::Locked());
  // Deleted items of every type qualify here; listed_by_default is not consulted.
  std::vector<const ItemSummary*> picked;
  for (const auto& s : unlocked_->index)
    if (s.deleted) picked.push_back(&s);
  std::ranges::stable_sort(picked, newer);
  return copies(picked);
}

VaultResult<std::vector<ItemSummary>> Vault::search(std::string_view query) const {
  std::vector<std::string> terms = core::split_white_space(query);
  // Lowering the terms makes the match ignore case, given search text lower-cased as
  // ItemSummary::haystack() returns it.
  for (auto& t : terms) t = core::to_lower(t);
  // A blank query gives the default listing, and list() does its own lock check.
  if (terms.empty()) return list(std::nullopt);
  if (!unlocked_) return std::unexpected(VaultError::Locked());

  struct Hit {
    const ItemSummary* summary;
    bool title_first;
  };
  std::vector<Hit> hits;
  const auto& index = unlocked_->index;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const ItemSummary& s = index[i];
    if (s.deleted || !listed_by_default(s.type)) continue;
    // Entry i must be the search text of summary i, so the two vectors have to change in step.
    const std::string& hay = unlocked_->haystacks[i];
    // Terms may match in any order and inside words: "hub git" finds "github".
    const bool all = std::ranges::all_of(terms, [&](const std::string& t) { return hay.find(t) != std::string::npos; });
    if (!all) continue;
    // Just the first term is tested against the start of the title. Among hits for "git work", the
    // title "GitHub" ranks ahead of a newer "My git".
    hits.push_back({&s, core::to_lower(s.title).starts_with(terms.front())});
  }
  std::ranges::stable_sort(hits, [](const Hit& a, const Hit& b) {
    if (a.title_first != b.title_first) return a.title_first;
    return a.summary->updated_at > b.summary->updated_at;
  });
  std::vector<ItemSummary> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(*h.summary);
  return out;
}

}  // namespace zq::vault

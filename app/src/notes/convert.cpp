// Turning a note's pasted text into password-list entries.

#include <zq/app/notes.hpp>

#include "text.hpp"

namespace zq::app::notes {

namespace pl = password_list;

CmdResult<pl::ParsedList> convert_preview(AppState& state, std::string_view id,
                                          const std::function<pl::ParsedList(std::string_view)>& parse) {
  // Only the copy is made under the vault lock: parsing a paste of many
  // thousand lines must not hold up sync, auto-lock and the other commands.
  // The text may hold passwords, so the copy is a wiped buffer.
  auto text = read_list(state, id, [](const Body& body) -> CmdResult<Secret> {
    auto it = body.find("body");
    if (it == body.end() || !it->is_string()) return Secret();
    return Secret::from_string(it->get_ref<const std::string&>());
  });
  if (!text) return std::unexpected(std::move(text.error()));
  return parse(text->view());
}

std::vector<pl::ConvertPair> prepare_rows(std::vector<pl::ConvertPair> rows) {
  std::vector<pl::ConvertPair> kept;
  kept.reserve(rows.size());
  for (pl::ConvertPair& row : rows) {
    pl::EntryInput& in = row.input;
    const bool title_blank = text::blank(in.title);
    if (title_blank && text::blank(in.username) && row.password.empty()) continue;  // wiped with `rows`
    if (title_blank) {
      std::string host = pl::host_of(in.url);
      in.title = !host.empty() ? std::move(host) : in.username;
      if (text::blank(in.title)) in.title = "未命名";
    }
    kept.push_back(std::move(row));
  }
  return kept;
}

}  // namespace zq::app::notes

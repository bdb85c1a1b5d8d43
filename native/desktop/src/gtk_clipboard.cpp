#include <atomic>
#include <cstring>
#include <future>

#include <gtk/gtk.h>
#include <sodium.h>

#include <zq/native/desktop.hpp>

namespace zq::native {

namespace {

constexpr guint kTextInfo = 1;
constexpr guint kHintInfo = 2;
constexpr const char* kHintTarget = "x-kde-passwordManagerHint";

std::atomic<int> g_secrets_held{0};

struct SecretEntry;
// The entry GTK currently offers, if it is a secret (main thread only).
SecretEntry* g_current = nullptr;

// The secret as offered to pastes; wiped when GTK releases the entry.
struct SecretEntry {
  explicit SecretEntry(std::string_view text) : text(core::SecretBytes::from_string(text)) { ++g_secrets_held; }
  ~SecretEntry() {
    if (g_current == this) g_current = nullptr;
    --g_secrets_held;
  }  // SecretBytes wipes itself
  core::SecretBytes text;
};

void answer_paste(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  auto* entry = static_cast<SecretEntry*>(owner);
  if (info == kHintInfo) {
    static const guchar kSecret[] = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, kSecret, 6);
  } else {
    gtk_selection_data_set_text(data, reinterpret_cast<const gchar*>(entry->text.data()),
                                static_cast<gint>(entry->text.size()));
  }
}

// Called when the entry is cleared, replaced, or another client takes over.
void release_entry(::GtkClipboard*, gpointer owner) { delete static_cast<SecretEntry*>(owner); }

::GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Runs `f` on the GTK main thread and waits for its result.
template <class F>
auto on_main(std::thread::id main, F f) -> decltype(f()) {
  if (std::this_thread::get_id() == main) return f();
  using R = decltype(f());
  struct Call {
    F f;
    std::promise<R> done;
  };
  auto* call = new Call{std::move(f), {}};
  auto result = call->done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        if constexpr (std::is_void_v<R>) {
          c->f();
          c->done.set_value();
        } else {
          c->done.set_value(c->f());
        }
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return result.get();
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard() : main_thread_(std::this_thread::get_id()) {}
GtkSystemClipboard::~GtkSystemClipboard() = default;

int GtkSystemClipboard::secrets_held() noexcept { return g_secrets_held.load(); }

std::expected<void, std::string> GtkSystemClipboard::set_text(std::string_view text, bool secret) {
  return on_main(main_thread_, [text, secret]() -> std::expected<void, std::string> {
    ::GtkClipboard* cb = board();
    if (cb == nullptr) return std::unexpected(std::string("没有可用的剪贴板"));
    if (!secret) {
      gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
      return {};
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kTextInfo);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kHintInfo);
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    auto* entry = new SecretEntry(text);
    gboolean ok = gtk_clipboard_set_with_data(cb, table, static_cast<guint>(n), answer_paste, release_entry, entry);
    gtk_target_table_free(table, n);
    if (!ok) {
      delete entry;
      return std::unexpected(std::string("无法占用剪贴板"));
    }
    g_current = entry;
    return {};
  });
}

std::optional<core::SecretBytes> GtkSystemClipboard::read_text() {
  return on_main(main_thread_, []() -> std::optional<core::SecretBytes> {
    // Our own secret is still offered: compare against it directly rather
    // than through a selection transfer, whose buffers GTK frees unwiped.
    if (g_current != nullptr) return g_current->text;
    gchar* text = gtk_clipboard_wait_for_text(board());
    if (text == nullptr) return std::nullopt;
    std::size_t len = std::strlen(text);
    auto out = core::SecretBytes::from_string(std::string_view(text, len));
    sodium_memzero(text, len);
    g_free(text);
    return out;
  });
}

void GtkSystemClipboard::clear() {
  on_main(main_thread_, [] {
    // Take the selection over (if someone else holds it), then give it up:
    // the clipboard is empty afterwards.
    ::GtkClipboard* cb = board();
    gtk_clipboard_set_text(cb, "", 0);
    gtk_clipboard_clear(cb);
  });
}

}  // namespace zq::native

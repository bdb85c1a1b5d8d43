/*
 * Shows desktop notifications through libnotify, which is initialised by the first show() and shut
 * down by the destructor if that succeeded.
 */
#include <zq/native/desktop.hpp>

#include <libnotify/notify.h>

namespace zq::native {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::lock_guard lock(mutex_);
  if (initialised_) notify_uninit();
}

std::expected<void, std::string> LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  // libnotify keeps process-wide state; one call at a time.
  std::lock_guard lock(mutex_);
  if (!initialised_) {
    if (!notify_init(app_name_.c_str())) return std::unexpected(std::string("通知服务无法初始化"));
    // Set only after success, so a failed initialisation is tried again on the next call.
    initialised_ = true;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (n == nullptr) return std::unexpected(std::string("无法创建通知"));
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  // Drops our only reference on both paths; the GError is a separate allocation and stays readable
  // below.
  g_object_unref(n);
  if (!shown) {
    // The message is copied because g_error_free releases it.
    std::string text = error != nullptr ? error->message : "未知错误";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace zq::native

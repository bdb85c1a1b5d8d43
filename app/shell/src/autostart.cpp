#include <zq/shell/autostart.hpp>

#include <fstream>
#include <system_error>

#include <zq/app/paths.hpp>

namespace zq::shell::autostart {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> entry_path() {
  // The application's own configuration folder sits in the same base folder.
  auto dirs = app::resolve_app_dirs();
  if (!dirs) return std::unexpected(dirs.error());
  return dirs->config.parent_path() / "autostart" / (std::string(app::kAppIdentifier) + ".desktop");
}

std::expected<void, std::string> enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("无法确定程序路径：" + ec.message());
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());

  // Exec takes the path quoted, with the characters the entry format
  // escapes inside quotes.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted += c;
  }
  quoted += "\"";
  fs::path tmp = *path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Torvanel\nExec=" << quoted
        << "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    out.flush();
    if (!out) return std::unexpected(std::string("无法写入自启动项"));
  }
  fs::rename(tmp, *path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<bool, std::string> is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // A missing folder on the way reads as "off", not as a failure.
  const auto st = fs::status(*path, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return std::unexpected(ec.message());
  // On means our entry is there: anything else in its place starts nothing.
  return st.type() == fs::file_type::regular;
}

}  // namespace zq::shell::autostart

/*
 * Starts a driver process on its own temporary folder, talks to it in JSON lines, and supplies the
 * byte, base64 and JPEG helpers that tests check answers with. ViewDevice launches the process in
 * its constructor but makes no vault, so a test calls create() or sends its own vault command
 * before importing. Requests made through call(), line() and raw() return a Reply, while post()
 * hands over a line and returns nothing. lines_of() and events_of() then pick values out of the
 * lines a Reply collected.
 */
#pragma once
// One headless driver on a real vault for the file view tests: a cheap key
// derivation, a fixed clock (moved by {"clock_ms"} lines) and the file hub
// registered without passes.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "cmd_driver.hpp"

namespace zq::app::test {

namespace fs = std::filesystem;
using zq::test::CmdDriver;
using J = CmdDriver::Json;

inline constexpr const char* kPassword = "correct horse battery";
inline constexpr std::int64_t kStart = 1'800'000'000'000;
inline const J kPlainImport = {{"sensitive", false}, {"strip_metadata", false}, {"compress", false}};

inline bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream closes at the end of the statement, so the bytes are flushed before a
// following command reads the file.
inline void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

inline std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Repeatable bytes: with seed 5, index 0 gives 0 and index 1 gives 187. The shift drops the low
  // 13 bits, so a seed below 8192 alters a byte only where adding it carries past them; nearby
  // seeds give largely equal text.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

inline std::string b64decode(const std::string& s) {
  std::string out(s.size(), '\0');
  std::size_t len = 0;
  // Decoded data is never longer than its base64 text, so the buffer always suffices. With no end
  // pointer, trailing invalid characters also count as failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<bad base64>";
  out.resize(len);
  return out;
}

inline std::string b64encode(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL: 3 bytes need 4 characters plus 1, and the string
  // keeps 4.
  out.resize(out.size() - 1);
  return out;
}

// Width and height from a JPEG's first SOF marker; {0, 0} when none.
inline std::pair<int, int> jpeg_size(const std::string& j) {
  // Starts after the two-byte start-of-image marker; the bound keeps reads up to i + 8 inside the
  // string.
  for (std::size_t i = 2; i + 9 < j.size();) {
    if (static_cast<unsigned char>(j[i]) != 0xFF) return {0, 0};
    const auto m = static_cast<unsigned char>(j[i + 1]);
    const std::size_t len = (static_cast<unsigned char>(j[i + 2]) << 8) | static_cast<unsigned char>(j[i + 3]);
    if (m >= 0xC0 && m <= 0xC3) {
      // Height comes before width, after one precision byte at i + 4; bytes 01 2C give 300.
      const int h = (static_cast<unsigned char>(j[i + 5]) << 8) | static_cast<unsigned char>(j[i + 6]);
      const int w = (static_cast<unsigned char>(j[i + 7]) << 8) | static_cast<unsigned char>(j[i + 8]);
      return {w, h};
    }
    // The segment length counts its own two bytes but not the marker's, so length 16 at offset 2
    // leads to offset 20.
    i += 2 + len;
  }
  return {0, 0};
}

inline bool is_event(const J& l, std::string_view name) { return l.contains("event") && l["event"] == name; }
inline std::vector<J> lines_of(const CmdDriver::Reply& r, std::string_view key) {
  std::vector<J> out;
  for (const auto& l : r.lines)
    if (l.contains(key)) out.push_back(l[std::string(key)]);
  return out;
}
inline std::vector<J> events_of(const CmdDriver::Reply& r, std::string_view name) {
  std::vector<J> out;
  for (const auto& l : r.lines)
    if (is_event(l, name)) out.push_back(l["payload"]);
  return out;
}

class ViewDevice {
 public:
  // With `fixed_clock` the wall clock stands at kStart until moved.
  explicit ViewDevice(std::vector<std::string> extra = {}, bool fixed_clock = true) {
    std::vector<std::string> args = {"--cheap-kdf"};
    if (fixed_clock) {
      args.push_back("--clock-ms");
      args.push_back(std::to_string(kStart));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    driver_ = std::make_unique<CmdDriver>(ZQ_TORVANEL_CMD, dir_.path(), std::nullopt, args);
  }

  CmdDriver::Reply call(const std::string& cmd, const J& args = J::object()) { return driver_->call(cmd, args); }
  CmdDriver::Reply line(const J& request) { return driver_->send_line(request.dump()); }
  CmdDriver::Reply raw(const std::string& text) { return driver_->send_line(text); }
  void post(const J& l) { driver_->post_line(l.dump()); }
  // Must be posted before the command that opens the dialog, because call() returns only once that
  // command has replied.
  void answer_dialog(const J& answer) { post({{"dialog_answer", answer}}); }
  void clock(std::int64_t ms) { post({{"clock_ms", ms}}); }
  CmdDriver& driver() { return *driver_; }

  void create() {
    // A failed ASSERT leaves create() only; the calling test carries on unless it checks for the
    // failure.
    auto r = call("create_vault", {{"password", kPassword}, {"email", "v@example.com"}, {"withRecoveryCode", false}});
    ASSERT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
  }

  // Imports `paths`; the ids in order (empty on failure).
  std::vector<std::string> import(const std::vector<fs::path>& paths, const J& options = kPlainImport) {
    std::vector<std::string> texts, ids;
    for (const auto& p : paths) texts.push_back(p.string());
    auto r = call("file_import", {{"paths", texts}, {"options", options}});
    EXPECT_TRUE(r.ok()) << (r.error ? r.error->dump() : "");
    if (!r.ok()) return {};
    for (const auto& row : *r.value) {
      EXPECT_TRUE(row["id"].is_string()) << row.dump();
      // A row without a string id fails the test and is left out, so check the size before
      // matching ids to paths by index.
      if (row["id"].is_string()) ids.push_back(row["id"]);
    }
    return ids;
  }

  // A raw answer's bytes; "<error …>" when it failed.
  std::string bytes(const std::string& cmd, const std::string& id) {
    auto r = call(cmd, {{"id", id}});
    if (r.bytes_base64) return b64decode(*r.bytes_base64);
    return "<error " + (r.error ? r.error->dump() : std::string("?")) + ">";
  }

  const fs::path& dir() const { return dir_.path(); }

 private:
  // Declared before the driver so that it is destroyed after it: the process handle goes first,
  // then its folder.
  TempDir dir_;
  std::unique_ptr<CmdDriver> driver_;
};

}  // namespace zq::app::test

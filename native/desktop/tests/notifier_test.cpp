// The libnotify notifier against the recording notification service of
// with_notify_host.sh (skipped when run outside it).

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zq/native/desktop.hpp>

namespace {

// Reads one JSON object per line. A file that cannot be opened gives an empty list, while a
// malformed line throws and fails the test.
std::vector<nlohmann::json> recorded(const char* path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(LibnotifyNotifier, ShowsTitleAndBodyAndReportsRefusals) {
  const char* record = std::getenv("ZQ_NOTIFY_RECORD");
  if (record == nullptr) GTEST_SKIP() << "needs with_notify_host.sh";
  zq::native::LibnotifyNotifier notifier;
  auto shown = notifier.show("DS 余量不足", "余额剩 15.00 CNY");
  ASSERT_TRUE(shown) << shown.error();
  // No polling is needed, because show() returns only after the service has answered.
  auto lines = recorded(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["summary"], "DS 余量不足");
  EXPECT_EQ(lines[0]["body"], "余额剩 15.00 CNY");
  // The notifier was built without a name, so this is the constructor's default.
  EXPECT_EQ(lines[0]["app_name"], "Torvanel");

  // This title makes the test host answer with an error, whose text must come back through show();
  // the record keeps its single earlier line.
  auto refused = notifier.show("refuse", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused by the test host"), std::string::npos) << refused.error();
  EXPECT_EQ(recorded(record).size(), 1u);
}

}  // namespace

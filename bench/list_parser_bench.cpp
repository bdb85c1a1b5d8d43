// Reading pasted account text: the parser should stay well under 50 ms for
// 10,000 lines and grow linearly with the number of lines.

#include <zq/core/list_parser.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// `lines` lines mixing the shapes people paste: labelled blocks, a Markdown
// table, title-colon lines, tab and space separated rows, list decoration.
std::string pasted_text(std::size_t lines) {
  std::string text;
  std::size_t n = 0;
  auto add = [&](const std::string& line) {
    if (n < lines) {
      text += line;
      text += '\n';
      ++n;
    }
  };
  for (std::size_t i = 0; n < lines; ++i) {
    const std::string k = std::to_string(i);
    add("### 【站点 " + k + "】");
    add("- 账号：user" + k + "@mail.example");
    add("- 密码：Pw-" + k + "-xK9!q");
    add("- 网址：https://site" + k + ".example/login");
    add("- 备注：created in batch " + k);
    add("");
    add("| 站点 | 账号 | 密码 | 备注 |");
    add("|---|---|---|---|");
    add("| Shop " + k + " | ann" + k + " | s3cret" + k + " | note |");
    add("| Mail " + k + " | bob" + k + " | hunter" + k + " | |");
    add("");
    add("Router " + k + ": admin / r0uter" + k);
    add("Email: carol" + k + ", Pwd: pa55" + k);
    add("192.168.1." + std::to_string(i % 250) + "\troot\ttoor" + k + "\tlab box");
    add("Big Shop " + k + " dave" + k + " Pa$$" + k);
    add("a line that matches nothing " + k);
    add("");
  }
  return text;
}

void parse_pasted_text(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const std::string text = pasted_text(lines);
  std::size_t entries = 0;
  for (auto _ : state) {
    auto list = zq::password_list::parse_text(text);
    entries = list.entries.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(parse_pasted_text)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

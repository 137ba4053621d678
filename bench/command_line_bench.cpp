// zarvo-share's command line parsed as the command parses it (CLI11, then the items in
// command-line order): the typical share's three items, and the 10-byte texts of
// process-bench's 10,000 and 100,000-item cases. What CLI11 builds before main (its
// validators) is outside: process-bench's start-up group measures it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "share_command/command_line.h"

namespace zarvo::bench {
namespace {

void ParseCommandLine(benchmark::State& state, std::vector<std::string> arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::size_t items = 0;
  for (auto _ : state) {
    std::expected<CommandRequest, Error> request = parseCommandLine(static_cast<int>(arguments.size()), argv.data());
    const CommandLine* line = request ? std::get_if<CommandLine>(&*request) : nullptr;
    items = line ? line->items.size() : 0;
    benchmark::DoNotOptimize(request);
  }
  if (items == 0) state.SkipWithError("the command line gave no items");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}

std::vector<std::string> typical() {
  return {"zarvo-share",        "--opener", "/bin/true", "report.txt", "https://example.com/articles/42",
          "Have a look at this"};
}

std::vector<std::string> texts(int count) {
  std::vector<std::string> arguments{"zarvo-share", "--opener", "/bin/true"};
  char text[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "text %05d", i);
    arguments.emplace_back(text);
  }
  return arguments;
}

BENCHMARK_CAPTURE(ParseCommandLine, typical, typical())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ParseCommandLine, texts_10000, texts(10'000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseCommandLine, texts_100000, texts(100'000))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo::bench

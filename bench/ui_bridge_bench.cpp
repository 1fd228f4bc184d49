// The in-process cost of the command the interface's round-trip measurement calls:
// get_device_identity through the command router as the bridge runs it, up to the compact JSON
// reply it sends to the page. bench/ui_startup.mjs compares the page's round trip to it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/commands/commands.hpp"

namespace {

using namespace mirovane;

// A throwaway home whose Documents folder holds the workspace; the identity is made once.
void prepare_home() {
  static bool done = false;
  if (done) return;
  static std::string home = "/tmp/mirovane-ui-bench-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) std::abort();
  std::atexit([] { std::filesystem::remove_all(home); });
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  const std::string config = home + "/.config", documents = home + "/Documents";
  if (mkdir(config.c_str(), 0700) != 0 || mkdir(documents.c_str(), 0700) != 0) std::abort();
  FILE* dirs = std::fopen((config + "/user-dirs.dirs").c_str(), "w");
  if (dirs == nullptr) std::abort();
  std::fputs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", dirs);
  std::fclose(dirs);
  CommandContext context;
  if (const auto made = invoke_command(context, "get_device_identity", CommandPayload{}); !made) {
    std::fprintf(stderr, "get_device_identity: %s\n", made.error().c_str());
    std::abort();
  }
  done = true;
}

void BM_DeviceIdentityInProcessWithReplyText(benchmark::State& state) {
  prepare_home();
  CommandContext context;
  const CommandPayload payload;
  for (auto _ : state) {
    auto reply = invoke_command(context, "get_device_identity", payload);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
}

BENCHMARK(BM_DeviceIdentityInProcessWithReplyText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// create_office_document and queue_outbox_message per call, each against a floor: the same
// bytes written to a new file with one durable write (O_EXCL create, write, fsync, close and
// an fsync of the folder, as our writes do). Wall-clock time, since the cost is waiting on disk.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/outbox.hpp"
#include "office/office_document.hpp"
#include "office/open_document.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// A new second per reading, so that jobs never share a name and every call costs the same.
std::uint64_t g_tick = 1700000000;
std::uint64_t ticking_clock() { return g_tick++; }

// A throwaway folder holding a workspace and the floor's folder, removed at exit.
struct BenchHome {
  std::string home;
  std::string root;
  std::string floor_dir;
  BenchHome() {
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/mirovane-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    home = pattern;
    root = home + "/Mirovane Offline Workspace";
    if (!ensure_workspace(root)) std::abort();
    floor_dir = home + "/floor";
    if (!fs::create_dirs(floor_dir).has_value()) std::abort();
    testing::set_clock(&ticking_clock);
  }
  ~BenchHome() {
    nftw(home.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// Names stay new across repetitions of a benchmark.
std::uint64_t g_serial = 0;

BenchHome& bench_home() {
  static BenchHome home;
  return home;
}

// The floor: one new file, written and flushed, and its folder flushed.
void durable_write_new(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dir);
  ::close(dir);
}

void BM_CreateOfficeDocument(benchmark::State& state) {
  const auto& home = bench_home();
  for (auto _ : state) {
    auto doc = create_office_document(home.root, "document", "Bench " + std::to_string(g_serial++));
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_CreateOfficeDocument)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FloorDocumentBytes(benchmark::State& state) {
  const auto& home = bench_home();
  const std::string bytes = *open_document_package("document", "Bench 0", 1700000000);
  for (auto _ : state) durable_write_new(home.floor_dir, "doc " + std::to_string(g_serial++) + ".odt", bytes);
}
BENCHMARK(BM_FloorDocumentBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The command writes two files durably (the package and its job); this is that floor.
void BM_FloorDocumentAndJobBytes(benchmark::State& state) {
  const auto& home = bench_home();
  const std::string bytes = *open_document_package("document", "Bench 0", 1700000000);
  const std::string job(220, 'j');  // a job file is about this long
  for (auto _ : state) {
    const std::string n = std::to_string(g_serial++);
    durable_write_new(home.floor_dir, "doc " + n + ".odt", bytes);
    durable_write_new(home.floor_dir, "job-" + n + ".json", job);
  }
}
BENCHMARK(BM_FloorDocumentAndJobBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_QueueOutboxMessage(benchmark::State& state) {
  const auto& home = bench_home();
  for (auto _ : state) {
    auto job = queue_outbox_message(home.root, "team@mirovane.example", "Bench " + std::to_string(g_serial++), "Hello,\nworld.\n");
    if (!job) state.SkipWithError(job.error().c_str());
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_QueueOutboxMessage)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FloorMessageBytes(benchmark::State& state) {
  const auto& home = bench_home();
  const std::string bytes = queued_message_text("team@mirovane.example", "Bench 0", "Hello,\nworld.\n");
  for (auto _ : state) durable_write_new(home.floor_dir, "msg " + std::to_string(g_serial++) + ".eml", bytes);
}
BENCHMARK(BM_FloorMessageBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The in-memory part alone: building the package with libzip.
void BM_BuildPackage(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = open_document_package("document", "Bench", 1700000000);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BuildPackage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirovane

BENCHMARK_MAIN();

// The snapshot of a large workspace against a floor of the bare file-system work it needs:
// list "Documents" and "SyncQueue", stat each document, read each job file whole (or, with
// the job files cached, stat each of them instead).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "account/desktop_secret_store.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "shell/commands/snapshot_reply.hpp"
#include "workspace/location.hpp"
#include "journal/documents.hpp"
#include "workspace/sync_queue.hpp"

namespace {

using namespace mirovane;

// The folders the workspaces were made in, removed when the run ends.
std::vector<std::string>& made_folders() {
  static std::vector<std::string> folders;
  return folders;
}

void remove_made_folders() {
  for (const auto& folder : made_folders()) (void)std::system(("rm -rf '" + folder + "'").c_str());
}

// One workspace per size, made on first use and kept for the whole run.
const std::string& workspace_with(int n) {
  static std::map<int, std::string> roots;
  if (auto it = roots.find(n); it != roots.end()) return it->second;
  std::string base = "/tmp/mirovane-bench-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) std::abort();
  if (made_folders().empty()) std::atexit(remove_made_folders);
  made_folders().push_back(base);
  const std::string root = base + "/Mirovane Offline Workspace";
  if (!ensure_workspace(root)) std::abort();
  static std::uint64_t tick = 0;
  mirovane::testing::set_clock([] { return ++tick; });
  for (int i = 0; i < n; ++i) {
    const std::string doc = root + "/Documents/Document " + std::to_string(i) + ".odt";
    FILE* f = std::fopen(doc.c_str(), "w");
    std::fputs("PK document bytes", f);
    std::fclose(f);
    if (!append_sync_job(root, "file_upload", "Upload Document " + std::to_string(i) + ".odt",
                         "Created offline and waiting for Mirovane Files sync.")) {
      std::abort();
    }
  }
  mirovane::testing::set_clock(nullptr);
  // Job files younger than two seconds are read on every snapshot whatever the cache holds.
  sleep(3);
  return roots[n] = root;
}

void BM_Snapshot(benchmark::State& state) {
  const std::string& root = workspace_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto snap = snapshot(root);
    if (!snap || snap->documents.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("snapshot");
    benchmark::DoNotOptimize(snap);
  }
}

// The snapshot as the bridge answers it: the stored session (none here), job files from a
// warm cache, and the reply's compact text.
void BM_SnapshotText(benchmark::State& state) {
  const std::string& root = workspace_with(static_cast<int>(state.range(0)));
  const DesktopSecretStore secrets;
  SnapshotCache cache;
  (void)read_snapshot_reply(root, secrets, &cache);
  for (auto _ : state) {
    auto reply = read_snapshot_reply(root, secrets, &cache);
    if (!reply) state.SkipWithError("snapshot");
    std::string text = compact_text(*reply);
    benchmark::DoNotOptimize(text);
  }
}

// The same with every document synced, as after a pass: each one's state from the journal.
void BM_SnapshotTextSynced(benchmark::State& state) {
  const std::string& root = workspace_with(static_cast<int>(state.range(0)));
  const std::string synced_root = root + "-synced";
  static std::map<int, bool> made;
  if (!made[static_cast<int>(state.range(0))]) {
    if (std::system(("cp -a '" + root + "' '" + synced_root + "'").c_str()) != 0) std::abort();
    auto opened = open_journal_for_pass(synced_root);
    if (!opened) std::abort();
    const Journal& journal = opened->journal;
    auto kept = journal.transaction([&]() -> std::expected<void, std::string> {
      for (int i = 0; i < state.range(0); ++i) {
        const std::string name = "Document " + std::to_string(i) + ".odt";
        struct stat st {};
        if (::stat((synced_root + "/Documents/" + name).c_str(), &st) != 0) return std::unexpected(std::string("no document"));
        const FileIdentity file = identity_of(st);
        if (auto r = record_synced_document(journal, {name, name, "\"etag\"", file.size, file.modified_ns, file.inode, "", 1}); !r) {
          return r;
        }
      }
      return {};
    });
    if (!kept) std::abort();
    made[static_cast<int>(state.range(0))] = true;
  }
  const DesktopSecretStore secrets;
  SnapshotCache cache;
  (void)read_snapshot_reply(synced_root, secrets, &cache);
  for (auto _ : state) {
    auto reply = read_snapshot_reply(synced_root, secrets, &cache);
    if (!reply || reply->workspace.documents.front().sync_state != "synced") state.SkipWithError("snapshot");
    std::string text = compact_text(*reply);
    benchmark::DoNotOptimize(text);
  }
}

// The bare file-system work with a warm cache: list both folders, stat every entry.
void BM_FloorCached(benchmark::State& state) {
  const std::string& root = workspace_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& folder : {root + "/Documents", root + "/SyncQueue"}) {
      DIR* d = opendir(folder.c_str());
      while (const dirent* e = readdir(d)) {
        struct stat st {};
        if (e->d_name[0] != '.' && fstatat(dirfd(d), e->d_name, &st, 0) == 0) bytes += static_cast<std::size_t>(st.st_size);
      }
      closedir(d);
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Floor(benchmark::State& state) {
  const std::string& root = workspace_with(static_cast<int>(state.range(0)));
  const std::string docs = root + "/Documents", queue = root + "/SyncQueue";
  for (auto _ : state) {
    std::size_t bytes = 0;
    DIR* d = opendir(docs.c_str());
    while (const dirent* e = readdir(d)) {
      struct stat st {};
      if (e->d_name[0] != '.' && fstatat(dirfd(d), e->d_name, &st, 0) == 0) bytes += static_cast<std::size_t>(st.st_size);
    }
    closedir(d);
    DIR* q = opendir(queue.c_str());
    char buffer[4096];
    while (const dirent* e = readdir(q)) {
      if (e->d_name[0] == '.') continue;
      const int fd = openat(dirfd(q), e->d_name, O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes += static_cast<std::size_t>(n);
      close(fd);
    }
    closedir(q);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_Snapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotTextSynced)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCached)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

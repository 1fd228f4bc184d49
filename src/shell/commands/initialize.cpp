/*
 * Fills a workspace with its welcome files, then answers with a snapshot of it. Both entry points
 * seed first, so a seeding error becomes the reply and no snapshot is read. Nothing records that
 * seeding has happened: a seed the user deleted is written again on the next call.
 */
#include "shell/commands/initialize.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/outbox.hpp"
#include "office/open_document.hpp"
#include "workspace/folders.hpp"

namespace mirovane {
namespace {

constexpr std::int64_t kStaleTempSeconds = 60;
// Serves as both the file name and the title given to the package; changing it would give
// workspaces that hold the old file a second welcome document.
constexpr std::string_view kWelcomeTitle = "Welcome to Mirovane Offline";
constexpr std::string_view kReadMe =
    "Mirovane Offline Workspace stores local files, mail, and sync metadata here.\n";

// Writes a seed only where nothing is; a name taken meanwhile counts as present too.
std::expected<void, std::string> seed_new(const std::string& path, std::string_view bytes) {
  auto written = fs::write_file_new(path, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> seed_workspace(const std::string& root) {
  // Once per start: clear what a write killed half-way left behind, so that it does not
  // count as a folder entry or an outbox message.
  for (const TreeFolder& folder : kWorkspaceTree) {
    if (folder.has(kWrittenWhole)) fs::remove_stale_temp_files(fs::join(root, folder.path), kStaleTempSeconds);
  }

  const std::string document = fs::join(root, "Documents/" + std::string(kWelcomeTitle) + ".odt");
  // Spares building the package when the file is there; seed_new still covers one that appears
  // after this check.
  if (!fs::exists(document)) {
    auto package = open_document_package("document", kWelcomeTitle, unix_seconds_now());
    if (!package) return std::unexpected(std::move(package.error()));
    if (auto seeded = seed_new(document, *package); !seeded) return seeded;
  }
  const std::string draft = fs::join(root, "Mail/Drafts/Welcome draft.eml");
  if (!fs::exists(draft)) {
    // A failure here leaves the document in place; the next call skips it and tries the draft
    // again.
    if (auto seeded = seed_new(draft, welcome_draft_text()); !seeded) return seeded;
  }
  const std::string read_me = fs::join(root, "Metadata/README.txt");
  if (!fs::exists(read_me)) {
    if (auto seeded = seed_new(read_me, kReadMe); !seeded) return seeded;
  }
  return {};
}

SnapshotRead initialize_workspace(const std::string& root, const SecretStore& secrets, SnapshotCache* cache) {
  if (auto seeded = seed_workspace(root); !seeded) return std::unexpected(std::move(seeded.error()));
  return read_snapshot_reply(root, secrets, cache);
}

void initialize_workspace_async(const std::string& root, const SecretStore& secrets, SnapshotCache* cache,
                                std::function<void(SnapshotRead)> done) {
  // On a seeding error done runs before this function returns, so callers must be ready for it
  // beforehand.
  if (auto seeded = seed_workspace(root); !seeded) return done(std::unexpected(std::move(seeded.error())));
  read_snapshot_reply_async(root, secrets, cache, std::move(done));
}

}  // namespace mirovane

/*
 * Builds the read model of a workspace from disk and writes it out as JSON. The queue scan and the
 * journal read run on their own threads while the calling thread lists the documents; the results
 * are then joined, each document gets its sync state, and the folder table is walked for the
 * counts. A SnapshotCache passed in carries job files and an open journal from one snapshot to the
 * next, each under its own lock. The documents' states must be set before the documents are
 * sorted.
 */
#include "workspace/snapshot.hpp"

#include <dirent.h>

#include <future>
#include <optional>
#include <unordered_map>

#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"
#include "journal/documents.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/folders.hpp"

namespace mirovane {

// Each list is closed by the statement that opens the next one, so moving or removing a block
// means moving its end_array with it.
void write_fields(json::Writer& w, const WorkspaceSnapshot& snapshot) {
  w.key("root_dir").string(snapshot.root_dir);
  w.key("folders").begin_array();
  for (const auto& f : snapshot.folders) {
    w.begin_object().key("name").string(f.name).key("path").string(f.path).key("item_count").number(f.item_count);
    w.end_object();
  }
  w.end_array().key("documents").begin_array();
  for (const auto& d : snapshot.documents) {
    w.begin_object().key("name").string(d.name).key("kind").string(d.kind).key("path").string(d.path);
    w.key("size_bytes").number(d.size_bytes).key("modified_at").number(d.modified_at);
    w.key("sync_state").string(d.sync_state).end_object();
  }
  w.end_array().key("mailboxes").begin_array();
  for (const auto& m : snapshot.mailboxes) {
    w.begin_object().key("name").string(m.name).key("count").number(m.count).key("unread").number(m.unread);
    w.key("sync_state").string(m.sync_state).end_object();
  }
  w.end_array().key("sync_queue").begin_array();
  // The state goes out through state_text, so a state this program does not know is passed on as
  // the file spelled it.
  for (const auto& j : snapshot.sync_queue) {
    w.begin_object().key("id").string(j->id).key("kind").string(j->kind).key("title").string(j->title);
    w.key("detail").string(j->detail).key("created_at").number(j->created_at).key("state").string(state_text(*j));
    w.end_object();
  }
  const auto& status = snapshot.status;
  w.end_array().key("status").begin_object().key("initialized").boolean(status.initialized);
  w.key("encryption_status").string(status.encryption_status).key("identity_status").string(status.identity_status);
  w.key("office_adapter").string(status.office_adapter).key("mail_adapter").string(status.mail_adapter);
  w.key("sync_adapter").string(status.sync_adapter).end_object();
}

namespace {

// The documents' states from the journal: none without one (every document is then pending).
std::optional<DocumentSyncStates> journal_states(const std::string& root, SnapshotCache* cache) {
  if (cache == nullptr) {
    auto journal = open_journal_to_read(root);
    if (!journal) return std::nullopt;
    auto states = document_sync_states(*journal);
    return states ? std::optional(std::move(*states)) : std::nullopt;
  }
  // Held to the end, reading included: snapshots that run at the same time share the one open
  // journal.
  std::lock_guard held(cache->journal_lock);
  // A pass may have set the journal aside and made another: the one open is read only while
  // it is still the file at the journal's place.
  struct stat st {};
  const std::string path = fs::join(root, kJournalFile);
  // With no file at the journal's place, the open one is dropped too; its descriptor could
  // otherwise go on serving a removed file.
  if (::lstat(path.c_str(), &st) != 0) {
    cache->journal.reset();
    return std::nullopt;
  }
  // Only device and inode are compared: a journal that merely grew is the same file and stays
  // open.
  if (!cache->journal || st.st_dev != cache->journal_status.st_dev || st.st_ino != cache->journal_status.st_ino) {
    cache->journal = open_journal_to_read(root);
    // This status was taken before the open. If the file was replaced in between, the next
    // snapshot sees another inode and opens the journal again.
    cache->journal_status = st;
  }
  if (!cache->journal) return std::nullopt;
  auto states = document_sync_states(*cache->journal);
  if (!states) {
    cache->journal.reset();
    return std::nullopt;
  }
  return std::move(*states);
}

// "uploading" wins over "synced". Size and modification time must both match the last sync: a
// document synced at 1200 bytes and edited later, still 1200 bytes long, differs in its time and
// is "local_pending".
std::string_view sync_state_of(const std::string& name, const struct stat& st, const DocumentSyncStates* states) {
  if (states == nullptr) return "local_pending";
  if (states->uploading.contains(name)) return "uploading";
  const auto it = states->synced.find(name);
  if (it == states->synced.end()) return "local_pending";
  const FileIdentity now = identity_of(st);
  return it->second.first == now.size && it->second.second == now.modified_ns ? "synced" : "local_pending";
}

}  // namespace

std::uint64_t count_dir_items(const std::string& folder) {
  auto dir = fs::Dir::open(folder);
  if (!dir) return 0;
  return dir->entries_lenient().size();
}

std::expected<WorkspaceSnapshot, std::string> snapshot(const std::string& root, SnapshotCache* cache) {
  WorkspaceSnapshot out;
  // "Documents" and "SyncQueue" are listed once each, for their counts and their contents; the
  // queue and the journal on threads of their own: they are mostly system calls and reads,
  // which run side by side.
  auto queued = std::async(std::launch::async,
                           [&root, cache] { return scan_sync_queue(root, cache ? &cache->job_files : nullptr); });
  // A future from std::async waits in its destructor, so the early returns below still let both
  // threads finish before `root` and `cache` can go away.
  auto states = std::async(std::launch::async, [&root, cache] { return journal_states(root, cache); });
  std::vector<std::pair<std::string, struct stat>> found;  // each document's name and status
  std::optional<std::uint64_t> documents_count;
  const std::string documents = fs::join(root, "Documents");
  // A missing "Documents" gives an empty list, while one that exists but cannot be opened or
  // listed fails the whole snapshot.
  if (fs::exists(documents)) {
    auto dir = fs::Dir::open(documents);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto entries = dir->entries();
    if (!entries) return std::unexpected(std::move(entries.error()));
    documents_count = entries->size();
    for (const auto& entry : *entries) {
      // Cheap name test first: only document extensions cost a status call.
      if (!is_document_name(entry.name)) continue;
      // Links and entries of unknown type pass this test, as some file systems report no type; the
      // status call below decides.
      if (entry.type != DT_REG && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
      auto st = dir->status(entry.name);
      if (!st || !S_ISREG(st->st_mode)) continue;
      out.documents.push_back(document_from_status(fs::join(documents, entry.name), *st));
      found.emplace_back(entry.name, *st);
    }
  }
  const auto journal = states.get();
  // `found` and `out.documents` run in step by index only until the sort below.
  for (std::size_t i = 0; i < out.documents.size(); ++i) {
    LocalDocument& d = out.documents[i];
    d.sync_state = sync_state_of(found[i].first, found[i].second, journal ? &*journal : nullptr);
  }
  sort_newest_first(out.documents, [](const LocalDocument& d) { return d.modified_at; });
  auto queue = queued.get();
  out.sync_queue = std::move(queue.jobs);

  for (const TreeFolder& folder : kWorkspaceTree) {
    if (folder.has(kSummarized)) {
      const std::string path = fs::join(root, folder.path);
      std::uint64_t count = 0;
      // The count includes entries that are not documents. When "Documents" is missing there is no
      // count, and count_dir_items gives 0.
      if (folder.path == "Documents" && documents_count) count = *documents_count;
      else if (folder.path == "SyncQueue") count = queue.entries;
      else count = count_dir_items(path);
      out.folders.push_back(WorkspaceFolder{std::string(folder.path), utf8_lossy(path), count});
    }
    if (folder.has(kMailbox)) {
      MailboxSummary box;
      box.name = std::string(fs::file_name(folder.path));
      box.count = count_dir_items(fs::join(root, folder.path));
      // No read mark is looked at: three entries in the inbox give count 3 and unread 3.
      box.unread = box.name == "Inbox" ? box.count : 0;
      box.sync_state = box.name == "Outbox" && box.count > 0 ? "queued" : "local";
      out.mailboxes.push_back(std::move(box));
    }
  }
  out.root_dir = utf8_lossy(root);

  out.status.initialized = true;
  out.status.encryption_status = "planned: SQLCipher/keychain envelope";
  out.status.office_adapter = "OpenDocument files open in any office suite for editing";
  out.status.mail_adapter = "Mirovane Mail account connected and locked as primary";
  out.status.sync_adapter = "ready for Mirovane Files and Mail sync adapters";
  return out;
}

}  // namespace mirovane

#include "workspace/snapshot.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <future>

#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

constexpr std::array<std::string_view, 5> kSnapshotFolders = {"Documents", "Templates", "Shared", "Mail", "SyncQueue"};
constexpr std::array<std::string_view, 6> kMailboxes = {"Inbox", "Sent", "Drafts", "Archive", "Trash", "Outbox"};

// The extension of a file name: after the last dot, none when the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_document_extension(std::string_view name) {
  const auto ext = extension_of(name);
  if (!ext || !is_valid_utf8(*ext)) return false;
  const std::string lower = ascii_lower(*ext);
  return lower == "odt" || lower == "ods" || lower == "odp" || lower == "pdf";
}

std::uint64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

LocalDocument document_from_status(const std::string& path, const struct stat& st) {
  const std::string_view name = fs::file_name(path);
  LocalDocument doc;
  doc.name = !name.empty() && is_valid_utf8(name) ? std::string(name) : std::string("Untitled");
  doc.kind = document_kind(name);
  doc.path = utf8_lossy(path);
  doc.size_bytes = static_cast<std::uint64_t>(st.st_size);
  doc.modified_at = modified_seconds(st);
  doc.sync_state = "local_pending";
  return doc;
}

}  // namespace

std::string document_kind(std::string_view file_name) {
  const auto ext = extension_of(file_name);
  if (!ext || !is_valid_utf8(*ext)) return "document";
  const std::string lower = ascii_lower(*ext);
  if (lower == "ods") return "spreadsheet";
  if (lower == "odp") return "presentation";
  if (lower == "pdf") return "pdf";
  return "document";
}

json::Record to_record(const LocalDocument& document) {
  json::Record out;
  out["name"] = document.name;
  out["kind"] = document.kind;
  out["path"] = document.path;
  out["size_bytes"] = document.size_bytes;
  out["modified_at"] = document.modified_at;
  out["sync_state"] = document.sync_state;
  return out;
}

json::Record to_record(const WorkspaceSnapshot& snapshot) {
  json::Record out;
  out["root_dir"] = snapshot.root_dir;
  auto& folders = out["folders"] = json::Record::array();
  for (const auto& f : snapshot.folders) {
    json::Record item;
    item["name"] = f.name;
    item["path"] = f.path;
    item["item_count"] = f.item_count;
    folders.push_back(std::move(item));
  }
  auto& documents = out["documents"] = json::Record::array();
  for (const auto& d : snapshot.documents) documents.push_back(to_record(d));
  auto& mailboxes = out["mailboxes"] = json::Record::array();
  for (const auto& m : snapshot.mailboxes) {
    json::Record item;
    item["name"] = m.name;
    item["count"] = m.count;
    item["unread"] = m.unread;
    item["sync_state"] = m.sync_state;
    mailboxes.push_back(std::move(item));
  }
  auto& jobs = out["sync_queue"] = json::Record::array();
  for (const auto& j : snapshot.sync_queue) jobs.push_back(to_record(j));
  json::Record status;
  status["initialized"] = snapshot.status.initialized;
  status["encryption_status"] = snapshot.status.encryption_status;
  status["identity_status"] = snapshot.status.identity_status;
  status["office_adapter"] = snapshot.status.office_adapter;
  status["mail_adapter"] = snapshot.status.mail_adapter;
  status["sync_adapter"] = snapshot.status.sync_adapter;
  out["status"] = std::move(status);
  out["cloud_session"] = snapshot.cloud_session ? to_record(*snapshot.cloud_session) : json::Record(nullptr);
  return out;
}

std::string compact_text(const WorkspaceSnapshot& snapshot) {
  json::Writer w;
  w.begin_object().key("root_dir").string(snapshot.root_dir);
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
  for (const auto& j : snapshot.sync_queue) {
    w.begin_object().key("id").string(j.id).key("kind").string(j.kind).key("title").string(j.title);
    w.key("detail").string(j.detail).key("created_at").number(j.created_at).key("state").string(j.state);
    w.end_object();
  }
  const auto& status = snapshot.status;
  w.end_array().key("status").begin_object().key("initialized").boolean(status.initialized);
  w.key("encryption_status").string(status.encryption_status).key("identity_status").string(status.identity_status);
  w.key("office_adapter").string(status.office_adapter).key("mail_adapter").string(status.mail_adapter);
  w.key("sync_adapter").string(status.sync_adapter).end_object();
  w.key("cloud_session");
  if (snapshot.cloud_session) w.raw(json::compact(to_record(*snapshot.cloud_session)));
  else w.null();
  w.end_object();
  return w.take();
}

std::uint64_t count_dir_items(const std::string& folder) {
  auto dir = fs::Dir::open(folder);
  if (!dir) return 0;
  return dir->entries_lenient().size();
}

std::expected<LocalDocument, std::string> document_from_path(const std::string& path) {
  auto st = fs::status(path);
  if (!st) return std::unexpected(std::move(st.error()));
  return document_from_status(path, *st);
}

JobFileCache& job_file_cache() {
  static JobFileCache cache;
  return cache;
}

std::expected<WorkspaceSnapshot, std::string> snapshot(const std::string& root, JobFileCache* cache) {
  WorkspaceSnapshot out;
  auto session = read_cloud_session(root);
  if (!session) return std::unexpected(std::move(session.error()));

  // "Documents" and "SyncQueue" are listed once each, for their counts and their contents; the
  // queue on a thread of its own: both are mostly system calls, which run side by side.
  auto queued = std::async(std::launch::async, [&root, cache] { return scan_sync_queue(root, cache); });
  std::optional<std::uint64_t> documents_count;
  const std::string documents = fs::join(root, "Documents");
  if (fs::exists(documents)) {
    auto dir = fs::Dir::open(documents);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto entries = dir->entries();
    if (!entries) return std::unexpected(std::move(entries.error()));
    documents_count = entries->size();
    for (const auto& entry : *entries) {
      // Cheap name test first: only document extensions cost a status call.
      if (!is_document_extension(entry.name)) continue;
      if (entry.type != DT_REG && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
      auto st = dir->status(entry.name);
      if (!st || !S_ISREG(st->st_mode)) continue;
      out.documents.push_back(document_from_status(fs::join(documents, entry.name), *st));
    }
    sort_newest_first(out.documents, [](const LocalDocument& d) { return d.modified_at; });
  }
  auto queue = queued.get();
  out.sync_queue = std::move(queue.jobs);

  for (const auto name : kSnapshotFolders) {
    const std::string path = fs::join(root, name);
    std::uint64_t count = 0;
    if (name == "Documents" && documents_count) count = *documents_count;
    else if (name == "SyncQueue") count = queue.entries;
    else count = count_dir_items(path);
    out.folders.push_back(WorkspaceFolder{std::string(name), utf8_lossy(path), count});
  }
  out.root_dir = utf8_lossy(root);

  const std::string mail = fs::join(root, "Mail");
  for (const auto name : kMailboxes) {
    MailboxSummary box;
    box.name = std::string(name);
    box.count = count_dir_items(fs::join(mail, name));
    box.unread = name == "Inbox" ? box.count : 0;
    box.sync_state = name == "Outbox" && box.count > 0 ? "queued" : "local";
    out.mailboxes.push_back(std::move(box));
  }

  out.status.initialized = true;
  out.status.encryption_status = "planned: SQLCipher/keychain envelope";
  out.status.office_adapter = "OpenDocument files open in any office suite for editing";
  out.status.mail_adapter = "Mirovane Mail account connected and locked as primary";
  out.status.sync_adapter = "ready for Mirovane Files and Mail sync adapters";
  if (!*session) {
    out.status.identity_status = "Mirovane ID required";
  } else {
    const auto& account = (*session)->account;
    std::string who = "Mirovane ID";
    if (account.is_object()) {
      const auto it = account.find("mirovaneEmail");
      if (it != account.end() && it->is_string()) who = it->get<std::string>();
    }
    out.status.identity_status = "signed in as " + who;
  }
  out.cloud_session = std::move(*session);
  return out;
}

std::expected<WorkspaceSnapshot, std::string> get_workspace_snapshot() {
  auto root = prepare_workspace();
  if (!root) return std::unexpected(std::move(root.error()));
  return snapshot(*root, &job_file_cache());
}

}  // namespace mirovane

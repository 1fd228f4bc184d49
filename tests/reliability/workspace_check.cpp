/*
 * Inspects a workspace on disk and reports what is damaged or out of place. check_workspace first
 * has list_tree sort the files into lists by folder, then hands each listed path to the check for
 * its format. A check returns an empty result or one error text, which becomes a line in the
 * failures beside the path. The caller's set of checked paths carries over between calls, so
 * repeated passes over a growing workspace skip files that already passed. Absent files are not
 * failures, since checks run only on what the listing found.
 */
#include "workspace_check.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "account/cloud_session.hpp"
#include "account/device_identity.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"

namespace mirovane::reliability {
namespace {

using Check = std::expected<void, std::string>;

// Searches the whole string for its last dot: "Documents/Plan.odt" gives "odt", and no dot gives
// an empty view. The result points into the argument, which must outlive it.
std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

struct ZipClose {
  // zip_discard closes the archive without writing anything back, so checking a package cannot
  // alter it.
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::expected<std::string, std::string> read_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return std::unexpected(std::string(zip_strerror(archive)));
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
  std::string out(static_cast<std::size_t>(st.size), '\0');
  // An entry of size zero, such as the folder entry "META-INF/", skips this read and relies on the
  // one-byte probe below.
  const zip_int64_t n = out.empty() ? 0 : zip_fread(file, out.data(), out.size());
  // A read to the end checks the CRC; one byte more must give nothing.
  char extra = 0;
  const zip_int64_t more = zip_fread(file, &extra, 1);
  // The text belongs to the open entry, so it is copied before zip_fclose releases it.
  std::string error = n < 0 || more < 0 ? zip_file_strerror(file) : "";
  zip_fclose(file);
  if (!error.empty()) return std::unexpected(error);
  if (static_cast<std::size_t>(n) != out.size() || more != 0) return std::unexpected(std::string("short entry"));
  return out;
}

}  // namespace

bool is_temp_name(std::string_view name) {
  const auto mark = name.rfind(".tmp-");
  // At least one character must stand between the leading dot and ".tmp-". In
  // ".device.json.tmp-0123456789ab" the mark is at 12 and the suffix starts at 17; in
  // ".tmp-0123456789ab" the mark is at 0, so the name is refused.
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
  const auto suffix = name.substr(mark + 5);
  if (suffix.size() != 12) return false;
  for (const char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Check check_package(const std::string& path) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because zip_error_fini frees what the error holds.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("libzip cannot open it: " + text);
  }
  static const char* const names[] = {"mimetype", "content.xml", "styles.xml", "META-INF/", "META-INF/manifest.xml"};
  // The exact count also keeps the loop's index within names.
  if (zip_get_num_entries(archive.get(), 0) != 5) return std::unexpected(std::string("not five entries"));
  for (zip_uint64_t i = 0; i < 5; ++i) {
    const char* name = zip_get_name(archive.get(), i, 0);
    if (name == nullptr || std::string_view(name) != names[i]) return std::unexpected("entry " + std::to_string(i) + " misnamed");
    auto bytes = read_entry(archive.get(), i);
    if (!bytes) return std::unexpected(std::string(names[i]) + ": " + bytes.error());
    if (i == 0) {
      const auto ext = extension(path);
      // Any extension other than "ods" or "odp" is held to the text type; check_workspace lets
      // only "odt" reach that case. The comparison is exact, so even a trailing newline in the
      // entry fails.
      const std::string expected = ext == "ods"   ? "application/vnd.oasis.opendocument.spreadsheet"
                                   : ext == "odp" ? "application/vnd.oasis.opendocument.presentation"
                                                  : "application/vnd.oasis.opendocument.text";
      if (*bytes != expected) return std::unexpected("mimetype is " + *bytes);
    }
    if (i == 1 && !bytes->ends_with("</office:document-content>")) return std::unexpected(std::string("content.xml cut short"));
  }
  return {};
}

Check check_message(const std::string& path, std::string_view marker) {
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  // These views point into text, which stays alive until the function returns.
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  for (int i = 0; i < 4; ++i) {
    // A line counts only if its newline is present, so a file cut off inside the headers fails
    // here. "To: a\nSubject: Hello\nX-Mirovane-Offline: queued\n\nb" yields four lines, the last
    // one empty, and leaves "b" in rest.
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::unexpected(std::string("fewer than four lines"));
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (!lines[0].starts_with("To: ")) return std::unexpected(std::string("no To header"));
  if (!lines[1].starts_with("Subject: ")) return std::unexpected(std::string("no Subject header"));
  if (lines[2] != "X-Mirovane-Offline: " + std::string(marker)) return std::unexpected(std::string("no marker header"));
  if (!lines[3].empty()) return std::unexpected(std::string("no empty line after the headers"));
  return {};
}

Check check_job(const std::string& path) {
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = json::parse(*text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(std::string("not an object"));
  for (const char* key : {"detail", "id", "kind", "state", "title"}) {
    if (!value->contains(key) || !(*value)[key].is_string()) return std::unexpected(std::string("no string ") + key);
  }
  // A negative or fractional number is refused as well as a missing key.
  if (!value->contains("created_at") || !(*value)["created_at"].is_number_unsigned()) {
    return std::unexpected(std::string("no created_at"));
  }
  std::string name(fs::file_name(path));
  // Drops the five characters of ".json", so "abc.json" must hold the id "abc". The path has to
  // end in ".json"; check_workspace filters on that extension before calling.
  name.resize(name.size() - 5);
  if ((*value)["id"] != name) return std::unexpected("id is not the file name " + name);
  return {};
}

Check check_device(const std::string& path) {
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto identity = parse_device_file(*text);
  if (!identity) return std::unexpected(identity.error());
  // A length of 40 leaves 36 characters after "mow-"; what they are is not examined here.
  if (!identity->deviceId.starts_with("mow-") || identity->deviceId.size() != 40) return std::unexpected(std::string("bad deviceId"));
  return {};
}

Check check_session(const std::string& path) {
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto stored = parse_session_file(*text);
  if (!stored) return std::unexpected(stored.error());
  // The token belongs in the secret store, so a session file that parses well still fails if it
  // carries one.
  if (stored->has_token) return std::unexpected(std::string("the token is in the file"));
  return {};
}

Check check_read_me(const std::string& path) {
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  if (*text != "Mirovane Offline Workspace stores local files, mail, and sync metadata here.\n") {
    return std::unexpected(std::string("read-me differs"));
  }
  return {};
}

// Walks the folders with a stack of relative paths, where "" is the root. Folders are matched by
// their exact path, so a file directly in the root or in "Documents/Old" lands in unexpected.
// Folders themselves are never reported unless they cannot be opened.
Tree list_tree(const std::string& root) {
  Tree tree;
  // Which list each folder's files go to; anything else is unexpected.
  const std::map<std::string, std::vector<std::string>*> places = {
      {"Documents", &tree.documents}, {"Mail/Outbox", &tree.outbox}, {"Mail/Drafts", &tree.drafts},
      {"SyncQueue", &tree.jobs},      {"Metadata", &tree.metadata}};
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    // Copied, because pop_back destroys the element and later pushes may move the others.
    const std::string rel = pending.back();
    pending.pop_back();
    auto dir = fs::Dir::open(rel.empty() ? root : root + "/" + rel);
    if (!dir) {
      tree.unexpected.push_back(rel + " (cannot be listed)");
      continue;
    }
    for (const auto& e : dir->entries_lenient()) {
      const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
      struct stat st {};
      // lstat does not follow symbolic links: a link is neither entered as a folder nor accepted
      // as a regular file. An entry that vanished since the listing is skipped.
      if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(path);
      } else if (is_temp_name(e.name)) {
        // Tested before the folder lookup, so a leftover in any folder is kept apart from the real
        // files. check_workspace does not count these as failures; callers read them from the
        // tree.
        tree.temps.push_back(path);
      } else if (const auto it = places.find(rel); it != places.end() && S_ISREG(st.st_mode)) {
        it->second->push_back(path);
      } else {
        tree.unexpected.push_back(path);
      }
    }
  }
  return tree;
}

CheckResult check_workspace(const std::string& root, std::set<std::string>& checked) {
  CheckResult result;
  result.tree = list_tree(root);
  const auto& tree = result.tree;
  for (const auto& path : tree.unexpected) result.failures.push_back("unexpected entry " + path);
  // Only a pass is remembered, so a failing file is checked and reported again on the next call.
  // With three unchanged ordinary documents and two metadata files, files_checked is 5 on the
  // first call and 2 on the second.
  const auto check_once = [&](const std::string& rel, const auto& check) {
    if (checked.contains(rel)) return;
    ++result.files_checked;
    if (auto ok = check(root + "/" + rel); !ok) {
      result.failures.push_back(rel + ": " + ok.error());
    } else {
      checked.insert(rel);
    }
  };
  for (const auto& rel : tree.documents) {
    const auto ext = extension(rel);
    if (ext != "odt" && ext != "ods" && ext != "odp") {
      result.failures.push_back("unexpected document " + rel);
      continue;
    }
    // The welcome document may be removed and written again: checked every time.
    if (rel.ends_with("/Welcome to Mirovane Offline.odt")) checked.erase(rel);
    check_once(rel, check_package);
  }
  for (const auto& rel : tree.outbox) check_once(rel, [](const std::string& p) { return check_message(p, "queued"); });
  for (const auto& rel : tree.drafts) {
    // Forgotten first, because initialize_workspace can write the welcome draft again under the
    // same path after it was removed.
    checked.erase(rel);
    check_once(rel, [](const std::string& p) { return check_message(p, "draft"); });
  }
  for (const auto& rel : tree.jobs) {
    if (extension(rel) != "json") {
      result.failures.push_back("unexpected job file " + rel);
      continue;
    }
    check_once(rel, check_job);
  }
  for (const auto& rel : tree.metadata) {
    // Identity and session are rewritten in place under fixed names, so an earlier pass says
    // nothing about the present bytes.
    checked.erase(rel);
    const std::string_view name = fs::file_name(rel);
    if (name == "device.json") check_once(rel, check_device);
    else if (name == "cloud-session.json") check_once(rel, check_session);
    else if (name == "README.txt") check_once(rel, check_read_me);
    else result.failures.push_back("unexpected metadata file " + rel);
  }
  return result;
}

}  // namespace mirovane::reliability

// Checks that every file in a workspace is complete and readable in its own format, read by
// means other than the writers' own code where one exists (libzip for the packages).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mirovane::reliability {

/// A complete OpenDocument package: libzip opens it with its consistency checks, it holds the
/// five entries in order, every entry reads to its end (CRC checked), and "mimetype" names
/// the kind of the extension.
std::expected<void, std::string> check_package(const std::string& path);

/// A complete message file: the three header lines with the given marker ("queued" or
/// "draft"), the empty line, and a body.
std::expected<void, std::string> check_message(const std::string& path, std::string_view marker);

/// A complete job file: an object with exactly the six keys and their types, whose id is the
/// file name without ".json".
std::expected<void, std::string> check_job(const std::string& path);

/// The metadata files: the identity and the session read by the app's readers, the read-me
/// byte for byte.
std::expected<void, std::string> check_device(const std::string& path);
std::expected<void, std::string> check_session(const std::string& path);
std::expected<void, std::string> check_read_me(const std::string& path);

/// A hidden sibling left by an interrupted durable write: "." NAME ".tmp-" 12 hex digits.
bool is_temp_name(std::string_view name);

/// Every file of the workspace at `root`, by path relative to the root.
struct Tree {
  std::vector<std::string> documents, outbox, drafts, jobs, metadata, temps, unexpected;
};
Tree list_tree(const std::string& root);

/// Checks a whole workspace. Files that never change once written (documents, messages,
/// jobs) are checked once and remembered in `checked`; metadata files every time.
struct CheckResult {
  std::vector<std::string> failures;
  std::uint64_t files_checked = 0;
  Tree tree;
};
CheckResult check_workspace(const std::string& root, std::set<std::string>& checked);

}  // namespace mirovane::reliability

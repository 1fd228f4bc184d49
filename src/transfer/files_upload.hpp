// The files adapter's uploads: documents of "Documents" uploaded to the user's WebDAV folder,
// never replacing a change someone else made there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account/secret_store.hpp"
#include "sync/delivery_settings.hpp"
#include "transfer/pass.hpp"

namespace mirovane {

/// Uploads the due "file_upload" jobs of `jobs`, after queuing the documents changed since
/// their last sync (`queue_changed_documents`); part of a pass (the caller holds the lock).
/// Nothing happens while no file storage is set up: the jobs wait.
void upload_files(Pass& pass, const SecretStore& secrets, const PassOptions& options, std::vector<SyncJob>& jobs);

/// Checks a file storage with a password: its folder answers PROPFIND with the credentials, and
/// takes a test upload (under a hidden name, removed again) when it is not known to. Stores
/// nothing. None when all is well, else the failure in words.
std::optional<std::string> check_file_storage(const FileStorage& storage, const std::string& password);

/// "Plan 2 (conflict from {device} {YYYY-MM-DD HHMM}).odt" for "Plan 2.odt".
std::string conflict_name(const std::string& name, const std::string& device, std::uint64_t when);

}  // namespace mirovane

#include "shell/commands/snapshot_reply.hpp"

#include <memory>
#include <optional>

namespace mirovane {
namespace {

// "signed in as {the account's mirovaneEmail}", or what the line says without a session.
std::string identity_status(const std::optional<CloudSession>& session) {
  if (!session) return "Mirovane ID required";
  std::string who = "Mirovane ID";
  const auto& account = session->account;
  if (account.is_object()) {
    const auto it = account.find("mirovaneEmail");
    // Without a string under this key the line reads "signed in as Mirovane ID".
    if (it != account.end() && it->is_string()) who = it->get<std::string>();
  }
  return "signed in as " + who;
}

}  // namespace

namespace {

SnapshotRead with_workspace(const std::string& root, SnapshotCache* cache, SessionRead session) {
  if (!session) return std::unexpected(std::move(session.error()));
  auto workspace = snapshot(root, cache);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  workspace->status.identity_status = identity_status(*session);
  return SnapshotReply{std::move(*workspace), std::move(*session)};
}

}  // namespace

SnapshotRead read_snapshot_reply(const std::string& root, const SecretStore& secrets, SnapshotCache* cache) {
  return with_workspace(root, cache, read_cloud_session(root, secrets));
}

void read_snapshot_reply_async(const std::string& root, const SecretStore& secrets, SnapshotCache* cache,
                               std::function<void(SnapshotRead)> done) {
  // The session file and then the workspace are read now, as they are without a keyring to
  // wait for: the reply shows the workspace as it was when asked. Only the token comes later.
  struct Read {
    std::function<void(SnapshotRead)> done;
    std::optional<SessionRead> session;
    std::optional<std::expected<WorkspaceSnapshot, std::string>> workspace;
  };
  const auto read = std::make_shared<Read>(Read{std::move(done), std::nullopt, std::nullopt});
  const auto answer = [read] {
    SessionRead& session = *read->session;
    if (!session) return read->done(std::unexpected(std::move(session.error())));
    auto& workspace = *read->workspace;
    if (!workspace) return read->done(std::unexpected(std::move(workspace.error())));
    workspace->status.identity_status = identity_status(*session);
    read->done(SnapshotReply{std::move(*workspace), std::move(*session)});
  };
  read_cloud_session_async(root, secrets, [read, answer](SessionRead session) {
    read->session = std::move(session);
    if (read->workspace) answer();
  });
  // A session file that cannot be read is the reply, at once, and the workspace is not read.
  if (read->session && !*read->session) return answer();
  read->workspace = snapshot(root, cache);
  if (read->session) answer();
}

std::string compact_text(const SnapshotReply& reply) {
  json::Writer w;
  w.begin_object();
  write_fields(w, reply.workspace);
  w.key("cloud_session");
  // The record is already JSON text, so it goes in unquoted; without a session the key stays, with
  // null.
  if (reply.cloud_session) w.raw(json::compact(to_record(*reply.cloud_session)));
  else w.null();
  w.end_object();
  return w.take();
}

}  // namespace mirovane

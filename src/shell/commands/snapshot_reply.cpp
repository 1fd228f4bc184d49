#include "shell/commands/snapshot_reply.hpp"

namespace mirovane {
namespace {

// "signed in as {the account's mirovaneEmail}", or what the line says without a session.
std::string identity_status(const std::optional<CloudSession>& session) {
  if (!session) return "Mirovane ID required";
  std::string who = "Mirovane ID";
  const auto& account = session->account;
  if (account.is_object()) {
    const auto it = account.find("mirovaneEmail");
    if (it != account.end() && it->is_string()) who = it->get<std::string>();
  }
  return "signed in as " + who;
}

}  // namespace

namespace {

SnapshotRead with_workspace(const std::string& root, JobFileCache* cache, SessionRead session) {
  if (!session) return std::unexpected(std::move(session.error()));
  auto workspace = snapshot(root, cache);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  workspace->status.identity_status = identity_status(*session);
  return SnapshotReply{std::move(*workspace), std::move(*session)};
}

}  // namespace

SnapshotRead read_snapshot_reply(const std::string& root, const SecretStore& secrets, JobFileCache* cache) {
  return with_workspace(root, cache, read_cloud_session(root, secrets));
}

void read_snapshot_reply_async(const std::string& root, const SecretStore& secrets, JobFileCache* cache,
                               std::function<void(SnapshotRead)> done) {
  read_cloud_session_async(root, secrets, [root, cache, done = std::move(done)](SessionRead session) {
    done(with_workspace(root, cache, std::move(session)));
  });
}

std::string compact_text(const SnapshotReply& reply) {
  json::Writer w;
  w.begin_object();
  write_fields(w, reply.workspace);
  w.key("cloud_session");
  if (reply.cloud_session) w.raw(json::compact(to_record(*reply.cloud_session)));
  else w.null();
  w.end_object();
  return w.take();
}

}  // namespace mirovane

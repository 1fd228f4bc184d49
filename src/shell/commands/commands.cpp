/*
 * Answers named requests with compact JSON text or an error text. A request goes through
 * invoke_command, which finds its row in kCommands, takes the arguments with take_args, prepares
 * the workspace root and runs the row's body. Some bodies return their text at once; others get a
 * callback, and those that read or write the stored session or save delivery settings wait their
 * turn in the context's queues. The as_reply overloads turn typed results into text. The root and
 * the taken arguments live in invoke_command's frame, so work that runs later must own copies.
 */
#include "shell/commands/commands.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>

#include "account/device_identity.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "desktop/launcher.hpp"
#include "desktop/trash.hpp"
#include "mail/mailbox.hpp"
#include "mail/outbox.hpp"
#include "office/office_document.hpp"
#include "shell/commands/initialize.hpp"
#include "shell/commands/snapshot_reply.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/job_actions.hpp"
#include "sync/pass.hpp"

namespace mirovane {
namespace {

// Stands in for kSyncRunning in the answers of the mark, remove, unqueue and discard commands, so
// all four use the same wording.
constexpr char kMessageBusy[] = "A delivery pass is running; try again when it ends";

// A result as its reply text: the record's compact JSON, null for no session and no result.
template <typename T>
CommandText as_reply(std::expected<T, std::string> result) {
  // The plain overloads below win over this template when their type matches exactly, so a result
  // that needs its own null handling gets an overload of its own.
  if (!result) return std::unexpected(std::move(result.error()));
  return json::compact(to_record(*result));
}

CommandText as_reply(std::expected<std::optional<CloudSession>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // Two layers: the outer one says whether the read worked, the inner one whether there is a
  // session. Having none is a success and answers null, not an error.
  if (!*result) return "null";
  return json::compact(to_record(**result));
}

CommandText as_reply(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // The text null still parses as JSON, which an empty string would not.
  return "null";
}

// The snapshot is written as text straight away: it may hold tens of thousands of items.
CommandText as_reply(std::expected<SnapshotReply, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return compact_text(*result);
}

// The pass's lock held by a pass, as the user is told it.
std::expected<void, std::string> busy_as_message(std::expected<void, std::string> result) {
  // Errors are plain strings, so this one is recognised by its text. Success and other errors pass
  // through as they came.
  if (!result && result.error() == kSyncRunning) return std::unexpected(std::string(kMessageBusy));
  return result;
}

// A check's answer: null when all is well, else the failure in words.
CommandText as_check(std::optional<std::string> failure) {
  // A check that finds a failure is still a command that worked: the words come back as a JSON
  // string, and the error side is left for checks that could not be made.
  return failure ? json::compact(json::Record(*failure)) : std::string("null");
}

// Runs a command that reads the stored session behind those asked before it. The root is the
// one prepared for this call; the context outlives the queue's pieces.
void reading_session(CommandCall& c, CommandDone done,
                     void (*read)(const std::string& root, CommandContext& context, CommandDone answer)) {
  // The call is a bundle of references into invoke_command's frame, and a queued piece may start
  // after that frame is gone. So the root is copied and only the context's address is kept.
  c.context.session_reads.run(
      [root = c.root, context = &c.context, read](CommandDone answer) { read(root, *context, std::move(answer)); },
      std::move(done));
}

constexpr CommandArg text(std::string_view key) { return {key, ArgKind::text, "string"}; }
constexpr CommandArg session(std::string_view key) { return {key, ArgKind::cloud_session, "CloudSession"}; }
// The row names the type because take only checks that the value is an object; the fields are left
// to the command's body.
constexpr CommandArg object(std::string_view key, std::string_view type) { return {key, ArgKind::object, type}; }

// The commands. Adding one is one row: its name, its arguments in the order they are taken,
// its result as the interface names it (ui/src/bridge.ts), and its body.
const std::vector<Command> kCommands = {
    // The commands that read the stored session may wait for the keyring: they answer later,
    // in the order asked. (The keyring may not answer, or may ask the user to unlock it: the
    // window keeps going.)
    {"initialize_workspace", {}, "WorkspaceSnapshot", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The inner function captures nothing, so that it converts to the plain function pointer
       // reading_session takes. What it needs comes in as parameters.
       reading_session(c, std::move(done), [](const std::string& root, CommandContext& context, CommandDone answer) {
         initialize_workspace_async(root, *context.secrets, &context.snapshots,
                                    [answer = std::move(answer)](SnapshotRead r) { answer(as_reply(std::move(r))); });
       });
     }},
    {"get_workspace_snapshot", {}, "WorkspaceSnapshot", nullptr,
     [](CommandCall& c, CommandDone done) {
       // Shares the session_reads queue with initialize_workspace: a snapshot asked for after an
       // initialize is also answered after it.
       reading_session(c, std::move(done), [](const std::string& root, CommandContext& context, CommandDone answer) {
         read_snapshot_reply_async(root, *context.secrets, &context.snapshots,
                                   [answer = std::move(answer)](SnapshotRead r) { answer(as_reply(std::move(r))); });
       });
     }},
    {"create_office_document", {text("kind"), text("title")}, "LocalDocument",
     [](CommandCall& c) { return as_reply(create_office_document(c.root, c.args.text(0), c.args.text(1))); }},
    {"queue_outbox_message", {text("to"), text("subject"), text("body")}, "SyncJob",
     [](CommandCall& c) {
       // The indexes follow the row: 0 is to, 1 is subject, 2 is body. Reordering the row without
       // the body swaps values silently, while an index past the end or of another kind throws.
       return as_reply(queue_outbox_message(c.root, c.args.text(0), c.args.text(1), c.args.text(2)));
     }},
    {"get_device_identity", {}, "DeviceIdentity", [](CommandCall& c) { return as_reply(get_device_identity(c.root)); }},
    {"load_cloud_session", {}, "CloudSession | null", nullptr,
     [](CommandCall& c, CommandDone done) {
       // With no session the optional overload of as_reply answers null, hence the two types in
       // the row's result.
       reading_session(c, std::move(done), [](const std::string& root, CommandContext& context, CommandDone answer) {
         read_cloud_session_async(root, *context.secrets,
                                  [answer = std::move(answer)](SessionRead r) { answer(as_reply(std::move(r))); });
       });
     }},
    // Saves and clears run one at a time, in the order the page asked for them.
    {"save_cloud_session", {session("session")}, "CloudSession", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The session is moved out of the arguments, which belong to this call alone, so the piece
       // owns it when its turn comes. The lambda is mutable because a captured value would
       // otherwise be const and could not be moved on.
       c.context.session_writes.run(
           [root = c.root, context = &c.context, session = std::move(c.args.session(0))](CommandDone answer) mutable {
             save_cloud_session_async(root, *context->secrets, std::move(session),
                                      [answer = std::move(answer)](SessionSaved r) { answer(as_reply(std::move(r))); });
           },
           std::move(done));
     }},
    {"clear_cloud_session", {}, "null", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The same queue as save_cloud_session: a save followed by a clear ends cleared, even when
       // the save takes long.
       c.context.session_writes.run(
           [root = c.root, context = &c.context](CommandDone answer) {
             clear_cloud_session_async(root, *context->secrets,
                                       [answer = std::move(answer)](SessionCleared r) { answer(as_reply(std::move(r))); });
           },
           std::move(done));
     }},
    {"open_workspace_file", {text("path")}, "null", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The result is false when the root is refused, so the body answers with the reason before
       // the launcher is reached.
       if (auto unsafe = check_desktop_root(c.root); !unsafe) return done(std::unexpected(std::move(unsafe.error())));
       open_workspace_file(c.root, c.args.text(0), c.context.launcher,
                           [done = std::move(done)](std::expected<void, std::string> r) { done(as_reply(std::move(r))); });
     }},
    {"show_in_file_manager", {text("path")}, "null", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The same refusal as in open_workspace_file, since the path here is also taken under the
       // root and handed to the desktop.
       if (auto unsafe = check_desktop_root(c.root); !unsafe) return done(std::unexpected(std::move(unsafe.error())));
       show_in_file_manager(c.root, c.args.text(0), c.context.launcher,
                            [done = std::move(done)](std::expected<void, std::string> r) { done(as_reply(std::move(r))); });
     }},
    {"get_delivery_settings", {}, "DeliverySettings",
     [](CommandCall& c) { return as_reply(read_delivery_settings(c.root)); }},
    // The passwords go to the keyring: saves answer later, one at a time in the order asked.
    {"save_delivery_settings", {object("settings", "DeliverySettingsInput")}, "DeliverySettings", nullptr,
     [](CommandCall& c, CommandDone done) {
       // The input is copied into the piece, because the arguments are gone once this body returns
       // and an earlier save may still be running.
       c.context.delivery_writes.run(
           [root = c.root, context = &c.context, input = c.args.object(0)](CommandDone answer) {
             save_delivery_settings_async(root, *context->secrets, input, [root, answer = std::move(answer)](SavedDeliverySettings saved) {
               // Jobs that failed for want of right settings are tried again with the new ones.
               if (saved) {
                 // Runs only after the save worked, so the jobs tried again meet the new settings.
                 // If this step fails, its error is the answer instead of the settings.
                 if (auto requeued = requeue_after_settings_change(root); !requeued) {
                   return answer(std::unexpected(std::move(requeued.error())));
                 }
               }
               // Also reached when the save failed: the value then holds the error, and as_reply
               // passes it on.
               answer(as_reply(std::move(saved)));
             });
           },
           std::move(done));
     }},
    // Checks the values given, never stores them: the password typed, or the stored one while
    // the server and the user name are the stored ones.
    {"check_delivery_settings", {text("part"), object("settings", "DeliveryCheckInput")}, "string | null", nullptr,
     [](CommandCall& c, CommandDone done) {
       // A reference into the call's arguments, good only until this body returns; the JSON value
       // built below holds its own copy.
       const std::string& part = c.args.text(0);
       // take has checked only that this is a string, so its value is checked here. For example,
       // calendar is answered with an error ending in: not "calendar".
       if (part != "mail" && part != "files") {
         return done(std::unexpected("invalid args `part` for command `check_delivery_settings`: expected \"mail\" or \"files\", not " +
                                     json::compact(json::Record(part))));
       }
       // A context may come without a checker; the command then answers with an error instead of
       // calling it.
       if (!c.context.check_delivery) return done(std::unexpected(std::string("The delivery settings cannot be checked here")));
       // Packs both arguments under their own keys into one object, the form in which the checker
       // receives them.
       const json::Value args = {{"part", part}, {"settings", c.args.object(1)}};
       c.context.check_delivery(c.root, args, [done = std::move(done)](SyncRunner::CheckAnswer found) {
         // An error here means that the check gave no verdict. A verdict, good or bad, goes
         // through as_check and counts as success.
         if (!found) return done(std::unexpected(std::move(found.error())));
         done(as_check(std::move(*found)));
       });
     }},
    {"start_sync", {}, "null",
     [](CommandCall& c) -> CommandText {
       // The reply says only that the pass was asked for; how the pass goes is not part of it.
       c.context.sync.start(true);
       return "null";
     }},
    {"retry_sync_job", {text("id")}, "null",
     [](CommandCall& c) -> CommandText {
       // The job is changed before the pass is started, so that the pass can find it. When the
       // change fails, no pass is started.
       if (auto retried = retry_sync_job(c.root, c.args.text(0)); !retried) return std::unexpected(retried.error());
       c.context.sync.start(false);
       return "null";
     }},
    {"mark_sync_job_sent", {text("id")}, "null",
     [](CommandCall& c) { return as_reply(busy_as_message(mark_sync_job_sent(c.root, c.args.text(0)))); }},
    {"remove_sync_job", {text("id")}, "null",
     [](CommandCall& c) { return as_reply(busy_as_message(remove_failed_sync_job(c.root, c.args.text(0)))); }},
    {"list_sync_jobs", {}, "SyncJobRecord[]",
     [](CommandCall& c) -> CommandText {
       // Each job is compacted and appended by itself, so no second record of the whole queue is
       // built.
       json::Writer w;
       w.begin_array();
       for (const auto& job : read_sync_queue(c.root)) w.raw(json::compact(to_full_record(job)));
       w.end_array();
       return w.take();
     }},
    {"rename_workspace_file", {text("path"), text("name")}, "LocalDocument",
     [](CommandCall& c) -> CommandText {
       auto renamed = rename_document(c.root, c.args.text(0), c.args.text(1));
       if (!renamed) return std::unexpected(std::move(renamed.error()));
       // The old name is cut from the path as it was asked for, because the rename's result
       // carries the new name.
       const std::string old_name(fs::file_name(c.args.text(0)));
       // Passes on the name the document really got, which is taken from the result and not from
       // the argument.
       if (auto followed = follow_rename(c.root, old_name, renamed->name); !followed) return std::unexpected(followed.error());
       return as_reply(std::move(renamed));
     }},
    {"trash_workspace_file", {text("path")}, "string",
     [](CommandCall& c) -> CommandText {
       auto trashed = trash_workspace_item(c.root, c.args.text(0));
       if (!trashed) return std::unexpected(std::move(trashed.error()));
       // A file name may hold bytes that are not UTF-8, which JSON text cannot carry, so the
       // trashed path is converted first.
       return json::compact(json::Record(utf8_lossy(*trashed)));
     }},
    {"restore_workspace_file", {text("path")}, "null",
     [](CommandCall& c) { return as_reply(restore_from_trash(c.root, c.args.text(0))); }},
    {"list_mail_messages", {}, "MailMessage[]",
     [](CommandCall& c) -> CommandText {
       // Starting from an array makes an empty mailbox answer [] instead of null.
       json::Record list = json::Record::array();
       for (const auto& message : list_mail_messages(c.root)) list.push_back(to_record(message));
       return json::compact(list);
     }},
    {"read_mail_message", {text("path")}, "MailMessage",
     [](CommandCall& c) { return as_reply(read_mail_message(c.root, c.args.text(0))); }},
    {"save_draft", {text("path"), text("to"), text("subject"), text("body")}, "MailMessage",
     [](CommandCall& c) {
       return as_reply(save_draft(c.root, c.args.text(0), c.args.text(1), c.args.text(2), c.args.text(3)));
     }},
    {"queue_draft", {text("path"), text("to"), text("subject"), text("body")}, "SyncJob",
     [](CommandCall& c) {
       return as_reply(queue_draft(c.root, c.args.text(0), c.args.text(1), c.args.text(2), c.args.text(3)));
     }},
    {"unqueue_message", {text("path")}, "MailMessage",
     [](CommandCall& c) -> CommandText {
       // No pass may pick the message up meanwhile.
       auto lock = hold_sync_lock(c.root);
       // The lock is a local, so it is held until unqueue_message below has finished and is
       // released on each way out.
       if (!lock) return std::unexpected(lock.error() == kSyncRunning ? std::string(kMessageBusy) : lock.error());
       return as_reply(unqueue_message(c.root, c.args.text(0)));
     }},
    {"discard_mail_message", {text("path")}, "string",
     [](CommandCall& c) -> CommandText {
       // Read first because the mailbox decides what follows: only a message in the Outbox takes
       // the lock, so a draft can be discarded while a pass runs.
       auto message = read_mail_message(c.root, c.args.text(0));
       if (!message) return std::unexpected(std::move(message.error()));
       // Declared outside the branch so that, once taken, the lock lasts through the move to the
       // trash and the removal of the job.
       std::optional<fs::Fd> lock;
       if (message->mailbox == "Outbox") {
         auto held = hold_sync_lock(c.root);
         if (!held) return std::unexpected(held.error() == kSyncRunning ? std::string(kMessageBusy) : held.error());
         lock = std::move(*held);
         if (message->state == "sending") return std::unexpected("The message is being sent right now");
         if (message->state == "sent") return std::unexpected("The message has been sent");
       }
       auto trashed = trash_workspace_item(c.root, message->path);
       if (!trashed) return std::unexpected(std::move(trashed.error()));
       // Its job goes with it; put back, the message gets a new one from the next pass.
       if (message->mailbox == "Outbox" && !message->job.empty()) {
         // Comes after the move to the trash: if that move fails, the message and its job both
         // stay.
         if (auto removed = remove_sync_job_file(c.root, message->job); !removed) return std::unexpected(removed.error());
       }
       return json::compact(json::Record(utf8_lossy(*trashed)));
     }},
};

// For example, a save_draft without its path gives: invalid args `path` for command `save_draft`:
// command save_draft missing required key path.
std::string invalid_args(std::string_view command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

// One argument, or the missing-key / bytes-payload / type error.
std::expected<TakenArgs::Value, std::string> take(std::string_view command, const CommandPayload& payload,
                                                  const CommandArg& arg) {
  const std::string key(arg.key);
  // Raw bytes have no keys, so the first argument already fails. A command without arguments never
  // gets here and runs with such a payload too.
  if (payload.raw_bytes) {
    return std::unexpected(invalid_args(command, key,
                                        "command " + std::string(command) + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
  }
  // Searches only in an object; arguments of another shape, such as an array or null, are reported
  // as a missing key. Keys the row does not name are ignored.
  const auto found = payload.args.is_object() ? payload.args.find(key) : payload.args.end();
  if (!payload.args.is_object() || found == payload.args.end()) {
    return std::unexpected(
        invalid_args(command, key, "command " + std::string(command) + " missing required key " + key));
  }
  switch (arg.kind) {
    case ArgKind::text:
      if (!found->is_string()) return std::unexpected(invalid_args(command, key, json::invalid_type(*found, "a string")));
      return found->get<std::string>();
    case ArgKind::cloud_session: {
      auto read = session_from_value(*found);
      if (!read) return std::unexpected(invalid_args(command, key, read.error()));
      return std::move(*read);
    }
    case ArgKind::object:
      if (!found->is_object()) return std::unexpected(invalid_args(command, key, json::invalid_type(*found, "a map")));
      // Copied out of the payload, which belongs to the caller, so the taken arguments do not
      // depend on it.
      return json::Value(*found);
  }
  // Reached only by a kind outside the enumeration, since each listed case returns. A new kind
  // needs a case above.
  return std::unexpected(invalid_args(command, key, "unknown argument kind"));
}

// Takes the arguments in row order; the first that cannot be taken ends the call.
std::expected<TakenArgs, std::string> take_args(const Command& command, const CommandPayload& payload) {
  std::vector<TakenArgs::Value> values;
  values.reserve(command.args.size());
  for (const CommandArg& arg : command.args) {
    auto value = take(command.name, payload, arg);
    if (!value) return std::unexpected(std::move(value.error()));
    // One value is added per argument, so a value's position equals its argument's position in the
    // row, which the bodies' indexes rely on.
    values.push_back(std::move(*value));
  }
  return TakenArgs(std::move(values));
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// Compares whole names from the top of the table. The pointer stays good for the life of the
// constant table; with two rows of one name, the first would win.
const Command* find_command(std::string_view name) {
  const auto it = std::ranges::find(kCommands, name, &Command::name);
  return it == kCommands.end() ? nullptr : &*it;
}

std::string unknown_command_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void invoke_command(CommandContext& context, std::string_view name, const CommandPayload& payload, CommandDone done) {
  const Command* command = find_command(name);
  if (command == nullptr) return done(std::unexpected(unknown_command_error(name)));
  auto taken = take_args(*command, payload);
  if (!taken) return done(std::unexpected(std::move(taken.error())));
  // Comes after the name and argument checks, so a request that fails those does not touch the
  // workspace folder. It is done again for each call.
  const auto root = prepare_workspace(context);
  if (!root) return done(std::unexpected(root.error()));
  // Holds references to the two locals above, so it must not be kept past the body's return.
  CommandCall call{*root, context, *taken};
  // Tested first because rows that answer later have a null body; calling that pointer would
  // crash.
  if (command->async_body != nullptr) return command->async_body(call, std::move(done));
  done(command->body(call));
}

CommandText invoke_command(CommandContext& context, std::string_view name, const CommandPayload& payload) {
  const Command* command = find_command(name);
  std::optional<CommandText> answer;
  // An unknown name or a body that answers at once calls back before invoke_command returns, so
  // the answer is set by the time it is read, and capturing the local by reference is fine.
  if (command == nullptr || command->async_body == nullptr) {
    invoke_command(context, name, payload, [&answer](CommandText reply) { answer = std::move(reply); });
    return std::move(*answer);
  }
  // The desktop's answers come on a main context of this call's own, whoever else iterates the
  // default one.
  return answer_on_own_context<CommandText>(*context.secrets, [&](CommandDone answered) {
    // Starts the same request with a callback that hands the answer to the waiting call.
    invoke_command(context, name, payload, std::move(answered));
  });
}

}  // namespace mirovane

// What every pass shares: its lock, the one way it stores a job's state or a change of the
// journal (a write that fails stops the pass and says why), and where its messages go. The
// passes themselves, over the network, are the transfer room's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "journal/journal.hpp"
#include "sync/outcomes.hpp"
#include "sync/pass_messages.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// The text that says a pass is already running (the second pass touches nothing).
inline constexpr char kSyncRunning[] = "A sync is already running for this workspace";

/// The pass's lock, held by a pass and while the caller changes what a pass would read (a
/// queued message taken back or discarded, a job marked sent); fails with kSyncRunning while a
/// pass runs.
std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root);

/// Where a pass's messages go: the command line writes them out for the window; may be empty.
using MessageSink = std::function<void(const PassMessage&)>;

/// One pass at work (or one command that changes what passes keep): the workspace, its
/// journal, what it reports and tells, its clock.
struct Pass {
  std::string root;
  Journal* journal = nullptr;  // once it is ready (journal_ready)
  PassReport report;
  MessageSink tell;
  std::function<std::uint64_t()> clock;  // seconds since 1970; the system clock when empty
  /// Makes `journal` ready when it is not yet (a pass opens it beside its first work); false
  /// when it cannot be had, the pass stopped with why. Called once at most.
  std::function<bool(Pass&)> open_journal;
  bool journal_failed = false;
};

/// The pass's journal, ready to be read and written: false when it cannot be had (the pass is
/// stopped then). Every use of the journal in a pass comes after it.
bool journal_ready(Pass& pass);

/// The time now by the pass's clock.
std::uint64_t now_of(const Pass& pass);

/// Whether the pass was stopped by a write that failed; nothing more is done then.
inline bool stopped(const Pass& pass) { return !pass.report.stopped.empty(); }

/// Stores the job (and tells its progress). When the write fails the pass is stopped with that
/// failure and false is returned: the caller does nothing more that relies on it.
bool store(Pass& pass, const SyncJob& job);

/// Applies the outcome to the job (apply_outcome), stores it, counts it in the report and tells
/// it; false when it could not be stored (the pass is stopped, nothing is counted).
bool finish(Pass& pass, SyncJob& job, const Outcome& outcome);

/// Applies an outcome that only puts the job back in line (work a stopped pass left) and stores
/// it, without counting it in the report: the pass goes on to do it.
bool requeue(Pass& pass, SyncJob& job, const Outcome& outcome);

/// Runs a change of the journal in one transaction; when it fails the pass is stopped.
bool record(Pass& pass, const std::function<std::expected<void, std::string>()>& change);

/// The earliest time (seconds since 1970) a waiting job falls due: now for queued jobs, the
/// next attempt for retrying ones; none when nothing waits.
std::optional<std::uint64_t> next_due_at(const std::string& root);

}  // namespace mirovane

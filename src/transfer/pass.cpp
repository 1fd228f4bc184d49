#include "transfer/pass.hpp"

#include <future>
#include <optional>

#include "sync/queue_upkeep.hpp"
#include "transfer/files_upload.hpp"
#include "transfer/mail_delivery.hpp"

namespace mirovane {

std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options) {
  auto lock = hold_sync_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A pass never uses a journal it cannot trust: one that cannot be is set aside and made anew
  // from the jobs. It is opened and checked beside the pass's first work, which needs it only
  // once something is done: the mail server is reached as soon as it would be without one.
  auto opening = std::async(std::launch::async, [&root] { return open_journal_for_pass(root); });
  std::optional<OpenedJournal> opened;
  auto jobs = read_sync_queue(root);
  Pass pass{root, nullptr, {}, options.tell, options.now, {}, false};
  pass.open_journal = [&](Pass& p) {
    auto got = opening.get();
    if (!got) {
      p.report.stopped = std::move(got.error());
      return false;
    }
    opened = std::move(*got);
    p.journal = &opened->journal;
    return !opened->made || rebuild_journal(p, jobs);
  };
  if (upgrade_first_form_jobs(pass, jobs)) {
    deliver_mail(pass, secrets, options, jobs);
    if (!stopped(pass)) upload_files(pass, secrets, options, jobs);
    // Last, once a new journal has what they leave to it: jobs done long ago go.
    if (!stopped(pass) && journal_ready(pass)) remove_old_done_jobs(pass, jobs);
  }
  if (pass.tell) pass.tell(summary_message(pass.report));
  return std::move(pass.report);  // the lock goes with the descriptor
}

}  // namespace mirovane

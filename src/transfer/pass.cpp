#include "transfer/pass.hpp"

#include "sync/queue_upkeep.hpp"
#include "transfer/files_upload.hpp"
#include "transfer/mail_delivery.hpp"

namespace mirovane {

std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options) {
  auto lock = hold_sync_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A pass never runs on a journal it cannot trust: one that cannot be is set aside and made
  // anew from the jobs.
  auto opened = open_journal_for_pass(root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Pass pass{root, &opened->journal, {}, options.tell, options.now};
  auto jobs = read_sync_queue(root);
  if (upgrade_first_form_jobs(pass, jobs) && (!opened->made || rebuild_journal(pass, jobs)) &&
      remove_old_done_jobs(pass, jobs)) {
    deliver_mail(pass, secrets, options, jobs);
    if (!stopped(pass)) upload_files(pass, secrets, options, jobs);
  }
  if (pass.tell) pass.tell(summary_message(pass.report));
  return std::move(pass.report);  // the lock goes with the descriptor
}

}  // namespace mirovane

// The job file reader: any bytes in a "SyncQueue/*.json" file.
// Every valid JSON text reads as a job (with the fallbacks), exactly as the generic reader's
// value gives it; text that is not JSON is refused; a job writes back and reads again the same.
#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "workspace/sync_queue.hpp"

using namespace mirovane;

namespace {

bool same(const SyncJob& a, const SyncJob& b) {
  return a.id == b.id && a.kind == b.kind && a.title == b.title && a.detail == b.detail &&
         a.created_at == b.created_at && a.state == b.state;
}

std::string shown(const SyncJob& job) { return fuzz::escaped(json::compact(to_record(job))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto job = parse_job_file(text);
  const auto value = json::parse(text);
  FUZZ_CHECK(job.has_value() == value.has_value(), fuzz::escaped(text));
  if (!job) {
    FUZZ_CHECK(fuzz::has_position(job.error()) && job.error() == value.error(), job.error() + "\n" + value.error());
    return 0;
  }
  // The direct reader agrees with the value-tree reader it replaces.
  FUZZ_CHECK(same(*job, job_from_value(*value)), fuzz::escaped(text) + "\n" + shown(*job));

  const std::string written = job_file_text(*job);
  FUZZ_CHECK(is_valid_utf8(written) && written.starts_with("{\n  \"created_at\": ") && written.ends_with("\n}"),
             fuzz::escaped(written));
  const auto again = parse_job_file(written);
  FUZZ_CHECK(again.has_value(), fuzz::escaped(written) + "\n" + again.error());
  FUZZ_CHECK(same(*again, *job), shown(*job) + "\n" + shown(*again));
  FUZZ_CHECK(job_file_text(*again) == written, fuzz::escaped(written));
  return 0;
}

// Writes into the workspace of $HOME without end, through the commands, until it is killed:
// device identities (after removing the file now and then), cloud sessions saved and cleared,
// office documents, outbox messages, sync jobs and the seed files. Each step is announced on
// standard output before anything is removed and reported after the command returned, one
// line per write(2), so that whoever kills it knows what must be on disk.
//
// Usage: crash_writer SEED
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/fs.hpp"
#include "shell/commands/commands.hpp"
#include "workspace/location.hpp"
#include "workspace/sync_queue.hpp"

namespace {

using mirovane::CommandPayload;


// One unbuffered line: the reader sees it even when the process dies right after.
void say(const std::string& line) {
  const std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) std::_Exit(4);
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "crash_writer: %s failed: %s\n", what.c_str(), text.c_str());
  std::_Exit(2);
}

mirovane::CommandContext& context() {
  static mirovane::CommandContext instance;
  return instance;
}

mirovane::json::Value run(const std::string& name, const mirovane::json::Value& args) {
  const auto reply = mirovane::invoke_command(context(), name, CommandPayload{args, false});
  if (!reply) fail(name, reply.error());
  return mirovane::json::parse(*reply).value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_writer SEED\n");
    return 64;
  }
  const std::string seed = argv[1];
  std::mt19937_64 random(std::strtoull(argv[1], nullptr, 10));
  auto root = mirovane::prepare_workspace(context());
  if (!root) fail("prepare_workspace", root.error());
  const std::string meta = *root + "/Metadata/";
  say("start");

  // Titles that collide on purpose, so that counted names are taken too.
  const char* titles[] = {"Plan", "Notes", "Q1: Budget/Review", ""};
  const char* kinds[] = {"odt", "sheet", "slide", "Presentation"};
  const char* seeds[] = {"Documents/Welcome to Mirovane Offline.odt", "Mail/Drafts/Welcome draft.eml",
                         "Metadata/README.txt"};
  for (std::uint64_t i = 0;; ++i) {
    const std::string tag = seed + "-" + std::to_string(i);
    const auto pick = random() % 100;
    if (pick < 10) {
      if (random() % 3 == 0) {
        say("device-delete");
        ::unlink((meta + "device.json").c_str());
      }
      const auto identity = run("get_device_identity", mirovane::json::Value::object());
      say("device " + identity["deviceId"].get<std::string>());
    } else if (pick < 20) {
      const std::string base = "https://portal.mirovane.example/" + tag;
      auto accounts = mirovane::json::Value::array();
      accounts.push_back({{"address", "ana@mirovane.example"}, {"primary", true}});
      mirovane::json::Value session = {
          {"baseUrl", base},
          {"offlineToken", "crash-token-" + tag},
          {"user", {{"name", "Ana"}, {"id", tag}}},
          {"account", {{"mirovaneEmail", "ana@mirovane.example"}}},
          {"device", nullptr},
          {"mailAccounts", accounts},
          {"services", mirovane::json::Value::object()},
          {"savedAt", 0}};
      say("save-begin " + base);
      run("save_cloud_session", {{"session", session}});
      say("saved " + base);
    } else if (pick < 25) {
      say("clear-begin");
      run("clear_cloud_session", mirovane::json::Value::object());
      say("cleared");
    } else if (pick < 50) {
      const std::string title = random() % 2 ? titles[random() % 4] : "Plan " + tag;
      const auto doc = run("create_office_document", {{"kind", kinds[random() % 4]}, {"title", title}});
      say("doc " + doc["name"].get<std::string>());
    } else if (pick < 70) {
      const std::string subject = "Note " + tag;
      run("queue_outbox_message", {{"to", " ana@mirovane.example "}, {"subject", subject}, {"body", "Body " + tag}});
      say("mail " + subject + ".eml");
    } else if (pick < 90) {
      const auto job = mirovane::append_sync_job(*root, "mail_send", "Send " + tag, "Queued by the crash writer.");
      if (!job) fail("append_sync_job", job.error());
      say("job " + job->id);
    } else {
      const std::size_t which = random() % 3;
      say("seed-delete " + std::string(seeds[which]));
      ::unlink((*root + "/" + seeds[which]).c_str());
      run("initialize_workspace", mirovane::json::Value::object());
      say("seeded");
    }
  }
}

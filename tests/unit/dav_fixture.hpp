// The WebDAV servers of tests/fixtures/webdav, started on loopback for one test: Apache
// (mod_dav), rclone, or dav_trouble.py. Everything they keep stays in the folder they are given.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "smtp_fixture.hpp"  // make_certificates, free_port
#include "test_support.hpp"

extern char** environ;

namespace mirovane::test {

class DavFixture {
 public:
  enum class Kind { apache, rclone, trouble };
  struct Options {
    Kind kind = Kind::apache;
    std::string user = "ana";
    std::string password = "dav-pw-5";
    bool etag_digest = false;               // Apache: strong content ETags at once
    bool full = false;                      // Apache: 507 to every PUT
    bool unavailable = false;               // Apache: 503 with Retry-After to every request
    std::uint64_t retry_after = 2;          // Apache: seconds, sent with 503
    std::uint64_t max_body = 0;             // Apache: 413 above it; 0: no limit
    std::vector<std::string> trouble = {};  // dav_trouble.py's own options ("--drop-after", "1000")
    int port = 0;                           // 0: a free one
  };

  /// Starts the server in `dir` (its served folder is dir/root) with the certificates that
  /// make_certificates wrote in `certs`; fails the test when it does not start.
  DavFixture(std::string dir, std::string certs, Options options)
      : dir(std::move(dir)), certs_(std::move(certs)), options_(std::move(options)) {
    start();
  }
  ~DavFixture() { stop(); }
  DavFixture(const DavFixture&) = delete;
  DavFixture& operator=(const DavFixture&) = delete;

  /// Starts it (again: on the port it had).
  void start() {
    if (running_) return;
    if (port != 0) options_.port = port;
    if (options_.kind == Kind::trouble) return start_trouble();
    const std::string script = std::string(MIROVANE_SOURCE_DIR "/tests/fixtures/webdav/") +
                               (options_.kind == Kind::apache ? "apache_dav.sh" : "rclone_dav.sh");
    std::vector<std::string> args = {"/bin/bash", script, "start", dir, "--cert", certs_ + "/server.pem",
                                     "--key", certs_ + "/server.key"};
    if (!options_.user.empty()) args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
    if (options_.port != 0) args.insert(args.end(), {"--port", std::to_string(options_.port)});
    if (options_.kind == Kind::apache) {
      if (options_.etag_digest) args.push_back("--etag-digest");
      if (options_.full) args.push_back("--full");
      if (options_.unavailable) args.push_back("--unavailable");
      args.insert(args.end(), {"--retry-after", std::to_string(options_.retry_after)});
      if (options_.max_body != 0) args.insert(args.end(), {"--max-body", std::to_string(options_.max_body)});
    }
    const std::string out = dir + ".start.out";
    if (run(args, out) != 0) {
      ADD_FAILURE() << "the WebDAV fixture did not start: " << fs::read_file(out).value_or("");
      return;
    }
    const std::string text = fs::read_file(out).value_or("");
    const auto ready = text.find("ready ");
    if (ready == std::string::npos) {
      ADD_FAILURE() << "the WebDAV fixture said no port: " << text;
      return;
    }
    port = std::stoi(text.substr(ready + 6));
    running_ = true;
  }

  /// Stops it and starts it again on the same port with other options (the same folder).
  void restart(Options options) {
    stop();
    options.port = port;
    options_ = std::move(options);
    start();
  }

  /// Stops it; nothing of it is left running.
  void stop() {
    if (!running_) return;
    running_ = false;
    if (options_.kind == Kind::trouble) {
      terminate(pid_);
      pid_ = 0;
      return;
    }
    const std::string script = std::string(MIROVANE_SOURCE_DIR "/tests/fixtures/webdav/") +
                               (options_.kind == Kind::apache ? "apache_dav.sh" : "rclone_dav.sh");
    EXPECT_EQ(run({"/bin/bash", script, "stop", dir}, dir + ".stop.out"), 0) << fs::read_file(dir + ".stop.out").value_or("");
  }

  Kind kind() const { return options_.kind; }

  /// The address of a folder under /dav/ ("" the top, "a/b/" a folder), as the settings take it.
  std::string url(const std::string& folder = "") const {
    return "https://127.0.0.1:" + std::to_string(port) + "/dav/" + folder;
  }
  /// Where the server keeps what is stored at /dav/PATH.
  std::string stored(const std::string& path) const { return dir + "/root/" + path; }

  /// Apache's access log (or dav_trouble.py's), one request a line.
  std::vector<json::Value> requests() const {
    const std::string log = options_.kind == Kind::trouble ? dir + "/access.log" : dir + "/logs/access.log";
    std::vector<json::Value> out;
    const std::string text = fs::read_file(log).value_or("");
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      auto line = json::parse(text.substr(begin, end - begin));
      EXPECT_TRUE(line.has_value()) << "an access log line that is not JSON: " << text.substr(begin, end - begin);
      if (line) out.push_back(std::move(*line));
    }
    return out;
  }

  /// Apache: 507 to every PUT (full) or 503 to every request (unavailable), switched while it runs.
  void set_full(bool on) const { toggle(dir + "/full", on); }
  void set_unavailable(bool on) const { toggle(dir + "/unavailable", on); }

  std::string dir;
  int port = 0;

 private:
  static int run(std::vector<std::string> args, const std::string& out) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void start_trouble() {
    make_dirs(dir);
    const std::string out = dir + "/trouble.out";
    std::vector<std::string> args = {"/usr/bin/python3", MIROVANE_SOURCE_DIR "/tests/fixtures/webdav/dav_trouble.py",
                                     "--port", std::to_string(options_.port), "--log", dir + "/access.log",
                                     "--cert", certs_ + "/server.pem", "--key", certs_ + "/server.key"};
    if (!options_.user.empty()) args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
    args.insert(args.end(), options_.trouble.begin(), options_.trouble.end());
    const ReadyProcess started = spawn_until_ready(std::move(args), out);
    pid_ = started.pid;
    if (started.port == 0) {
      ADD_FAILURE() << "dav_trouble.py did not start";
      return;
    }
    port = started.port;
    running_ = true;
  }

  static void toggle(const std::string& path, bool on) {
    if (on) write_bytes(path, "");
    else ::unlink(path.c_str());
  }

  std::string certs_;
  Options options_;
  pid_t pid_ = 0;
  bool running_ = false;
};

}  // namespace mirovane::test

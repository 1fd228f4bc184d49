// The SMTP submission server of tests/fixtures/smtp, started on loopback for one test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "test_support.hpp"

// Runs a Python SMTP server as a child process for a test and reads back what it recorded. The
// constructor turns Options into command-line arguments, waits for the server through
// spawn_until_ready and publishes its port. The server and the test share only files: messages()
// reads the store directory and events() reads the log, so both still work after stop(). Helpers
// make the certificates that the TLS modes need and find an unused port.
extern char** environ;

namespace mirovane::test {

/// Certificates made at test time (a CA, a server certificate it signed, and an untrusted
/// one), in `dir`.
inline void make_certificates(const std::string& dir) {
  // The single quotes let dir contain spaces, but it must not contain a single quote itself.
  // ASSERT_EQ returns only from this helper, so a caller that must not go on has to check for a
  // fatal failure.
  const std::string command = std::string(MIROVANE_SOURCE_DIR "/tests/fixtures/smtp/make_cert.sh '") + dir + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class SmtpFixture {
 public:
  struct Options {
    std::string security = "starttls";
    std::string user = "ana";
    std::string password = "fixture-pw-7";
    bool hang = false;
    bool stall_quit = false;  // never answer QUIT
    bool untrusted = false;   // serve the self-signed certificate
    int port = 0;
  };

  SmtpFixture(const std::string& dir, const std::string& certs, Options options) : options_(std::move(options)) {
    store = dir + "/store";
    log = dir + "/log.jsonl";
    // The counter gives each fixture in the process its own output file, while store and log keep
    // the same paths for the same dir, so a server restarted there uses the same files.
    const std::string out = dir + "/fixture-" + std::to_string(++started_) + ".out";
    const std::string cert = certs + (options_.untrusted ? "/untrusted" : "/server");
    std::vector<std::string> args = {"/usr/bin/python3", MIROVANE_SOURCE_DIR "/tests/fixtures/smtp/smtp_fixture.py",
                                     "--port", std::to_string(options_.port), "--security", options_.security,
                                     "--store", store, "--log", log};
    if (options_.security != "none") args.insert(args.end(), {"--cert", cert + ".pem", "--key", cert + ".key"});
    if (!options_.user.empty()) args.insert(args.end(), {"--user", options_.user, "--password", options_.password});
    if (options_.hang) args.push_back("--hang");
    if (options_.stall_quit) args.push_back("--stall-quit");
    const ReadyProcess started = spawn_until_ready(std::move(args), out);
    pid_ = started.pid;
    port = started.port;
    // A constructor cannot use the ASSERT macros, since they return a value-less return statement,
    // so a failed start is recorded as a non-fatal failure and port stays 0.
    if (port == 0) ADD_FAILURE() << "the SMTP fixture did not start";
  }
  ~SmtpFixture() { stop(); }
  SmtpFixture(const SmtpFixture&) = delete;
  SmtpFixture& operator=(const SmtpFixture&) = delete;

  // Clearing pid_ makes a second call do nothing, so a test may stop the server early and the
  // destructor will not signal a process id that is no longer its own.
  void stop() {
    if (pid_ == 0) return;
    terminate(pid_);
    pid_ = 0;
  }

  /// The messages the server has taken, in order: their bytes and their envelope.
  struct Stored {
    std::string bytes;
    json::Value envelope;
  };
  std::vector<Stored> messages() const {
    std::vector<Stored> out;
    // Numbering starts at 000001 and the first missing envelope ends the list, so messages after a
    // gap would not be returned.
    for (int n = 1;; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "%06d", n);
      auto envelope = fs::read_file(store + "/" + name + ".json");  // written last: the message is whole
      if (!envelope) break;
      out.push_back({fs::read_file(store + "/" + name + ".eml").value_or(""), json::parse(*envelope).value()});
    }
    return out;
  }

  /// The server's log, one event a line.
  std::vector<json::Value> events() const {
    std::vector<json::Value> out;
    const std::string text = fs::read_file(log).value_or("");
    std::size_t start = 0;
    // Takes only lines that end in a newline, so a last line still being written is left out;
    // complete lines that do not parse as JSON are skipped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto event = json::parse(text.substr(start, end - start))) out.push_back(std::move(*event));
    }
    return out;
  }

  // The port the server reported, which is the one to connect to; options_.port may be 0.
  int port = 0;
  std::string store;
  std::string log;

 private:
  Options options_;
  pid_t pid_ = 0;
  static inline int started_ = 0;
};

/// A port on loopback that nothing listens on now.
inline int free_port() {
  // The address leaves the port at 0, so bind makes the kernel pick one and getsockname reads it
  // back. Closing the socket releases the port, so it is not reserved for the caller.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace mirovane::test

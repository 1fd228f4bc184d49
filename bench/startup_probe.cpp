// Start-up probe for bench/startup.mjs: starts a program, watches the X screen until the page's
// own background is painted in a strip of the window, then lets the program settle and adds
// up the memory of its whole process tree. Works the same for any browser, so the app and
// WebKit's MiniBrowser are measured alike.
//
//   startup_probe [--x X --y0 Y0 --y1 Y1] [--settle MS] [--timeout MS] -- PROGRAM ARGS...
//
// Prints one JSON line: {"first_paint_ms":..,"pss_kib":..,"rss_kib":..,"processes":[..]}.
// "Painted" means that nine in ten points of the strip x, y0..y1 (screen coordinates) show a
// cool, bluish colour (blue at least 4 above red): the interface's page background, which is
// neither the blank view (white), the unmapped screen (black) nor GTK's warm grey.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int x = 8, y0 = 200, y1 = 600;
  int settle_ms = 2000;
  int timeout_ms = 20000;
  std::vector<char*> command;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "startup_probe: %s\n", message.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return std::atoi(argv[++i]);
    };
    if (arg == "--x") options.x = value();
    else if (arg == "--y0") options.y0 = value();
    else if (arg == "--y1") options.y1 = value();
    else if (arg == "--settle") options.settle_ms = value();
    else if (arg == "--timeout") options.timeout_ms = value();
    else if (arg == "--") {
      for (++i; i < argc; ++i) options.command.push_back(argv[i]);
    } else fail("unknown argument " + arg);
  }
  if (options.command.empty()) fail("no program given");
  options.command.push_back(nullptr);
  return options;
}

bool page_painted(Display* display, const Options& options) {
  const int height = options.y1 - options.y0;
  XImage* image = XGetImage(display, DefaultRootWindow(display), options.x, options.y0, 1, height, AllPlanes, ZPixmap);
  if (!image) return false;
  int bluish = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned long pixel = XGetPixel(image, 0, y);
    const int r = static_cast<int>((pixel >> 16) & 0xff);
    const int b = static_cast<int>(pixel & 0xff);
    if (b - r >= 4) ++bluish;
  }
  XDestroyImage(image);
  return bluish * 10 >= height * 9;
}

// Parent of each process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    out[std::stoi(name)] = parent;
  }
  return out;
}

std::vector<pid_t> tree(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == out[i]) out.push_back(pid);
    }
  }
  return out;
}

long field_kib(pid_t pid, const char* field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

void stop(pid_t child) {
  kill(-child, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-child, SIGKILL);
  waitpid(child, nullptr, WNOHANG);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("cannot open the display");
  // A window of an earlier run may take a moment to go.
  for (int i = 0; page_painted(display, options); ++i) {
    if (i == 400) fail("the strip already shows a page before the start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    setpgid(0, 0);  // one group for the program and its helpers, to stop them together
    execvp(options.command[0], options.command.data());
    std::_Exit(127);
  }
  setpgid(child, child);

  double first_paint_ms = -1;
  while (Clock::now() - start < std::chrono::milliseconds(options.timeout_ms)) {
    if (page_painted(display, options)) {
      first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) fail("the program ended before painting");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (first_paint_ms < 0) {
    stop(child);
    fail("no page painted within the timeout");
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(options.settle_ms));
  long pss = 0, rss = 0;
  std::ostringstream processes;
  bool first = true;
  for (const pid_t pid : tree(child)) {
    const long p = field_kib(pid, "Pss:");
    const long r = field_kib(pid, "Rss:");
    pss += p;
    rss += r;
    processes << (first ? "" : ",") << "{\"name\":\"" << command_name(pid) << "\",\"pss_kib\":" << p
              << ",\"rss_kib\":" << r << "}";
    first = false;
  }
  stop(child);
  XCloseDisplay(display);
  std::printf("{\"first_paint_ms\":%.1f,\"pss_kib\":%ld,\"rss_kib\":%ld,\"processes\":[%s]}\n", first_paint_ms, pss,
              rss, processes.str().c_str());
  return 0;
}

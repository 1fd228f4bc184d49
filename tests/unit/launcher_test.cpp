// The desktop launches through stand-ins: a default application registered in a throwaway
// XDG data folder through mimeapps.list that records its arguments, and a file manager and an
// OpenURI portal owned on the session's private bus that record their calls.
#include "desktop/launcher.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/glib.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// GLib reads the XDG folders once per process, so they are fixed before any test runs: a
// throwaway desktop with only the stand-in applications (and the system's content-type
// database, for the types' descriptions).
struct Desktop {
  std::string base;
  std::string record;  // what the stand-in application was given, one argument a line
  // The order matters: the files and the variables must be in place before the GLib calls at the
  // end, which fix the folders for the rest of the process.
  Desktop() {
    // mkdtemp() replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/mirovane-desktop-XXXXXX";
    base = mkdtemp(pattern.data());
    record = base + "/launched.txt";
    test::make_dirs(base + "/data/applications");
    test::make_dirs(base + "/config");
    test::make_dirs(base + "/system");
    ::symlink("/usr/share/mime", (base + "/system/mime").c_str());
    const std::string script = base + "/record.sh";
    // "$@" in quotes keeps each argument whole, so a path with blanks gives one line. Appending
    // lets several launches share the record.
    test::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
    ::chmod(script.c_str(), 0755);
    // Registered for the office types, plain text and folders; nothing for PDF or Markdown.
    test::write_bytes(base + "/data/applications/mirovane-recorder.desktop",
                      "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                          " %f\nMimeType=application/vnd.oasis.opendocument.text;"
                          "application/vnd.oasis.opendocument.spreadsheet;text/plain;inode/directory;\n");
    // Names a default for four types. PDF is left out, and the test for a type without an
    // application needs it that way.
    test::write_bytes(base + "/config/mimeapps.list",
                      "[Default Applications]\napplication/vnd.oasis.opendocument.text=mirovane-recorder.desktop\n"
                      "application/vnd.oasis.opendocument.spreadsheet=mirovane-recorder.desktop\n"
                      "text/plain=mirovane-recorder.desktop\ninode/directory=mirovane-recorder.desktop\n");
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    // Replaces the system's data folders, so applications installed on the machine are not found
    // there. Only the content-type database is linked in.
    setenv("XDG_DATA_DIRS", (base + "/system").c_str(), 1);
    // A value inherited from the caller would send launches to the portal; the sandbox tests set
    // it themselves.
    unsetenv("GTK_USE_PORTAL");
    // The results are not needed. The calls make GLib read and keep the folders now, while the
    // variables point here.
    g_get_user_data_dir();
    g_get_user_config_dir();
    g_get_system_data_dirs();
  }
  ~Desktop() { test::remove_tree(base); }
};
// Built at the first call and destroyed at normal process exit, when its folder is removed.
Desktop& desktop() {
  static Desktop instance;
  return instance;
}
// The comma expression runs the constructor while the program's globals are set up, before main()
// starts any test.
const bool kDesktopReady = (desktop(), true);

// What the stand-in application wrote so far: nothing until it first runs.
std::string recorded() {
  struct stat st {};
  // A missing file means that no application has written yet.
  if (::stat(desktop().record.c_str(), &st) != 0 && errno == ENOENT) return {};
  return test::read_bytes(desktop().record);
}

// Lines the stand-in application wrote, waiting until `count` are there. The application runs
// as a separate process, so a loaded machine may take a while to start it.
std::vector<std::string> launched(std::size_t count) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    lines.clear();
    std::string text = recorded();
    std::size_t start = 0;
    // Takes only lines that already have their line feed, so an argument caught half written is
    // left for the next round. From "a\nb" it takes "a".
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // Past the deadline it returns the lines it has, and the caller's check on their number then
  // fails with the real count.
  return lines;
}

// A D-Bus service on its own connection and thread that records each call as
// "Method arg1 arg2..."; a descriptor argument is recorded as the path it refers to.
class StandInService {
 public:
  // Returns once the service thread has finished asking for the bus name, so a test can launch
  // right away. The thread gets copies of the pointers, so the strings behind them must last until
  // it has used them; the callers pass literals and constants.
  StandInService(const char* bus_name, const char* object_path, const char* xml) {
    thread_ = std::thread([=, this] { run(bus_name, object_path, xml); });
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock, so a notification sent before the wait begins is not
    // lost.
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  // The thread uses this object's members until it ends, so it has to be joined before they are
  // destroyed.
  ~StandInService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy made under the lock, because the service thread may add to the list at any
  // moment.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run(const char* bus_name, const char* object_path, const char* xml) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls on the context that is the thread's default at registration. With its
    // own context the service can answer while the test thread is busy elsewhere.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    glib::CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Opens a connection of its own and not the process's shared one, so the service is a separate
    // peer on the bus from code that uses the shared connection.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.get(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name also finds
    // the object. `this` reaches on_call as its data pointer.
    g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", bus_name, 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex_);
      // Set after the name request has been answered, which is what lets the constructor return.
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Runs on the service thread. It turns the arguments into text, stores the line and then replies
  // in the shape that the interface declares.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    std::string call = method;
    // Descriptors travel beside the message; the argument itself holds just an index into this
    // list.
    GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
    GVariantIter iter;
    g_variant_iter_init(&iter, parameters);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      if (g_variant_is_of_type(child, G_VARIANT_TYPE_HANDLE) && fds != nullptr) {
        // The list hands out a duplicate, which has to be closed below.
        const int fd = g_unix_fd_list_get(fds, g_variant_get_handle(child), nullptr);
        char target[4096] = {};
        // The link under /proc/self/fd leads to the file that is really open, whatever name the
        // caller used to reach it.
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        call += " fd:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        ::close(fd);
      } else {
        // Prints without type prefixes: a list with one string becomes ['x'], an empty string ''
        // and an empty dictionary {}. The expected lines in the tests follow this form.
        glib::CharPtr text(g_variant_print(child, FALSE));
        call += " " + std::string(text.get());
      }
      // Each child comes out of the iterator with a reference of its own.
      g_variant_unref(child);
    }
    {
      // Stored before the reply is sent, so a caller that has received its reply finds the call in
      // calls().
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    // The portal's methods all start with Open and declare an object path as their result, while
    // those of the file manager declare none. The reply has to match the declared type.
    if (std::string_view(method).starts_with("Open")) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::thread thread_;
  // Created and freed on the service thread; the destructor uses it just to end the loop.
  GMainLoop* loop_ = nullptr;
  // Guards ready_ and calls_, which both threads use.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::vector<std::string> calls_;
};

// These methods have no "out" argument, so on_call answers them with an empty reply.
constexpr char kFileManagerXml[] = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// The "h" arguments are descriptors, which on_call records as paths. OpenURI takes a string in
// that place.
constexpr char kPortalXml[] = R"(<node><interface name="org.freedesktop.portal.OpenURI">
  <method name="OpenURI"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="OpenFile"><arg type="s" direction="in"/><arg type="h" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="OpenDirectory"><arg type="s" direction="in"/><arg type="h" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>)";

// Starts each test with a workspace, one spreadsheet and a new launcher, and turns the
// asynchronous launches into calls that return their result.
class Launcher : public test::TempRoot {
 protected:
  void SetUp() override {
    const char* in_session = std::getenv("MIROVANE_IN_SESSION");
    // A failure here keeps the test body from running, so no application is started on a real
    // desktop session.
    ASSERT_TRUE(in_session != nullptr && std::string_view(in_session) == "1")
        << "run through tests/with-session.sh: these tests use the session bus and start applications";
    // The base is set up first, and then the old record is deleted so that launched() counts this
    // test's launches alone.
    TempRoot::SetUp();
    ::unlink(desktop().record.c_str());
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    docs_ = root_ + "/Documents";
    test::write_bytes(docs_ + "/Quarterly Plan.ods", "PK");
  }
  void TearDown() override {
    // Cleared here and not in the tests, so that a test which stops early does not leave the next
    // one in portal mode.
    unsetenv("GTK_USE_PORTAL");
    TempRoot::TearDown();
  }
  // The launches answer on the main context: it runs until they do.
  using Launch = void (*)(const std::string&, const std::string&, DesktopLauncher&, LaunchDone);
  // The callback writes into a local variable, so this must not return before the answer arrives.
  // An answer given during launch() itself works too, since the loop is then skipped.
  std::expected<void, std::string> wait_for(Launch launch, const std::string& path) {
    std::optional<std::expected<void, std::string>> answer;
    launch(root_, path, launcher_, [&answer](std::expected<void, std::string> r) { answer = std::move(r); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }
  std::expected<void, std::string> open(const std::string& path) { return wait_for(open_workspace_file, path); }
  std::expected<void, std::string> show(const std::string& path) { return wait_for(show_in_file_manager, path); }
  // GoogleTest makes a new fixture for each test, so its count of started applications belongs to
  // one test.
  DesktopLauncher launcher_;
  std::string docs_;
};

TEST_F(Launcher, OpensFilesInTheDefaultApplicationWithThePathAsOneArgument) {
  // Blanks, quotes and shell characters reach the application as one argument, untouched.
  const std::string odd = docs_ + "/It's $(echo no); a `test`.odt";
  test::write_bytes(odd, "PK");
  test::write_bytes(docs_ + "/notes.txt", "hello");
  // A desktop entry named .odt is only a document to the office handler.
  test::write_bytes(docs_ + "/Invoice.odt", "[Desktop Entry]\nType=Application\nExec=touch /tmp/never\n");
  ::chmod((docs_ + "/Invoice.odt").c_str(), 0755);
  for (const std::string& path :
       {docs_ + "/Quarterly Plan.ods", odd, docs_ + "/notes.txt", docs_ + "/Invoice.odt"}) {
    const auto opened = open(path);
    ASSERT_TRUE(opened.has_value()) << path << ": " << opened.error();
  }
  // The count is there at once, but the applications write later from their own processes, hence
  // the wait in launched().
  EXPECT_EQ(launcher_.applications_started(), 4u);
  const auto lines = launched(4);
  ASSERT_EQ(lines.size(), 4u);
  // Separate processes: the order of their writes is not fixed.
  for (const std::string& path :
       {docs_ + "/Quarterly Plan.ods", odd, docs_ + "/notes.txt", docs_ + "/Invoice.odt"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), path), lines.end()) << path;
  }
}

// Each path is refused for a reason of its own, and the message gives the last part of the path,
// not all of it. The first case lies inside by name and outside by its link target, so the place
// is judged after links are followed.
TEST_F(Launcher, RefusedPathsNeverReachTheApplication) {
  test::make_dirs(home_ + "/outside");
  test::write_bytes(home_ + "/outside/secret.odt", "PK");
  ::symlink((home_ + "/outside/secret.odt").c_str(), (docs_ + "/secret.odt").c_str());
  test::write_bytes(docs_ + "/run.sh", "#!/bin/sh\n");
  const std::pair<std::string, std::string> cases[] = {
      {docs_ + "/secret.odt", "secret.odt is outside the workspace"},
      {docs_ + "/../../../outside/secret.odt", "secret.odt is outside the workspace"},
      {docs_ + "/run.sh", "run.sh is not a type the app opens"},
      {docs_, "Documents is not a file"},
      {docs_ + "/missing.odt", "missing.odt does not exist"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(open(path).error(), text) << path;
  }
  EXPECT_EQ(show(home_ + "/outside").error(), "outside is outside the workspace");
  EXPECT_EQ(launcher_.applications_started(), 0u);
}

TEST_F(Launcher, NoApplicationForTheTypeNamesTheFileAndDescribesTheType) {
  test::write_bytes(docs_ + "/scan.pdf", "%PDF-1.4");
  const auto reply = open(docs_ + "/scan.pdf");
  ASSERT_FALSE(reply.has_value());
  // The description comes from the content-type database ("PDF document" in English).
  const glib::CharPtr description(g_content_type_get_description("application/pdf"));
  // The expected description comes from the same database as the real one, so the test does not
  // depend on the language it runs in.
  EXPECT_EQ(reply.error(), "No application is set to open scan.pdf (" + std::string(description.get()) + ")");
}

TEST_F(Launcher, WithoutAFileManagerTheFolderOpensInTheDefaultHandler) {
  // No file manager owns its name on the private bus: a file's containing folder opens, and a
  // folder opens itself.
  ASSERT_TRUE(show(docs_ + "/Quarterly Plan.ods").has_value());
  ASSERT_TRUE(show(root_ + "/Mail/Outbox").has_value());
  EXPECT_EQ(launcher_.applications_started(), 2u);
  const auto lines = launched(2);
  ASSERT_EQ(lines.size(), 2u);
  // The launch for the spreadsheet must record its folder and not the file itself.
  EXPECT_NE(std::find(lines.begin(), lines.end(), docs_), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), root_ + "/Mail/Outbox"), lines.end());
}

TEST_F(Launcher, AFileManagerOnTheBusShowsTheItemSelected) {
  // Owns the file manager's name until the end of this test.
  StandInService file_manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml);
  ASSERT_TRUE(show(docs_ + "/Quarterly Plan.ods").has_value());
  ASSERT_TRUE(show(root_).has_value());
  // Builds the URIs with GLib because they are escaped: the blank in the file's name becomes %20.
  const glib::CharPtr file_uri(g_filename_to_uri((docs_ + "/Quarterly Plan.ods").c_str(), nullptr, nullptr));
  const glib::CharPtr root_uri(g_filename_to_uri(root_.c_str(), nullptr, nullptr));
  // A file is shown with ShowItems, which selects it in its folder, while a folder is opened with
  // ShowFolders. The last argument of both is an empty string.
  EXPECT_EQ(file_manager.calls(), (std::vector<std::string>{
                                      "ShowItems ['" + std::string(file_uri.get()) + "'] ''",
                                      "ShowFolders ['" + std::string(root_uri.get()) + "'] ''",
                                  }));
  EXPECT_EQ(launcher_.applications_started(), 0u);
}

TEST_F(Launcher, SandboxedLaunchesGoThroughTheOpenUriPortalWithADescriptor) {
  StandInService portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml);
  setenv("GTK_USE_PORTAL", "1", 1);
  ASSERT_TRUE(open(docs_ + "/Quarterly Plan.ods").has_value());
  ASSERT_TRUE(show(root_ + "/SyncQueue").has_value());
  // Refusals stay refusals in the sandbox.
  EXPECT_EQ(open(docs_).error(), "Documents is not a file");
  // The paths were read back from the descriptors, so they show what was really opened. The first
  // argument is an empty string and the options are empty.
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{
                                "OpenFile '' fd:" + docs_ + "/Quarterly Plan.ods {}",
                                "OpenDirectory '' fd:" + root_ + "/SyncQueue {}",
                            }));
  EXPECT_EQ(launcher_.applications_started(), 0u);
}

// A file swapped for a link to a file outside the workspace, and back, over and over while it
// is opened: the portal only ever receives descriptors of files inside the workspace.
TEST_F(Launcher, ASwappedFileNeverHandsTheOutsideFileToThePortal) {
  StandInService portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml);
  setenv("GTK_USE_PORTAL", "1", 1);
  test::make_dirs(home_ + "/outside");
  test::write_bytes(home_ + "/outside/secret.odt", "PK");
  const std::string target = docs_ + "/Race.odt";
  // Both staging names are in the target's own folder, so rename() stays on one file system and
  // swaps in one step. An open finds either the file or the link, not a gap.
  const std::string file = docs_ + "/.race-file", link = docs_ + "/.race-link";
  test::write_bytes(target, "PK");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Even rounds put the link in place and odd rounds a plain file, so the target keeps changing
    // while the loop below opens it.
    for (int i = 0; !stop; ++i) {
      if (i % 2 == 0) {
        ::symlink((home_ + "/outside/secret.odt").c_str(), link.c_str());
        ::rename(link.c_str(), target.c_str());
      } else {
        // Written anew each time, because the rename moves the staging file away.
        test::write_bytes(file, "PK");
        ::rename(file.c_str(), target.c_str());
      }
    }
  });
  int opened = 0;
  // Adds 1 for an open that succeeds and 0 for a refusal. Both are right here, as the result
  // depends on what the target is at that moment.
  for (int i = 0; i < 300; ++i) opened += open(target).has_value();
  stop = true;
  // The thread uses locals by reference, and destroying it before it is joined would end the
  // program.
  swapper.join();
  const auto calls = portal.calls();
  // One portal call for each success means that a refused open did not reach the portal.
  EXPECT_EQ(calls.size(), static_cast<std::size_t>(opened));
  for (const auto& call : calls) {
    // Only the folder is compared, because the file may have been replaced since it was opened,
    // and /proc then adds " (deleted)" to its path.
    EXPECT_TRUE(call.starts_with("OpenFile '' fd:" + docs_ + "/")) << call;
    EXPECT_EQ(call.find("outside"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace mirovane

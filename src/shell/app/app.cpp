#include "shell/app/app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/cloud_session.hpp"
#include "mirovane/settings.hpp"
#include "base/glib.hpp"
#include "shell/app/appearance.hpp"
#include "shell/app/config.hpp"
#include "shell/app/desktop_launch.hpp"
#include "shell/app/live_workspace.hpp"
#include "shell/app/notifications.hpp"
#include "shell/app/page_events.hpp"
#include "shell/app/single_instance.hpp"
#include "shell/app/sync_schedule.hpp"
#include "shell/commands/context.hpp"
#include "shell/commands/window_options.hpp"
#include "shell/webview/bridge.hpp"
#include "shell/webview/interface_files.hpp"
#include "shell/webview/navigation.hpp"
#include "shell/webview/rendering.hpp"
#include "shell/webview/sandbox.hpp"
#include "shell/webview/scheme.hpp"

namespace mirovane {
namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;
// After the page has loaded, time for the interface's start-up commands to settle before a
// requested screenshot is taken.
constexpr guint kScreenshotDelayMs = 300;

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(kFailureStatus);
}

// --- The page's console on standard output (--console-to-stdout) -----------------------

// WebKit keeps the console of a page in an ephemeral session to itself, setting or not, so
// a script forwards each console call and each uncaught error; objects are shown as JSON.
constexpr char kConsoleHandler[] = "mirovaneConsole";
constexpr char kConsoleScript[] = R"js((() => {
  const post = (line) => { try { window.webkit.messageHandlers.mirovaneConsole.postMessage(line); } catch {} };
  const show = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return String(value.stack || value);
    try { const text = JSON.stringify(value); if (text !== undefined) return text; } catch {}
    return String(value);
  };
  for (const level of ["log", "info", "warn", "error", "debug", "trace", "dir", "dirxml", "table", "assert"]) {
    const original = console[level];
    if (typeof original !== "function") continue;
    console[level] = function (...args) {
      if (level !== "assert" || !args[0]) {
        const shown = level === "assert" ? args.slice(1) : args;
        post(`CONSOLE ${level.toUpperCase()} ${shown.map(show).join(" ")}`);
      }
      return original.apply(this, args);
    };
  }
  addEventListener("error", (e) => post(`CONSOLE ERROR ${e.message} (${e.filename}:${e.lineno}:${e.colno})`));
  addEventListener("unhandledrejection", (e) => post(`CONSOLE ERROR unhandled rejection: ${show(e.reason)}`));
})();)js";

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const glib::CharPtr text(jsc_value_to_string(value));
  std::printf("%s\n", text.get());
  std::fflush(stdout);
}

// --- Start-up thread -------------------------------------------------------------------

struct StartupJob {
  ShellOptions options;
  std::optional<std::expected<ShellConfig, std::string>> result;
};

void* assemble_config(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  try {
    job->result = assemble_shell_config(job->options, interface_files());
  } catch (const std::exception& error) {
    job->result = std::unexpected(std::string(error.what()));
  }
  return nullptr;
}

// Assembles the configuration on a thread with an 8 MiB stack and waits for it.
ShellConfig assemble_on_startup_thread(const ShellOptions& options) {
  StartupJob job{options, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0) fail("unable to create thread with 8MiB stack");
  const bool created = pthread_attr_setstacksize(&attributes, kStartupStack) == 0 &&
                       pthread_create(&thread, &attributes, assemble_config, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail("the generated shell context failed during creation: " +
         (job.result ? job.result->error() : std::string("no configuration")));
  }
  return std::move(**job.result);
}

// --- The window and its web view ----------------------------------------------------

class Shell {
 public:
  /// Opens the window as the application's.
  Shell(ShellConfig config, GtkApplication* application);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Why the shell failed while running, if it did.
  const std::optional<std::string>& failure() const { return failure_; }

  /// Brings the window to the front (a later launch's activation, whose start-up notification
  /// id GtkApplication has already passed to the display, so the window may take the focus).
  void present();

 private:
  void close_window();

  static void on_window_destroy(GtkWidget*, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_screenshot_due(gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

  ShellConfig config_;
  glib::Object<WebKitWebContext> context_;
  glib::Object<GtkWidget> window_;
  glib::Object<WebKitWebView> view_;
  glib::Object<GCancellable> cancellable_;  // cancels work that would outlive the view
  bool window_alive_ = false;
  guint screenshot_source_ = 0;
  bool screenshot_started_ = false;
  std::optional<std::string> failure_;
  CommandContext commands_;  // what the page's commands run with; outlives the bridge
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<NavigationGuard> navigation_;
  std::unique_ptr<WorkspaceWatch> workspace_watch_;
  std::unique_ptr<SyncSchedule> sync_schedule_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<DesktopAppearance> appearance_;
  std::vector<glib::Signal> signals_;  // last: disconnected first
};

Shell::Shell(ShellConfig config, GtkApplication* application)
    : config_(std::move(config)), cancellable_(g_cancellable_new()) {
  // Nothing is kept between runs: no cookies, caches or page storage on disk.
  context_ = glib::adopt(webkit_web_context_new_ephemeral());
  // Before the first web view: the web process starts with it.
  if (auto sandboxed = enable_web_sandbox(context_.get(), config_.options.allow_unsandboxed); !sandboxed) {
    fail("error while running the application: " + sandboxed.error());
  }
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context_.get(), config_.files, config_.content_security_policy);
  if (config_.options.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    signals_.emplace_back(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  const glib::Object<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), config_.options.inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  const glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (config_.options.console_to_stdout) {
    signals_.emplace_back(content.get(), "script-message-received::mirovaneConsole", G_CALLBACK(on_console_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content.get(), kConsoleHandler);
    WebKitUserScript* script = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  view_ = glib::retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                   //
                                                    "web-context", context_.get(),                          //
                                                    "settings", settings.get(),                             //
                                                    "user-content-manager", content.get(),                  //
                                                    "is-controlled-by-automation", config_.options.automation,  //
                                                    nullptr)));
  bridge_ = std::make_unique<Bridge>(view_.get(), config_.bridge_script, config_.bridge_token, commands_);
  navigation_ = std::make_unique<NavigationGuard>(view_.get());
  appearance_ = std::make_unique<DesktopAppearance>(view_.get());
  signals_.emplace_back(view_.get(), "close", G_CALLBACK(on_view_close), this);
  signals_.emplace_back(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (!config_.options.screenshot.empty()) {
    signals_.emplace_back(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  }
  // Start loading before the window is shown: the web process starts meanwhile.
  webkit_web_view_load_uri(view_.get(), config_.entry_uri.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = glib::retain(window);
  window_alive_ = true;
  gtk_widget_set_name(window, config_.window.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config_.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config_.window.width, config_.window.height);
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  const glib::Object<GdkPixbuf> icon(gdk_pixbuf_new_from_data(const_cast<guchar*>(config_.icon.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr));
  // The theme's icon of the app id at every size when one is installed, else the built-in one.
  gtk_window_set_default_icon(icon.get());
  gtk_window_set_icon_name(GTK_WINDOW(window), config_.identity.app_id.c_str());
  signals_.emplace_back(window, "destroy", G_CALLBACK(on_window_destroy), this);
  // Before it is shown: the window carries the application's id for the desktop, and the
  // application runs as long as it is open.
  gtk_window_set_application(GTK_WINDOW(window), application);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_.get()));
  gtk_widget_show_all(window);
  commands_.launcher.set_environment_provider(window_environment(GTK_WINDOW(window)));
  sync_schedule_ = std::make_unique<SyncSchedule>(commands_, view_.get());
  notifications_ = std::make_unique<DesktopNotifications>(application, GTK_WINDOW(window), view_.get());
  sync_schedule_->set_notices_listener([this](const std::vector<PassNotice>& notices) { notifications_->show(notices); });
  // The checks of the delivery settings run in a child process, as passes do: the window loads
  // no network library.
  commands_.check_delivery = [this](const std::string&, const json::Value& args, auto done) {
    commands_.sync.check(args, std::move(done));
  };
  // The watch follows the root the commands find, asked again when its path changes.
  workspace_watch_ = watch_workspace_for(
      view_.get(),
      [this]() -> std::optional<std::string> {
        auto root = commands_.locate_root();
        return root ? std::optional<std::string>(std::move(*root)) : std::nullopt;
      },
      [this] { sync_schedule_->workspace_changed(); });
  // A lookup that gave up: the keyring does not answer, which the page says.
  commands_.secrets->set_unanswered_listener([this] { tell_page(view_.get(), page_event::kKeyringNotAnswering); });
  bridge_->set_before_command([this](std::string_view command) {
    // A snapshot the page asks for shows every change made before it: the page is not told
    // of those changes again (its own writes, a session saved, a document created, would
    // otherwise cost a second snapshot right after the one it just fetched).
    if (workspace_watch_ && (command == "get_workspace_snapshot" || command == "initialize_workspace")) {
      workspace_watch_->covered_by_fresh_read();
    }
  });
  bridge_->set_after_command([this](std::string_view command) {
    sync_schedule_->after_command(command);
    if (!workspace_watch_) return;
    // The page stores and clears the session itself, and asks for a snapshot when the one it
    // has shows another account: its own writes of the session file are no change to tell it.
    if (command == "save_cloud_session" || command == "clear_cloud_session") {
      workspace_watch_->covered_by_own_write(kCloudSessionFile);
    }
    // The page listens by the time it prepares the workspace at start-up: folders that could
    // not be watched from the start are told then.
    if (command == "initialize_workspace" && !workspace_watch_->polled().empty()) {
      tell_page(view_.get(), page_event::kWatchIncomplete);
    }
  });
}

Shell::~Shell() {
  g_cancellable_cancel(cancellable_.get());
  if (screenshot_source_ != 0) g_source_remove(screenshot_source_);
  bridge_->set_before_command(nullptr);
  bridge_->set_after_command(nullptr);
  commands_.secrets->set_unanswered_listener(nullptr);
  workspace_watch_.reset();
  sync_schedule_.reset();
  notifications_.reset();
  commands_.launcher.set_environment_provider(nullptr);
  signals_.clear();
  appearance_.reset();
  navigation_.reset();
  bridge_.reset();
  if (window_alive_) gtk_widget_destroy(window_.get());
}

void Shell::close_window() {
  if (window_alive_) gtk_widget_destroy(window_.get());
}

void Shell::present() {
  if (window_alive_) gtk_window_present(GTK_WINDOW(window_.get()));
}

// The application lets the window go as it is destroyed, and its run ends with the last one.
void Shell::on_window_destroy(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->window_alive_ = false; }

void Shell::on_view_close(WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->close_window(); }

void Shell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  shell->failure_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                                                                       : "the web view's process crashed";
  shell->close_window();
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_FINISHED || shell->screenshot_started_) return;
  shell->screenshot_started_ = true;
  shell->screenshot_source_ = g_timeout_add(kScreenshotDelayMs, on_screenshot_due, shell);
}

gboolean Shell::on_screenshot_due(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->screenshot_source_ = 0;
  // The path travels with the request: the callback must not touch a shell that is gone.
  auto* path = new std::string(shell->config_.options.screenshot);
  webkit_web_view_get_snapshot(
      shell->view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, shell->cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer owned) {
        const std::unique_ptr<std::string> target(static_cast<std::string*>(owned));
        GError* raw = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        const glib::Error error(raw);
        if (surface == nullptr) return;
        // Written beside the target and renamed, so that a watcher never sees half a file.
        const std::string temporary = *target + ".part";
        if (cairo_surface_write_to_png(surface, temporary.c_str()) == CAIRO_STATUS_SUCCESS) {
          std::rename(temporary.c_str(), target->c_str());
        }
        cairo_surface_destroy(surface);
      },
      path);
  return G_SOURCE_REMOVE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(shell->config_.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_.identity.package_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  shell->signals_.emplace_back(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// The session drives the app's one view (created for automation in this mode).
WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  return shell->window_alive_ ? shell->view_.get() : nullptr;
}

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

// --- The application -------------------------------------------------------------------

// What one run of the window keeps between the application's signals.
struct WindowRun {
  ShellOptions options;
  std::optional<ShellConfig> config;  // assembled at start-up, taken by the first activation
  std::unique_ptr<Shell> shell;
  std::optional<std::string> failure;
};

// After GLib has parsed the window's options, before the application registers.
gint on_handle_local_options(GApplication* application, GVariantDict* found, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  run->options = shell_options(found);
  // The bus connection that GApplication registers on, kept open from the ping to the end of
  // registering.
  glib::Object<GDBusConnection> bus;
  if (run->options.automation) {
    // Tests in throwaway homes must never find each other, nor a user's window.
    g_application_set_flags(application,
                            static_cast<GApplicationFlags>(g_application_get_flags(application) | G_APPLICATION_NON_UNIQUE));
  } else {
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!open_window_answers(bus.get(), settings::kAppId)) {
      std::fprintf(stderr, "%s\n", kNotAnsweringLine);
      return kFailureStatus;
    }
  }
  // Registered here, so that a failure ends as the other start-up failures do. A later launch
  // finds the open window here; GLib then sends it the activation and this run ends.
  GError* raw = nullptr;
  if (!g_application_register(application, nullptr, &raw)) {
    const glib::Error error(raw);
    std::fprintf(stderr, "error while running the application: cannot register %s: %s\n", settings::kAppId,
                 error ? error->message : "unknown error");
    return kFailureStatus;
  }
  return -1;
}

// The first instance only, once GTK is initialised: nothing of the window is made for a later
// launch.
void on_startup(GApplication*, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  gdk_set_program_class(settings::kAppId);  // GTK's start-up sets one of its own
  run->config = assemble_on_startup_thread(run->options);
}

// The first activation opens the window (at once, or when the desktop activates the D-Bus
// service); each later one, a later launch's, presents it.
void on_activate(GApplication* application, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  if (run->shell) {
    run->shell->present();
    return;
  }
  if (!run->config) return;
  run->shell = std::make_unique<Shell>(std::move(*run->config), GTK_APPLICATION(application));
  run->config.reset();
}

// The run is over (the window closed): the shell goes while GTK is still up.
void on_shutdown(GApplication*, gpointer data) {
  auto* run = static_cast<WindowRun*>(data);
  if (!run->shell) return;
  run->failure = run->shell->failure();
  run->shell.reset();
}

}  // namespace

}  // namespace mirovane

// The application: GtkApplication with two of its steps changed.
struct MirovaneApplication {
  GtkApplication parent_instance;
};
struct MirovaneApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(MirovaneApplication, mirovane_application, GTK_TYPE_APPLICATION)

// GtkApplication's start-up initialises GTK with gtk_init, which ends the process with status 1
// when the display cannot be opened: the display is opened first, so that this failure ends as
// every other start-up failure does. How the window paints is chosen before GTK opens it.
static void mirovane_application_startup(GApplication* application) {
  mirovane::choose_compositing();
  if (!gtk_init_check(nullptr, nullptr)) {
    mirovane::fail("error while running the application: cannot open display: " + mirovane::display_name());
  }
  G_APPLICATION_CLASS(mirovane_application_parent_class)->startup(application);
}

// GLib parses the window's options alone. GtkApplication would add GTK's own (--display,
// --gtk-module, ...), which the launcher never passes, and for them set the locale and read
// GTK's translations in every later launch too: half a millisecond of the 45 it takes to present
// the open window. The first instance still gets both from gtk_init.
static gboolean mirovane_application_local_command_line(GApplication* application, gchar*** arguments, int* status) {
  auto* plain = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
  return plain->local_command_line(application, arguments, status);
}

static void mirovane_application_init(MirovaneApplication*) {}

static void mirovane_application_class_init(MirovaneApplicationClass* type) {
  G_APPLICATION_CLASS(type)->startup = mirovane_application_startup;
  G_APPLICATION_CLASS(type)->local_command_line = mirovane_application_local_command_line;
}

namespace mirovane {

int run_window(int argc, char** argv) {
  // The app id as the program name and class: WM_CLASS and the launcher's id agree.
  g_set_prgname(settings::kAppId);
  g_set_application_name(settings::kProductName);
  const glib::Object<GApplication> application(G_APPLICATION(g_object_new(
      mirovane_application_get_type(), "application-id", settings::kAppId, "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr)));
  const WindowOptionEntries entries;
  g_application_add_main_option_entries(application.get(), entries.get());

  WindowRun run;
  int status = 0;
  {
    std::vector<glib::Signal> signals;
    signals.emplace_back(application.get(), "handle-local-options", G_CALLBACK(on_handle_local_options), &run);
    signals.emplace_back(application.get(), "startup", G_CALLBACK(on_startup), &run);
    signals.emplace_back(application.get(), "activate", G_CALLBACK(on_activate), &run);
    signals.emplace_back(application.get(), "shutdown", G_CALLBACK(on_shutdown), &run);
    status = g_application_run(application.get(), argc, argv);
  }
  if (run.failure) fail("error while running the application: " + *run.failure);
  return status;
}

}  // namespace mirovane

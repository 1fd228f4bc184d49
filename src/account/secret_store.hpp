// Where the app keeps its secrets (the session's bearer token, the delivery passwords): an
// interface, so that the window, the command line and the tests each use the store they need.
// The desktop's Secret Service is in account/desktop_secret_store.hpp.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/glib.hpp"

namespace mirovane {

/// The items the app keeps, each under its own "item" attribute beside the application's.
inline constexpr std::string_view kSessionTokenItem = "cloud-session-token";

/// What a lookup found.
struct SecretLookup {
  std::optional<std::string> secret;  // none: no item, a store that cannot be reached, or no answer
  bool unanswered = false;            // the store did not answer within the lookup limit
};

/// How long a call waits for the store before it gives up.
struct SecretLimits {
  // A stopped store must not hold what the page shows for longer than this.
  std::chrono::milliseconds lookup{2000};
  // Stores and clears: time for the user to answer the desktop's prompt to unlock the keyring.
  std::chrono::milliseconds write{60000};
};

/// One secret to store.
struct SecretWrite {
  std::string item;
  std::string label;   // the item is labelled "{product} {label}"
  std::string what;    // names the secret in the error text
  std::string secret;  // every byte is kept, a NUL included
};

/// A secret store. The asynchronous calls answer once, on the thread-default main context of
/// the call, by their time limit at the latest; the answer of a store that has gone meanwhile
/// is never given. The synchronous calls, for processes without a window, run the asynchronous
/// ones on a main context of their own until they have answered.
///
/// A store is used from one thread at a time.
class SecretStore {
 public:
  using Stored = std::expected<void, std::string>;
  using StoreDone = std::function<void(Stored)>;
  using LookupDone = std::function<void(SecretLookup)>;
  using ClearDone = std::function<void()>;

  explicit SecretStore(SecretLimits limits = {});
  virtual ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  /// Stores a secret as the item `item`, replacing the earlier one, labelled "{product}
  /// {label}". The error text ("Could not store the {what} in the desktop secret store: ...")
  /// says that storing failed and why, never what the secret is.
  void store_async(const std::string& item, const std::string& label, const std::string& what,
                   const std::string& secret, StoreDone done) const;
  /// The stored secret; none when no item exists, the store cannot be reached, or it does not
  /// answer within the lookup limit (then `unanswered` is set).
  void lookup_async(const std::string& item, LookupDone done) const;
  /// Deletes the item; a store that cannot be reached or does not answer counts as holding none.
  void clear_async(const std::string& item, ClearDone done) const;

  /// The same, waiting for the answer.
  std::expected<void, std::string> store(const std::string& item, const std::string& label, const std::string& what,
                                         const std::string& secret) const;
  std::optional<std::string> lookup(const std::string& item) const;
  void clear(const std::string& item) const;

  /// The session's bearer token, by the calls above.
  void store_token_async(const std::string& token, StoreDone done) const;
  void lookup_token_async(LookupDone done) const;
  void clear_token_async(ClearDone done) const;
  std::expected<void, std::string> store_token(const std::string& token) const;
  std::optional<std::string> lookup_token() const;
  void clear_token() const;

  /// How many lookups gave up because the store did not answer in time.
  std::uint64_t lookups_unanswered() const;
  /// Called each time a lookup gives up because the store did not answer in time, just before
  /// its caller is told; none by default.
  void set_unanswered_listener(std::function<void()> listener);

  /// Calls begun and not yet ended (a call that gave up ends once the store has let it go).
  std::size_t pending() const;
  /// The same, of the calls begun with `context` as the thread-default main context (null:
  /// the global default one).
  std::size_t pending_on(GMainContext* context) const;

  const SecretLimits& limits() const { return limits_; }

 protected:
  /// An implementation's half of a call: it begins the work on the thread-default main
  /// context and calls `done` exactly once on that context, now or later, also when
  /// `cancellable` has been cancelled (when the time limit passed or the store is going: the
  /// answer then goes nowhere). `done` may outlive the store, so the work must keep what it
  /// needs with it and never refer to the store object. A store's refusal is the store's own
  /// words ("" when it gives none); the error text around them is made here.
  virtual void begin_store(const SecretWrite& write, GCancellable* cancellable, StoreDone done) const = 0;
  virtual void begin_lookup(const std::string& item, GCancellable* cancellable, LookupDone done) const = 0;
  virtual void begin_clear(const std::string& item, GCancellable* cancellable, ClearDone done) const = 0;

 private:
  struct Calls;
  SecretLimits limits_;
  std::shared_ptr<Calls> calls_;
};

/// The text of a store that failed: "Could not store the {what} in the desktop secret store",
/// then ": {reason}" when there is one.
std::string store_failure_text(std::string_view what, std::string_view reason);

/// Runs `begin` (which starts one asynchronous call with the function it is given as its answer)
/// on a main context of its own until the call has answered and the store has nothing left on
/// that context (a call that gave up at its limit still takes its cancelled reply there).
template <typename T, typename Begin>
T answer_on_own_context(const SecretStore& store, Begin begin) {
  const glib::MainContext own(g_main_context_new());
  g_main_context_push_thread_default(own.get());
  std::optional<T> answer;
  begin([&answer](T given) { answer = std::move(given); });
  while (!answer || store.pending_on(own.get()) > 0) g_main_context_iteration(own.get(), TRUE);
  g_main_context_pop_thread_default(own.get());
  return std::move(*answer);
}

}  // namespace mirovane

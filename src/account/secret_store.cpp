#include "account/secret_store.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <variant>

#include "base/glib.hpp"

namespace mirovane {

namespace {

// What a call answers: a store's result, a lookup's, or a clear's (nothing).
using Answer = std::variant<SecretStore::Stored, SecretLookup, std::monostate>;

constexpr std::string_view kStoreTimedOut = "Timeout was reached";  // GLib's words for G_IO_ERROR_TIMED_OUT

}  // namespace

struct SecretStore::Calls {
  struct Call {
    glib::MainContext context;        // where it was begun; none for the global default one
    glib::Object<GCancellable> cancellable;
    glib::Source limit;                      // the time limit, until the call is answered
    std::function<void(Answer)> done;        // the caller's; empty once answered
    Answer gave_up;                          // what the caller is told when the limit passes first
  };
  // The time limit's source holds which call it is for; the calls may be gone by then.
  struct LimitOf {
    std::weak_ptr<Calls> calls;
    std::uint64_t id;
  };

  std::map<std::uint64_t, Call> open;
  std::uint64_t next_id = 1;
  std::atomic<std::uint64_t> unanswered{0};
  std::function<void()> on_unanswered;

  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  // The store is going: every call is cancelled and its caller never answered. (Whatever the
  // implementations answer from here on finds these calls gone.)
  ~Calls() {
    for (auto& [id, call] : open) {
      call.limit.reset();
      g_cancellable_cancel(call.cancellable.get());
    }
  }

  void count_unanswered(const Answer& answer) {
    const auto* lookup = std::get_if<SecretLookup>(&answer);
    if (lookup == nullptr || !lookup->unanswered) return;
    ++unanswered;
    if (on_unanswered) on_unanswered();
  }

  static gboolean on_limit(gpointer data) {
    const auto* of = static_cast<const LimitOf*>(data);
    const std::shared_ptr<Calls> calls = of->calls.lock();
    if (!calls) return G_SOURCE_REMOVE;
    const auto it = calls->open.find(of->id);
    if (it == calls->open.end() || !it->second.done) return G_SOURCE_REMOVE;
    Call& call = it->second;
    // This source is being dispatched: the main loop keeps it until it returns, and removes it.
    g_source_unref(call.limit.release());
    auto done = std::move(call.done);
    call.done = nullptr;
    const Answer answer = call.gave_up;
    // Cancelling may end the call at once (the implementation answers from the cancellable's
    // signal), so nothing of `call` is used after it.
    const glib::Object<GCancellable> cancellable = glib::retain(call.cancellable.get());
    g_cancellable_cancel(cancellable.get());
    calls->count_unanswered(answer);
    done(answer);
    return G_SOURCE_REMOVE;
  }

  // Begins a call: its cancellable, its time limit on the thread-default main context, and the
  // answer the implementation gives through the function returned.
  static std::function<void(Answer)> begin(const std::shared_ptr<Calls>& calls, std::chrono::milliseconds limit,
                                           Answer gave_up, std::function<void(Answer)> done,
                                           GCancellable** cancellable) {
    const std::uint64_t id = calls->next_id++;
    Call& call = calls->open[id];
    if (GMainContext* context = g_main_context_get_thread_default()) call.context.reset(g_main_context_ref(context));
    call.cancellable = glib::adopt(g_cancellable_new());
    call.done = std::move(done);
    call.gave_up = std::move(gave_up);
    call.limit.reset(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit.count(), 1))));
    g_source_set_callback(call.limit.get(), on_limit, new LimitOf{calls, id},
                          [](gpointer data) { delete static_cast<LimitOf*>(data); });
    g_source_attach(call.limit.get(), call.context.get());
    *cancellable = call.cancellable.get();
    return [weak = std::weak_ptr<Calls>(calls), id](Answer answer) {
      const std::shared_ptr<Calls> calls = weak.lock();
      if (!calls) return;
      const auto it = calls->open.find(id);
      if (it == calls->open.end()) return;
      auto done = std::move(it->second.done);
      calls->open.erase(it);
      if (!done) return;  // it gave up already: the implementation has only let it go now
      calls->count_unanswered(answer);
      done(std::move(answer));
    };
  }
};

SecretStore::SecretStore(SecretLimits limits) : limits_(limits), calls_(std::make_shared<Calls>()) {}

SecretStore::~SecretStore() = default;

void SecretStore::store_async(const std::string& item, const std::string& label, const std::string& what,
                              const std::string& secret, StoreDone done) const {
  GCancellable* cancellable = nullptr;
  auto answer = Calls::begin(
      calls_, limits_.write, Stored(std::unexpected(store_failure_text(what, kStoreTimedOut))),
      [done = std::move(done)](Answer a) { done(std::move(std::get<Stored>(a))); }, &cancellable);
  begin_store(SecretWrite{item, label, what, secret}, cancellable,
              [answer = std::move(answer), what](Stored stored) {
                if (!stored) stored = std::unexpected(store_failure_text(what, stored.error()));
                answer(std::move(stored));
              });
}

void SecretStore::lookup_async(const std::string& item, LookupDone done) const {
  GCancellable* cancellable = nullptr;
  auto answer = Calls::begin(
      calls_, limits_.lookup, SecretLookup{std::nullopt, true},
      [done = std::move(done)](Answer a) { done(std::move(std::get<SecretLookup>(a))); }, &cancellable);
  begin_lookup(item, cancellable, [answer = std::move(answer)](SecretLookup found) { answer(std::move(found)); });
}

void SecretStore::clear_async(const std::string& item, ClearDone done) const {
  GCancellable* cancellable = nullptr;
  auto answer = Calls::begin(
      calls_, limits_.write, std::monostate{}, [done = std::move(done)](Answer) { done(); }, &cancellable);
  begin_clear(item, cancellable, [answer = std::move(answer)] { answer(std::monostate{}); });
}

std::expected<void, std::string> SecretStore::store(const std::string& item, const std::string& label,
                                                   const std::string& what, const std::string& secret) const {
  return answer_on_own_context<Stored>(
      *this, [&](StoreDone done) { store_async(item, label, what, secret, std::move(done)); });
}

std::optional<std::string> SecretStore::lookup(const std::string& item) const {
  return answer_on_own_context<SecretLookup>(*this, [&](LookupDone done) { lookup_async(item, std::move(done)); })
      .secret;
}

void SecretStore::clear(const std::string& item) const {
  (void)answer_on_own_context<bool>(*this, [&](std::function<void(bool)> done) {
    clear_async(item, [done = std::move(done)] { done(true); });
  });
}

void SecretStore::store_token_async(const std::string& token, StoreDone done) const {
  store_async(std::string(kSessionTokenItem), "cloud session", "sign-in token", token, std::move(done));
}

void SecretStore::lookup_token_async(LookupDone done) const { lookup_async(std::string(kSessionTokenItem), std::move(done)); }

void SecretStore::clear_token_async(ClearDone done) const { clear_async(std::string(kSessionTokenItem), std::move(done)); }

std::expected<void, std::string> SecretStore::store_token(const std::string& token) const {
  return store(std::string(kSessionTokenItem), "cloud session", "sign-in token", token);
}

std::optional<std::string> SecretStore::lookup_token() const { return lookup(std::string(kSessionTokenItem)); }

void SecretStore::clear_token() const { clear(std::string(kSessionTokenItem)); }

std::uint64_t SecretStore::lookups_unanswered() const { return calls_->unanswered.load(); }

void SecretStore::set_unanswered_listener(std::function<void()> listener) { calls_->on_unanswered = std::move(listener); }

std::size_t SecretStore::pending() const { return calls_->open.size(); }

std::size_t SecretStore::pending_on(GMainContext* context) const {
  std::size_t count = 0;
  for (const auto& [id, call] : calls_->open) count += call.context.get() == context;
  return count;
}

std::string store_failure_text(std::string_view what, std::string_view reason) {
  std::string text = "Could not store the " + std::string(what) + " in the desktop secret store";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

}  // namespace mirovane

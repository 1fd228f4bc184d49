// A secret store in memory, for the unit tests that are not about the keyring: they neither
// touch the session's keyring nor take turns at it. It answers on the main context of the call,
// as the desktop's store does, and it can keep its answers, give none (a stopped keyring) or
// refuse (no keyring at all), so that the paths of a keyring that does not answer are tested
// without one.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/secret_store.hpp"

namespace mirovane::test {

class MemorySecretStore final : public SecretStore {
 public:
  /// How the store takes the calls begun from now on.
  enum class Behaviour {
    answer,  // answers once the caller's main context runs
    hold,    // keeps each call until release(), which makes its change and answers it
    silent,  // never answers, as a stopped keyring does: each call gives up at its limit
    refuse,  // cannot be reached: stores fail, lookups find nothing, clears change nothing
  };
  /// What a refusing store says (GDBus's words when nothing owns the Secret Service's name).
  static constexpr std::string_view kRefusal =
      "The name org.freedesktop.secrets was not provided by any .service files";

  explicit MemorySecretStore(SecretLimits limits = {}) : SecretStore(limits) {}

  void behave(Behaviour behaviour) {
    const std::lock_guard held(state_->lock);
    state_->behaviour = behaviour;
  }

  /// What the store holds under `item` now.
  std::optional<std::string> item(const std::string& name) const {
    const std::lock_guard held(state_->lock);
    const auto it = state_->items.find(name);
    return it == state_->items.end() ? std::nullopt : std::optional<std::string>(it->second.secret);
  }
  /// The label given with the secret stored under `item` ("" for none).
  std::string label(const std::string& name) const {
    const std::lock_guard held(state_->lock);
    const auto it = state_->items.find(name);
    return it == state_->items.end() ? std::string() : it->second.label;
  }

  /// Calls that reached the store, however it took them.
  std::size_t calls() const {
    const std::lock_guard held(state_->lock);
    return state_->calls;
  }
  /// Calls kept by `hold` and not yet released nor given up.
  std::size_t held() const {
    const std::lock_guard held(state_->lock);
    return state_->kept.size();
  }
  /// Makes the change of a call kept (`index` 0: the oldest) and answers it, at once on this
  /// thread (so from where the call's main context runs). False when there is no such call.
  bool release(std::size_t index = 0) {
    std::function<void()> answer;
    {
      const std::lock_guard held(state_->lock);
      if (index >= state_->kept.size()) return false;
      const auto at = state_->kept.begin() + static_cast<std::ptrdiff_t>(index);
      answer = std::move(at->answer);
      state_->kept.erase(at);
    }
    answer();
    return true;
  }

 protected:
  void begin_store(const SecretWrite& write, GCancellable* cancellable, StoreDone done) const override {
    take(cancellable,
         [state = state_, write, done] {
           {
             const std::lock_guard held(state->lock);
             state->items[write.item] = Item{write.label, write.secret};
           }
           done({});
         },
         [done] { done(std::unexpected(std::string(kRefusal))); }, [done] { done({}); });
  }

  void begin_lookup(const std::string& item, GCancellable* cancellable, LookupDone done) const override {
    take(cancellable,
         [state = state_, item, done] {
           std::optional<std::string> secret;
           {
             const std::lock_guard held(state->lock);
             if (const auto it = state->items.find(item); it != state->items.end()) secret = it->second.secret;
           }
           done({std::move(secret)});
         },
         [done] { done({}); }, [done] { done({}); });
  }

  void begin_clear(const std::string& item, GCancellable* cancellable, ClearDone done) const override {
    take(cancellable,
         [state = state_, item, done] {
           {
             const std::lock_guard held(state->lock);
             state->items.erase(item);
           }
           done();
         },
         [done] { done(); }, [done] { done(); });
  }

 private:
  struct Item {
    std::string label;
    std::string secret;
  };
  // A call kept until it is released or gives up.
  struct Kept {
    std::uint64_t id = 0;
    std::function<void()> answer;
    std::function<void()> nowhere;  // its answer once it has given up
  };
  struct State {
    std::mutex lock;
    Behaviour behaviour = Behaviour::answer;
    std::map<std::string, Item> items;
    std::deque<Kept> kept;        // by `hold`, oldest first
    std::deque<Kept> unanswered;  // by `silent`
    std::size_t calls = 0;
    std::uint64_t next_id = 1;
  };
  // What the cancellable's handler needs: the call may have been released meanwhile.
  struct Watch {
    std::weak_ptr<State> state;
    std::uint64_t id;
  };

  // Answers on the thread-default main context of the call once it runs, as the desktop's
  // store does.
  static void post(std::function<void()> answer) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(answer)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }

  // A call given up at its limit (its cancellable cancelled) is answered nowhere, as the
  // contract asks.
  static void on_cancelled(GCancellable*, gpointer data) {
    const auto* watch = static_cast<const Watch*>(data);
    const std::shared_ptr<State> state = watch->state.lock();
    if (!state) return;
    std::function<void()> nowhere;
    {
      const std::lock_guard held(state->lock);
      for (auto* calls : {&state->kept, &state->unanswered}) {
        for (auto it = calls->begin(); it != calls->end(); ++it) {
          if (it->id != watch->id) continue;
          nowhere = std::move(it->nowhere);
          calls->erase(it);
          break;
        }
      }
    }
    if (nowhere) nowhere();
  }

  void take(GCancellable* cancellable, std::function<void()> answer, std::function<void()> refusal,
            std::function<void()> nowhere) const {
    Behaviour behaviour;
    std::uint64_t id = 0;
    {
      const std::lock_guard held(state_->lock);
      ++state_->calls;
      behaviour = state_->behaviour;
      if (behaviour == Behaviour::hold) {
        id = state_->next_id++;
        state_->kept.push_back(Kept{id, std::move(answer), std::move(nowhere)});
      } else if (behaviour == Behaviour::silent) {
        id = state_->next_id++;
        state_->unanswered.push_back(Kept{id, {}, std::move(nowhere)});
      }
    }
    switch (behaviour) {
      case Behaviour::answer: return post(std::move(answer));
      case Behaviour::refuse: return post(std::move(refusal));
      case Behaviour::hold:
      case Behaviour::silent:
        g_signal_connect_data(cancellable, "cancelled", G_CALLBACK(on_cancelled), new Watch{state_, id},
                              [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
        return;
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Gives `context` (a CommandContext) a store in memory, and hands that store back.
template <typename Context>
MemorySecretStore& use_memory_secrets(Context& context, SecretLimits limits = {}) {
  auto store = std::make_unique<MemorySecretStore>(limits);
  MemorySecretStore& kept = *store;
  context.secrets = std::move(store);
  return kept;
}

}  // namespace mirovane::test

// The desktop's Secret Service (libsecret) as the app's secret store: each secret an item of
// the default collection under fixed attributes. Every call is one of libsecret's or GDBus's
// asynchronous calls, cancelled at its time limit; nothing here waits on a thread.
#pragma once

#include <memory>

#include "account/secret_store.hpp"

namespace mirovane {

namespace detail {
struct SecretUnlocks;
}

class DesktopSecretStore final : public SecretStore {
 public:
  explicit DesktopSecretStore(SecretLimits limits = {});
  ~DesktopSecretStore() override;

 protected:
  void begin_store(const SecretWrite& write, GCancellable* cancellable, StoreDone done) const override;
  /// When only a locked item exists, it is unlocked (the desktop may ask the user), and the
  /// lookup waits for that within its limit. The desktop's prompt is not cut short by the
  /// limit: it stays until the user answers, and while it does, other lookups give up at once
  /// rather than ask again.
  void begin_lookup(const std::string& item, GCancellable* cancellable, LookupDone done) const override;
  void begin_clear(const std::string& item, GCancellable* cancellable, ClearDone done) const override;

 private:
  std::shared_ptr<detail::SecretUnlocks> unlocks_;
};

}  // namespace mirovane

// Whether keychain sync is on, kept current from the keychain circle's notifications: the
// migration key reaches the user's other phones only through keychain sync, so pushing it
// to a wrist device is worth doing only while it is on.
//
// Contract:
// - Everything runs on the manager's queue (the registry daemon's): the notification
//   handlers, the first query (deferred there by initWithQueue), the observer calls.
//   enabled() reads the state at once when it was never read, on the caller's thread.
// - Enabled exactly when the state query answers "enabled" without an error: with cloud
//   data protection for the primary account, the account-recovery service's user-visible
//   keychain-sync flag decides and the circle is not consulted; with no primary account
//   it is off (error 555 of "com.orvek.veskregistry.keychainerror"); otherwise this phone
//   must be in the circle (a pending request, no circle or an error count as off).
// - Observers are held weakly and hear only changes of the answer after the first read,
//   each once, in a later turn of the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace quellind {

inline constexpr const char* kZRKeychainErrorDomain = "com.orvek.veskregistry.keychainerror";
inline constexpr std::int64_t kZRKeychainErrorNoPrimaryAccount = 555;

enum ZRKeychainStatusCode : std::int64_t {
  kZRKeychainStatusNoAnswer = 0,
  kZRKeychainStatusDisabled = 1,
  kZRKeychainStatusEnabled = 2,
  kZRKeychainStatusPending = 3,
};

class ZRKeychainSyncStatusManagerObserver {
 public:
  virtual ~ZRKeychainSyncStatusManagerObserver() = default;
  virtual void keychainSyncStatusDidChange(bool enabled) = 0;
};

class ZRKeychainSyncStatusManager : public std::enable_shared_from_this<ZRKeychainSyncStatusManager> {
 public:
  static std::shared_ptr<ZRKeychainSyncStatusManager> initWithQueue(std::shared_ptr<platform::dispatch::Queue> queue);
  ~ZRKeychainSyncStatusManager();

  bool enabled();
  bool launched() const { return launched_; }
  void addObserver(const std::shared_ptr<ZRKeychainSyncStatusManagerObserver>& observer);
  void removeObserver(const std::shared_ptr<ZRKeychainSyncStatusManagerObserver>& observer);

  struct QueryResult {
    std::int64_t code = kZRKeychainStatusNoAnswer;
    std::optional<platform::Error> error;
  };
  static QueryResult queryKeychainStatus();

  struct Private {};
  ZRKeychainSyncStatusManager(Private, std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {}

 private:
  void registerForNotifications();
  void unregisterForNotifications();
  void queryKeychainStateAndUpdate();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::vector<std::weak_ptr<ZRKeychainSyncStatusManagerObserver>> observers_;
  bool launched_ = false;
  bool enabled_ = false;
  platform::notify::Token keychainSyncNotificationToken_ = platform::notify::kInvalidToken;
  platform::notify::Token keychainViewNotificationToken_ = platform::notify::kInvalidToken;
};

}  // namespace quellind

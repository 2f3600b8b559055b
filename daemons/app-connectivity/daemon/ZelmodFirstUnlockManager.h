// The phone's side of the first-unlock exchange with the counterpart daemon: each side
// tells the other whether its device was unlocked once since it booted.
//
// Contract:
// - Everything runs on the main queue.
// - The phone's state is sent until the counterpart has acknowledged the current value:
//   at start and again once the monitor has its initial state (unless the stored
//   acknowledgement equals the state), at the first unlock
//   after boot (once), and whenever the counterpart asks. Every send first forgets the
//   stored acknowledgement, so a lost state goes out again at the next start.
// - The acknowledgement ("ZelmodRemoteAcknowledgedState" in the daemon's preferences) is
//   written only from an acknowledgement that carries a value.
// - The counterpart's state goes to the system monitor (whose observers hear of a change)
//   and is acknowledged with the value read, absent reading as NO.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "platform/base/Value.h"
#include "platform/notify/Notify.h"

namespace zelmod {

inline constexpr const char* kZelmodPreferencesDomain = "com.orvek.zelmod";
inline constexpr const char* kZelmodRemoteAcknowledgedStateKey = "ZelmodRemoteAcknowledgedState";

class ZelmodFirstUnlockManager : public std::enable_shared_from_this<ZelmodFirstUnlockManager>,
                                 public ZelmodSystemObserver {
 public:
  // The central object's sends of a record (message types 10 and 12).
  using Send = std::function<void(const platform::Data& record)>;
  // Whether the phone was unlocked since boot; the key bag's when none is given.
  using UnlockedSinceBoot = std::function<bool()>;

  static std::shared_ptr<ZelmodFirstUnlockManager> create(std::shared_ptr<ZelmodSystemMonitor> monitor, Send sendState,
                                                          Send sendAck, UnlockedSinceBoot unlockedSinceBoot = nullptr);

  void handleFirstUnlockState(const platform::Data& data);
  void handleFirstUnlockRequest(const platform::Data& data);
  void handleFirstUnlockAck(const platform::Data& data);
  // A hook the central object calls when it makes a client or sends a message.
  void requestFirstUnlockStateIfNeccessary() {}
  // The lock status changed (the key bag's notification).
  void handleLocalFirstUnlockStateChanged();

  void systemObserverPairedListChanged() override;
  // A state sent before the link service was there was dropped: it goes out once it is.
  void systemObserverInitialSetUpComplete() override { sendStateIfNeccessary(); }

  bool localDeviceFirstUnlocked() const { return localDeviceFirstUnlocked_.value_or(false); }
  bool remoteDeviceFirstUnlocked() const { return remoteDeviceFirstUnlocked_; }
  std::string state() const;

  struct Private {};
  ZelmodFirstUnlockManager(Private, std::shared_ptr<ZelmodSystemMonitor> monitor, Send sendState, Send sendAck,
                           UnlockedSinceBoot unlockedSinceBoot);

 private:
  void start();
  void updateLocalFirstUnlockState();
  void sendStateIfNeccessary();
  void sendFirstUnlockState();
  void sendFirstUnlockAck(bool value);
  void setRemoteDeviceFirstUnlocked(bool value);
  std::optional<bool> acknowledgedState() const;

  std::shared_ptr<ZelmodSystemMonitor> monitor_;
  Send sendState_, sendAck_;
  UnlockedSinceBoot unlockedSinceBoot_;
  std::optional<bool> localDeviceFirstUnlocked_;
  bool remoteDeviceFirstUnlocked_ = false;
  platform::notify::Registration lockStatus_;
};

}  // namespace zelmod

// The key bag's lock state, held in a small settings file under the device root so that
// tests, the demo and the device-control tool can lock and unlock the phone.
//
// The file is read afresh on every query, so a change made by one process is seen by the
// next query of any other. A missing file means the phone is unlocked and has been unlocked
// since boot, so nothing needs setting up. A damaged file is reported on stderr and read
// as locked and not unlocked since boot: protected data stays shut rather than open.
// A phone that has not been unlocked since boot is always locked; a state that says
// otherwise is stored as locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Result.h"

namespace platform::keybag {

// NoPasscode: no passcode is set, so the phone's data is never locked away.
enum class LockState { Unlocked, Locked, NoPasscode };

struct State {
  LockState lockState = LockState::Unlocked;
  bool unlockedSinceBoot = true;

  bool operator==(const State&) const = default;
};

// The phone path of the settings file, mapped with files::devicePath.
inline constexpr const char* kStateFilePhonePath = "/var/run/keybag-state.json";
std::filesystem::path stateFilePath();

State state();
bool isLocked();
bool hasUnlockedSinceBoot();

Status setState(State state);
// Unlocking also marks the phone as unlocked since boot.
Status setLockState(LockState lockState);
// As the phone is just after boot: locked, and not unlocked since.
Status simulateBoot();

// The system notification posted by whoever changes the lock state.
inline constexpr const char* kLockStatusNotification = "com.orvek.mobile.keybagd.lock_status";

// Keeps the phone's data unlocked for up to its time-out while held, even if the phone
// locks meanwhile. Released when the last reference goes.
class DeviceLockAssertion {
 public:
  DeviceLockAssertion(std::string kind, double timeoutSeconds);
  ~DeviceLockAssertion();
  DeviceLockAssertion(const DeviceLockAssertion&) = delete;
  DeviceLockAssertion& operator=(const DeviceLockAssertion&) = delete;
  const std::string& kind() const { return kind_; }
  double timeoutSeconds() const { return timeoutSeconds_; }

 private:
  std::string kind_;
  double timeoutSeconds_;
};

inline constexpr const char* kErrorDomain = "com.orvek.keybag";
inline constexpr std::int64_t kErrorLocked = 1;

// Refused (kErrorLocked) while the phone is locked: an assertion can only keep open what
// is open.
Result<std::shared_ptr<DeviceLockAssertion>> createDeviceLockAssertion(std::string kind, double timeoutSeconds);
// The assertions held in this process.
std::size_t deviceLockAssertionCount();

}  // namespace platform::keybag

// The phone-watch unlock manager: unlock of this phone with the default paired device.
//
// Contract:
// - Enabling takes this phone's current passcode (checked with the profile connection);
//   a wrong one fails with kUnlockErrorWrongPasscode and changes nothing. Its completion
//   runs once, on the manager's own queue.
// - The state (enabled or not, and the digest of the passcode it was enabled with, never
//   the passcode) is a settings file under the device root; a test setting makes enabling
//   fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

inline constexpr const char* kUnlockErrorDomain = "com.orvek.unlockmanager";
enum UnlockErrorCode : std::int64_t {
  kUnlockErrorWrongPasscode = 1,
  kUnlockErrorRefused = 2,  // the test setting
  kUnlockErrorIO = 3,
};

inline constexpr const char* kUnlockStatePhonePath = "/var/mobile/Library/UnlockManager/State.json";

class UnlockManager {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static UnlockManager& sharedInstance();

  void enableUnlockWithDevice(const std::string& passcode, Completion completion);
  void disableUnlockWithDevice();
  bool isUnlockingEnabled() const;
  // How many times enabling was asked for, and disabling (for tests).
  struct Record {
    bool enabled = false;
    bool refuseEnable = false;
    std::int64_t enableCount = 0;
    std::int64_t disableCount = 0;
  };
  static Record record();
  static Status setRefuseEnable(bool refuse);

 private:
  UnlockManager();
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::device

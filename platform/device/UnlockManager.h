// The phone-watch unlock manager: unlock of this phone with the default paired device,
// and the stash bag that lets that device unlock the phone for an installation.
//
// Contract:
// - Unlock is enabled with one wrist device, named by its Bluetooth UUID as text (the
//   default paired device's); enabling without a device fails (kUnlockErrorNoDevice) and
//   enabling with another device replaces the first. UUIDs are compared as UUIDs, so the
//   spelling (upper or lower case) never tells two devices apart.
// - Enabling takes this phone's current passcode (checked with the profile connection);
//   a wrong one fails with kUnlockErrorWrongPasscode and changes nothing.
// - The query answers whether unlock is enabled with the given device; a stash bag is
//   established only while unlock is enabled with the default paired device and the phone
//   is unlocked (kUnlockErrorNotEnabled, kUnlockErrorLocked).
// - Completions run once each, on the manager's own queue.
// - The state (enabled, with which device, and counts; never the passcode) is a settings
//   file under the device root. Test settings make enabling, the query and the stash bag
//   fail (kUnlockErrorRefused).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

inline constexpr const char* kUnlockErrorDomain = "com.orvek.unlockmanager";
enum UnlockErrorCode : std::int64_t {
  kUnlockErrorWrongPasscode = 1,
  kUnlockErrorRefused = 2,  // a test setting
  kUnlockErrorIO = 3,
  kUnlockErrorNoDevice = 4,
  kUnlockErrorNotEnabled = 5,
  kUnlockErrorLocked = 6,
};

inline constexpr const char* kUnlockStatePhonePath = "/var/mobile/Library/UnlockManager/State.json";

// The text the manager knows a wrist device by, from the registry's Bluetooth identifier
// (kept there as a UUID; text of one is taken too): empty when it is neither.
std::string unlockDeviceFromBluetoothIdentifier(const Value& identifier);

class UnlockManager {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static UnlockManager& sharedInstance();

  // `device`: the default paired device's Bluetooth UUID as text; empty when there is none.
  void enableUnlockWithDevice(const std::string& device, const std::string& passcode, Completion completion);
  void disableUnlockWithDevice();
  // (enabled with `device`, error)
  void isUnlockingEnabledWithDevice(const std::string& device, Completion completion);
  void establishStashBag(const std::string& device, Completion completion);
  // Enabled with any device (for tests and the daemon's own repair).
  bool isUnlockingEnabled() const;

  struct Record {
    bool enabled = false;
    std::string device;
    bool refuseEnable = false;
    bool failQuery = false;
    bool refuseStashBag = false;
    std::int64_t enableCount = 0;
    std::int64_t disableCount = 0;
    std::int64_t stashBagCount = 0;
  };
  static Record record();
  static Status setRefuseEnable(bool refuse);
  static Status setFailQuery(bool fail);
  static Status setRefuseStashBag(bool refuse);

 private:
  UnlockManager();
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::device

// The device-management policy's shared profile connection: the phone's passcode (check,
// change, set), the unlock screen type, whether the policy allows passcode changes, which
// settings it locks down, its maximum of failed attempts and its erase policy.
//
// Contract:
// - Everything lives in one settings file under the device root, read afresh on every
//   query, so a change by one process is seen by the next query of any other. The
//   passcode is never stored: only a salted PBKDF2-HMAC-SHA256 digest of it, with its
//   work factor ("iterations"), kProfilePasscodeIterations for every digest made now. A
//   digest stored without a work factor (made with 2,000 iterations) still unlocks, and
//   is replaced by one of today's work factor at that first unlock or at the next change.
// - Setting a passcode where there was none takes the key bag out of its no-passcode state
//   (unlocked); removing it (changing to the empty passcode) puts the key bag in it. Either
//   posts the key bag's lock-status notification.
// - unlockDeviceWithPasscode() checks a passcode; a right one unlocks a locked key bag.
// - A damaged settings file refuses every check and change (kErrorDamaged) and reads as a
//   phone with a passcode, so nothing is opened on a guess.
// - Erasing all content and settings is recorded (a count in the same file), not carried
//   out; a test setting makes it fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::device {

inline constexpr const char* kProfileErrorDomain = "com.orvek.profileconnection";
enum ProfileErrorCode : std::int64_t {
  kErrorWrongPasscode = 1,
  kErrorChangeNotAllowed = 2,
  kErrorChangeFailed = 3,  // a test setting makes changes fail
  kErrorDamaged = 4,
  kErrorEraseFailed = 5,  // a test setting makes erasing fail
};

// The work factor of the passcode's digest.
inline constexpr std::uint32_t kProfilePasscodeIterations = 600'000;

// The phone path of the settings file, mapped with files::devicePath.
inline constexpr const char* kProfileSettingsPhonePath = "/var/mobile/Library/ConfigurationProfiles/PasscodePolicy.json";

// The restricted feature that requires wrist detection.
inline constexpr const char* kFeatureWristDetectRequired = "wristDetectRequired";

// The effective erase-all-content value that forbids erasing.
inline constexpr std::int64_t kEraseExplicitNo = 2;

class ProfileConnection {
 public:
  static ProfileConnection& sharedConnection();

  bool isPasscodeSet() const;
  // 2: unlock-only (the passcode unlocks nothing but the paired devices' unlock).
  std::int64_t unlockScreenType() const;
  bool isPasscodeModificationAllowed() const;
  bool isSettingLockedDownByRestrictions(const std::string& feature) const;
  std::optional<std::int64_t> maximumFailedPasscodeAttempts() const;
  // The effective value of "erase all content" (kEraseExplicitNo forbids erasing).
  std::int64_t effectiveEraseAllContentValue() const;

  // True when passcode is this phone's passcode (an empty one when none is set).
  Status unlockDeviceWithPasscode(const std::string& passcode) const;
  // Replaces the passcode `from` (empty when none is set) with `to` (empty: none).
  Status changePasscodeFrom(const std::string& from, const std::string& to) const;
  // The unlock screen shown from now on: 2 while the passcode is one that only unlock with
  // the paired device knows, 0 otherwise.
  Status setUnlockScreenType(std::int64_t type) const;
  // Erases the phone (a wipe that the failed-attempt policy made due).
  Status eraseAllContentAndSettings() const;
  // How many erases were carried out (for tests and the demo).
  static std::int64_t eraseCount();

  // For tests and the demo.
  struct Settings {
    std::int64_t unlockScreenType = 0;
    bool passcodeModificationAllowed = true;
    bool wristDetectRequired = false;
    std::optional<std::int64_t> maximumFailedAttempts;
    std::int64_t eraseAllContent = 0;
    bool failPasscodeChanges = false;
    bool failErase = false;
  };
  static Result<Settings> settings();
  static Status setSettings(const Settings& settings);
};

}  // namespace platform::device

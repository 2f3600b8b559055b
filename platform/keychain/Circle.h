// The keychain circle of the phones of one cloud account, and the account facts that
// decide whether keychain sync is on: the account store's primary cloud account (with its
// "personID"), the account-recovery service's cloud-data-protection and user-visible
// keychain-sync flags, and this phone's status in the circle.
//
// The facts are one JSON object file under the device root, read afresh at every call, so
// that a tool or a test (or a second simulated phone) can change them:
//   {"primaryAccount": {"personID": "..."}, "cloudDataProtection": bool,
//    "userVisibleKeychainSync": bool, "circleStatus": 0..3}
// A missing file is a phone without an account whose circle is absent; a damaged one is
// kErrorCorrupt. writeCircleState posts both change notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Result.h"

namespace platform::keychain {

enum CircleStatus : std::int64_t {
  kCircleInCircle = 0,
  kCircleNotInCircle = 1,
  kCircleRequestPending = 2,
  kCircleAbsent = 3,
};

inline constexpr const char* kCircleChangedNotification = "com.orvek.security.circlechanged";
inline constexpr const char* kViewMembershipChangedNotification = "com.orvek.security.viewmembershipchanged";
inline constexpr const char* kCircleStatePhonePath = "/var/Keychains/circle.json";

struct CircleState {
  std::optional<std::string> primaryAccountPersonID;  // none: no primary cloud account
  bool cloudDataProtection = false;
  bool userVisibleKeychainSync = false;
  std::int64_t circleStatus = kCircleAbsent;  // any value the file holds
};

Result<CircleState> readCircleState();
Status writeCircleState(const CircleState& state);

// The secure backup of the keychain to the account's cloud keychain: each run records
// its time and count in a file beside the circle state, which is what the stand-in
// cloud keeps.
inline constexpr const char* kSecureBackupPhonePath = "/var/Keychains/secure-backup.json";
Status runSecureBackup();
// How many backups ran; 0 before the first.
std::int64_t secureBackupCount();

}  // namespace platform::keychain

// The phone's device-management policy: restrictions set by a management profile, the
// user's own choices where no profile fixes them, and whether the phone has a passcode.
//
// Contract:
// - Answers come from the device settings of the domain kMCSettingsDomain, read on every
//   call (a profile can change between two pages):
//   "<feature>" for a boolean restriction, 0 unset, 1 yes, 2 no (any other value: unset);
//   "<feature>" for a value restriction, an integer (absent: none);
//   "LockedSettings", an array of feature names that the profile fixes;
//   "PasscodeSet", whether the phone has a passcode.
// - setBoolValue writes the user's choice for a feature that no profile fixes; a locked
//   feature keeps its value and the call fails.
// - A profile installer posts kMCEffectiveSettingsChangedNotification; the connection then
//   reads the settings again and tells its observers on the main queue.
// - Every member is thread-safe and answers at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::policy {

inline constexpr const char* kMCSettingsDomain = "com.orvek.managedconfiguration";
inline constexpr const char* kMCErrorDomain = "com.orvek.managedconfiguration";
inline constexpr const char* kMCEffectiveSettingsChangedNotification = "com.orvek.managedconfiguration.effectivesettingschanged";
// Posted by a profile installer when restrictions change (after the effective settings).
inline constexpr const char* kMCRestrictionChangedNotification = "com.orvek.managedconfiguration.restrictionchanged";

enum MCBoolValue : int { MCBoolUnset = 0, MCBoolYes = 1, MCBoolNo = 2 };

inline constexpr const char* MCFeaturePairedWatchAllowed = "PairedWatchAllowed";
inline constexpr const char* MCFeaturePasscodeRequired = "PasscodeRequired";
inline constexpr const char* MCFeatureAlphanumericPasscodeRequired = "AlphanumericPasscodeRequired";
inline constexpr const char* MCFeatureMinimumPasscodeLength = "MinimumPasscodeLength";
inline constexpr const char* MCFeatureDiagnosticsSubmissionAllowed = "DiagnosticsSubmissionAllowed";
inline constexpr const char* MCFeatureAppInstallationAllowed = "AppInstallationAllowed";
inline constexpr const char* MCFeatureAssistantAllowed = "AssistantAllowed";
inline constexpr const char* MCFeatureWheelchairDataSubmissionAllowed = "WheelchairDataSubmissionAllowed";

class MCProfileConnection;

class MCProfileConnectionObserver {
 public:
  virtual ~MCProfileConnectionObserver() = default;
  virtual void profileConnectionDidReceiveEffectiveSettingsChangedNotification(MCProfileConnection& connection) = 0;
  // A profile's restrictions changed (kMCRestrictionChangedNotification).
  virtual void profileConnectionDidReceiveRestrictionChangedNotification(MCProfileConnection& connection,
                                                                         const Dictionary& userInfo) {
    (void)connection;
    (void)userInfo;
  }
};

class MCProfileConnection {
 public:
  static MCProfileConnection& sharedConnection();
  // 0 unset, 1 yes, 2 no.
  MCBoolValue effectiveBoolValueForSetting(const std::string& feature) const;
  std::optional<std::int64_t> effectiveValueForSetting(const std::string& feature) const;
  bool isSettingLockedDownByRestrictions(const std::string& feature) const;
  bool isPasscodeSet() const;
  Status setBoolValue(bool value, const std::string& feature);

  // Observers are held weakly and told on the main queue.
  void addObserver(const std::weak_ptr<MCProfileConnectionObserver>& observer);
  void removeObserver(const MCProfileConnectionObserver* observer);
  // What the change notification does; the notification's own handler calls it.
  void effectiveSettingsDidChange();
  // What the restriction-changed notification does: observers hear it on the main queue.
  void restrictionsDidChange();

 private:
  MCProfileConnection();
  // Reads the settings again, then tells each observer still alive on the main queue.
  void tellObservers(std::function<void(MCProfileConnectionObserver&)> tell);
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<MCProfileConnectionObserver>> observers_;
};

}  // namespace platform::policy

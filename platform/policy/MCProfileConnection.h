// The device-management policy: what a profile on the phone allows, restricts or fixes, as
// the effective settings of the device's settings domain "com.orvek.managedconfiguration"
// (written by whatever installs the profile, which then posts
// kMCEffectiveSettingsChangedNotification).
//
//   "EffectiveBoolSettings"   dictionary: feature -> true (allowed, yes) or false (not allowed, no)
//   "EffectiveValueSettings"  dictionary: feature -> a value (a number, a text)
//   "LockedSettings"          array: features a restriction fixes, so the user cannot change them
//   "UserBoolSettings"        dictionary: feature -> the user's own choice (setBoolValue)
//
// Contract: every call is thread-safe and reads the settings as last written. Observers are
// held weakly and told on the main queue, once per posted change, after the connection has
// read the settings again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::policy {

inline constexpr const char* kMCSettingsDomain = "com.orvek.managedconfiguration";
inline constexpr const char* kMCEffectiveSettingsChangedNotification = "com.orvek.managedconfiguration.effectivesettingschanged";

// Features the set-up asks about.
inline constexpr const char* MCFeaturePairedWatchAllowed = "allowPairedWatch";
inline constexpr const char* MCFeatureAppInstallationAllowed = "allowAppInstallation";
inline constexpr const char* MCFeatureDiagnosticsSubmissionAllowed = "allowDiagnosticSubmission";
inline constexpr const char* MCFeatureAssistantAllowed = "allowAssistant";
inline constexpr const char* MCFeaturePasscodeRequired = "forcePIN";
inline constexpr const char* MCFeatureAlphanumericPasscodeRequired = "requireAlphanumeric";
inline constexpr const char* MCFeaturePasscodeMinimumLength = "minLength";

// Effective boolean values.
enum MCRestrictedBoolType : int { MCRestrictedBoolUnset = 0, MCRestrictedBoolExplicitYes = 1, MCRestrictedBoolExplicitNo = 2 };

class MCProfileConnection;

class MCProfileConnectionObserver {
 public:
  virtual ~MCProfileConnectionObserver() = default;
  virtual void profileConnectionDidReceiveEffectiveSettingsChangedNotification(MCProfileConnection& connection,
                                                                               const Dictionary& userInfo) = 0;
};

class MCProfileConnection {
 public:
  static MCProfileConnection& sharedConnection();

  // 0 unset, 1 yes (allowed), 2 no (not allowed).
  int effectiveBoolValueForSetting(const std::string& feature) const;
  // The fixed value of a feature; null when no profile sets it.
  Value effectiveValueForSetting(const std::string& feature) const;
  bool isSettingLockedDownByRestrictions(const std::string& feature) const;
  // The user's own choice; refused (false) for a feature a restriction fixes.
  bool setBoolValue(const std::string& feature, bool value);
  std::optional<bool> userBoolValueForSetting(const std::string& feature) const;

  void addObserver(const std::weak_ptr<MCProfileConnectionObserver>& observer);
  void removeObserver(const MCProfileConnectionObserver* observer);
  // Reads the settings again and tells the observers, as a posted change does.
  void effectiveSettingsDidChange();

 private:
  MCProfileConnection();
  Dictionary dictionary(const char* key) const;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<MCProfileConnectionObserver>> observers_;
};

}  // namespace platform::policy

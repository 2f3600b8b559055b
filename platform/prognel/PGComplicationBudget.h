// The usage-prediction service's complication budget: each application may push its
// complication to the wrist device a limited number of times a day.
//
//   auto budget = PGComplicationBudget::createForAdmissionChecking();
//   if (budget->admissionCheckOnComplication(bundleID, true)) { send...; budget->recordComplicationPush(bundleID); }
//
// Contract:
// - The admission check spends nothing: only recordComplicationPush does, once the push
//   went out, so a push that is refused later (or never sent) is not counted.
// - The day's budget is the device setting kPGComplicationPushBudgetKey of the domain
//   kPGSettingsDomain (kPGDefaultComplicationPushBudget when unset); the setting
//   kPGComplicationAdmissionRefusedKey (true) refuses every admission with an error.
// - What was spent is kept under the device root (kPGSpentFile), one atomic write per
//   change, and counts for the UTC day it was spent on; a new day starts from nothing.
//   resetLimits() starts anew at once and posts kPGComplicationLimitsResetNotification.
// - Metering (an application woken for a push until it sent its content) is recorded
//   per application; started twice it is still one, stopped when not started nothing.
// - Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::prognel {

inline constexpr const char* kPGSettingsDomain = "com.orvek.prognel";
inline constexpr const char* kPGComplicationPushBudgetKey = "ComplicationPushBudget";
inline constexpr const char* kPGComplicationAdmissionRefusedKey = "ComplicationAdmissionRefused";
inline constexpr std::int64_t kPGDefaultComplicationPushBudget = 50;
inline constexpr const char* kPGComplicationLimitsResetNotification = "com.orvek.prognel.complication-limits-reset";
inline constexpr const char* kPGSpentFile = "/var/mobile/Library/Prognel/ComplicationPushes.plist";
inline constexpr const char* kPGErrorDomain = "com.orvek.prognel";

class PGComplicationBudget {
 public:
  static std::shared_ptr<PGComplicationBudget> createForAdmissionChecking();

  // True when a push of the application's complication would be admitted now; false
  // when its budget is spent; an error when admissions are refused.
  Result<bool> admissionCheckOnComplication(const std::string& bundleID, bool forRemote);
  void recordComplicationPush(const std::string& bundleID);
  std::int64_t remainingComplicationPushes(const std::string& bundleID);
  void resetLimits();

  void meteringStarted(const std::string& bundleID, Date date);
  void meteringStopped(const std::string& bundleID, Date date);
  bool isMetering(const std::string& bundleID) const;

  struct Private {};
  explicit PGComplicationBudget(Private) {}

 private:
  std::int64_t budget() const;
  // Under the lock: the spending of today (read from the file on first use).
  std::map<std::string, std::int64_t>& spentToday();
  void save();

  mutable std::mutex mutex_;
  bool loaded_ = false;
  std::string day_;
  std::map<std::string, std::int64_t> spent_;
  std::set<std::string> metering_;
};

}  // namespace platform::prognel

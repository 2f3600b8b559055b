// The wrist device's alert policies of the tones service: for an alert type and an
// account (a notification subsection), whether the watch plays a sound (TLToneManager)
// or taps (TLVibrationManager). 0 mirrors the phone, 1 on, 2 off, 3 the watch's own
// choice after mirroring was switched off.
//
// The policies live in the active device's synced domain TLWatchAlertPoliciesDomain, one
// dictionary per manager keyed "<alert type>/<account>"; a change writes that dictionary
// whole, synchronizes and sends that one key. Without an active device reads give 0 and
// writes are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tones {

inline constexpr const char* TLWatchAlertPoliciesDomain = "com.orvek.ToneLibrary";
inline constexpr const char* TLToneWatchAlertPoliciesKey = "WatchToneAlertPolicies";
inline constexpr const char* TLVibrationWatchAlertPoliciesKey = "WatchVibrationAlertPolicies";

class TLWatchAlertPolicyStore {
 public:
  explicit TLWatchAlertPolicyStore(std::string key) : key_(std::move(key)) {}
  std::int64_t currentWatchAlertPolicyForAlertType(std::int64_t alertType, std::string_view accountIdentifier) const;
  void setCurrentWatchAlertPolicy(std::int64_t policy, std::int64_t alertType, std::string_view accountIdentifier);

 private:
  std::string key_;
};

class TLToneManager : public TLWatchAlertPolicyStore {
 public:
  static TLToneManager& sharedToneManager();
  TLToneManager() : TLWatchAlertPolicyStore(TLToneWatchAlertPoliciesKey) {}
};

class TLVibrationManager : public TLWatchAlertPolicyStore {
 public:
  static TLVibrationManager& sharedVibrationManager();
  TLVibrationManager() : TLWatchAlertPolicyStore(TLVibrationWatchAlertPoliciesKey) {}
};

}  // namespace platform::tones

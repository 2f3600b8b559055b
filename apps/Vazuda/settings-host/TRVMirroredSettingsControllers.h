// The panes that let the watch follow the phone: do not disturb (mirroring, during
// workouts, a footer telling what the phone's do-not-disturb does now), airplane mode,
// and the reminders app's alerts.
//
// Contract:
// - Every switch writes its one key into the watch's synced domain, synchronizes it, asks
//   for that key alone to be sent, and posts its change notification where it has one.
// - Absent values read as: mirror do-not-disturb on, do-not-disturb during workouts off,
//   mirror airplane mode off.
// - The workout group and switch exist only on a watch with the workout capability.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/Vazuda/settings-host/TRVNotificationsDataSource.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace vazuda {

inline constexpr const char* kTRVDoNotDisturbSpecifierID = "DO_NOT_DISTURB_ID";
inline constexpr const char* kTRVAirplaneModeSpecifierID = "AIRPLANE_MODE_ID";
inline constexpr const char* kTRVWorkoutDNDCapability = "E2FB408E-3F1C-4F55-89DE-A25CDF6D4C39";
inline constexpr const char* kTRVMirrorAirplaneKey = "mirror-airplane";
// Where the phone keeps its own do-not-disturb settings (the keys of TRVPhoneDNDState).
inline constexpr const char* kTRVPhoneDNDDomain = "com.orvek.donotdisturb.phone";

// The phone's do-not-disturb as the gateway reads it.
struct TRVPhoneDNDState {
  bool repeatedCalls = false;
  std::uint64_t privilegedSenderType = 0;  // 0x10 everyone, 0x1 favourites, 0x4 contacts, 0x2 a group
  std::string allowedGroupName;
  bool isScheduled = false;
  int fromHour = 0, fromMinute = 0, toHour = 0, toMinute = 0;
};
using TRVPhoneDNDStateLoader = std::function<TRVPhoneDNDState()>;
// Without a loader the phone's kTRVPhoneDNDDomain is read.
void TRVSetPhoneDNDStateLoader(TRVPhoneDNDStateLoader loader);
TRVPhoneDNDState TRVLoadPhoneDNDState();

// The allowed-callers text of the footer: the first of everyone, favourites, contacts and
// the group that the bits name, else no one.
std::string TRVAllowedCallersText(const TRVPhoneDNDState& state);
// The short time of a schedule's end: "10:00 PM".
std::string TRVShortTime(int hour, int minute);

class TRVDNDController : public TRVDarkListController {
 public:
  TRVDNDController();
  std::string className() const override { return "TRVDNDController"; }
  static void registerClass();

  platform::Value doNotDisturbMirrorState();
  void setDoNotDisturbMirrorState(const platform::Value& value);
  platform::Value doNotDisturbWorkoutState();
  void setWorkoutDoNotDisturbState(const platform::Value& value);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void write(const char* key, bool value, const char* notification);

  platform::settings::ZPSDomainAccessor domainAccessor_;
  TRVPhoneDNDState phone_;
};

class TRVAirplaneModeController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVAirplaneModeController"; }
  static void registerClass();
  static bool isMirroring();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

class TRVReminderListController : public TRVNotificationsOnlyAppListController {
 public:
  std::string className() const override { return "TRVReminderListController"; }
  long alertType() override { return 11; }
};

}  // namespace vazuda

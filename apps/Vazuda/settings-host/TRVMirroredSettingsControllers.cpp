/*
 * Builds the do-not-disturb and airplane mode panes, whose switches read and write synced watch
 * settings through getter and setter closures on their rows. A do-not-disturb change goes through
 * write(), which stores the key and then posts a notification; the airplane setter stores its key
 * and posts nothing. The footer follows another path: it describes the phone's own state, taken
 * once in the constructor from an installed loader or, without one, from the phone's defaults.
 * That loader is shared by the whole process and guarded by a mutex. The registerClass() methods
 * make the panes available by class name.
 */
#include "apps/Vazuda/settings-host/TRVMirroredSettingsControllers.h"

#include <cstdio>
#include <mutex>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kDNDTable = "DoNotDisturb";
constexpr const char* kVeskDomain = "com.orvek.vesk";

// Function-local statics are built on first use, so a loader can be installed even while other
// static objects are still being initialised. loader() itself takes no lock: hold this mutex
// around every access to it.
std::mutex& loaderMutex() {
  static std::mutex mutex;
  return mutex;
}
TRVPhoneDNDStateLoader& loader() {
  static TRVPhoneDNDStateLoader installed;
  return installed;
}

// The fallback when no loader is installed. The defaults are synchronized first so that the reads
// below see what is stored now, and the keys match the field names of TRVPhoneDNDState.
TRVPhoneDNDState stateFromDefaults() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kTRVPhoneDNDDomain);
  TRVPhoneDNDState state;
  state.repeatedCalls = defaults.getAppBooleanValue("repeatedCalls", kTRVPhoneDNDDomain);
  state.privilegedSenderType = static_cast<std::uint64_t>(defaults.getAppIntegerValue("privilegedSenderType", kTRVPhoneDNDDomain));
  state.allowedGroupName = defaults.copyAppValue("allowedGroupName", kTRVPhoneDNDDomain).stringValue();
  state.isScheduled = defaults.getAppBooleanValue("isScheduled", kTRVPhoneDNDDomain);
  state.fromHour = static_cast<int>(defaults.getAppIntegerValue("fromHour", kTRVPhoneDNDDomain));
  state.fromMinute = static_cast<int>(defaults.getAppIntegerValue("fromMinute", kTRVPhoneDNDDomain));
  state.toHour = static_cast<int>(defaults.getAppIntegerValue("toHour", kTRVPhoneDNDDomain));
  state.toMinute = static_cast<int>(defaults.getAppIntegerValue("toMinute", kTRVPhoneDNDDomain));
  return state;
}

// A format's "%@" places filled in order.
std::string fill(std::string format, std::initializer_list<std::string> values) {
  // Values beyond the last place are dropped, and places beyond the last value stay in the text.
  // With two places and four values, the first two values are used.
  for (const std::string& value : values) {
    const auto at = format.find("%@");
    if (at == std::string::npos) break;
    format.replace(at, 2, value);
  }
  return format;
}

std::shared_ptr<ps::PSSpecifier> switchRow(const std::string& title, const std::string& identifier) {
  auto row = std::make_shared<ps::PSSpecifier>(title, ps::PSSwitchCell);
  row->setIdentifier(identifier);
  return row;
}

// The registry's copy of the app's active watch: its capabilities may have changed since
// the app took it.
ZRDevice activeWatch(const platform::ui::UIViewController* pane) {
  const TRVAppServices services = TRVAppServicesForPane(pane);
  const ZRDevice watch = services.activeWatch();
  // The taken watch is the fallback when it has no pairing ID or the registry no longer knows it.
  // The result is null when there is no active watch at all.
  ZRDevice current = watch && watch->pairingID() ? services.registry()->deviceForPairingID(*watch->pairingID()) : nullptr;
  return current ? current : watch;
}

}  // namespace

void TRVSetPhoneDNDStateLoader(TRVPhoneDNDStateLoader installed) {
  std::lock_guard lock(loaderMutex());
  loader() = std::move(installed);
}

TRVPhoneDNDState TRVLoadPhoneDNDState() {
  // The loader is copied under the lock and called after it is released. The mutex is not
  // recursive, so a loader that installed another one while the lock was held would deadlock.
  TRVPhoneDNDStateLoader installed;
  {
    std::lock_guard lock(loaderMutex());
    installed = loader();
  }
  return installed ? installed() : stateFromDefaults();
}

std::string TRVAllowedCallersText(const TRVPhoneDNDState& state) {
  // Several bits may be set and the order of the tests decides: 0x6 holds both 0x4 and 0x2 and
  // gives the contacts text, while 0x11 gives everyone.
  const std::uint64_t bits = state.privilegedSenderType;
  if (bits & 0x10) return TRVLocalizedString("EVERYONE", "DoNotDisturb");
  if (bits & 0x1) return TRVLocalizedString("FAVORITES", "DoNotDisturb");
  if (bits & 0x4) return TRVLocalizedString("CONTACTS", "DoNotDisturb");
  // The user's own group name, shown as it is.
  if (bits & 0x2) return state.allowedGroupName;
  return TRVLocalizedString("NO_ONE", "DoNotDisturb");
}

std::string TRVShortTime(int hour, int minute) {
  // The remainder of a negative number is negative in C++, so 24 is added before the second
  // remainder: hour -1 becomes 23 and prints as 11 PM. Minutes wrap the same way without carrying
  // into the hour, so 60 becomes 00 of the same hour.
  hour = ((hour % 24) + 24) % 24;
  minute = ((minute % 60) + 60) % 60;
  // Hours 0 and 12 both print as 12: 0:05 gives "12:05 AM" and 12:05 gives "12:05 PM".
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d %s", twelve, minute, hour < 12 ? "AM" : "PM");
  return text;
}

// phone_ is a snapshot. Reloading the rows later builds the footer from the same values; a new
// controller reads the phone again.
TRVDNDController::TRVDNDController() : domainAccessor_(ps::BPSDNDDomainKey), phone_(TRVLoadPhoneDNDState()) {
  setTitle(TRVLocalizedString("DO_NOT_DISTURB", "DoNotDisturb"));
}

void TRVDNDController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVDNDController", [] { return std::make_shared<TRVDNDController>(); });
}

Value TRVDNDController::doNotDisturbMirrorState() {
  (void)domainAccessor_.synchronize();
  // The exists flag separates a stored "off" from a key that was never written, which boolForKey's
  // result alone cannot do.
  bool exists = false;
  const bool value = domainAccessor_.boolForKey(ps::BPSMirrorDNDKey, &exists);
  return Value(exists ? value : true);
}

Value TRVDNDController::doNotDisturbWorkoutState() {
  (void)domainAccessor_.synchronize();
  return Value(domainAccessor_.boolForKey(ps::BPSWorkoutDNDKey));
}

// A failed store is logged and posts nothing, so listeners are not told of a change that did not
// happen.
void TRVDNDController::write(const char* key, bool value, const char* notification) {
  if (!domainAccessor_.setSyncedValues({{key, Value(value)}}).ok()) {
    mgb_vazuda_log().error("Could not store %@ in %@", key, ps::BPSDNDDomainKey);
    return;
  }
  platform::notify::post(notification);
}

void TRVDNDController::setDoNotDisturbMirrorState(const Value& value) {
  write(ps::BPSMirrorDNDKey, value.boolValue(true), ps::BPSMirrorDNDStateChangedNotification);
  // The row is reloaded whether or not the store succeeded, so the switch goes back to what the
  // getter reads from the domain.
  if (auto row = specifierForID("MIRROR_DND_ID")) reloadSpecifier(row, true);
}

void TRVDNDController::setWorkoutDoNotDisturbState(const Value& value) {
  write(ps::BPSWorkoutDNDKey, value.boolValue(false), ps::BPSWorkoutDNDStateChangedNotification);
}

ps::PSSpecifierArray TRVDNDController::loadSpecifiers() {
  (void)domainAccessor_.synchronize();
  // The closures hold the pane weakly, so a row does not keep it alive; once the pane is gone
  // getters return an empty Value and setters do nothing. shared_from_this() needs the pane to be
  // owned by a shared_ptr, as the registered factory ensures.
  std::weak_ptr<TRVDNDController> self = std::static_pointer_cast<TRVDNDController>(shared_from_this());
  auto dnd = ps::PSSpecifier::emptyGroupSpecifier();
  dnd->setIdentifier("DND_ID");
  auto mirror = switchRow(TRVLocalizedString("MIRROR_DND", "DoNotDisturb"), "MIRROR_DND_ID");
  mirror->setGetter([self](const ps::PSSpecifier&) {
    auto locked = self.lock();
    return locked ? locked->doNotDisturbMirrorState() : Value();
  });
  mirror->setSetter([self](const Value& v, ps::PSSpecifier&) {
    if (auto locked = self.lock()) locked->setDoNotDisturbMirrorState(v);
  });
  ps::PSSpecifierArray rows{dnd, mirror};
  // The capability is checked on the registry's current copy, so the workout rows follow what the
  // watch supports at this load.
  const ZRDevice watch = activeWatch(this);
  if (ps::BPSDeviceHasCapabilityForString(kTRVWorkoutDNDCapability, watch.get())) {
    auto workoutGroup = ps::PSSpecifier::emptyGroupSpecifier();
    workoutGroup->setIdentifier("DND_WORKOUT_ID");
    workoutGroup->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("FOOTER_WORKOUT_DND", "DoNotDisturb")));
    auto workout = switchRow(TRVLocalizedString("WORKOUT_DND", "DoNotDisturb"), "WORKOUT_DND_ID");
    workout->setGetter([self](const ps::PSSpecifier&) {
      auto locked = self.lock();
      return locked ? locked->doNotDisturbWorkoutState() : Value();
    });
    workout->setSetter([self](const Value& v, ps::PSSpecifier&) {
      if (auto locked = self.lock()) locked->setWorkoutDoNotDisturbState(v);
    });
    rows.push_back(workoutGroup);
    rows.push_back(workout);
  }
  const std::string repeated = TRVLocalizedString(phone_.repeatedCalls ? "YES" : "NO", kDNDTable);
  const std::string callers = TRVAllowedCallersText(phone_);
  // fill() is positional, so these lists must keep the order of the places in the localized
  // formats: start, end, callers, repeated calls with a schedule, and callers, repeated calls
  // without one.
  const std::string footer =
      phone_.isScheduled
          ? fill(TRVLocalizedString("FOOTER_SCHEDULE", "DoNotDisturb"),
                 {TRVShortTime(phone_.fromHour, phone_.fromMinute), TRVShortTime(phone_.toHour, phone_.toMinute), callers, repeated})
          : fill(TRVLocalizedString("FOOTER_NO_SCHEDULE", "DoNotDisturb"), {callers, repeated});
  dnd->setProperty(ps::PSFooterTextGroupKey, Value(footer));
  return rows;
}

void TRVAirplaneModeController::registerClass() {
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVAirplaneModeController", [] { return std::make_shared<TRVAirplaneModeController>(); });
}

bool TRVAirplaneModeController::isMirroring() {
  ps::ZPSDomainAccessor domain(kVeskDomain);
  (void)domain.synchronize();
  bool exists = false;
  const bool value = domain.boolForKey(kTRVMirrorAirplaneKey, &exists);
  // An absent key counts as off, the opposite of the do-not-disturb mirror switch.
  return exists && value;
}

ps::PSSpecifierArray TRVAirplaneModeController::loadSpecifiers() {
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("MIRROR_AIRPLANE_FOOTER", "AirplaneMode")));
  auto mirror = switchRow(TRVLocalizedString("MIRROR_AIRPLANE", "AirplaneMode"), "MIRROR_AIRPLANE_ID");
  // isMirroring() is static and opens its own accessor on each call, so these closures capture
  // nothing and do not depend on the pane's lifetime.
  mirror->setGetter([](const ps::PSSpecifier&) { return Value(isMirroring()); });
  mirror->setSetter([](const Value& v, ps::PSSpecifier&) {
    if (!ps::ZPSWriteSyncedValues(kVeskDomain, {{kTRVMirrorAirplaneKey, Value(v.boolValue(false))}}).ok()) {
      mgb_vazuda_log().error("Could not store %@", std::string(kTRVMirrorAirplaneKey));
    }
  });
  return {group, mirror};
}

}  // namespace vazuda

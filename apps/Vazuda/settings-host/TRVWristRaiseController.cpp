/*
 * Builds the rows of the wake screen pane from the active watch's capabilities and stored
 * settings, and writes each choice back to one of three synced domains. Opening a pane fixes the
 * services, drops the domain accessors, reads the capabilities and then reloads the rows, in that
 * order, since each step feeds the next. Switch rows carry their own getter and setter, while taps
 * on radio rows go through the controller, which matches the row's identifier and calls the data
 * source. Radio setters move the check mark first and write afterwards. Notifications from the
 * watch or other panes trigger a full reload, so values are read again from the domains.
 */
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSSpecifierIndex.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kWristRaiseTable = "WristRaise";
constexpr const char* kWristRaiseDomain = "com.orvek.vesk";
// The builders give these identifiers to their groups and check() looks the groups up by them, so
// both sides must keep using the same constants.
constexpr const char* kOnWristRaiseGroupID = "ON_WRIST_RAISE_GROUP_ID";
constexpr const char* kAppStickinessGroupID = "APP_STICKINESS_GROUP_ID";
constexpr const char* kOnTapGroupID = "ON_TAP_GROUP_ID";

// The stickiness choices: the row, its seconds and the footer shown while it is checked.
struct Stickiness {
  const char* item;
  const char* title;
  std::int64_t seconds;
  const char* footer;
};
// The order here is the order of the rows. The controller's tap handler repeats these identifiers
// and seconds as literals, so a change to an entry needs the same change there. The -1 of the last
// entry is stored as it stands and is not a length of time.
constexpr Stickiness kStickiness[] = {
    {"APP_STICKS_IN_SESSION_ID", "WHILE_IN_SESSION", 30, "WHILE_IN_SESSION_FOOTER"},
    // Its identifier names another window than the two minutes it holds; callers match it.
    {"EIGHT_MINUTE_WINDOW_ID", "WITHIN_2_MINUTE_WINDOW", 120, "WITHIN_2_MINUTE_WINDOW_FOOTER"},
    {"ONE_HOUR_WINDOW_ID", "WITHIN_1_HOUR_WINDOW", 3600, "WITHIN_1_HOUR_WINDOW_FOOTER"},
    {"ALWAYS_SHOW_WATCH_FACE_NO_STICKINESS_ID", "ALWAYS", -1, "ALWAYS_FOOTER"},
};

// Any value the watch does not offer shows as the two-minute row, without its footer.
std::pair<std::string, std::string> stickinessRow(std::int64_t seconds) {
  // Both 120 and an unlisted value such as 45 lead to EIGHT_MINUTE_WINDOW_ID, but only 120 brings
  // a footer. Callers take the empty footer as a sign to show none.
  for (const Stickiness& s : kStickiness) {
    if (s.seconds == seconds) return {s.item, TRVLocalizedString(s.footer, kWristRaiseTable)};
  }
  return {"EIGHT_MINUTE_WINDOW_ID", ""};
}

// The title is a key of the string table, while the identifier is fixed text that tap handling and
// check() compare, so it must not be localized.
std::shared_ptr<ps::PSSpecifier> item(const char* title, const char* identifier) {
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(title, kWristRaiseTable), ps::PSListItemCell);
  row->setIdentifier(identifier);
  return row;
}

// Makes the group only; which row is checked is set afterwards with setChecked(), once the rows
// exist.
std::shared_ptr<ps::PSSpecifier> radioGroup(const char* header, const char* identifier) {
  auto group = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString(header, kWristRaiseTable));
  group->setIdentifier(identifier);
  group->setProperty(ps::PSIsRadioGroupKey, Value(true));
  return group;
}

void setChecked(ps::PSSpecifier& group, const std::shared_ptr<ps::PSSpecifier>& checked) {
  // The group refers to its checked row weakly, so the list of rows must keep that row alive. A
  // null row leaves an empty reference, and no row is then checked.
  group.setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(checked));
}

// The registry's copy of the app's active watch: its capabilities may have changed since
// the app took it.
ZRDevice currentWatch(const TRVAppServices& services) {
  // Falls back to the app's own copy when that copy has no pairing ID or the registry returns
  // nothing for it. The result is null only when the app has no active watch.
  const ZRDevice watch = services.activeWatch();
  ZRDevice current = watch && watch->pairingID() ? services.registry()->deviceForPairingID(*watch->pairingID()) : nullptr;
  return current ? current : watch;
}

}  // namespace

TRVWristRaiseDataSource::TRVWristRaiseDataSource() {
  // The watch or another pane changed one of these: every row reads its value again.
  for (const char* name : {"com.orvek.vesk.disableViewOnWakePreferenceDidChangeNotification",
                           "com.orvek.Wendril.kDisallowWakeGestureSetting",
                           "com.orvek.Wendril.kivraAutoScreenOffSecondsDidChange",
                           "com.orvek.Wendril.EnableRotateToWakeChangedNotification", "WNLSessionsSettingsChangedNotification"}) {
    // The handler holds a plain pointer to this object, because shared_from_this() cannot be used
    // during construction. That is why the tokens are kept for the destructor to cancel.
    auto registration = platform::notify::registerDispatch(name, platform::dispatch::Queue::main(), [this](platform::notify::Token) {
      reloadSpecifiers();
    });
    // A name that fails to register is skipped, and the remaining names are still tried.
    if (registration.ok()) tokens_.push_back(registration.token);
  }
  unpairObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ZRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr, [this](const platform::ui::NSNotification&) { handleDidUnpair(); });
  // No pane has supplied its services yet, so these first values come from default services and
  // are read again when a pane opens.
  readCapabilities();
}

// The handlers registered in the constructor point at this object, so they must be withdrawn
// before it goes.
TRVWristRaiseDataSource::~TRVWristRaiseDataSource() {
  for (auto token : tokens_) platform::notify::cancel(token);
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(unpairObserver_);
}

void TRVWristRaiseDataSource::registerClass() {
  // The factory has to return a shared_ptr, since switchRow() calls shared_from_this().
  platform::bundle::ClassRegistry::shared().registerClass<ps::PSSpecifierDataSource>(
      "TRVWristRaiseDataSource", [] { return std::make_shared<TRVWristRaiseDataSource>(); });
}

// Refreshes the flags alone. The rows follow them only at the next loadSpecifiers(), so a caller
// that wants the list to change must reload afterwards.
void TRVWristRaiseDataSource::readCapabilities() {
  const ZRDevice watch = currentWatch(services_);
  hasBacklightExtendCapability_ = ps::BPSDeviceHasCapabilityForString(ps::BPSBacklightAwakeExtendKey, watch.get());
  hasRotateToWakeCapability_ = ps::BPSDeviceHasCapabilityForString(kTRVRotateToWakeCapability, watch.get());
  hasAutoLaunchCapability_ = ps::BPSDeviceHasCapabilityForString(kTRVMediaAutoLaunchCapability, watch.get());
}

void TRVWristRaiseDataSource::specifiersForSpecifier(const std::shared_ptr<ps::PSSpecifier>&,
                                                     ps::PSSpecifierDataSourceObserver& observer) {
  // An observer that is not a view controller gives a null pane here. The services must be set
  // before readCapabilities(), which finds the watch through them.
  services_ = TRVAppServicesForPane(dynamic_cast<const platform::ui::UIViewController*>(&observer));
  // One data source serves every pane the app opens; a pane opened for another watch
  // shows that watch's rows and values.
  handleDidUnpair();
  readCapabilities();
  reloadSpecifiers();
}

// Destroys the three accessors, and each is made anew at its next use. A reference obtained from
// viewOnWake(), wakeGesture() or backlightExtend() must therefore not be held across this call.
void TRVWristRaiseDataSource::handleDidUnpair() {
  viewOnWake_.reset();
  wakeGesture_.reset();
  backlightExtend_.reset();
}

ps::ZPSDomainAccessor& TRVWristRaiseDataSource::viewOnWake() {
  if (!viewOnWake_) viewOnWake_ = std::make_unique<ps::ZPSDomainAccessor>(kWristRaiseDomain);
  return *viewOnWake_;
}
ps::ZPSDomainAccessor& TRVWristRaiseDataSource::wakeGesture() {
  if (!wakeGesture_) wakeGesture_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVWendrilDomain);
  return *wakeGesture_;
}
ps::ZPSDomainAccessor& TRVWristRaiseDataSource::backlightExtend() {
  if (!backlightExtend_) backlightExtend_ = std::make_unique<ps::ZPSDomainAccessor>(kTRVSystemPrefsDomain);
  return *backlightExtend_;
}

// Sends a single key, so the domain's other settings are not part of the write. A failure is
// logged and not returned to the caller.
void TRVWristRaiseDataSource::write(ps::ZPSDomainAccessor& domain, const char* key, Value value) {
  if (!domain.setSyncedValues({{key, std::move(value)}}).ok()) {
    mgb_vazuda_log().error("Could not store %@ in %@", key, domain.domain());
  }
}

Value TRVWristRaiseDataSource::activateOnWristRaiseValue(const ps::PSSpecifier&) {
  (void)wakeGesture().synchronize();
  // The key stores the opposite of the switch: a stored true, gesture disallowed, shows the switch
  // off.
  return Value(!wakeGesture().boolForKey(kTRVDisallowWakeGestureKey));
}

Value TRVWristRaiseDataSource::activateOnCrownUpValue(const ps::PSSpecifier&) {
  (void)wakeGesture().synchronize();
  // Tells a stored false from a key that was never written. Without it a watch with no stored
  // choice would show the switch off, whereas a missing key counts as on.
  bool exists = false;
  const bool value = wakeGesture().boolForKey(kTRVEnableRotateToWakeKey, &exists);
  return Value(exists ? value : true);
}

Value TRVWristRaiseDataSource::mediaAutoLaunchValue(const ps::PSSpecifier&) {
  (void)wakeGesture().synchronize();
  bool exists = false;
  const bool value = wakeGesture().boolForKey(kTRVMediaAutoLaunchKey, &exists);
  return Value(exists ? value : true);
}

void TRVWristRaiseDataSource::setActivateOnWristRaiseValue(const Value& value, ps::PSSpecifier&) {
  // Inverted to match the getter: switching on writes false to the disallow key.
  write(wakeGesture(), kTRVDisallowWakeGestureKey, Value(!value.boolValue(true)));
  // With the gesture on, the wrist-raise choices stand after the last switch, as in a list
  // built afresh; with it off they go.
  reloadSpecifiers();
}

void TRVWristRaiseDataSource::setActivateOnCrownUpValue(const Value& value, ps::PSSpecifier&) {
  // No other row depends on this switch, so unlike the wrist raise switch it needs no reload.
  write(wakeGesture(), kTRVEnableRotateToWakeKey, Value(value.boolValue(true)));
}

void TRVWristRaiseDataSource::setMediaAutoLaunch(const Value& value, ps::PSSpecifier&) {
  write(wakeGesture(), kTRVMediaAutoLaunchKey, Value(value.boolValue(true)));
}

// Updates a radio group in the list now shown, without rebuilding the other rows. If the group is
// not in the list, as with the wrist raise choices while the gesture is off, nothing changes here,
// yet the callers still write their value.
void TRVWristRaiseDataSource::check(const char* groupID, const std::string& itemID, const std::string& footer,
                                    bool animated) {
  (void)animated;
  auto group = specifierForID(groupID);
  if (!group) return;
  setChecked(*group, specifierForID(itemID));
  if (footer.empty()) {
    // Removes the previous choice's footer, which would otherwise stay under the newly checked
    // row.
    group->removeProperty(ps::PSFooterTextGroupKey);
  } else {
    group->setProperty(ps::PSFooterTextGroupKey, Value(footer));
  }
  reloadSpecifierWithID(groupID);
}

// True stands for resuming the last activity and false for showing the watch face, so the "allow
// persistent apps" row is the one checked when view on wake is disabled.
void TRVWristRaiseDataSource::setViewOnWakeDisabled(bool disabled) {
  check(kOnWristRaiseGroupID, disabled ? "ALLOW_PERSISTENT_APPS_ID" : "ALWAYS_SHOW_WATCH_FACE_ID",
        TRVLocalizedString(disabled ? "RESUME_LAST_ACTIVITY_FOOTER" : "SHOW_WATCH_FACE_FOOTER", kWristRaiseTable), false);
  write(viewOnWake(), kTRVViewOnWakeDisabledKey, Value(disabled));
}

// The seconds are written unchanged even if no row offers them: 600 would check the two-minute row
// without a footer and still store 600.
void TRVWristRaiseDataSource::setAppStickiness(std::int64_t seconds) {
  auto [row, footer] = stickinessRow(seconds);
  check(kAppStickinessGroupID, row, footer, true);
  write(viewOnWake(), kTRVOnWakeTimeoutSecondsKey, Value(seconds));
}

void TRVWristRaiseDataSource::setBacklightExtendValue(std::int64_t seconds) {
  auto group = specifierForID(kOnTapGroupID);
  // Uses the same limit as isWakeSetToShort(), so the row checked now is also the one checked
  // after a rebuild: 15 is short, 70 is long. The group's present footer is handed back because
  // check() removes the footer when given an empty one.
  check(kOnTapGroupID, seconds < 16 ? "SHORT_WAKE_ID" : "LONG_WAKE_ID",
        group ? group->property(ps::PSFooterTextGroupKey).stringValue() : std::string(), false);
  write(backlightExtend(), kTRVAutoScreenOffSecondsKey, Value(seconds));
}

bool TRVWristRaiseDataSource::isWakeSetToShort() {
  (void)backlightExtend().synchronize();
  const Value stored = backlightExtend().objectForKey(kTRVAutoScreenOffSecondsKey);
  // With nothing stored the short interval counts as chosen. Otherwise 15 gives short, while 16
  // and above give long.
  return stored.isNull() || backlightExtend().integerForKey(kTRVAutoScreenOffSecondsKey) < 16;
}

std::shared_ptr<ps::PSSpecifier> TRVWristRaiseDataSource::switchRow(
    const std::string& title, const std::string& identifier, Value (TRVWristRaiseDataSource::*getter)(const ps::PSSpecifier&),
    void (TRVWristRaiseDataSource::*setter)(const Value&, ps::PSSpecifier&)) {
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString(title, kWristRaiseTable), ps::PSSwitchCell);
  // An empty identifier leaves the row without one of ours, as for the media switch, which is
  // never looked up by identifier here.
  if (!identifier.empty()) row->setIdentifier(identifier);
  // Held weakly so that a row outliving the data source does not keep it alive. Once the source is
  // gone, the getter returns an empty value and the setter does nothing.
  std::weak_ptr<TRVWristRaiseDataSource> self = std::static_pointer_cast<TRVWristRaiseDataSource>(shared_from_this());
  row->setGetter([self, getter](const ps::PSSpecifier& s) {
    auto locked = self.lock();
    return locked ? ((*locked).*getter)(s) : Value();
  });
  row->setSetter([self, setter](const Value& v, ps::PSSpecifier& s) {
    if (auto locked = self.lock()) ((*locked).*setter)(v, s);
  });
  return row;
}

ps::PSSpecifierArray TRVWristRaiseDataSource::onWristRaiseGroup() {
  ps::PSSpecifierArray rows;
  auto active = services_.registry()->getActivePairedDevice();
  // Decides between two alternative groups: the four stickiness choices, or the older pair of
  // resume and watch face. This capability is asked of the registry's active device at each build,
  // not kept in a flag like the other three.
  if (ps::BPSDeviceHasCapabilityForString(ps::BPSAppStickinessBehaviorCapabilityKey, active.get())) {
    auto group = radioGroup("ON_WRIST_RAISE_SHOW_APP_HEADER", kAppStickinessGroupID);
    rows.push_back(group);
    for (const Stickiness& s : kStickiness) rows.push_back(item(s.title, s.item));
    (void)viewOnWake().synchronize();
    auto [checked, footer] = stickinessRow(viewOnWake().integerForKey(kTRVOnWakeTimeoutSecondsKey));
    // Searches the local rows, because they are not yet part of the list that check() looks in.
    setChecked(*group, ps::specifierForID(rows, checked));
    if (!footer.empty()) group->setProperty(ps::PSFooterTextGroupKey, Value(footer));
    return rows;
  }
  auto group = radioGroup("ON_WRIST_RAISE_HEADER", kOnWristRaiseGroupID);
  auto resume = item("RESUME_LAST_ACTIVITY", "ALLOW_PERSISTENT_APPS_ID");
  auto face = item("SHOW_WATCH_FACE", "ALWAYS_SHOW_WATCH_FACE_ID");
  (void)viewOnWake().synchronize();
  const bool disabled = viewOnWake().boolForKey(kTRVViewOnWakeDisabledKey);
  setChecked(*group, disabled ? resume : face);
  group->setProperty(ps::PSFooterTextGroupKey,
                     Value(TRVLocalizedString(disabled ? "RESUME_LAST_ACTIVITY_FOOTER" : "SHOW_WATCH_FACE_FOOTER", kWristRaiseTable)));
  return {group, resume, face};
}

ps::PSSpecifierArray TRVWristRaiseDataSource::onTapGroup() {
  auto group = radioGroup("ON_TAP_HEADER", kOnTapGroupID);
  group->setProperty(ps::PSFooterTextGroupKey, Value(TRVLocalizedString("ON_TAP_FOOTER", "WristRaise")));
  auto shortWake = item("WAKE_SHORT_INTERVAL", "SHORT_WAKE_ID");
  auto longWake = item("WAKE_LONG_INTERVAL", "LONG_WAKE_ID");
  setChecked(*group, isWakeSetToShort() ? shortWake : longWake);
  return {group, shortWake, longWake};
}

ps::PSSpecifierArray TRVWristRaiseDataSource::loadSpecifiers() {
  (void)wakeGesture().synchronize();
  // Read once and used below to decide whether the wrist raise choices appear at all. The setter
  // reloads the whole list for that reason.
  const bool disallowed = wakeGesture().boolForKey(kTRVDisallowWakeGestureKey);
  // The leading group has no title and holds the switches; the radio groups that follow bring
  // their own headers.
  ps::PSSpecifierArray rows{ps::PSSpecifier::emptyGroupSpecifier()};
  rows.push_back(switchRow("WAKE_SCREEN_ON_WRIST_RAISE", "WAKE_SCREEN_ON_WRIST_RAISE_SWITCH_ID",
                           &TRVWristRaiseDataSource::activateOnWristRaiseValue,
                           &TRVWristRaiseDataSource::setActivateOnWristRaiseValue));
  if (hasRotateToWakeCapability_) {
    rows.push_back(switchRow("WAKE_SCREEN_ON_CROWN_UP", "WAKE_SCREEN_ON_CROWN_UP_SWITCH_ID",
                             &TRVWristRaiseDataSource::activateOnCrownUpValue,
                             &TRVWristRaiseDataSource::setActivateOnCrownUpValue));
  }
  if (hasAutoLaunchCapability_) {
    rows.push_back(switchRow("AUTO_LAUNCH_MEDIA", "", &TRVWristRaiseDataSource::mediaAutoLaunchValue,
                             &TRVWristRaiseDataSource::setMediaAutoLaunch));
  }
  if (!disallowed) {
    auto group = onWristRaiseGroup();
    rows.insert(rows.end(), group.begin(), group.end());
  }
  if (hasBacklightExtendCapability_) {
    auto group = onTapGroup();
    rows.insert(rows.end(), group.begin(), group.end());
  } else {
    mgb_vazuda_log().info("Paired watch doesn't have Backlight Extend Capability, hiding associated settings.");
  }
  return rows;
}

void TRVWristRaiseController::registerClass() {
  // Registers the data source too, so one call makes both class names available.
  TRVWristRaiseDataSource::registerClass();
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVWristRaiseController", [] { return std::make_shared<TRVWristRaiseController>(); });
}

void TRVWristRaiseController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                               platform::ui::NSIndexPath path) {
  auto source = std::dynamic_pointer_cast<TRVWristRaiseDataSource>(dataSource());
  auto row = specifierAtIndexPath(path);
  // Does nothing for switch rows, whose identifiers match no branch, or when the pane has some
  // other data source. The base class still handles the tap in each case.
  if (source && row) {
    const std::string id = row->identifier();
    if (id == "ALLOW_PERSISTENT_APPS_ID") {
      source->setViewOnWakeDisabled(true);
    } else if (id == "ALWAYS_SHOW_WATCH_FACE_ID") {
      source->setViewOnWakeDisabled(false);
    } else if (id == "APP_STICKS_IN_SESSION_ID") {
      source->setAppStickiness(30);
    } else if (id == "EIGHT_MINUTE_WINDOW_ID") {
      source->setAppStickiness(120);
    } else if (id == "ONE_HOUR_WINDOW_ID") {
      source->setAppStickiness(3600);
    } else if (id == "ALWAYS_SHOW_WATCH_FACE_NO_STICKINESS_ID") {
      source->setAppStickiness(-1);
    } else if (id == "SHORT_WAKE_ID") {
      // The two tap lengths, 15 and 70, must stay on either side of the limit of 16 used to pick
      // the checked row.
      source->setBacklightExtendValue(15);
    } else if (id == "LONG_WAKE_ID") {
      source->setBacklightExtendValue(70);
    }
  }
  TRVDarkListController::tableViewDidSelectRowAtIndexPath(table, path);
}

}  // namespace vazuda

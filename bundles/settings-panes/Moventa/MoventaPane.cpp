/*
 * Builds the workout pane, its two-option subpanes and the about page, and registers the pane
 * classes under the names that link rows use. Each settings pane turns stored booleans into rows
 * in loadSpecifiers, and a change is shown by reloading rows rather than by editing them. Values
 * live in the workout domain, apart from the NFC switch, which belongs to the connected-gym
 * domain. Notifications and the wheelchair cache's observers trigger reloads only once rows exist.
 * A tap in a subpane stores its key first, then reloads its own list and the parent's link row, so
 * both read the new value.
 */
#include "bundles/settings-panes/Moventa/MoventaPane.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "bundles/settings-panes/Moventa/ActivityTypePane.h"
#include "bundles/settings-panes/Moventa/MusicAutostartPane.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthStore.h"
#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/SyncedSetting.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/ui/Bars.h"
#include "platform/settings/companion/BPSActiveWatch.h"

namespace moventa {

namespace ps = platform::settings;
using platform::Value;

std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  // Without the bundle the key itself becomes the visible text, so a caller still gets something
  // to show.
  return bundle ? bundle->localizedString(key, "", "Moventa") : key;
}

bool activeWatchSupports(std::string_view capability) {
  auto watch = ps::BPSActiveWatch();
  auto uuid = platform::Uuid::parse(capability);
  // A capability string that does not parse as a UUID counts as unsupported, just like a missing
  // watch, so rows that depend on it are left out.
  return watch && uuid && watch->supportsCapability(*uuid);
}

const std::set<std::string>& countedKeys() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. Power saving is not in the set, so its changes leave no counter.
  static const std::set<std::string> keys{kEnableAutoPauseKey};
  return keys;
}

namespace {

// UTF-16 units of a UTF-8 text: one per character, two beyond the basic plane.
std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  // The unsigned type matters: as a signed char, a byte of 0xF0 or more would be negative and the
  // two-unit case would never be taken.
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing, so only the first byte of a character counts. The
    // two bytes C3 A9 give 1; the four bytes F0 9F 98 80 give 2.
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

// Reads a boolean of the workout domain afresh; `fallback` for an absent or unreadable one.
bool workoutBool(const char* key, bool fallback = false) {
  // A new accessor for each call, synchronized before the read, so that a value written through
  // another accessor is picked up.
  ps::ZPSDomainAccessor domain(HPRFMoventaDomain);
  (void)domain.synchronize();
  bool exists = false;
  const bool value = domain.boolForKey(key, &exists);
  // The callers here pass no fallback, so an absent key reads as false: multiple metrics for the
  // metric view, current pace for the pace view.
  return exists ? value : fallback;
}

}  // namespace

HPRFMoventaController::HPRFMoventaController() {
  setTitle(localizedPaneTitle());
  // The handler runs on the main queue while the pane lives: the registration ends with it.
  auto registration = platform::notify::registerDispatch(kKestrowPreferencesChangedNotification,
                                                         platform::dispatch::Queue::main(),
                                                         [this](platform::notify::Token) { workoutDomainChanged(); });
  // The token keeps its initial -1 if registration fails, which the destructor takes to mean there
  // is nothing to cancel.
  if (registration.status == platform::notify::StatusCode::Ok) token_ = registration.token;
  wheelchairUseCharacteristicCache_ =
      platform::health::FIWheelchairUseCharacteristicCache::create(platform::health::SMHealthStore::create());
  // The new value is ignored because loadSpecifiers asks the cache again. Before the first load
  // there is nothing to refresh, and that load will read the current state anyway.
  wheelchairUseCharacteristicCache_->addObserver([this](bool) {
    if (specifiersLoaded()) reloadSpecifiers();
  });
  // The NFC row names this same notification as its value-changed one, so the switch and outside
  // changes share one refresh path.
  auto gym = platform::notify::registerDispatch(kConnectedGymPreferencesChangedNotification, platform::dispatch::Queue::main(),
                                                [this](platform::notify::Token) { connectedGymChanged(); });
  if (gym.status == platform::notify::StatusCode::Ok) gymToken_ = gym.token;
}

HPRFMoventaController::~HPRFMoventaController() {
  // The handlers capture a bare this, so both registrations have to end before the object does.
  if (token_ >= 0) platform::notify::cancel(token_);
  if (gymToken_ >= 0) platform::notify::cancel(gymToken_);
}

Value HPRFMoventaController::NFCAlwaysOn() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kConnectedGymDomain);
  Value chosen = defaults.copyAppValue(kConnectedGymAlwaysOnNFCKey, kConnectedGymDomain);
  // Only an absent choice falls back to the default. A stored false is not null, so with a choice
  // of false and a default of true the switch shows off.
  if (chosen.isNull()) chosen = defaults.copyAppValue(kConnectedGymDefaultAlwaysOnNFCKey, kConnectedGymDomain);
  // The optional is tested for presence, not for its value: false is returned as false, and a
  // value that is not a boolean gives an empty Value.
  return chosen.asBool() ? Value(*chosen.asBool()) : Value();
}

void HPRFMoventaController::performAction(std::string_view name, ps::PSSpecifier& specifier) {
  // This name must match the string the NFC footer stores under PSFooterHyperlinkViewActionKey;
  // other actions go to the base class.
  if (name == "_openPrivacyLink") return _openPrivacyLink();
  PSListController::performAction(name, specifier);
}

void HPRFMoventaController::_openPrivacyLink() {
  auto page = std::make_shared<HPRFKestrowAboutTreadloController>();
  // The page gets a navigation controller of its own, whose bar carries its title and Done button.
  auto navigation = std::make_shared<platform::ui::UINavigationController>(page);
  navigation->modalPresentationStyle = platform::ui::UIModalPresentationStyle::FormSheet;
  presentViewController(navigation, true);
}

void HPRFKestrowAboutTreadloController::loadView() {
  // The base call comes first because it provides the view that the scroll view is added to below.
  UIViewController::loadView();
  scrollView_ = std::make_shared<platform::ui::UIScrollView>();
  descriptionLabel_ = std::make_shared<platform::ui::UILabel>();
  descriptionLabel_->setText(text("TREADLO_CONSENT_DESCRIPTION"));
  // Zero means no line limit, so the whole description wraps and the scroll view takes up the
  // extra height.
  descriptionLabel_->setNumberOfLines(0);
  descriptionLabel_->setAccessibilityIdentifier("aboutTreadlo.description");
  scrollView_->addSubview(descriptionLabel_);
  view()->addSubview(scrollView_);
  auto done = std::make_shared<platform::ui::UIBarButtonItem>(platform::ui::UIBarButtonSystemItem::Done,
                                                              [this](platform::ui::UIBarButtonItem&) { _dismiss(); });
  done->accessibilityIdentifier = "aboutTreadlo.done";
  navigationItem().setRightBarButtonItem(done);
  setTitle(text("ABOUT_TREADLO_TITLE"));
}

void HPRFKestrowAboutTreadloController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  const auto bounds = view()->bounds();
  scrollView_->setFrame(bounds);
  // Leaves a 15-point margin on each side and never goes negative in a very narrow view. With
  // bounds 320 wide the label gets 290; if the text then needs 400 in height, the content is 430
  // high.
  const double width = std::max(0.0, bounds.width() - 30);
  // The huge height leaves the measurement bounded by width alone, so the result is the text's
  // full height.
  const auto fitted = descriptionLabel_->sizeThatFits({width, 1e6});
  descriptionLabel_->setFrame({15, 15, width, fitted.height});
  scrollView_->setContentSize({bounds.width(), fitted.height + 30});
}

void HPRFKestrowAboutTreadloController::_dismiss() { dismissViewControllerAnimated(true); }

void HPRFMoventaController::connectedGymChanged() {
  // Only the NFC row depends on that domain, so the other rows are left alone. The log line is
  // written whether or not rows are loaded.
  if (specifiersLoaded()) reloadSpecifierID("NFC_ENABLED_LABEL");
  platform::log::Logger::get("com.orvek.healthd", "workouts").log("connectedGymKestrowSettingsDidChange called in Vazuda");
}

void HPRFMoventaController::workoutDomainChanged() {
  if (!specifiersLoaded()) return;
  reloadSpecifierID("AUTO_PAUSE_ENABLED_LABEL");
  reloadSpecifierID("POWER_SAVING_MODE_ENABLED_LABEL");
}

Value HPRFMoventaController::switchValue(const std::string& key) { return Value(workoutBool(key.c_str())); }

void HPRFMoventaController::setPreferenceValue(const Value& value, ps::PSSpecifier& row) {
  const std::string key = row.property(ps::PSKeyNameKey).stringValue();
  // A row without a key has nowhere to be stored and is ignored.
  if (key.empty()) return;
  // A row of another domain (the connected-gym one) is stored as its entry says.
  if (row.property(ps::PSDefaultsKey).stringValue() != HPRFMoventaDomain) {
    (void)ps::PSWritePreferenceValue(value, row);
    return;
  }
  // Only a value that differs from what the switch showed is counted.
  if (countedKeys().count(key) && !value.isNull() && value.boolValue() != row.performGetter().boolValue()) {
    // Turning auto-pause on adds 1 to
    // "com.orvek.vesklifestyle.kestrowapp.setting.EnableAutoPause.1", which is 60 characters and
    // fits the buffer. Counting has to stay ahead of the write below: afterwards the getter would
    // return the new value and no change would be seen.
    char name[160];
    std::snprintf(name, sizeof name, kSettingCounterFormat, key.c_str(), static_cast<long long>(value.boolValue() ? 1 : 0));
    platform::metrics::addScalar(name, 1);
  }
  (void)ps::PSWritePreferenceValue(Value(value.boolValue()), row);
}

ps::PSSpecifierArray HPRFMoventaController::loadSpecifiers() {
  setTitle(localizedPaneTitle());
  auto self = std::dynamic_pointer_cast<HPRFMoventaController>(shared_from_this());
  // For the NFC row's getter, so that the row does not keep the pane alive.
  std::weak_ptr<HPRFMoventaController> weak = self;
  ps::PSSpecifierArray rows;
  auto group = [&](const std::string& identifier, const std::string& footer) {
    auto made = ps::PSSpecifier::emptyGroupSpecifier();
    made->setIdentifier(identifier);
    if (!footer.empty()) made->setProperty(ps::PSFooterTextGroupKey, Value(footer));
    // The new group is always the last row when this returns; the NFC section relies on that to
    // reach its footer through rows.back().
    rows.push_back(made);
  };
  // The watch's settings, read and written by the host; the pane only counts the changes
  // (setPreferenceValue).
  auto toggle = [&](const std::string& identifier, const std::string& key) {
    // The identifier doubles as the key of the row's title. No accessor names are given here,
    // since the binding below connects the row to its stored key.
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(identifier), self, "", "", "", ps::PSSwitchCell);
    row->setIdentifier(identifier);
    ps::PSBindSyncedSetting(*row, ps::SyncedSetting<bool>{HPRFMoventaDomain, key, false});
    rows.push_back(row);
  };
  auto link = [&](const std::string& identifier, const std::string& detail, std::string (*valueText)()) {
    // The detail string is a class name and must match one registered in PlatformBundleMain, or
    // the row has no pane to open.
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(identifier), self, "", "", detail, ps::PSLinkListCell);
    row->setIdentifier(identifier);
    // The text is worked out when the row is asked for its value, not when it is built, so
    // reloading the row after a pick shows the new choice.
    row->setGetter([valueText](const ps::PSSpecifier&) { return Value(valueText()); });
    rows.push_back(row);
  };

  // The power-saving footer names the cellular watch's own variant.
  const bool wheelchair = wheelchairUseCharacteristicCache_ && wheelchairUseCharacteristicCache_->isWheelchairUser();
  // The two conditions combine into four possible keys; a cellular watch and a wheelchair user
  // give "POWER_SAVING_MODE_FOOTER_TELEPHONY_WHEELCHAIR". Each needs an entry in the strings
  // table.
  std::string footer = activeWatchSupports(kCellularCapability) ? "POWER_SAVING_MODE_FOOTER_TELEPHONY" : "POWER_SAVING_MODE_FOOTER";
  if (wheelchair) footer += "_WHEELCHAIR";
  group("POWER_SAVING_MODE_GROUP_ID", text(footer));
  toggle("POWER_SAVING_MODE_ENABLED_LABEL", kPowerSavingModeKey);
  // Without gym equipment over NFC the auto-pause footer says nothing of it.
  group("AUTO_PAUSE_ENABLED_FOOTER_ID",
        text(activeWatchSupports(kGymNFCCapability) ? "AUTO_PAUSE_ENABLED_FOOTER" : "AUTO_PAUSE_ENABLED_FOOTER_WITHOUT_ULVARD"));
  toggle("AUTO_PAUSE_ENABLED_LABEL", kEnableAutoPauseKey);
  // Always-on NFC for gym equipment, on a watch that has it: the phone's connected-gym
  // setting, stored by the row as a preference of that domain.
  if (activeWatchSupports(kGymNFCCapability)) {
    // The footer's last words open the about page; the footer holds the pane weakly.
    const std::string about = text("ABOUT_TREADLO");
    // The link text must stay part of this string, as the range below is found by searching for
    // it.
    const std::string whole = text("NFC_ENABLED_FOOTER") + " " + about;
    group("NFC_ENABLED_FOOTER_ID", "");
    // A reference into rows, so it must not be used after the next push_back. It also hides the
    // footer string declared above.
    auto& footer = rows.back();
    footer->setProperty(ps::PSFooterCellClassGroupKey, Value("PSFooterHyperlinkView"));
    footer->setProperty(ps::PSFooterHyperlinkViewTitleKey, Value(whole));
    // The range is a start and a length in UTF-16 units, while rfind counts bytes, hence the
    // conversion. For "Café info" followed by "About", the link starts at byte 11 but at unit 10,
    // giving {10, 5}. Searching from the end finds the link even if the same words occur earlier
    // in the footer.
    footer->setProperty(ps::PSFooterHyperlinkViewLinkRangeKey,
                        Value(platform::Array{Value(utf16Length(whole.substr(0, whole.rfind(about)))), Value(utf16Length(about))}));
    footer->setObject(ps::PSFooterHyperlinkViewTargetKey,
                      std::weak_ptr<ps::PSSpecifierTarget>(std::static_pointer_cast<ps::PSSpecifierTarget>(self)));
    footer->setProperty(ps::PSFooterHyperlinkViewActionKey, Value("_openPrivacyLink"));
    auto nfc = ps::PSSpecifier::preferenceSpecifierNamed(text("NFC_ENABLED_LABEL"), self, ps::kSetPreferenceValueAccessor, "",
                                                         "", ps::PSSwitchCell);
    nfc->setIdentifier("NFC_ENABLED_LABEL");
    // This domain differs from the workout one, so setPreferenceValue passes the value straight
    // on, without counting it.
    nfc->setProperty(ps::PSDefaultsKey, Value(kConnectedGymDomain));
    nfc->setProperty(ps::PSKeyNameKey, Value(kConnectedGymAlwaysOnNFCKey));
    nfc->setProperty(ps::PSValueChangedNotificationKey, Value(kConnectedGymPreferencesChangedNotification));
    nfc->setGetter([weak](const ps::PSSpecifier&) {
      auto pane = weak.lock();
      return pane ? pane->NFCAlwaysOn() : Value();
    });
    rows.push_back(nfc);
  }
  // The playlist a workout starts with, on a watch that starts music with workouts.
  if (activeWatchSupports(kMusicAutostartCapability)) {
    group("MUSIC_AUTOSTART_FOOTER_ID", text("MUSIC_AUTOSTART_FOOTER"));
    link("MUSIC_AUTOSTART_TITLE_ID", "HPRFKestrowMusicViewController", &HPRFKestrowMusicViewController::selectedMusicViewString);
  }
  group("WORKOUT_VIEW_GROUP_ID", "");
  link("METRIC_VIEW_TITLE_ID", "HPRFKestrowMetricSettingViewController",
       &HPRFKestrowMetricSettingViewController::selectedMetricViewString);
  link("PACE_VIEW_TITLE_ID", "HPRFKestrowPaceSettingViewController",
       &HPRFKestrowPaceSettingViewController::selectedPaceViewString);
  return rows;
}

ps::ZPSDomainAccessor& HPRFKestrowChoiceController::domainAccessor() {
  // Created on first use and then shared by loading and tapping, so callers synchronize it before
  // reading.
  if (!domainAccessor_) domainAccessor_ = std::make_unique<ps::ZPSDomainAccessor>(HPRFKestrowMetricSettingsDomain);
  return *domainAccessor_;
}

ps::PSSpecifierArray HPRFKestrowChoiceController::loadSpecifiers() {
  (void)domainAccessor().synchronize();
  const bool on = domainAccessor().boolForKey(choice_.key);
  ps::PSSpecifierArray rows;
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier(choice_.group);
  group->setProperty(ps::PSIsRadioGroupKey, Value(true));
  rows.push_back(group);
  std::shared_ptr<ps::PSSpecifier> ticked;
  for (auto [identifier, title, value] : {std::tuple{choice_.trueID, choice_.trueTitle, true},
                                          std::tuple{choice_.falseID, choice_.falseTitle, false}}) {
    auto item = std::make_shared<ps::PSSpecifier>(text(title), ps::PSListItemCell);
    item->setIdentifier(identifier);
    // The two items stand for true and false, so exactly one matches and ticked is always set.
    if (value == on) ticked = item;
    rows.push_back(item);
  }
  // The group refers to the ticked item weakly; the rows array is what keeps it alive.
  group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(ticked));
  // Called on every load with the value just read, so a subclass can make the group's footer
  // follow the choice.
  decorate(*group, on);
  return rows;
}

void HPRFKestrowChoiceController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                    platform::ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  // The metric pane's workout rows also arrive here. Their identifiers match neither option, so
  // nothing is stored and the base class handles the tap.
  const std::string identifier = row ? row->identifier() : std::string();
  if (identifier == choice_.trueID || identifier == choice_.falseID) {
    (void)domainAccessor().setSyncedValues({{choice_.key, Value(identifier == choice_.trueID)}});
  }
  // Runs before the reload because path refers to the list as it was tapped, and reloading can add
  // or remove the workout rows.
  PSListController::tableViewDidSelectRowAtIndexPath(table, path);
  reloadSpecifiers();
  // The specifier is the parent's row that opened this pane; reloading it runs its getter again.
  // Without a list parent or such a row there is nothing to update.
  if (auto parent = std::dynamic_pointer_cast<ps::PSListController>(parentController()); parent && specifier()) {
    parent->reloadSpecifier(specifier());
  }
}

// The choice is filled by position: key, group, then identifier and title for true, then for
// false. True means a single metric, so swapping the pairs would reverse the stored meaning.
HPRFKestrowMetricSettingViewController::HPRFKestrowMetricSettingViewController()
    : HPRFKestrowChoiceController({HPRFMoventaShowSimpleView, HPRFMoventaMetricViewGroupID,
                                   HPRFMoventaMetricViewSingleMetricID, "SINGLE_METRIC_LABEL",
                                   HPRFMoventaMetricViewMultipleMetricID, "MULTIPLE_METRIC_LABEL"}) {
  setTitle(text("METRIC_VIEW_TITLE"));
  wheelchairUseCharacteristicCache_ =
      platform::health::FIWheelchairUseCharacteristicCache::create(platform::health::SMHealthStore::create());
  wheelchairUseCharacteristicCache_->addObserver([this](bool) {
    if (specifiersLoaded()) reloadSpecifiers();
  });
}

// Static, because the main pane's link row shows this text without creating the subpane.
std::string HPRFKestrowMetricSettingViewController::selectedMetricViewString() {
  return text(workoutBool(HPRFMoventaShowSimpleView) ? "SINGLE_METRIC_LABEL" : "MULTIPLE_METRIC_LABEL");
}

void HPRFKestrowMetricSettingViewController::decorate(ps::PSSpecifier& group, bool on) {
  group.setProperty(ps::PSFooterTextGroupKey, Value(text(on ? "SINGLE_METRIC_FOOTER" : "MULTIPLE_METRIC_FOOTER")));
}

ps::PSSpecifierArray HPRFKestrowMetricSettingViewController::loadSpecifiers() {
  auto rows = HPRFKestrowChoiceController::loadSpecifiers();
  (void)domainAccessor().synchronize();
  // With a single metric in view the list ends after the two options. The base class has already
  // reloaded after a tap, so the workout rows come and go with the choice.
  if (domainAccessor().boolForKey(HPRFMoventaShowSimpleView)) return rows;
  // With several metrics in view, each kind of workout chooses its own.
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("WORKOUT_TYPES_TITLE"));
  group->setIdentifier("WORKOUT_TYPES_GROUP_ID");
  rows.push_back(group);
  // A wheelchair user's kinds of workout, then the wheelchair pace types.
  const bool wheelchair = wheelchairUseCharacteristicCache_->isWheelchairUser();
  auto types = platform::health::FIWorkoutActivityType::supportedTypes(wheelchair);
  if (wheelchair) {
    auto extra = platform::health::FIWorkoutActivityType::wheelchairTypes();
    types.insert(types.end(), extra.begin(), extra.end());
  }
  auto self = std::dynamic_pointer_cast<HPRFKestrowMetricSettingViewController>(shared_from_this());
  for (const auto& type : types) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(type.localizedName(), self, "", "",
                                                         "HPRFKestrowAppActivityTypeSettingsController", ps::PSLinkCell);
    // The suffix keeps indoor and outdoor forms of one activity apart, since they can share a
    // number: 37 gives "ACTIVITY_TYPE_37_INDOOR" or "ACTIVITY_TYPE_37_OUTDOOR".
    row->setIdentifier("ACTIVITY_TYPE_" + std::to_string(type.identifier) + (type.isIndoor ? "_INDOOR" : "_OUTDOOR"));
    // One detail class serves every kind of workout, so the row has to carry the type it stands
    // for.
    row->setObject(HPRFWorkoutActivityTypeKey, type);
    rows.push_back(row);
  }
  return rows;
}

// Here true stands for average pace and false for current pace, in the same positional order as
// the metric view.
HPRFKestrowPaceSettingViewController::HPRFKestrowPaceSettingViewController()
    : HPRFKestrowChoiceController({HPRFMoventaShowAveragePaceKey, HPRFMoventaPaceViewGroupID,
                                   HPRFMoventaPaceViewAverageID, "AVERAGE_PACE_LABEL", HPRFMoventaPaceViewCurrentID,
                                   "CURRENT_PACE_LABEL"}) {
  setTitle(text("PACE_VIEW_TITLE"));
}

std::string HPRFKestrowPaceSettingViewController::selectedPaceViewString() {
  return text(workoutBool(HPRFMoventaShowAveragePaceKey) ? "AVERAGE_PACE_LABEL" : "CURRENT_PACE_LABEL");
}

}  // namespace moventa

// C linkage keeps the symbol's name unmangled so it can be looked up by name. The first four
// classes are opened through link rows by these exact strings; the returned factory is the main
// pane's. The about page is created directly and needs no entry.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  registry->registerClass<moventa::HPRFKestrowMetricSettingViewController, ui::UIViewController>(
      "HPRFKestrowMetricSettingViewController");
  registry->registerClass<moventa::HPRFKestrowPaceSettingViewController, ui::UIViewController>(
      "HPRFKestrowPaceSettingViewController");
  registry->registerClass<moventa::HPRFKestrowAppActivityTypeSettingsController, ui::UIViewController>(
      "HPRFKestrowAppActivityTypeSettingsController");
  registry->registerClass<moventa::HPRFKestrowMusicViewController, ui::UIViewController>("HPRFKestrowMusicViewController");
  return &registry->registerClass<moventa::HPRFMoventaController, ui::UIViewController>("HPRFMoventaController");
}

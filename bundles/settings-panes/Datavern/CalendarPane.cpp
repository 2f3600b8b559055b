/*
 * Builds the calendar settings pane, its two kinds of subpage and the preferences behind them.
 * Whether a custom hash list is stored is itself the switch between mirroring the phone and a
 * custom choice; turning custom on seeds that list from the phone's. The selection page turns the
 * list into a set of shown UUIDs, edits that set in memory, and on Done turns the unchecked
 * calendars back into hashes. Alert pages reach the main pane through their parent controller,
 * because it holds the section info they change, while sound and vibration policies go straight to
 * the shared tone managers. The entry point at the end registers the controllers under the names
 * the rows use to open them.
 */
#include "bundles/settings-panes/Datavern/CalendarPane.h"

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/calendar/CalendarSyncHash.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/tones/TLWatchAlertPolicy.h"
#include "platform/ui/Bars.h"

namespace datavern {

namespace ps = platform::settings;
namespace cal = platform::calendar;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Without the bundle the key itself comes back, so a row still has a visible title.
std::string text(const std::string& key) {
  auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.Datavern");
  return bundle ? bundle->localizedString(key, "", "Datavern") : key;
}

namespace {

// Fills "%@" marks from left to right, one per argument: "%@: %@" with "Invitations" and "ON"
// gives "Invitations: ON". Arguments beyond the marks are ignored, and marks beyond the arguments
// stay in the text.
std::string format(std::string pattern, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (auto at = pattern.find("%@"); at != std::string::npos) pattern.replace(at, 2, argument);
  }
  return pattern;
}

// A fresh accessor for each use: after an unpair the next use opens the then-active
// watch's copy, and with no watch reads give the defaults and writes are dropped.
ps::ZPSDomainAccessor accessor() { return ps::ZPSDomainAccessor(kDatebrookDomain); }

// A failed synchronize does not stop the read, which then returns what the accessor holds.
Value read(const char* key) {
  auto domain = accessor();
  (void)domain.synchronize();
  return domain.objectForKey(key);
}

// False means that there is no active watch or that the value was refused. The outcome of the
// synchronize does not change the result.
bool write(const char* key, Value value) {
  auto domain = accessor();
  if (!domain.device() || !domain.setObject(key, std::move(value)).ok()) return false;
  (void)domain.synchronize();
  return true;
}

// The selection page's rows, the shown set and the saved list all go through this filter, so
// save() never writes a hash for a calendar that cannot hold events.
std::vector<cal::Calendar> eventCalendars(cal::CalendarDatabase& store) {
  std::vector<cal::Calendar> out;
  for (auto& calendar : store.calendars()) {
    if (calendar.allowsEvents) out.push_back(std::move(calendar));
  }
  return out;
}

// title and showTitle are localization keys and must pass through text(). subsection has to equal
// the identifier in the section info exactly, since it is the key for finding the entry, and
// identifier is a fixed row ID that is not translated.
struct AlertKind {
  const char* title;
  const char* subsection;
  const char* showTitle;
  const char* identifier;
};
// The order here is the order of the alert rows in the pane.
constexpr AlertKind kAlertKinds[] = {
    {"UPCOMING_EVENTS", "com.orvek.datebrook.bulletin-subsection.upcomingEvents", "SHOW_UPCOMING_EVENT_ALERTS",
     "Upcoming Events"},
    {"INVITATIONS", "com.orvek.datebrook.bulletin-subsection.invitations", "SHOW_INVITATION_ALERTS", "Invitations"},
    {"INVITEE_RESPONSES", "com.orvek.datebrook.bulletin-subsection.Responses", "SHOW_INVITEE_RESPONSE_ALERTS",
     "Invitee Responses"},
    {"SHARED_CALENDAR_ALERTS", "com.orvek.datebrook.bulletin-subsection.resourceChanges", "SHOW_SHARED_CALENDAR_ALERTS",
     "Shared Calendar Alerts"},
};

// The cast is unchecked, so use this only for rows whose user info is a Dictionary, as
// notificationApplicationSpecifiers() sets it. The result is borrowed and lives no longer than
// that user info.
const Dictionary* userInfoOf(const ps::PSSpecifier* row) {
  if (!row) return nullptr;
  return static_cast<const Dictionary*>(row->userInfo().get());
}

}  // namespace

// The shared object keeps no values of its own; each call goes to a new accessor, so nothing here
// goes stale when the active watch changes.
VeskCalendarPreferences& VeskCalendarPreferences::sharedPreferences() {
  static VeskCalendarPreferences preferences;
  return preferences;
}

// -1 is the answer when no view type can be read.
std::int64_t VeskCalendarPreferences::lastViewMode() { return read(kLastViewTypeKey).int64Value(-1); }
void VeskCalendarPreferences::setLastViewMode(std::int64_t mode) { (void)write(kLastViewTypeKey, Value(mode)); }
Value VeskCalendarPreferences::lastViewedDate() { return read(kLastViewedDateKey); }
void VeskCalendarPreferences::setLastViewedDate(Value date) { (void)write(kLastViewedDateKey, std::move(date)); }
Value VeskCalendarPreferences::lastSuspendTime() { return read(kLastSuspendTimeKey); }
void VeskCalendarPreferences::setLastSuspendTime(Value time) { (void)write(kLastSuspendTimeKey, std::move(time)); }

std::optional<std::vector<std::int64_t>> VeskCalendarPreferences::customDeselectedCalendarHashes() {
  const Value stored = read(kCustomDeselectedCalendarHashesKey);
  const Array* list = stored.asArray();
  // A missing list and an empty one differ: no array means mirroring, while an empty array means a
  // custom choice that hides nothing.
  if (!list) return std::nullopt;
  std::vector<std::int64_t> hashes;
  for (const Value& entry : *list) {
    if (auto hash = entry.asInt64(); hash && entry.isNumber()) hashes.push_back(*hash);
  }
  return hashes;
}

void VeskCalendarPreferences::setCustomDeselectedCalendarHashes(const std::optional<std::vector<std::int64_t>>& hashes) {
  // With no hashes the value stays null, so the next read finds no array and the watch mirrors the
  // phone again. An empty vector is stored as an empty array and keeps the custom mode on.
  Value value;
  if (hashes) {
    Array list;
    for (auto hash : *hashes) list.push_back(Value(hash));
    value = Value(std::move(list));
  }
  (void)accessor().setSyncedValues({{kCustomDeselectedCalendarHashesKey, std::move(value)}});
}

// Hashes are computed once, in the same order as the calendars, so a position in one list is the
// position in the other. With calendars hashing to 11, 22 and 33, the input {33, 99} gives only
// the third calendar's UUID; 99 matches nothing and is dropped. If two calendars share a hash, the
// first one is taken.
std::vector<std::string> VeskCalendarPreferences::calendarIDsForHashes(const std::vector<std::int64_t>& hashes,
                                                                       const std::vector<cal::Calendar>& calendars) {
  std::vector<std::int64_t> calendarHashes;
  for (const auto& calendar : calendars) calendarHashes.push_back(cal::calendarSyncHash(calendar));
  std::vector<std::string> ids;
  for (auto hash : hashes) {
    auto found = std::find(calendarHashes.begin(), calendarHashes.end(), hash);
    if (found != calendarHashes.end()) ids.push_back(calendars[static_cast<std::size_t>(found - calendarHashes.begin())].uuid);
  }
  return ids;
}

// Starts from everything and takes away what is hidden, so a calendar that no hash names, such as
// one added after the choice was stored, is shown. Calendars without a UUID are left out, as they
// could not be told apart in the set.
std::set<std::string> VeskCalendarPreferences::selectedCalendarsFromAllCalendars(const std::vector<cal::Calendar>& all,
                                                                                 const std::vector<std::int64_t>& deselected) {
  const auto hidden = calendarIDsForHashes(deselected, all);
  std::set<std::string> shown;
  for (const auto& calendar : all) {
    if (calendar.uuid.empty()) continue;
    if (std::find(hidden.begin(), hidden.end(), calendar.uuid) == hidden.end()) shown.insert(calendar.uuid);
  }
  return shown;
}

std::set<std::string> VeskCalendarPreferences::currentSelectedCalendarsForEventStore(cal::CalendarDatabase& store) {
  auto deselected = sharedPreferences().customDeselectedCalendarHashes();
  // The phone's own hidden list counts only while no custom list is stored; an empty custom list
  // still wins.
  if (!deselected) deselected = cal::CQPreferences::sharedInstance().deselectedCalendarSyncHashes();
  return selectedCalendarsFromAllCalendars(eventCalendars(store), *deselected);
}

// The pane.

ps::PSSpecifierArray ZCALSettingsController::loadSpecifiers() {
  // The alert rows and the calendar group are rebuilt with every reload.
  alertRows_.clear();
  return BPSNotificationAppController::loadSpecifiers();
}

bool ZCALSettingsController::usingCustomCalendars() {
  return VeskCalendarPreferences::sharedPreferences().customDeselectedCalendarHashes().has_value();
}

void ZCALSettingsController::setUsingCustomCalendars(bool custom) {
  // This check protects the custom choice: tapping the custom row again, just to open its page,
  // would otherwise overwrite the stored list with the phone's.
  if (custom == usingCustomCalendars()) return;
  auto& preferences = VeskCalendarPreferences::sharedPreferences();
  if (custom) {
    // The custom choice starts as a copy of the phone's.
    preferences.setCustomDeselectedCalendarHashes(cal::CQPreferences::sharedInstance().deselectedCalendarSyncHashes());
  } else {
    // The custom list is dropped, not kept aside, so a later switch back to custom begins again
    // from the phone's choice.
    preferences.setCustomDeselectedCalendarHashes(std::nullopt);
  }
  // The checked radio row is worked out while the rows are built, so a changed mode shows only
  // after a reload.
  reloadSpecifiers();
}

ps::PSSpecifierArray ZCALSettingsController::applicationGroupSpecifiers() {
  // Anything but a definite true leaves the whole group out.
  if (ps::BPSActiveWatchRunsAtLeast("3.0.0") != true) return {};
  auto self = std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this());
  auto group = ps::PSSpecifier::groupSpecifierWithName(text("CALENDARS_GROUP_HEADER"));
  group->setIdentifier("CALENDARS_MIRROR_RADIO_GROUP_ID");
  group->setProperty(ps::PSIsRadioGroupKey, true);
  // The mirror row is a plain choice without a target or page, while the custom row names the
  // controller class that its tap opens. That name must match the one registered in
  // PlatformBundleMain.
  auto mirror = ps::PSSpecifier::preferenceSpecifierNamed(text("CALENDARS_MIRROR_MY_COMPANION"), {}, "", "", "",
                                                          ps::PSListItemCell);
  mirror->setIdentifier(kMirrorRowID);
  auto custom = ps::PSSpecifier::preferenceSpecifierNamed(text("CALENDARS_CUSTOM"), self, "", "",
                                                          "ZCALCalendarsSelectionController", ps::PSLinkListCell);
  custom->setIdentifier(kCustomRowID);
  // The group refers to the checked row weakly; the returned array is what holds the rows.
  group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(usingCustomCalendars() ? custom : mirror));
  return {group, mirror, custom};
}

void ZCALSettingsController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  // A shared pointer and a copied identifier are held because switching the mode reloads the list
  // and replaces its rows.
  std::shared_ptr<ps::PSSpecifier> row = specifierAtIndexPath(path);
  const std::string identifier = row ? row->identifier() : std::string();
  if (identifier == kMirrorRowID) {
    setUsingCustomCalendars(false);
  } else if (identifier == kCustomRowID) {
    // The mode is switched before the base class handles the tap, so a selection page opened by it
    // finds the seeded custom list when it loads.
    setUsingCustomCalendars(true);
  }
  // After a reload the same place holds the row made anew.
  BPSNotificationAppController::tableViewDidSelectRowAtIndexPath(table, path);
}

ps::PSSpecifierArray ZCALSettingsController::notificationApplicationSpecifiers() {
  // Until loadSpecifiers() clears them, repeated calls hand out the same row objects instead of
  // building duplicates.
  if (!alertRows_.empty()) return alertRows_;
  auto self = std::dynamic_pointer_cast<ZCALSettingsController>(shared_from_this());
  // The pane owns these rows through alertRows_, so a getter holding the pane strongly would keep
  // both alive for good.
  std::weak_ptr<ZCALSettingsController> weak = self;
  for (const auto& kind : kAlertKinds) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(kind.title), self, "", "", "ZCALSubsectionSettingsController",
                                                         ps::PSLinkListCell);
    row->setIdentifier(kind.identifier);
    // The subpage gets all it needs from here: the subsection to look up and the title of its
    // switch, already localized.
    row->setUserInfo(std::make_shared<Dictionary>(
        Dictionary{{kSubsectionIDKey, Value(kind.subsection)}, {kShowAlertStringKey, Value(text(kind.showTitle))}}));
    const std::string subsection = kind.subsection;
    // The state is looked up at each call, so the row follows a change made on the subpage. If the
    // pane is gone the value is null.
    row->setGetter([weak, subsection](const ps::PSSpecifier&) {
      auto pane = weak.lock();
      if (!pane) return Value();
      return Value(text(pane->showAlertsForSubsectionId(subsection) ? "ON" : "OFF"));
    });
    alertRows_.push_back(row);
  }
  return alertRows_;
}

// A missing list and an unknown subsection both count as not showing alerts.
bool ZCALSettingsController::showAlertsForSubsectionId(const std::string& subsection) {
  const Array* entries = sectionInfo().get(ps::BPSVeskBulletinSubsections).asArray();
  if (!entries) return false;
  for (const Value& entry : *entries) {
    const Dictionary* dictionary = entry.asDictionary();
    if (dictionary && dictionary->get(ps::BPSVeskBulletinSubsectionId).stringValue() == subsection) {
      return dictionary->get(ps::BPSVeskBulletinShowsAlerts).boolValue();
    }
  }
  return false;
}

void ZCALSettingsController::setShowAlertsForSubsectionId(bool show, const std::string& subsection) {
  Dictionary& info = sectionInfo();
  const Array* entries = info.get(ps::BPSVeskBulletinSubsections).asArray();
  if (!entries) return;
  // The stored list is read-only here, so the change is made in a copy that then replaces the
  // whole list. A subsection that is not in the list is not added, and nothing is written.
  Array changed = *entries;
  for (Value& entry : changed) {
    Dictionary* dictionary = entry.asDictionary();
    if (dictionary && dictionary->get(ps::BPSVeskBulletinSubsectionId).stringValue() == subsection) {
      dictionary->set(ps::BPSVeskBulletinShowsAlerts, Value(show));
      info.set(ps::BPSVeskBulletinSubsections, Value(std::move(changed)));
      writeSectionState();
      // The array being looped over has just been moved into the section info, so the method must
      // leave here and not go on to another entry.
      return;
    }
  }
}

// The first line tells the overall alert state, followed by one line for each phone subsection
// that this pane's section info also lists, in the phone's order. The names and the ON or OFF come
// from the phone's settings, since those apply while mirroring. Without phone info only the first
// line remains.
std::string ZCALSettingsController::localizedMirroringDetailFooter() {
  std::string footer = format(text("SETTING_DESCRIPTION_LINE_FORMAT_NO_COLON"),
                              {text(showAlerts() ? "SHOW_ALERTS" : "DONT_SHOW_ALERTS")});
  const auto& phone = bbSectionInfo();
  if (!phone) return footer;
  std::set<std::string> ours;
  if (const Array* entries = sectionInfo().get(ps::BPSVeskBulletinSubsections).asArray()) {
    for (const Value& entry : *entries) {
      if (const Dictionary* dictionary = entry.asDictionary()) ours.insert(dictionary->get(ps::BPSVeskBulletinSubsectionId).stringValue());
    }
  }
  for (const auto& subsection : phone->subsections) {
    if (!ours.contains(subsection.subsectionID)) continue;
    footer += format(text("SETTING_DESCRIPTION_LINE_FORMAT_WITH_COLON"),
                     {subsection.displayName, text(subsection.allowsNotifications ? "ON" : "OFF")});
  }
  return footer;
}

void ZCALSettingsController::mirrorSettingsChanged(bool mirror) {
  const Array* entries = sectionInfo().get(ps::BPSVeskBulletinSubsections).asArray();
  if (!entries) return;
  // Mirroring sets policy 0 and a custom setup sets 3, for both sound and vibration of every
  // listed subsection. This replaces whatever 1 or 2 the switches on the subpages had stored.
  const std::int64_t policy = mirror ? 0 : 3;
  for (const Value& entry : *entries) {
    const Dictionary* dictionary = entry.asDictionary();
    if (!dictionary) continue;
    const std::string subsection = dictionary->get(ps::BPSVeskBulletinSubsectionId).stringValue();
    platform::tones::TLToneManager::sharedToneManager().setCurrentWatchAlertPolicy(policy, kCalendarAlertType, subsection);
    platform::tones::TLVibrationManager::sharedVibrationManager().setCurrentWatchAlertPolicy(policy, kCalendarAlertType,
                                                                                             subsection);
  }
}

// One alert kind.

std::shared_ptr<ZCALSettingsController> ZCALSubsectionSettingsController::pane() const {
  // Null when the parent is not the calendar pane, so callers check it before use.
  return std::dynamic_pointer_cast<ZCALSettingsController>(parentController());
}

std::string ZCALSubsectionSettingsController::subsectionId() const {
  const Dictionary* info = userInfoOf(specifier().get());
  return info ? info->get(kSubsectionIDKey).stringValue() : std::string();
}

ps::PSSpecifierArray ZCALSubsectionSettingsController::loadSpecifiers() {
  const Dictionary* info = userInfoOf(specifier().get());
  auto self = std::dynamic_pointer_cast<ZCALSubsectionSettingsController>(shared_from_this());
  std::weak_ptr<ZCALSubsectionSettingsController> weak = self;
  ps::PSSpecifierArray rows;
  // The title arrives localized in the user info, so it is not passed through text() again.
  auto show = ps::PSSpecifier::preferenceSpecifierNamed(info ? info->get(kShowAlertStringKey).stringValue() : "", self,
                                                        "", "", "", ps::PSSwitchCell);
  show->setIdentifier("SHOW_ALERTS");
  show->setGetter([weak](const ps::PSSpecifier&) {
    auto page = weak.lock();
    auto pane = page ? page->pane() : nullptr;
    return Value(pane && pane->showAlertsForSubsectionId(page->subsectionId()));
  });
  show->setSetter([weak](const Value& value, ps::PSSpecifier&) {
    auto page = weak.lock();
    auto pane = page ? page->pane() : nullptr;
    if (!pane) return;
    pane->setShowAlertsForSubsectionId(value.boolValue(), page->subsectionId());
    // The sound and vibration rows exist only while alerts show, so the list is rebuilt after each
    // change of this switch.
    page->reloadSpecifiers();
  });
  rows.push_back(show);
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  auto shown = pane() && pane()->showAlertsForSubsectionId(subsectionId());
  // With alerts off, the page ends after the show switch and its empty group.
  if (!shown) return rows;
  // The row's getter and setter outlive this method and keep a reference to the store, so pass
  // only a store that lives as long, such as the shared managers below.
  auto policyRow = [&](const char* identifier, platform::tones::TLWatchAlertPolicyStore& store) {
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(identifier), self, "", "", "", ps::PSSwitchCell);
    row->setIdentifier(identifier);
    row->setGetter([weak, &store](const ps::PSSpecifier&) {
      auto page = weak.lock();
      // Only policy 1 reads as on; 0, 2 and 3 all show the switch off.
      return Value(page && store.currentWatchAlertPolicyForAlertType(kCalendarAlertType, page->subsectionId()) == 1);
    });
    row->setSetter([weak, &store](const Value& value, ps::PSSpecifier&) {
      if (auto page = weak.lock()) {
        // Off is stored as an explicit 2, not as the 0 used for mirroring.
        store.setCurrentWatchAlertPolicy(value.boolValue() ? 1 : 2, kCalendarAlertType, page->subsectionId());
      }
    });
    rows.push_back(row);
  };
  policyRow("SOUND", platform::tones::TLToneManager::sharedToneManager());
  policyRow("VIBRATION", platform::tones::TLVibrationManager::sharedVibrationManager());
  return rows;
}

// The custom selection.

void ZCALCalendarsSelectionController::viewDidLoad() {
  // If the database does not open, store_ stays null: the page has no rows, and save() returns
  // early, so Done leaves the stored list untouched instead of replacing it with an empty one.
  auto opened = cal::CalendarDatabase::openDefault();
  if (opened) {
    store_ = std::move(*opened);
    selected_ = VeskCalendarPreferences::currentSelectedCalendarsForEventStore(*store_);
  }
  // The button belongs to this page's navigation item, so its action holds the page weakly to
  // avoid a cycle.
  std::weak_ptr<ZCALCalendarsSelectionController> weak =
      std::dynamic_pointer_cast<ZCALCalendarsSelectionController>(shared_from_this());
  navigationItem().setRightBarButtonItem(std::make_shared<platform::ui::UIBarButtonItem>(
      platform::ui::UIBarButtonSystemItem::Done, [weak](platform::ui::UIBarButtonItem&) {
        if (auto page = weak.lock()) page->calendarChooserDidFinish();
      }));
  // The base class comes last, so rows or cells it asks for find the store and the selection
  // filled in.
  PSListController::viewDidLoad();
}

ps::PSSpecifierArray ZCALCalendarsSelectionController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  if (!store_) return rows;
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  for (const auto& calendar : eventCalendars(*store_)) {
    // The UUID is both the row's identifier and its entry in the selection, so a calendar without
    // one cannot be offered.
    if (calendar.uuid.empty()) continue;
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(calendar.title, {}, "", "", "", ps::PSListItemCell);
    row->setIdentifier(calendar.uuid);
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<platform::ui::UITableViewCell> ZCALCalendarsSelectionController::tableViewCellForRowAtIndexPath(
    platform::ui::UITableView& table, platform::ui::NSIndexPath path) {
  auto cell = PSListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  // The mark is set on every request, checked or not, so a reused cell does not keep the mark of
  // another calendar.
  if (auto list = std::dynamic_pointer_cast<ps::PSTableCell>(cell); list && row) list->setChecked(selected_.contains(row->identifier()));
  return cell;
}

void ZCALCalendarsSelectionController::tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table,
                                                                        platform::ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row || row->isGroup()) return;
  // Toggles in a copy: erase reports 0 when the calendar was not selected, and then it is
  // inserted. The copy replaces the selection in one step.
  std::set<std::string> selected = selected_;
  if (!selected.erase(row->identifier())) selected.insert(row->identifier());
  calendarChooserSelectionDidChange(std::move(selected));
  // Only a cell the table can hand back is updated here; any other gets its mark when it is next
  // requested.
  if (auto cell = std::dynamic_pointer_cast<ps::PSTableCell>(table.cellForRowAtIndexPath(path))) {
    cell->setChecked(selected_.contains(row->identifier()));
  }
}

// Builds the list afresh from the calendars now in the store. With three calendars and only the
// second unchecked, it stores just that one's hash; hashes of calendars that no longer exist fall
// away.
void ZCALCalendarsSelectionController::save() {
  if (!store_) return;
  std::vector<std::int64_t> hidden;
  for (const auto& calendar : eventCalendars(*store_)) {
    if (!selected_.contains(calendar.uuid)) hidden.push_back(cal::calendarSyncHash(calendar));
  }
  // The argument always holds a list, even an empty one, so saving with everything checked keeps
  // the custom mode and does not return to mirroring.
  VeskCalendarPreferences::sharedPreferences().setCustomDeselectedCalendarHashes(hidden);
}

// Ticks live only in selected_ until this runs, so leaving the page another way drops them. Saving
// comes before the pop, while the page is still on the navigation stack.
void ZCALCalendarsSelectionController::calendarChooserDidFinish() {
  save();
  if (auto* navigation = navigationController()) navigation->popViewControllerAnimated(false);
}

}  // namespace datavern

// C linkage keeps the symbol name unmangled, so it can be looked up by name. The subpages are
// registered for rows to open by class name, and the factory returned is the main pane's.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  registry->registerClass<datavern::ZCALSubsectionSettingsController, ui::UIViewController>("ZCALSubsectionSettingsController");
  registry->registerClass<datavern::ZCALCalendarsSelectionController, ui::UIViewController>("ZCALCalendarsSelectionController");
  return &registry->registerClass<datavern::ZCALSettingsController, ui::UIViewController>("ZCALSettingsController");
}

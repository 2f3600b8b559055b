/*
 * Builds the contacts settings pane for the watch and its short-name page. Rows read the watch's
 * stored value first and fall back to the phone's present one, and changes are written to a synced
 * domain. Both controllers ask once, when constructed, whether the active watch needs legacy keys,
 * and with such a watch a name preference also goes through mapFoundationPreferenceKeysAndValues
 * into the Kendrowe domain. Turning mirroring on or off ends in synchronizeContactsSettings, which
 * sends either the phone's values or the watch's own. Change notifications on the phone rebuild
 * the main pane's rows.
 */
#include "bundles/settings-panes/Namora/ContactsPane.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/contacts/PersonNamePreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/SyncedSetting.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/ui/Notifications.h"

namespace namora {

namespace ps = platform::settings;
namespace ct = platform::contacts;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Namora";
constexpr const char* kTable = "Namora";

// The lookup runs on the first call and its result is kept for the life of the process, a null one
// included, so callers test the pointer.
std::shared_ptr<platform::bundle::Bundle> NamoraBundle() {
  static const std::shared_ptr<platform::bundle::Bundle> bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle;
}

// Without a bundle the key itself is returned, so a label shows its key instead of going blank.
std::string text(const std::string& key) {
  auto bundle = NamoraBundle();
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

// The numbers match the row order in loadSpecifiers, where 1 is the first key and 4 the last.
// First-only takes 3 and every unknown number as well, so a stored 7 still gives a readable
// summary.
std::string formatText(std::int64_t format) {
  switch (format) {
    case 4: return text("SHORT_NAME_FORMAT_LAST_ONLY");
    case 2: return text("SHORT_NAME_FORMAT_INITIAL_FIRST");
    case 1: return text("SHORT_NAME_FORMAT_INITIAL_LAST");
    default: return text("SHORT_NAME_FORMAT_FIRST_ONLY");
  }
}

// The title is a key that gets translated here, while the value must arrive already translated.
// Sort Order with the text for LAST gives "Sort Order: Last, First".
std::string line(const std::string& title, const std::string& value) {
  auto bundle = NamoraBundle();
  return bundle ? bundle->localizedFormat("SETTING_DESCRIPTION_LINE_FORMAT_WITH_COLON", {Value(text(title)), Value(value)}, "", kTable)
                : title + ": " + value;
}

// Asks the phone again on each call, so a fallback follows later changes on the phone. Short names
// count as enabled here whatever the phone says, and a key outside this list gives a null Value.
Value phoneDefault(const std::string& key) {
  if (key == kContactsSortOrderKey) return Value(ct::DQPersonGetSortOrdering());
  if (key == ct::YSPersonNameDefaultDisplayNameOrderKey) return Value(ct::YSPersonNameComponentsFormatter::_defaultDisplayNameOrder());
  if (key == ct::YSPersonNameDefaultShortNameEnabledKey) return Value(true);
  if (key == ct::YSPersonNameDefaultShortNameFormatKey) return Value(ct::YSPersonNameComponentsFormatter::_defaultShortNameFormat());
  if (key == ct::YSPersonNameDefaultShouldPreferNicknamesKey) return Value(ct::YSPersonNameComponentsFormatter::_shouldPreferNicknames());
  return Value();
}

// A std::set iterates in sorted order, so the keys of a transfer go out in the same order each
// time.
std::vector<std::string> list(const std::set<std::string>& keys) { return {keys.begin(), keys.end()}; }

}  // namespace

const std::set<std::string>& kendroweKeys() {
  static const std::set<std::string> keys{kContactsSortOrderKey};
  return keys;
}

const std::set<std::string>& foundationKeys() {
  static const std::set<std::string> keys{ct::YSPersonNameDefaultDisplayNameOrderKey, ct::YSPersonNameDefaultShortNameEnabledKey,
                                          ct::YSPersonNameDefaultShortNameFormatKey,
                                          ct::YSPersonNameDefaultShouldPreferNicknamesKey};
  return keys;
}

// The version check gives an optional: empty without an answer, otherwise whether the watch runs
// at least 2.0.0. Just an answer of false means legacy: 1.2 gives true, while 6.0 and an empty
// answer give false.
bool activePairedWatchRequiresLegacyKeys() {
  const auto atLeast = ps::BPSActiveWatchRunsAtLeast("2.0.0");
  return atLeast && !*atLeast;
}

// Each mapped value is turned into an int64 before it is written, so a boolean preference travels
// as 0 or 1. All pairs go out in one setSyncedValues call, and passing a single preference keeps
// the others' legacy values untouched.
void mapFoundationPreferenceKeysAndValues(const Dictionary& preferences, ps::ZPSDomainAccessor& legacy) {
  const Dictionary mapped = ct::YSPersonNameComponentsFormatterPreferences::mappedPreferencesForPreferences(preferences, 0, 2);
  std::vector<std::pair<std::string, Value>> values;
  for (const auto& [key, value] : mapped) values.emplace_back(key, Value(value.int64Value()));
  (void)legacy.setSyncedValues(values);
}

// The legacy choice is made here and not revisited, so a controller that outlives a change of the
// active watch keeps treating it like the earlier one.
ZCDQSettingsController::ZCDQSettingsController()
    : kendrowe_(kKendroweDomain), personName_(ct::YSPersonNameDefaultNamePreferencesDomain),
      legacy_(activePairedWatchRequiresLegacyKeys()) {}

// Undoes the registrations of viewDidLoad. The callbacks hold weak pointers, so one that still
// arrives after destruction finds nothing to lock and does nothing.
ZCDQSettingsController::~ZCDQSettingsController() {
  for (auto token : observers_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : tokens_) platform::notify::cancel(token);
}

// Registration waits until here because shared_from_this needs a shared owner, which does not
// exist yet while the constructor runs.
void ZCDQSettingsController::viewDidLoad() {
  BPSNotificationAppController::viewDidLoad();
  std::weak_ptr<ZCDQSettingsController> weak = std::dynamic_pointer_cast<ZCDQSettingsController>(shared_from_this());
  observers_.push_back(platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kContactsStoreDidChangeNotification, nullptr, [weak](const platform::ui::NSNotification&) {
        if (auto self = weak.lock()) self->reloadSpecifiers();
      }));
  // The main queue is requested because the callback rebuilds the list's rows.
  auto registration = platform::notify::registerDispatch(ct::YSPersonNamePreferencesDidChangeNotification,
                                                         platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                           if (auto self = weak.lock()) self->reloadSpecifiers();
                                                         });
  // A failed registration leaves no token behind, so the destructor cancels just what was really
  // registered. The pane then still works but misses these changes.
  if (registration.status == platform::notify::StatusCode::Ok) tokens_.push_back(registration.token);
}

std::string ZCDQSettingsController::localizedPaneTitle() { return text("CONTACTS"); }

// Loads the rows from the plist, finds the two that need a synced value and binds them. A missing
// bundle or an unreadable plist gives an empty list, not an error.
ps::PSSpecifierArray ZCDQSettingsController::mirroredApplicationGroupSpecifiers() {
  auto bundle = NamoraBundle();
  if (!bundle) return {};
  auto loaded = ps::loadSpecifiersFromPlistName("Namora", std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()), *bundle);
  if (!loaded) return {};
  // The returned array shares ownership of the rows, while the two members below are weak and do
  // not keep a row alive after a reload has dropped it.
  ps::PSSpecifierArray& rows = loaded->specifiers;
  // From the last to the first, so that of two rows with one identifier the first counts.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::string id = (*it)->identifier();
    if (id == kContactsSortOrderKey) sortOrderSpecifier_ = *it;
    if (id == ct::YSPersonNameDefaultDisplayNameOrderKey) displayOrderSpecifier_ = *it;
  }
  std::weak_ptr<ZCDQSettingsController> weak = std::dynamic_pointer_cast<ZCDQSettingsController>(shared_from_this());
  // Until the watch holds its own, a row shows the phone's value of the moment.
  auto bindRow = [&](const std::weak_ptr<ps::PSSpecifier>& found, const char* domain, const std::string& key,
                     std::function<Value(const Value&)> toStored) {
    auto row = found.lock();
    // A row the plist does not have is skipped, and the other one is still bound.
    if (!row) return;
    ps::PSSyncedRowOptions options;
    // The key is captured by value because this function has long returned when the row asks for
    // its default.
    options.defaultValue = [key] { return phoneDefault(key); };
    options.toStored = std::move(toStored);
    // A watch older than 2.0 reads the person-name settings only in their legacy form.
    options.afterWrite = [weak, key](const Value& value) {
      auto self = weak.lock();
      // The sort order is not among the foundation keys, so its writes stop at this test: it
      // already lives in the Kendrowe domain. A display order written for a 1.2 watch passes and
      // is stored a second time in legacy form.
      if (self && self->legacy_ && foundationKeys().count(key)) {
        mapFoundationPreferenceKeysAndValues(Dictionary{{key, Value(value.int64Value())}}, self->kendrowe_);
      }
    };
    ps::PSBindSyncedSetting(*row, ps::SyncedSetting<std::int64_t>{domain, key, 0}, std::move(options));
  };
  // The sort order is stored unsigned and the display order below signed. A chosen 0 is therefore
  // kept as an unsigned 0, and changing the cast changes the stored type.
  bindRow(sortOrderSpecifier_, kKendroweDomain, kContactsSortOrderKey,
          [](const Value& value) { return Value(static_cast<std::uint64_t>(value.int64Value())); });
  bindRow(displayOrderSpecifier_, ct::YSPersonNameDefaultNamePreferencesDomain, ct::YSPersonNameDefaultDisplayNameOrderKey,
          [](const Value& value) { return Value(value.int64Value()); });
  return rows;
}

// Describes the phone's values, not the watch's, since it explains what mirroring brings over. Any
// sort order but 0 reads as last name first, any display order but 1 likewise, and the short-name
// line is left out while short names are off.
std::string ZCDQSettingsController::localizedMirroringDetailFooter() {
  std::string out = line("Sort Order", text(ct::DQPersonGetSortOrdering() != 0 ? "LAST" : "FIRST"));
  out += "\n" + line("Display Order", text(ct::YSPersonNameComponentsFormatter::_defaultDisplayNameOrder() == 1 ? "FIRST" : "LAST"));
  if (ct::YSPersonNameComponentsFormatter::_shortNameIsEnabled()) {
    out += "\n" + line("Short Name", formatText(ct::YSPersonNameComponentsFormatter::_defaultShortNameFormat()));
  }
  out += "\n" + line("Prefer Nicknames", text(ct::YSPersonNameComponentsFormatter::_shouldPreferNicknames() ? "ON" : "OFF"));
  return out;
}

// The flag is inverted on the way: mirroring on means the watch has no custom values.
void ZCDQSettingsController::mirrorSettingsChanged(bool mirror) { synchronizeContactsSettings(!mirror); }

// Sends the sort order first, then the name preferences in the form the watch can read. With
// custom set the watch's own stored values go out, otherwise the phone's.
void ZCDQSettingsController::synchronizeContactsSettings(bool custom) {
  if (custom) {
    manager_.synchronizeVeskDomain(kKendroweDomain, list(kendroweKeys()));
    if (!legacy_) manager_.synchronizeVeskDomain(ct::YSPersonNameDefaultNamePreferencesDomain, list(foundationKeys()));
  } else {
    manager_.synchronizeUserDefaultsDomain(kKendroweDomain, list(kendroweKeys()));
    if (!legacy_) manager_.synchronizeUserDefaultsDomain(ct::YSPersonNameDefaultNamePreferencesDomain, list(foundationKeys()));
  }
  // The legacy keys do not exist among the phone's defaults, so neither transfer above can carry
  // them. They are computed from the chosen source and written through the accessor, in both
  // directions of the switch.
  if (legacy_) mapFoundationPreferenceKeysAndValues(foundationKeysAndValuesUsingDomainAccessor(custom), kendrowe_);
}

// Collects all four name preferences under their modern keys. With useStored each key is decided
// on its own: a stored value wins, and a key the watch has not set takes the phone's value, so the
// result has no gaps.
Dictionary ZCDQSettingsController::foundationKeysAndValuesUsingDomainAccessor(bool useStored) {
  if (useStored) (void)personName_.synchronize();
  auto pick = [&](const char* key, Value phone, bool integer) {
    if (useStored) {
      // Null means not set, which differs from a stored false or 0; those are kept. The integer
      // flag picks the type handed on.
      Value stored = personName_.objectForKey(key);
      if (!stored.isNull()) return integer ? Value(stored.int64Value()) : Value(stored.boolValue());
    }
    return phone;
  };
  Dictionary out;
  out.set(ct::YSPersonNameDefaultDisplayNameOrderKey,
          pick(ct::YSPersonNameDefaultDisplayNameOrderKey, Value(ct::YSPersonNameComponentsFormatter::_defaultDisplayNameOrder()), true));
  out.set(ct::YSPersonNameDefaultShortNameEnabledKey,
          pick(ct::YSPersonNameDefaultShortNameEnabledKey, Value(ct::YSPersonNameComponentsFormatter::_shortNameIsEnabled()), false));
  out.set(ct::YSPersonNameDefaultShortNameFormatKey,
          pick(ct::YSPersonNameDefaultShortNameFormatKey, Value(ct::YSPersonNameComponentsFormatter::_defaultShortNameFormat()), true));
  out.set(ct::YSPersonNameDefaultShouldPreferNicknamesKey,
          pick(ct::YSPersonNameDefaultShouldPreferNicknamesKey, Value(ct::YSPersonNameComponentsFormatter::_shouldPreferNicknames()), false));
  return out;
}

ZCDQSettingsShortNameController::ZCDQSettingsShortNameController()
    : personName_(ct::YSPersonNameDefaultNamePreferencesDomain), legacy_(activePairedWatchRequiresLegacyKeys()) {
  // The accessor exists just for a legacy watch. setValue relies on this and dereferences it only
  // after its branch for newer watches has returned.
  if (legacy_) kendrowe_ = std::make_unique<ps::ZPSDomainAccessor>(kKendroweDomain);
}

void ZCDQSettingsShortNameController::viewDidLoad() {
  PSListController::viewDidLoad();
  setTitle(text("Short Name"));
}

// Synchronizes before reading, then treats null as not set and takes the phone's value, so a
// stored false is still respected.
Value ZCDQSettingsShortNameController::valueForKey(const std::string& key) {
  (void)personName_.synchronize();
  Value value = personName_.objectForKey(key);
  return value.isNull() ? phoneDefault(key) : value;
}

// A newer watch gets the value written and sent in one step. For an older one it is stored in the
// person-name domain, where valueForKey finds it again, and what gets sent is the legacy form.
void ZCDQSettingsShortNameController::setValue(Value value, const std::string& key) {
  if (!legacy_) {
    (void)personName_.setSyncedValues({{key, value}});
    return;
  }
  // An older watch reads the legacy form alone.
  if (!personName_.setObject(key, value)) return;
  (void)personName_.synchronize();
  mapFoundationPreferenceKeysAndValues(Dictionary{{key, value}}, *kendrowe_);
}

bool ZCDQSettingsShortNameController::shortNameEnabled() { return valueForKey(ct::YSPersonNameDefaultShortNameEnabledKey).boolValue(true); }
std::int64_t ZCDQSettingsShortNameController::shortNameFormat() {
  return valueForKey(ct::YSPersonNameDefaultShortNameFormatKey).int64Value(ct::kYSShortNameFormatInitialLast);
}
bool ZCDQSettingsShortNameController::preferNicknames() {
  return valueForKey(ct::YSPersonNameDefaultShouldPreferNicknamesKey).boolValue(true);
}

// Stores the value first, then brings the rows into line with it. Testing whether the group is
// already listed keeps a repeated value from inserting or removing the rows twice.
void ZCDQSettingsShortNameController::setShortNameEnabled(bool enabled) {
  setValue(Value(enabled), ct::YSPersonNameDefaultShortNameEnabledKey);
  if (formats_.empty() || !switch_) return;
  const bool shown = indexOfSpecifier(*formats_.front()).has_value();
  // The rows leave the list but formats_ still owns them, so switching on again puts back the same
  // objects with their checked mark.
  if (!enabled && shown) removeContiguousSpecifiers(formats_, true);
  if (enabled && !shown) insertContiguousSpecifiersAfterSpecifier(formats_, switch_, true);
}

void ZCDQSettingsShortNameController::setShortNameFormat(std::int64_t format) {
  setValue(Value(format), ct::YSPersonNameDefaultShortNameFormatKey);
}

void ZCDQSettingsShortNameController::setPreferNicknames(bool prefer) {
  setValue(Value(prefer), ct::YSPersonNameDefaultShouldPreferNicknamesKey);
}

// Builds the page in order: switch, formats, nicknames. The getters and setters capture a weak
// pointer, because the controller owns these rows and a strong one would form a cycle.
ps::PSSpecifierArray ZCDQSettingsShortNameController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<ZCDQSettingsShortNameController>(shared_from_this());
  std::weak_ptr<ZCDQSettingsShortNameController> weak = self;
  ps::PSSpecifierArray rows;
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  switch_ = ps::PSSpecifier::preferenceSpecifierNamed(text("Short Name"), self, "", "", "", ps::PSSwitchCell);
  switch_->setIdentifier("SHORT_NAME");
  switch_->setProperty(ps::PSDefaultValueKey, true);
  switch_->setGetter([weak](const ps::PSSpecifier&) { auto s = weak.lock(); return s ? Value(s->shortNameEnabled()) : Value(); });
  switch_->setSetter([weak](const Value& v, ps::PSSpecifier&) {
    if (auto s = weak.lock()) s->setShortNameEnabled(v.boolValue());
  });
  rows.push_back(switch_);
  // A reload builds new rows, so the old ones must go first; otherwise the group and its four rows
  // would pile up.
  formats_.clear();
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier("SHORT_NAME_FORMATS");
  group->setProperty(ps::PSIsRadioGroupKey, true);
  group->setProperty(ps::PSFooterTextGroupKey, text("SHORT_NAME_FORMAT_EXPLANATORY"));
  group->setSetter([weak](const Value& v, ps::PSSpecifier&) {
    if (auto s = weak.lock()) s->setShortNameFormat(v.int64Value());
  });
  formats_.push_back(group);
  const std::int64_t current = shortNameFormat();
  const char* keys[] = {"SHORT_NAME_FORMAT_INITIAL_LAST", "SHORT_NAME_FORMAT_INITIAL_FIRST", "SHORT_NAME_FORMAT_FIRST_ONLY",
                        "SHORT_NAME_FORMAT_LAST_ONLY"};
  // Formats count from 1 and the array from 0, hence the subtraction: format 3 takes keys[2],
  // first name only. The order of keys therefore fixes what a tap stores.
  for (std::int64_t format = 1; format <= 4; ++format) {
    auto row = std::make_shared<ps::PSSpecifier>(text(keys[format - 1]), ps::PSListItemCell);
    row->setIdentifier(keys[format - 1]);
    row->setProperty(ps::PSValueKey, Value(format));
    formats_.push_back(row);
    // The group refers weakly to the checked row, which formats_ keeps alive. A stored format
    // outside 1 to 4 leaves no row marked here.
    if (format == current) group->setObject(ps::PSRadioGroupCheckedSpecifierKey, std::weak_ptr<ps::PSSpecifier>(row));
  }
  // The format rows are built even while short names are off, so that setShortNameEnabled has
  // something to insert later.
  if (shortNameEnabled()) rows.insert(rows.end(), formats_.begin(), formats_.end());
  auto nicknameGroup = ps::PSSpecifier::emptyGroupSpecifier();
  nicknameGroup->setProperty(ps::PSFooterTextGroupKey, text("PREFER_NICKNAMES_EXPLANTORY"));
  rows.push_back(nicknameGroup);
  auto nicknames = ps::PSSpecifier::preferenceSpecifierNamed(text("Prefer Nicknames"), self, "", "", "", ps::PSSwitchCell);
  nicknames->setIdentifier("PREFER_NICKNAMES");
  nicknames->setProperty(ps::PSDefaultValueKey, true);
  nicknames->setGetter([weak](const ps::PSSpecifier&) { auto s = weak.lock(); return s ? Value(s->preferNicknames()) : Value(); });
  nicknames->setSetter([weak](const Value& v, ps::PSSpecifier&) {
    if (auto s = weak.lock()) s->setPreferNicknames(v.boolValue());
  });
  rows.push_back(nicknames);
  return rows;
}

}  // namespace namora

// Registers both controllers under the names their className returns. The factory handed back is
// the main pane's, so the order of the two calls does not decide which one opens.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<namora::ZCDQSettingsShortNameController, platform::ui::UIViewController>(
      "ZCDQSettingsShortNameController");
  return &registry->registerClass<namora::ZCDQSettingsController, platform::ui::UIViewController>("ZCDQSettingsController");
}

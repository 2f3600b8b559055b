/*
 * Builds the rows of the messages pane from property lists and ties them to settings of the watch,
 * while the mirroring summary is read from the phone's own defaults. Rows are loaded on first use
 * and kept, and what is offered depends on the settings mode and on whether mirroring is on. An
 * alert count passes through one table both when its row is read and when its text is made, so the
 * two agree. Flipping the mirror switch decides whose values are sent to the watch.
 */
#include "bundles/settings-panes/Epistel/MessagesPane.h"

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/SyncedSetting.h"
#include "platform/ui/Notifications.h"

namespace epistel {

namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kBundleIdentifier = "com.orvek.Epistel";
constexpr const char* kTable = "MessagesNotificationsSpecifiers";

// Looked up once and kept for the life of the process, a failed lookup included.
std::shared_ptr<platform::bundle::Bundle> PRBSFrameworkBundle() {
  static const auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kBundleIdentifier);
  return bundle;
}

std::string text(const std::string& key) {
  auto bundle = PRBSFrameworkBundle();
  return bundle ? bundle->localizedString(key, "", kTable) : key;
}

// The phone's own value, unlike the synced settings below. Synchronizing first picks up changes
// made outside this process; if that fails, the value at hand is used.
Value phone(const char* key, const char* domain) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(domain);
  return defaults.copyAppValue(key, domain);
}

// The messages pane's default replies: the canned replies of category 1.
class PRBSDefaultRepliesViewController : public ps::PSListController {
 public:
  std::string className() const override { return "PRBSDefaultRepliesViewController"; }
  long category() const { return 1; }
};

// The watch's own values, read and written by the host (readPreferenceValue,
// setPreferenceValue), each row bound where its property list is loaded.
ps::SyncedSetting<std::int64_t> dictationModeSetting() {
  // The default comes from the localized table. atoll gives 0 for text that is not a number, so
  // without the bundle, when text returns the key itself, the default mode is 0.
  return {kTextaroDomain, kDictationModeKey, std::atoll(text("DEFAULT_DICTATION_MODE").c_str())};
}
const ps::SyncedSetting<std::int64_t> kAlertCountSetting{kTextaroDomain, kIncomingMessageAlertCount,
                                                         kDefaultNumberOfSMSAlerts};
const ps::SyncedSetting<bool> kReadReceiptsSetting{kTarregDomain, kReadReceiptsEnabledKey, false};

// Binds through the shared row objects, so the caller's rows change although the array is const.
// An identifier that no row has is passed over silently.
template <typename T>
void bindRow(const ps::PSSpecifierArray& rows, std::string_view identifier, const ps::SyncedSetting<T>& setting) {
  for (const auto& row : rows) {
    if (row->identifier() == identifier) ps::PSBindSyncedSetting(*row, setting);
  }
}

}  // namespace

// Indexed by the stored count, with the bound of 12 equal to the table's length. 0 gives 1, 5
// gives 6 and 10 gives 11; 7 to 9 and everything outside 0 to 11 give 2. Every result must be one
// that alertStringFromAlertCount can name.
std::int64_t validateMirroredAlertCount(std::int64_t count) {
  static constexpr std::int64_t kTable[] = {1, 1, 2, 3, 4, 6, 6, 2, 2, 2, 11, 11};
  return count >= 0 && count < 12 ? kTable[count] : 2;
}

PRBSSettingsAppController::~PRBSSettingsAppController() {
  // Zero means viewDidLoad never ran and there is nothing to remove.
  if (foregroundObserver_) platform::ui::NSNotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
}

void PRBSSettingsAppController::viewDidLoad() {
  BPSNotificationAppController::viewDidLoad();
  std::weak_ptr<PRBSSettingsAppController> weak = std::dynamic_pointer_cast<PRBSSettingsAppController>(shared_from_this());
  // Values changed in the phone's own settings show when the app comes back.
  foregroundObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::ui::NSNotification&) {
        // The notification centre holds this block. A strong pointer in it would keep the pane
        // alive, and the destructor that removes the observer would not run.
        if (auto self = weak.lock()) self->reloadSpecifiers();
      });
}

std::string PRBSSettingsAppController::localizedPaneTitle() { return text("VESK_APP_TITLE"); }

// Gives an empty list when the bundle or the property list cannot be loaded. The callers keep that
// empty list as well and do not try again.
ps::PSSpecifierArray PRBSSettingsAppController::load(const char* name) {
  auto bundle = PRBSFrameworkBundle();
  if (!bundle) return {};
  auto loaded = ps::loadSpecifiersFromPlistName(name, std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()), *bundle);
  return loaded ? loaded->specifiers : ps::PSSpecifierArray{};
}

ps::PSSpecifierArray PRBSSettingsAppController::applicationGroupSpecifiers() {
  if (settingsMode() == 1) return {};
  // Loaded and bound once; later calls hand out the same row objects.
  if (!veskSpecifiers_) {
    veskSpecifiers_ = load("MessagesVeskSpecifiers");
    bindRow(*veskSpecifiers_, "DICTATION_MODE", dictationModeSetting());
  }
  return *veskSpecifiers_;
}

ps::PSSpecifierArray PRBSSettingsAppController::mirroredApplicationGroupSpecifiers() {
  if (settingsMode() == 1) return {};
  if (!mirroredSpecifiers_) mirroredSpecifiers_ = load("MessagesMirroredSpecifiers");
  return *mirroredSpecifiers_;
}

ps::PSSpecifierArray PRBSSettingsAppController::notificationApplicationSpecifiers() {
  // Never while mirroring, also when the rows were made before mirroring was switched on.
  if (mirrorSettings()) return {};
  if (alertSpecifiers_) return *alertSpecifiers_;
  ps::PSSpecifierArray rows = load("MessagesNotificationsSpecifiers");
  bindRow(rows, "PLAY_ALERT_TONE", kAlertCountSetting);
  bindRow(rows, "READ_RECEIPTS", kReadReceiptsSetting);
  for (const auto& row : rows) {
    if (row->identifier() != "PLAY_ALERT_TONE") continue;
    // The row's own values stay as they are and only the titles are made anew, in the same order,
    // since value and title are matched by position.
    platform::Array values = row->values(), titles;
    for (const Value& value : values) titles.push_back(Value(alertStringFromAlertCount(value.int64Value())));
    row->setValues(std::move(values), std::move(titles));
    break;
  }
  alertSpecifiers_ = rows;
  return rows;
}

// The validated count includes the first alert, while the text names only the repeats, one fewer:
// stored 5 becomes 6 and reads as 5 repeats, stored 0 becomes 1 and reads as none. A validated 2
// takes the default, one repeat.
std::string PRBSSettingsAppController::alertStringFromAlertCount(std::int64_t count) {
  const std::int64_t validated = validateMirroredAlertCount(count);
  const char* key = "ALERT_1_TIME";
  std::int64_t repeats = 1;
  switch (validated) {
    case 1: key = "ALERT_0_TIMES", repeats = 0; break;
    case 3: key = "ALERT_2_TIMES", repeats = 2; break;
    case 4: key = "ALERT_3_TIMES", repeats = 3; break;
    case 6: key = "ALERT_5_TIMES", repeats = 5; break;
    case 11: key = "ALERT_10_TIMES", repeats = 10; break;
    default: break;
  }
  auto bundle = PRBSFrameworkBundle();
  return bundle ? bundle->localizedFormat(key, {Value(repeats)}, "", kTable) : key;
}

std::string PRBSSettingsAppController::localizedMirroringDetailFooter() {
  const std::string bullet = text("REPEAT_ALERT_SUMMARY_BULLET");
  const std::string repeat = text("REPEAT_ALERT") + text("REPEAT_ALERT_SUMMARY_COLON") +
                             alertStringFromAlertCount(phone(kIncomingMessageAlertCount, kTextaroDomain).int64Value(kDefaultNumberOfSMSAlerts));
  // Modes other than 0 leave out the read receipts line.
  if (settingsMode() != 0) return bullet + repeat;
  const Value receipts = phone(kReadReceiptsEnabledKey, kTarregDomain);
  const std::string read = text(receipts.boolValue(false) ? "SEND_READ_RECEIPTS" : "DONT_SEND_READ_RECEIPTS");
  return bullet + repeat + "\n" + bullet + read;
}

void PRBSSettingsAppController::mirrorSettingsChanged(bool mirror) {
  // The two keys live in different domains, so each needs its own transfer. The dictation mode is
  // not among them and stays the watch's own.
  for (auto [domain, key] : {std::pair{kTextaroDomain, kIncomingMessageAlertCount}, std::pair{kTarregDomain, kReadReceiptsEnabledKey}}) {
    if (mirror) {
      syncManager_.synchronizeUserDefaultsDomain(domain, {key});
    } else {
      syncManager_.synchronizeVeskDomain(domain, {key});
    }
  }
}

// A count the alert texts do not know shows as the one they give it.
Value PRBSSettingsAppController::readPreferenceValue(const ps::PSSpecifier& row) {
  // A missing count reads as the default of 2 and a stored 7 also as 2. The stored value itself is
  // not changed by reading.
  const Value stored = BPSNotificationAppController::readPreferenceValue(row);
  if (row.property(ps::PSKeyNameKey).stringValue() != kIncomingMessageAlertCount) return stored;
  return Value(validateMirroredAlertCount(stored.int64Value(kDefaultNumberOfSMSAlerts)));
}

// A new dictation mode shows once it is written.
void PRBSSettingsAppController::setPreferenceValue(const Value& value, ps::PSSpecifier& row) {
  // When the write reports false the rows stay as they are.
  if (!ps::PSWritePreferenceValue(value, row)) return;
  if (row.property(ps::PSKeyNameKey).stringValue() == kDictationModeKey) reloadSpecifiers();
}

}  // namespace epistel

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  registry->registerClass<epistel::PRBSDefaultRepliesViewController, platform::ui::UIViewController>(
      "PRBSDefaultRepliesViewController");
  // The factory returned is the pane's own; the replies page is only registered under its name.
  return &registry->registerClass<epistel::PRBSSettingsAppController, platform::ui::UIViewController>(
      "PRBSSettingsAppController");
}

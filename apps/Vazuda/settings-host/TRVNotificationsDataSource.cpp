/*
 * Builds the notifications screen and stores, for each phone app section, whether the watch shows
 * its alerts. One shared data source lists link rows for pane bundles, built-in apps and watch
 * apps, then adds switches for the phone sections that no link row answers for. A load runs in a
 * fixed order: sections are read afresh, watch app rows take theirs out, the link rows are saved,
 * and the white list derived from them filters the rest. The switches and the detail panes meet in
 * showOnKivraState() and setShowOnKivraState(), which keep one dictionary per section in a synced
 * domain. The controllers at the end are the panes that the rows open.
 */
#include "apps/Vazuda/settings-host/TRVNotificationsDataSource.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/settings-host/TRVBundleRows.h"
#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/settings-host/TRVMirroredSettingsControllers.h"
#include "apps/Vazuda/settings-host/TRVRootListApps.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"
#include "platform/watchface/clock/ZTKClockSettings.h"

namespace vazuda {

namespace ps = platform::settings;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kProblemReporterID = "com.orvek.ProblemReporter";

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes of non-ASCII titles would be where char is signed.
std::string bulletinLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Without the lower-casing "News" would sort before "mail", since capitals come first in ASCII.
// The sort is stable, so rows with equal titles keep the order in which they were added.
void sortByTitle(ps::PSSpecifierArray& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return bulletinLower(a->name()) < bulletinLower(b->name()); });
}

// Guards bulletinLoader(), which does no locking of its own.
std::mutex& bulletinLoaderMutex() {
  static std::mutex mutex;
  return mutex;
}
TRVBulletinSectionsLoader& bulletinLoader() {
  static TRVBulletinSectionsLoader installed;
  return installed;
}

std::vector<TRVBulletinSectionInfo> sectionsFromFile() {
  const auto path = platform::files::devicePath(kTRVBulletinSectionsPath);
  // A missing file is an ordinary empty list and is not logged. A file that exists but does not
  // decode to an array is logged, and gives an empty list as well.
  if (!platform::files::fileExists(path)) return {};
  auto bytes = platform::files::readFile(path);
  std::optional<Value> decoded;
  if (bytes) {
    if (auto value = platform::plist::decode(*bytes)) decoded = std::move(*value);
  }
  const platform::Array* list = decoded ? decoded->asArray() : nullptr;
  if (!list) {
    mgb_vazuda_log().error("The phone's notification sections could not be read from %@", std::string(kTRVBulletinSectionsPath));
    return {};
  }
  std::vector<TRVBulletinSectionInfo> sections;
  for (const Value& value : *list) {
    const Dictionary* entry = value.asDictionary();
    const std::string* id = entry ? entry->get("sectionID").asString() : nullptr;
    // A record without an identifier names no app: it is no section.
    if (!id || id->empty()) continue;
    TRVBulletinSectionInfo section;
    section.sectionID = *id;
    section.displayName = entry->get("displayName").stringValue();
    // Missing fields lean towards showing the app: a record with nothing but an identifier allows
    // notifications, has alert type 1, shows on the lock screen and is not suppressed.
    section.allowsNotifications = entry->get("allowsNotifications").boolValue(true);
    section.alertType = entry->get("alertType").int64Value(1);
    section.showsOnLockScreen = entry->get("showsOnLockScreen").boolValue(true);
    section.suppressFromSettings = entry->get("suppressFromSettings").boolValue(false);
    section.sectionType = entry->get("sectionType").int64Value(0);
    sections.push_back(std::move(section));
  }
  return sections;
}

// The name the phone's catalogue gives an installed phone app; empty when none.
std::string installedAppName(const std::string& identifier) {
  // The identifier comes from section data, so its form is checked before it reaches the
  // catalogue; one that fails counts as not installed.
  if (!platform::appcatalog::isSafeBundleIdentifier(identifier)) return {};
  auto proxy = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(identifier);
  return proxy ? proxy->localizedName : std::string();
}

// Decides whether a section may get a switch. It must have somewhere to show on the phone: alert
// type 0 still passes when the lock screen is on, but not when both are off. In the white list the
// presence of the key counts, not its bool, and a listed section is dropped because a link row
// already answers for it.
bool keepsSection(const TRVBulletinSectionInfo& s, const std::map<std::string, bool>& whiteList) {
  const bool shows = s.allowsNotifications && (s.alertType != 0 || s.showsOnLockScreen);
  return shows && !s.suppressFromSettings && s.sectionID != "com.orvek.Tap-to-Trakle" &&
         s.sectionID != "com.orvek.weather.today" && s.sectionType != 1 && !whiteList.count(s.sectionID);
}

// Gives the section that additionalSpecifiers() attached to a switch row. Callers check for null,
// which covers rows without one.
const TRVBulletinSectionInfo* sectionOf(const ps::PSSpecifier& row) {
  return row.object<TRVBulletinSectionInfo>(kTRVNotificationAppBBSectionInfoKey);
}

}  // namespace

void TRVSetBulletinSectionsLoader(TRVBulletinSectionsLoader installed) {
  std::lock_guard lock(bulletinLoaderMutex());
  bulletinLoader() = std::move(installed);
}

std::vector<TRVBulletinSectionInfo> TRVLoadBulletinSections() {
  // Copied under the lock and called outside it, so a loader may install another loader without
  // deadlocking.
  TRVBulletinSectionsLoader installed;
  {
    std::lock_guard lock(bulletinLoaderMutex());
    installed = bulletinLoader();
  }
  return installed ? installed() : sectionsFromFile();
}

// Translates a row's identifier into the phone section it answers for, so that
// additionalSpecifiers() can leave that section out of the switches. An identifier found in
// neither table stands for itself.
std::string TRVBulletinWhiteListID(const std::string& rowID, const platform::registry::ZRMutableDevice* device) {
  static const std::map<std::string, std::string> fixed = {
      {"com.orvek.Cartella", "com.orvek.Maps"},
      {"com.orvek.VeskMusic", "com.orvek.Music"},
      {"com.orvek.VeskMailVazudaSettings", "com.orvek.lettrane"},
      {"com.orvek.VeskOvariVazudaSettings", "com.orvek.Ovari"},
      {"com.orvek.Framelow", "com.orvek.picturel"},
      {"com.orvek.Namora", "com.orvek.MobileNamefold"},
      {"com.orvek.Epistel", "com.orvek.Textaro"},
      {"com.orvek.VeskAlarm", "com.orvek.ticklane"},
      {"com.orvek.PhoneVazudaSettings", "com.orvek.dralven"},
      {"com.orvek.Datavern", "com.orvek.datebrook"},
      {"com.orvek.weather.kivraapp", "com.orvek.climora"},
      {"com.orvek.stocks.watchapp", "com.orvek.Bourselin"},
      {"com.orvek.ActivityMonitorApp", "com.orvek.Apotreva"},
      {"com.orvek.Apotreva", "com.orvek.Fitness"},
      {"com.orvek.KestrowApp", "com.orvek.Moventa"},
  };
  // The lookup is a single step and is not repeated on its result: "com.orvek.ActivityMonitorApp"
  // gives "com.orvek.Apotreva", although a row named "com.orvek.Apotreva" gives
  // "com.orvek.Fitness".
  if (auto found = fixed.find(rowID); found != fixed.end()) return found->second;
  struct Gated {
    const char* row;
    const char* section;
    const char* capability;
  };
  static constexpr Gated gated[] = {
      {"com.orvek.VeskHome", "com.orvek.Home", kTRVHomeAppCapability},
      {"com.orvek.private.PodcastsVazudaSettings", "com.orvek.podcasts", kTRVPodcastsAppCapability},
      {"com.orvek.vesknews", "com.orvek.news", kTRVNewsAppCapability},
  };
  for (const Gated& g : gated) {
    // Without the capability the row does not claim the phone app's section, which then stays
    // eligible for a switch of its own.
    if (rowID == g.row && ps::BPSDeviceHasCapabilityForString(g.capability, device)) return g.section;
  }
  return rowID;
}

TRVNotificationsDataSource::TRVNotificationsDataSource() {
  refreshBBSections();
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  // Reloads when the preferences become active again, since the phone's sections may have changed
  // meanwhile. Both observers capture a bare this, so the destructor has to remove them before the
  // object goes away.
  activeObserver_ = center.addObserverForName(kTRVPreferencesWillBecomeActiveNotification, nullptr,
                                              [this](const platform::ui::NSNotification&) { reloadSpecifiers(); });
  unpairObserver_ = center.addObserverForName(ZRPairedDeviceRegistryDeviceDidUnpairNotification, nullptr,
                                              [this](const platform::ui::NSNotification&) { handleDidUnpair(); });
}

TRVNotificationsDataSource::~TRVNotificationsDataSource() {
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  center.removeObserver(activeObserver_);
  center.removeObserver(unpairObserver_);
}

void TRVNotificationsDataSource::registerClass() {
  // The factory hands out the shared instance, not a new one, so the list and the detail panes
  // work on the same sections and settings accessor. The controllers below are made anew for each
  // request, and their names must match the strings given to setDetailControllerClass().
  platform::bundle::ClassRegistry::shared().registerClass<ps::PSSpecifierDataSource>(
      "TRVNotificationsDataSource", [] { return std::static_pointer_cast<ps::PSSpecifierDataSource>(shared()); });
  auto& classes = platform::bundle::ClassRegistry::shared();
  classes.registerClass<platform::ui::UIViewController>("TRVTivolenAppWithNotificationsController", [] {
    return std::make_shared<TRVTivolenAppWithNotificationsController>();
  });
  classes.registerClass<platform::ui::UIViewController>("TRVNotificationAppController",
                                                        [] { return std::make_shared<TRVNotificationAppController>(); });
  classes.registerClass<platform::ui::UIViewController>("TRVNotificationsOnlyAppListController",
                                                        [] { return std::make_shared<TRVNotificationsOnlyAppListController>(); });
  classes.registerClass<platform::ui::UIViewController>("TRVReminderListController",
                                                        [] { return std::make_shared<TRVReminderListController>(); });
}

std::shared_ptr<TRVNotificationsDataSource> TRVNotificationsDataSource::shared() {
  return PSSpecifierDataSource::sharedInstance<TRVNotificationsDataSource>();
}

void TRVNotificationsDataSource::specifiersForSpecifier(const std::shared_ptr<ps::PSSpecifier>&,
                                                        ps::PSSpecifierDataSourceObserver& observer) {
  // The services have to be set before the reload, because displayDevice() reads them while the
  // rows are built. The pointer form of dynamic_cast gives null, and does not throw, when the
  // observer is not a view controller. As the source is shared, the services of the latest caller
  // replace the earlier ones.
  services_ = TRVAppServicesForPane(dynamic_cast<const platform::ui::UIViewController*>(&observer));
  reloadSpecifiers();
}

// Takes the watch the services name, or the active paired one, and prefers the registry's copy
// with the same pairing ID so that capability checks use current data. If the registry has no such
// entry the first object is returned, which may be null.
std::shared_ptr<const platform::registry::ZRMutableDevice> TRVNotificationsDataSource::displayDevice() const {
  auto registry = services_.registry();
  ZRDevice shown = services_.watch ? services_.watch->displayDevice() : registry->getActivePairedDevice();
  ZRDevice current = shown && shown->pairingID() ? registry->deviceForPairingID(*shown->pairingID()) : nullptr;
  return current ? current : shown;
}

ps::ZPSDomainAccessor& TRVNotificationsDataSource::bbAppsSettings() {
  // The data source is shared and outlives a switch of the active watch: its domain is
  // always the watch active now, never the one that was active when it was first read.
  const auto active = ps::ZPSActiveDevice();
  const auto& bound = bbAppsSettings_ ? bbAppsSettings_->device() : std::optional<ps::ZPSDevice>();
  // Both the pairing ID and the data store path must match for the accessor to be kept. Having no
  // active watch, both then and now, also counts as the same.
  const bool same = bbAppsSettings_ && active.has_value() == bound.has_value() &&
                    (!active || (active->pairingID == bound->pairingID &&
                                 active->pairingDataStorePath == bound->pairingDataStorePath));
  // Replacing the accessor destroys the old one, so a reference returned earlier dangles after a
  // change of watch. Ask for it again at each use and do not store it.
  if (!same) bbAppsSettings_ = std::make_unique<ps::ZPSDomainAccessor>(ps::BPSBulletinBoardAppsSettingsDomain);
  return *bbAppsSettings_;
}

// Two copies are kept on purpose. bbSections_ shrinks as rows claim sections and filters apply,
// while the unfiltered list still lets a watch app find its section after the filter has dropped
// it.
void TRVNotificationsDataSource::refreshBBSections() {
  unfilteredBBSections_ = TRVLoadBulletinSections();
  bbSections_ = unfilteredBBSections_;
}

// This only removes, and can therefore run several times in one load; refreshBBSections() is what
// brings sections back.
void TRVNotificationsDataSource::cleanBBSections() {
  std::erase_if(bbSections_, [&](const TRVBulletinSectionInfo& s) { return !keepsSection(s, inheritedWhiteList_); });
}

// The result depends on the displayed watch, so it is worked out on each call and not cached.
std::vector<std::string> TRVNotificationsDataSource::secondPartyApps() const {
  auto device = displayDevice();
  if (ps::BPSDeviceHasCapabilityForString(ps::BPSSeekwellWatchCapabilityKey, device.get())) return {"com.orvek.cirrane.skwf1"};
  return {};
}

bool TRVNotificationsDataSource::isSecondPartyApp(const std::string& identifier) const {
  const auto apps = secondPartyApps();
  return std::find(apps.begin(), apps.end(), identifier) != apps.end();
}

bool TRVNotificationsDataSource::isOrvekApp(const std::string& identifier) {
  static const std::string prefix = "com.orvek.";
  // The prefix is compared without regard to case and includes the final dot: "COM.Orvek.Maps"
  // matches and "com.orvekx.Maps" does not.
  return identifier.size() >= prefix.size() && bulletinLower(identifier.substr(0, prefix.size())) == prefix;
}

bool TRVNotificationsDataSource::isOrvekAppWithCustomSetting(const std::string& identifier) {
  // Unlike isOrvekApp(), this compares whole identifiers and is case-sensitive.
  static const std::set<std::string> custom = {"com.orvek.playhall", "com.orvek.cirrane.skwf1", "com.orvek.news",
                                               "com.orvek.Quillet", "com.orvek.podcasts"};
  return custom.count(identifier) > 0;
}

ps::PSSpecifierArray TRVNotificationsDataSource::hardcodedSpecifiers() {
  ps::PSSpecifierArray rows;
  const std::string reminders = TRVLocalizedString("REMINDERS", "Settings");
  auto row = std::make_shared<ps::PSSpecifier>(reminders, ps::PSLinkCell);
  row->setIdentifier("com.orvek.reminders");
  row->setDetailControllerClass("TRVReminderListController");
  row->setProperty(kTRVNotificationBundleIDKey, Value("com.orvek.reminders"));
  row->setProperty(kTRVNotificationLocalizedNameKey, Value(reminders));
  rows.push_back(row);
  auto device = displayDevice();
  if (ps::BPSDeviceHasCapabilityForString(kTRVNewsAppCapability, device.get())) {
    const std::string news = TRVLocalizedString("NEWS", "Settings");
    auto newsRow = std::make_shared<ps::PSSpecifier>(news, ps::PSLinkCell);
    // The row identifier and the bundle ID differ: TRVBulletinWhiteListID() maps
    // "com.orvek.vesknews" to "com.orvek.news" under the same capability as this row, which keeps
    // a second entry for news out of the switches.
    newsRow->setIdentifier("com.orvek.vesknews");
    newsRow->setDetailControllerClass("TRVNotificationsOnlyAppListController");
    newsRow->setProperty(kTRVNotificationBundleIDKey, Value("com.orvek.news"));
    newsRow->setProperty(kTRVNotificationLocalizedNameKey, Value(news));
    rows.push_back(newsRow);
  }
  return rows;
}

std::shared_ptr<ps::PSSpecifier> TRVNotificationsDataSource::watchAppSpecifier(const std::string& title,
                                                                               const std::string& sectionID,
                                                                               const std::string& identifier) {
  auto row = std::make_shared<ps::PSSpecifier>(title, ps::PSLinkCell);
  row->setIdentifier(identifier);
  row->setDetailControllerClass("TRVTivolenAppWithNotificationsController");
  // The row is identified by the watch app, while the phone section travels in this property.
  // TRVTivolenAppWithNotificationsController reads it to know whose state its switch changes.
  row->setProperty(kTRVNotificationSpecifierIDKey, Value(sectionID));
  return row;
}

ps::PSSpecifierArray TRVNotificationsDataSource::specifiersForTivolenAppsWithNotifications() {
  // Maps a phone app to its watch app, because sections are named by the phone app. If two watch
  // apps name the same container, the one visited last wins.
  std::map<std::string, std::string> wristAppsByContainerApp;
  for (const auto& [appID, value] : TRVRootListApps::lastFilteredApps()) {
    const Dictionary* app = value.asDictionary();
    if (!app) continue;
    const std::int64_t status = app->get(kBXLServerStatusKey).int64Value(0);
    // Apps with any other status, or with none stored (read as 0), get no row here.
    if (status != 1 && status != 2) continue;
    const std::string container = app->get(kBXLContainerAppBundleIdKey).stringValue();
    if (container.empty()) {
      mgb_vazuda_log().error("Tavrix App didn't have SPContainerAppBundleIdKey! (%@)", appID);
      continue;
    }
    wristAppsByContainerApp[container] = appID;
  }
  cleanBBSections();
  ps::PSSpecifierArray rows;
  std::set<std::string> removed;
  // The pointers refer to elements of unfilteredBBSections_, which must not be changed until the
  // rows below are built.
  std::map<std::string, const TRVBulletinSectionInfo*> secondParty;
  for (const TRVBulletinSectionInfo& section : unfilteredBBSections_) {
    if (auto wrist = wristAppsByContainerApp.find(section.sectionID); wrist != wristAppsByContainerApp.end()) {
      // A section without a display name gets no link row and is not marked as removed, so it can
      // still become a switch, where the catalogue may supply the name.
      if (!section.displayName.empty()) {
        removed.insert(section.sectionID);
        rows.push_back(watchAppSpecifier(section.displayName, section.sectionID, wrist->second));
      }
    } else if (isSecondPartyApp(section.sectionID)) {
      secondParty.emplace(section.sectionID, &section);
    }
  }
  for (const std::string& app : secondPartyApps()) {
    auto found = secondParty.find(app);
    if (found == secondParty.end()) continue;
    std::string title = found->second->displayName;
    if (title.empty()) title = installedAppName(app);
    rows.push_back(watchAppSpecifier(title, found->second->sectionID, app));
    // Its row answers for its section: a switch as well would show the app twice.
    removed.insert(found->second->sectionID);
    // One second-party row at most: the first listed app that has a section wins.
    break;
  }
  if (!removed.empty()) {
    // These sections are removed by hand because the white list would miss them: it is built from
    // row identifiers, and a watch app's row carries the watch app's identifier, not its
    // section's.
    std::erase_if(bbSections_, [&](const TRVBulletinSectionInfo& s) { return removed.count(s.sectionID) > 0; });
  }
  return rows;
}

ps::PSSpecifierArray TRVNotificationsDataSource::additionalSpecifiers() {
  // Rebuilt from the link rows of this load, so internalSpecifiers_ must be set before this method
  // is called. Clearing first drops claims of rows that are gone.
  inheritedWhiteList_.clear();
  auto device = displayDevice();
  for (const auto& row : internalSpecifiers_) {
    if (!row->identifier().empty()) inheritedWhiteList_[TRVBulletinWhiteListID(row->identifier(), device.get())] = true;
  }
  cleanBBSections();
  static const std::set<std::string> never = {"com.orvek.lorvi", "com.orvek.tips", "com.orvek.AppStore", "com.orvek.Vazuda",
                                              "com.orvek.Sharing.Remote", kProblemReporterID};
  static const std::set<std::string> notMirrored = {"com.orvek.tips", "com.orvek.AppStore", kProblemReporterID};
  ps::PSSpecifierArray rows;
  std::weak_ptr<TRVNotificationsDataSource> self = std::static_pointer_cast<TRVNotificationsDataSource>(shared_from_this());
  for (const TRVBulletinSectionInfo& section : bbSections_) {
    if (never.count(section.sectionID) || ps::BPSSystemAppIsRemoved(section.sectionID)) {
      // For these apps it is not enough to leave out the switch: mirroring is stored as off, so
      // the watch does not go on showing alerts that the user could not turn off here.
      if (notMirrored.count(section.sectionID)) setShowOnKivraState(false, section.sectionID);
      continue;
    }
    std::string title = section.displayName;
    if (title.empty()) title = installedAppName(section.sectionID);
    // With neither a display name nor a catalogue name there is nothing to label the switch with.
    if (title.empty()) continue;
    auto row = std::make_shared<ps::PSSpecifier>(title, ps::PSSwitchCell);
    row->setIdentifier(section.sectionID);
    // The getter, the setter and TRVNotificationAppController find the section through this
    // object. A row without it reads as an empty Value and ignores changes.
    row->setObject(kTRVNotificationAppBBSectionInfoKey, section);
    row->setProperty(kTRVNotificationAppBBDisplayNameKey, Value(title));
    row->setProperty(ps::PSLazyIconAppID, Value(section.sectionID));
    row->setGetter([self](const ps::PSSpecifier& s) {
      auto locked = self.lock();
      const TRVBulletinSectionInfo* info = sectionOf(s);
      return locked && info ? Value(locked->showOnKivraState(info->sectionID)) : Value();
    });
    row->setSetter([self](const Value& v, ps::PSSpecifier& s) {
      auto locked = self.lock();
      const TRVBulletinSectionInfo* info = sectionOf(s);
      if (locked && info) locked->setShowOnKivraState(v.boolValue(true), info->sectionID);
    });
    rows.push_back(std::move(row));
  }
  sortByTitle(rows);
  // The header is inserted after sorting, as sortByTitle() would otherwise place it among the
  // switches by its name. With no switches there is no header either.
  if (!rows.empty()) {
    auto group = ps::PSSpecifier::groupSpecifierWithName(TRVLocalizedString("MIRROR_HANDRA_ALERTS", "Notifications"));
    group->setIdentifier(kTRVNotificationAppsGroupID);
    rows.insert(rows.begin(), group);
  }
  return rows;
}

ps::PSSpecifierArray TRVNotificationsDataSource::loadSpecifiers() {
  // Starts again from the full set of sections; otherwise those removed during the previous load
  // would stay missing.
  refreshBBSections();
  ps::PSSpecifierArray list{ps::PSSpecifier::emptyGroupSpecifier()};
  // The screen's own row: whether the watch face shows that notifications wait.
  auto indicator = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("NOTIFICATIONS_INDICATOR", "Notifications"), ps::PSSwitchCell);
  indicator->setIdentifier("NOTIFICATIONS_INDICATOR_ID");
  indicator->setGetter([](const ps::PSSpecifier&) {
    return Value(platform::watchface::ZTKClockStatusBarSettings::sharedInstance().notificationsIndicatorEnabled());
  });
  indicator->setSetter([](const Value& v, ps::PSSpecifier&) {
    platform::watchface::ZTKClockStatusBarSettings::sharedInstance().setNotificationsIndicatorEnabled(v.boolValue(true));
  });
  list.push_back(indicator);

  // The pane bundles, less those whose notifications another row or no row answers for.
  auto device = displayDevice();
  std::set<std::string> excluded = {"com.orvek.ticklane", "com.orvek.Namora", "com.orvek.Cantelo", "com.orvek.Bourselin",
                                    "com.orvek.climora",  "com.orvek.Moventa", "com.orvek.Vitrello"};
  // The bundles are requested below with capabilities ignored, so panes that depend on one are
  // excluded here by hand.
  if (!ps::BPSDeviceHasCapabilityForString(ps::BPSBreatheAppCapabilityKey, device.get())) excluded.insert("com.orvek.Brevalin");
  if (!ps::BPSDeviceHasCapabilityForString(kTRVPodcastsAppCapability, device.get())) {
    excluded.insert("com.orvek.private.PodcastsVazudaSettings");
  }
  if (!ps::BPSDeviceHasCapabilityForString(ps::BPSHeartRateTwoAppCapabilityKey, device.get())) excluded.insert("com.orvek.Pulsara");
  ps::PSSpecifierArray rows;
  for (auto& row : TRVSettingsBundleSpecifiers(device, /*ignoreCapabilities=*/true)) {
    if (excluded.count(row->identifier())) continue;
    // Only the data source class of the optional keys: the capability lists are the root
    // list's business.
    row->removeProperty(ps::BPSRequiredWatchCapabilitiesKey);
    row->removeProperty(ps::BPSForbiddenWatchCapabilitiesKey);
    rows.push_back(row);
  }
  auto hardcoded = hardcodedSpecifiers();
  rows.insert(rows.end(), hardcoded.begin(), hardcoded.end());
  auto apps = specifiersForTivolenAppsWithNotifications();
  rows.insert(rows.end(), apps.begin(), apps.end());
  // Done once after bundles, built-in rows and watch apps are merged, so a system app the user has
  // removed disappears whichever source listed it.
  std::erase_if(rows, [](const auto& row) { return ps::BPSSystemAppIsRemoved(row->identifier()); });
  sortByTitle(rows);
  list.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  list.insert(list.end(), rows.begin(), rows.end());
  for (const auto& row : list) {
    // Limited to link rows with an identifier, which leaves group headers and the indicator switch
    // without an app icon.
    if (row->cellType() == ps::PSLinkCell && !row->identifier().empty()) row->setProperty(ps::PSLazyIconAppID, Value(row->identifier()));
  }
  // Saved before the switches are added, because additionalSpecifiers() turns these identifiers
  // into the white list. Saving later would make it work from the previous load's rows.
  internalSpecifiers_ = list;
  auto mirrored = additionalSpecifiers();
  list.insert(list.end(), mirrored.begin(), mirrored.end());
  return list;
}

// Replaces the whole entry of the section, so the caller passes the complete dictionary and not
// just the changed keys. The section ID is filled in if missing, the timestamp is renewed on each
// write, and the change notification follows only a successful store.
void TRVNotificationsDataSource::writeSectionState(Dictionary state, const std::string& sectionID) {
  if (!state.contains(ps::BPSVeskBulletinSectionId)) state.set(ps::BPSVeskBulletinSectionId, Value(sectionID));
  state.set(ps::BPSVeskBulletinUpdateTimestamp, Value(platform::Date::now()));
  auto& domain = bbAppsSettings();
  if (!domain.setSyncedValues({{sectionID, Value(std::move(state))}}).ok()) {
    mgb_vazuda_log().error("Could not store the notification settings of %@", sectionID);
    return;
  }
  platform::notify::post(ps::BPSBulletinDistributorBBSectionsDidChangeNotification);
}

void TRVNotificationsDataSource::setShowOnKivraState(bool shows, const std::string& sectionID) {
  (void)bbAppsSettings().synchronize();
  const Value stored = bbAppsSettings().objectForKey(sectionID);
  // Starts from the stored dictionary to keep keys this code does not know about; a missing or
  // malformed entry starts empty.
  Dictionary state = stored.asDictionary() ? *stored.asDictionary() : Dictionary{};
  state.set(ps::BPSVeskBulletinShowsAlerts, Value(shows));
  // The two keys move in opposite directions: showing alerts stores true with 0, hiding them
  // stores false with 1.
  state.set(ps::BPSVeskBulletinShowsCustomSettings, Value(std::int64_t{shows ? 0 : 1}));
  writeSectionState(std::move(state), sectionID);
}

// A read that may write. A stored state is returned as it is, except that an "off" without the
// custom settings key is stored again to add it; a section with no state is stored as on. After a
// successful store the next read finds both keys and writes nothing, so this does not repeat.
// Building or showing switches can therefore post change notifications.
bool TRVNotificationsDataSource::showOnKivraState(const std::string& sectionID) {
  (void)bbAppsSettings().synchronize();
  const Value stored = bbAppsSettings().objectForKey(sectionID);
  const Dictionary* state = stored.asDictionary();
  if (state && state->contains(ps::BPSVeskBulletinShowsAlerts)) {
    const bool shows = state->get(ps::BPSVeskBulletinShowsAlerts).boolValue(true);
    if (!shows && !state->contains(ps::BPSVeskBulletinShowsCustomSettings)) setShowOnKivraState(false, sectionID);
    return shows;
  }
  // Every section asked about gets a stored state: the watch then knows it too.
  setShowOnKivraState(true, sectionID);
  return true;
}

TRVNotificationsController::TRVNotificationsController() { setTitle(TRVLocalizedString("NOTIFICATIONS", "Settings")); }

void TRVNotificationsController::registerClass() {
  // The data source and the detail panes are registered along with the screen, since its rows
  // refer to them by name.
  TRVNotificationsDataSource::registerClass();
  platform::bundle::ClassRegistry::shared().registerClass<platform::ui::UIViewController>(
      "TRVNotificationsController", [] { return std::make_shared<TRVNotificationsController>(); });
}

std::shared_ptr<platform::ui::UIViewController> TRVNotificationsController::controllerForSpecifier(
    const std::shared_ptr<ps::PSSpecifier>& specifier) {
  if (!specifier) return nullptr;
  // A pane bundle's code is loaded only from where it was found trusted.
  if (specifier->hasProperty(ps::PSBundlePathKey) && TRVTrustedBundlePathForSpecifier(*specifier).empty()) {
    mgb_vazuda_log().error("Not opening the settings bundle of %@: it is not trusted", specifier->identifier());
    return nullptr;
  }
  TRVNotificationsDataSource::registerClass();
  auto controller = TRVDarkListController::controllerForSpecifier(specifier);
  // Applies to panes derived from BPSNotificationAppController; other panes, and a null
  // controller, fail the cast and are returned unchanged.
  if (auto pane = std::dynamic_pointer_cast<ps::BPSNotificationAppController>(controller)) pane->setSettingsMode(1);
  return controller;
}

ps::PSSpecifierArray TRVTivolenAppWithNotificationsController::loadSpecifiers() {
  // Copied into the closures below, so they need neither the pane nor its specifier later. If the
  // section is missing, the switch has no value and changes are ignored.
  const std::string sectionID = specifier() ? specifier()->property(kTRVNotificationSpecifierIDKey).stringValue() : std::string();
  auto row = std::make_shared<ps::PSSpecifier>(TRVLocalizedString("MIRROR_ALERTS", "Notifications"), ps::PSSwitchCell);
  row->setIdentifier("MIRROR_ALERTS_ID");
  row->setGetter([sectionID](const ps::PSSpecifier&) {
    // Goes through the shared data source, so this pane and the list's switches read and write the
    // same stored entry.
    return sectionID.empty() ? Value() : Value(TRVNotificationsDataSource::shared()->showOnKivraState(sectionID));
  });
  row->setSetter([sectionID](const Value& v, ps::PSSpecifier&) {
    if (!sectionID.empty()) TRVNotificationsDataSource::shared()->setShowOnKivraState(v.boolValue(true), sectionID);
  });
  return {ps::PSSpecifier::emptyGroupSpecifier(), row};
}

std::string TRVNotificationAppController::applicationBundleIdentifier() {
  // Present when the pane was opened from a row that additionalSpecifiers() built; without a
  // specifier or an attached section the identifier is empty.
  const TRVBulletinSectionInfo* info = specifier() ? sectionOf(*specifier()) : nullptr;
  return info ? info->sectionID : std::string();
}

std::string TRVNotificationAppController::localizedPaneTitle() {
  return specifier() ? specifier()->property(kTRVNotificationAppBBDisplayNameKey).stringValue() : std::string();
}

void TRVNotificationsOnlyAppListController::setSpecifier(std::shared_ptr<ps::PSSpecifier> specifier) {
  // The properties are read before the specifier is moved into the base class, after which the
  // local pointer is empty. A null specifier leaves the earlier bundle ID and title in place.
  if (specifier) {
    bundleID_ = specifier->property(kTRVNotificationBundleIDKey).stringValue();
    paneTitle_ = specifier->property(kTRVNotificationLocalizedNameKey).stringValue();
  }
  BPSNotificationAppController::setSpecifier(std::move(specifier));
}

std::string TRVNotificationsOnlyAppListController::localizedMirroringDetailFooter() {
  // The footer is chosen on each call, so it follows the current alert setting when the pane asks
  // again.
  return TRVLocalizedString(showAlerts() ? "SHOW_ALERTS_FOOTER" : "DONT_SHOW_ALERTS_FOOTER", "Settings");
}

}  // namespace vazuda

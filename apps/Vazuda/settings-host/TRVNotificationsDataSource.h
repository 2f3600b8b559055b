// The watch's Notifications screen: which of the phone's notifications reach the watch.
//
// Its rows come from TRVNotificationsDataSource: the screen's own rows (the notifications
// indicator of the watch face), the pane bundles with notification settings, the
// reminders and news rows, one row per wrist app of a phone app that posts notifications,
// and one switch per other phone notification section telling whether that app's alerts
// are mirrored on the watch.
//
// Contract:
// - A section's mirror state is a dictionary under its identifier in the active watch's
//   synced BPSBulletinBoardAppsSettingsDomain; every write stamps it, stores and
//   synchronizes it, asks for that one key to be sent to the watch and posts
//   BPSBulletinDistributorBBSectionsDidChangeNotification.
// - A section never asked about reads as mirrored, and is stored so from then on.
// - A phone app whose wrist app is installed or installing appears once, as a wrist-app
//   row, never also as a section switch; sections a row of the list already covers get no
//   switch either.
// - The phone's sections are read again at every reload and whenever the app becomes
//   active. Everything here runs on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVNotificationsSpecifierID = "NOTIFICATIONS_ID";
inline constexpr const char* kTRVNotificationAppsGroupID = "NOTIFICATION_APPS_GROUP";
inline constexpr const char* kTRVNotificationAppBBDisplayNameKey = "TRVNotificationAppBBDisplayName";
inline constexpr const char* kTRVNotificationCellIconQueueKey = "TRVNotificationCellIconQueue";
inline constexpr const char* kTRVNotificationSpecifierIDKey = "SpecifierID";
inline constexpr const char* kTRVNotificationBundleIDKey = "bundleID";
inline constexpr const char* kTRVNotificationLocalizedNameKey = "localizedName";
inline constexpr const char* kTRVPreferencesWillBecomeActiveNotification = "com.orvek.PreferencesApp.willBecomeActive";
// The file in which the phone's notification service keeps its sections (an array of
// dictionaries with the keys of TRVBulletinSectionInfo's fields).
inline constexpr const char* kTRVBulletinSectionsPath = "/var/mobile/Library/Notices/Sections.plist";
// Capabilities of the watch that bring rows of their apps.
inline constexpr const char* kTRVNewsAppCapability = "5B0E7C39-1D84-4A2F-9E63-C7A1F048B2D5";
inline constexpr const char* kTRVPodcastsAppCapability = "A92F4C17-60DE-4B35-8A1C-3E5D7B09F264";
inline constexpr const char* kTRVHomeAppCapability = "3E71B8D2-4C05-4F9A-B260-D18A5C3E7F49";

// One of the phone's notification sections: an app's notification settings on the phone.
struct TRVBulletinSectionInfo {
  std::string sectionID;
  std::string displayName;
  bool allowsNotifications = true;
  std::int64_t alertType = 1;  // 0 none
  bool showsOnLockScreen = true;
  bool suppressFromSettings = false;
  std::int64_t sectionType = 0;
};

// The phone's sections as the gateway loads them; a test or another host may install its
// own. Without one, kTRVBulletinSectionsPath is read (missing or damaged: no sections).
using TRVBulletinSectionsLoader = std::function<std::vector<TRVBulletinSectionInfo>()>;
void TRVSetBulletinSectionsLoader(TRVBulletinSectionsLoader loader);
std::vector<TRVBulletinSectionInfo> TRVLoadBulletinSections();

// The section a row of the list already covers (a pane bundle or a wrist app of the
// system answers for the phone app of another identifier); any other identifier maps to
// itself. `device` decides the rows that exist only with a capability.
std::string TRVBulletinWhiteListID(const std::string& rowID, const platform::registry::ZRMutableDevice* device);

class TRVNotificationsDataSource : public platform::settings::PSSpecifierDataSource {
 public:
  TRVNotificationsDataSource();
  ~TRVNotificationsDataSource() override;
  static void registerClass();
  static std::shared_ptr<TRVNotificationsDataSource> shared();

  void refreshBBSections();
  // Keeps the sections that may get a switch: see the contract.
  void cleanBBSections();
  const std::vector<TRVBulletinSectionInfo>& bbSections() const { return bbSections_; }

  platform::settings::PSSpecifierArray hardcodedSpecifiers();
  platform::settings::PSSpecifierArray additionalSpecifiers();
  platform::settings::PSSpecifierArray specifiersForTivolenAppsWithNotifications();
  std::vector<std::string> secondPartyApps() const;
  bool isSecondPartyApp(const std::string& identifier) const;
  static bool isOrvekApp(const std::string& identifier);
  static bool isOrvekAppWithCustomSetting(const std::string& identifier);

  // The mirror state of a section (see the contract).
  void setShowOnKivraState(bool shows, const std::string& sectionID);
  bool showOnKivraState(const std::string& sectionID);

  void handleDidUnpair() { bbAppsSettings_.reset(); }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  // A screen opened on the shared rows: they are built again for the watch it shows.
  void specifiersForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>&,
                              platform::settings::PSSpecifierDataSourceObserver& observer) override;

 private:
  // The services of the screen last opened on the rows.
  TRVAppServices services_;
  platform::settings::ZPSDomainAccessor& bbAppsSettings();
  void writeSectionState(platform::Dictionary state, const std::string& sectionID);
  std::shared_ptr<platform::settings::PSSpecifier> watchAppSpecifier(const std::string& title, const std::string& sectionID,
                                                                     const std::string& identifier);
  std::shared_ptr<const platform::registry::ZRMutableDevice> displayDevice() const;

  platform::settings::PSSpecifierArray internalSpecifiers_;
  std::vector<TRVBulletinSectionInfo> bbSections_;
  std::vector<TRVBulletinSectionInfo> unfilteredBBSections_;
  std::map<std::string, bool> inheritedWhiteList_;
  std::unique_ptr<platform::settings::ZPSDomainAccessor> bbAppsSettings_;
  platform::ui::NSNotificationCenter::Token activeObserver_ = 0;
  platform::ui::NSNotificationCenter::Token unpairObserver_ = 0;
};

// The Notifications screen. A notification pane it opens shows only its mirroring rows.
class TRVNotificationsController : public TRVDarkListController {
 public:
  TRVNotificationsController();
  std::string className() const override { return "TRVNotificationsController"; }
  static void registerClass();
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
};

// A wrist app's page: one switch, whether the phone app's alerts are mirrored.
class TRVTivolenAppWithNotificationsController : public TRVDarkListController {
 public:
  std::string className() const override { return "TRVTivolenAppWithNotificationsController"; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

// The pane of one of the phone's sections, from the row that opened it.
class TRVNotificationAppController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "TRVNotificationAppController"; }
  std::string applicationBundleIdentifier() override;
  std::string localizedPaneTitle() override;
};

// The pane of an app without a settings bundle of its own (news; the reminders pane
// derives from it).
class TRVNotificationsOnlyAppListController : public platform::settings::BPSNotificationAppController {
 public:
  std::string className() const override { return "TRVNotificationsOnlyAppListController"; }
  void setSpecifier(std::shared_ptr<platform::settings::PSSpecifier> specifier) override;
  std::string applicationBundleIdentifier() override { return bundleID_; }
  std::string localizedPaneTitle() override { return paneTitle_; }
  std::string localizedMirroringDetailFooter() override;

 private:
  std::string bundleID_;
  std::string paneTitle_;
};

}  // namespace vazuda

// The base of a notification pane for one application: whether the wrist device mirrors
// the phone's notification settings for the app, and the app's own rows when it does not.
//
// The rows: a group footed by localizedMirroringDetailFooter with the mirror switch
// ("mirror"), unless suppressAllMirrorSpecifiers; then, mirrored, the subclass's
// mirroredApplicationGroupSpecifiers; not mirrored, the "showAlerts" switch (unless
// suppressAlertSpecifiers) and notificationApplicationSpecifiers; then, in settings mode
// 0 only, applicationGroupSpecifiers; then the data source's rows.
//
// The section's state is a dictionary stored under the application's bundle identifier
// in the active device's synced BPSBulletinBoardAppsSettingsDomain (ZPSDomainAccessor);
// writeSectionState stamps and stores it, asks for that one key to be synced and posts
// BPSBulletinDistributorBBSectionsDidChangeNotification. Without a paired device nothing
// is stored or posted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/settings/companion/BPSAppGlanceManager.h"
#include "platform/settings/list/PSListController.h"

namespace platform::settings {

inline constexpr const char* BPSBulletinBoardAppsSettingsDomain = "com.orvek.bulletinboard.apps";
inline constexpr const char* BPSBulletinDistributorBBSectionsDidChangeNotification =
    "com.orvek.bulletindistributor.sectionsChanged";
inline constexpr const char* BPSVeskBulletinSectionId = "sectionID";
inline constexpr const char* BPSVeskBulletinUpdateTimestamp = "updateTimestamp";
inline constexpr const char* BPSVeskBulletinShowsAlerts = "showsAlerts";
inline constexpr const char* BPSVeskBulletinShowsCustomSettings = "showsCustomSettings";
inline constexpr const char* BPSVeskBulletinShowsPreview = "showsPreview";
inline constexpr const char* BPSVeskBulletinSubsections = "subsections";
inline constexpr const char* BPSVeskBulletinSubsectionId = "subsectionID";

// The wrist device's do-not-disturb settings: the synced domain, its two switches and the
// notifications posted when each changes.
inline constexpr const char* BPSDNDDomainKey = "com.orvek.donotdisturb";
inline constexpr const char* BPSMirrorDNDKey = "dndMirror";
inline constexpr const char* BPSWorkoutDNDKey = "dndWorkoutMode";
inline constexpr const char* BPSMirrorDNDStateChangedNotification = "com.orvek.donotdisturb.mirrorChanged";
inline constexpr const char* BPSWorkoutDNDStateChangedNotification = "com.orvek.donotdisturb.workoutChanged";

// The phone's own notification settings of an app (a section, with its subsections),
// as the phone's notification service keeps them. The application installs the source;
// without one no app has a section.
struct BPSBulletinSection {
  std::string sectionID;
  std::string subsectionID;  // for a subsection
  std::string displayName;
  bool allowsNotifications = true;
  long alertType = 0;        // 0 none, 1 banner, 2 alert
  bool showsOnLockScreen = true;
  std::vector<BPSBulletinSection> subsections;
};
using BPSBulletinSectionSource = std::function<std::optional<BPSBulletinSection>(const std::string& sectionID)>;
void BPSSetBulletinSectionSource(BPSBulletinSectionSource source);

class BPSNotificationAppController : public PSListController {
 public:
  std::string className() const override { return "BPSNotificationAppController"; }

  // What a subclass answers.
  virtual std::string applicationBundleIdentifier() = 0;
  virtual std::string localizedPaneTitle() { return {}; }
  virtual std::string localizedMirroringDetailFooter() { return {}; }
  virtual PSSpecifierArray applicationGroupSpecifiers() { return {}; }
  virtual PSSpecifierArray mirroredApplicationGroupSpecifiers() { return {}; }
  virtual PSSpecifierArray notificationApplicationSpecifiers() { return {}; }
  virtual bool suppressAlertSpecifiers() { return false; }
  virtual bool suppressAllMirrorSpecifiers() { return false; }
  virtual bool caresAboutSubsections() { return false; }
  virtual long alertType() { return 2; }
  virtual void mirrorSettingsChanged(bool mirror) { (void)mirror; }

  // The mirror switch's state: mirrored unless the section shows custom settings.
  bool mirrorSettings();
  void setMirrorSettings(bool mirror);
  bool showAlerts();
  void setShowAlerts(bool show);
  // 0 normal; 1 (set by the notifications list) hides the application rows.
  long settingsMode() const { return settingsMode_; }
  void setSettingsMode(long mode) { settingsMode_ = mode; }

  // The row of a glance of this pane's app, from the pane's glance manager (made on first
  // use, with this list as its delegate); nothing when the device offers no such glance.
  std::shared_ptr<PSSpecifier> glanceSpecifierForIdentifier(std::string_view identifier);
  const std::shared_ptr<BPSAppGlanceManager>& glanceManager();

  // The phone's section of applicationBundleIdentifier(), asked of the source on first
  // use; a list that already holds the record hands it in.
  const std::optional<BPSBulletinSection>& bbSectionInfo();
  void setBBSectionInfo(std::optional<BPSBulletinSection> section) { bbSection_ = std::move(section), bbAsked_ = true; }

  // Read from the domain on first use.
  Dictionary& sectionInfo();
  void writeSectionState();

  void viewDidLoad() override;
  Value performGetter(std::string_view name, const PSSpecifier& specifier) override;
  void performSetter(std::string_view name, const Value& value, PSSpecifier& specifier) override;

 protected:
  PSSpecifierArray loadSpecifiers() override;

 private:
  long settingsMode_ = 0;
  std::optional<Dictionary> sectionInfo_;
  std::shared_ptr<BPSAppGlanceManager> glanceManager_;
  std::optional<BPSBulletinSection> bbSection_;
  bool bbAsked_ = false;
};

}  // namespace platform::settings

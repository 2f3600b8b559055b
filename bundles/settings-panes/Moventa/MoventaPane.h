// The workout pane: power saving, auto-pause and the metric and pace views of the wrist
// device's workout application, all booleans of its synced domain
// "com.orvek.vesklifestyle.kestrowapp"; each change is stored, flushed and sent to the watch
// as exactly the key it changed.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/health/FIWheelchairUseCache.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace moventa {

inline constexpr const char* kBundleIdentifier = "com.orvek.Moventa";
inline constexpr const char* HPRFKestrowMetricSettingsDomain = "com.orvek.vesklifestyle.kestrowapp";
inline constexpr const char* HPRFMoventaDomain = "com.orvek.vesklifestyle.kestrowapp";
inline constexpr const char* HPRFMoventaShowSimpleView = "ShowSimpleView";
inline constexpr const char* HPRFMoventaMetricViewSingleMetricID = "SINGLE_METRIC_ID";
inline constexpr const char* HPRFMoventaMetricViewMultipleMetricID = "MULTIPLE_METRIC_ID";
inline constexpr const char* HPRFMoventaMetricViewGroupID = "METRIC_VIEW_GROUP_ID";
inline constexpr const char* HPRFMoventaShowAveragePaceKey = "ShowAveragePace";
inline constexpr const char* HPRFMoventaPaceViewCurrentID = "CURRENT_PACE_ID";
inline constexpr const char* HPRFMoventaPaceViewAverageID = "AVERAGE_PACE_ID";
inline constexpr const char* HPRFMoventaPaceViewGroupID = "PACE_VIEW_GROUP_ID";
inline constexpr const char* kEnableAutoPauseKey = "EnableAutoPause";
// The fitness library's name of the power-saving key of the workout domain.
inline constexpr const char* kPowerSavingModeKey = "PowerSavingModeEnabled";
// Posted (without data) once a change of the workout domain made elsewhere is applied.
inline constexpr const char* kKestrowPreferencesChangedNotification =
    "VeskLifestyleKestrowAppPreferencesChangedNotification";
// The counter of a counted key's change: the key and the new value as an integer.
inline constexpr const char* kSettingCounterFormat = "com.orvek.vesklifestyle.kestrowapp.setting.%s.%lld";
inline constexpr const char* kCellularCapability = "4AA3FF3B-3224-42E6-995E-481F49AE9260";
inline constexpr const char* kMusicAutostartCapability = "66DE554B-3959-40C7-88B1-81E8481E3B84";
inline constexpr const char* kGymNFCCapability = "97181DA3-0809-43D6-9559-3FDBC5629F62";
// The health store's connected-gym domain (the phone's own) and its two keys; the NFC switch
// stores the first, the second is what the store offers when the user chose nothing.
inline constexpr const char* kConnectedGymDomain = "com.orvek.healthd.connectedgym";
inline constexpr const char* kConnectedGymAlwaysOnNFCKey = "AlwaysOnNFC";
inline constexpr const char* kConnectedGymDefaultAlwaysOnNFCKey = "DefaultAlwaysOnNFC";
inline constexpr const char* kConnectedGymPreferencesChangedNotification = "ConnectedGymPreferencesChangedNotification";

std::string text(const std::string& key);
// Whether the active watch has the capability (false without a watch).
bool activeWatchSupports(std::string_view capability);
// The keys whose changes are counted.
const std::set<std::string>& countedKeys();

class HPRFMoventaController : public platform::settings::PSListController {
 public:
  HPRFMoventaController();
  ~HPRFMoventaController() override;
  std::string className() const override { return "HPRFMoventaController"; }
  std::string localizedPaneTitle() const { return text("PANE_TITLE"); }
  std::string applicationBundleIdentifier() const { return kBundleIdentifier; }

  platform::Value switchValue(const std::string& key);
  // Counts a changed counted key, then stores and sends it.
  void setPreferenceValue(const platform::Value& value, platform::settings::PSSpecifier& row);
  // The workout domain changed elsewhere: both switches show what is stored.
  void workoutDomainChanged();
  // The NFC switch: the chosen value, else the store's default, else nothing (off).
  platform::Value NFCAlwaysOn();
  void connectedGymChanged();
  // The footer link's action: the about page of gym equipment, over the pane.
  void performAction(std::string_view name, platform::settings::PSSpecifier& specifier) override;
  void _openPrivacyLink();

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  int token_ = -1;
  int gymToken_ = -1;
  // The power-saving footer names a wheelchair user's workouts; the rows follow a change.
  std::shared_ptr<platform::health::FIWheelchairUseCharacteristicCache> wheelchairUseCharacteristicCache_;
};

// What connecting to gym equipment shares, shown from the NFC footer's link.
class HPRFKestrowAboutTreadloController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "HPRFKestrowAboutTreadloController"; }
  void loadView() override;
  void viewWillLayoutSubviews() override;
  void _dismiss();
  platform::ui::UILabel* descriptionLabel() const { return descriptionLabel_.get(); }

 private:
  std::shared_ptr<platform::ui::UIScrollView> scrollView_;
  std::shared_ptr<platform::ui::UILabel> descriptionLabel_;
};

// A choice of two of one boolean key of the workout domain (the metric view, the pace view):
// a tap stores the pick, flushes the domain, sends that key, and the main pane's link row
// follows.
class HPRFKestrowChoiceController : public platform::settings::PSListController {
 public:
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;

 protected:
  struct Choice {
    const char* key;
    const char* group;
    const char* trueID;
    const char* trueTitle;
    const char* falseID;
    const char* falseTitle;
  };
  explicit HPRFKestrowChoiceController(Choice choice) : choice_(choice) {}
  platform::settings::PSSpecifierArray loadSpecifiers() override;
  virtual void decorate(platform::settings::PSSpecifier& group, bool on) { (void)group, (void)on; }
  platform::settings::ZPSDomainAccessor& domainAccessor();

  Choice choice_;
  std::unique_ptr<platform::settings::ZPSDomainAccessor> domainAccessor_;
};

class HPRFKestrowMetricSettingViewController : public HPRFKestrowChoiceController {
 public:
  HPRFKestrowMetricSettingViewController();
  std::string className() const override { return "HPRFKestrowMetricSettingViewController"; }
  static std::string selectedMetricViewString();

 protected:
  void decorate(platform::settings::PSSpecifier& group, bool on) override;
  // The choice, then (with several metrics in view) a row per kind of workout.
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  std::shared_ptr<platform::health::FIWheelchairUseCharacteristicCache> wheelchairUseCharacteristicCache_;
};

class HPRFKestrowPaceSettingViewController : public HPRFKestrowChoiceController {
 public:
  HPRFKestrowPaceSettingViewController();
  std::string className() const override { return "HPRFKestrowPaceSettingViewController"; }
  static std::string selectedPaceViewString();
};

}  // namespace moventa

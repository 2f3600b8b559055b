// The root list of the My Watch settings, the store tabs (TRVAppStoreController.h) and the face gallery tab: the
// neighbours of the app shell, cut to what the shell and the device pages reach.
#pragma once

#include "apps/Vazuda/common/TRVListController.h"
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/shell/TRVAppStoreController.h"
#include "platform/settings/list/PSListController.h"
#include "platform/settings/list/PSSearchController.h"
#include "platform/storeclient/SUStorePageViewController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

class TRVRootListApps;
class TRVRootSearch;

inline constexpr const char* kActiveWatchSpecifierID = "ActiveWatch";
inline constexpr const char* kGeneralSpecifierID = "GENERAL_LINK";
inline constexpr const char* kTRVPaymentSpecifierID = "com.orvek.VeskOvariVazudaSettings";
inline constexpr const char* kTRVFaceGalleryGroupID = "MY_FACE_GALLERY_GROUP_ID";
inline constexpr const char* kTRVInternalSettingsSpecifierID = "INTERNAL_SETTINGS";
inline constexpr const char* kTRVAppLayoutSpecifierID = "APP_LAYOUT_ID";
inline constexpr const char* kTRVPairNewWatchSpecifierID = "DYNAMIC_NEW_PAIR_BUTTON";
inline constexpr const char* kTRVCellularSpecifierID = "CELLULAR_ID";
// The watch's cellular pane, shown for a watch with a plan of its own where it is installed.
inline constexpr const char* kTRVCellularSettingsBundlePath =
    "/System/Library/VeskPreferenceBundles/Cellular/CompanionCellularSettings.bundle";
// The set-up's own settings pane, which only an internal install has.
inline constexpr const char* kTRVInternalSettingsBundlePath =
    "/OrvekInternal/Library/VeskPreferenceBundles/General/CompanionSetupSettings.bundle";
// The height the face gallery takes in the root list.
inline constexpr double kTRVFaceGalleryRowHeight = 180;

// The root list hands the app's services to every pane opened under it.
class TRVSettingsListController : public TRVPreferencesListController, public TRVAppServicesSource {
 public:
  explicit TRVSettingsListController(TRVAppServices services);
  ~TRVSettingsListController() override;
  std::string className() const override { return "TRVSettingsListController"; }
  std::shared_ptr<platform::ui::UIViewController> generalViewController();
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  std::optional<platform::ui::NSIndexPath> indexOfGeneralController() override;
  // Root rows whose page is a bundle's own controller (the app layout's).
  static bool wantsCustomControllerForRootSpecifierID(const std::string& identifier);
  std::shared_ptr<platform::ui::UIViewController> customControllerForRootSpecifierID(const std::string& identifier);
  // The bundle's principal class (a navigation controller's first page); an empty page when
  // the bundle cannot be opened.
  static std::shared_ptr<platform::ui::UIViewController> customControllerForBundlePath(const std::string& path);
  TRVAppServices appServices() const override { return services_; }
  void loadView() override;
  void viewDidLoad() override;
  // While on screen the list listens for watches nearby that wait to be paired.
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Whether a watch heard nearby since the app last went to the background is none of the
  // paired ones (it then stops listening).
  bool showPairingButton();
  const std::shared_ptr<platform::settings::PSSpecifier>& pairNewDeviceSpecifier() const { return pairNewDeviceSpecifier_; }
  // The gallery of faces the root list shows for a watch that can change its face.
  const std::shared_ptr<platform::ui::UIViewController>& facesController() const { return facesController_; }
  // The search bar over My Watch; null until the list's view is made.
  platform::settings::PSSearchController* searchController() const { return search_.get(); }
  // A taller gap over the watch's own row; the gallery sits close under it.
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView& table, long section) override;
  bool tableViewShouldDrawTopSeparatorForSection(platform::ui::UITableView& table, long section) override;
  // The cellular row opens its pane only once the watch has a plan: without one it waits,
  // a spinner in its cell, for the plan manager's next word, then opens.
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void startSpinnerInCellForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier);
  void stopSpinner();
  const std::shared_ptr<platform::settings::PSSpecifier>& loadingSpecifier() const { return loadingSpecifier_; }
  bool navigateWhenReceivingCellularPlanResult() const { return navigateWhenReceivingCellularPlanResult_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  // The section of the face gallery's row, while the list shows it.
  std::optional<long> gallerySection();
  TRVAppServices services_;
  // A pane bundle's principal class; an alert, and nothing, when it cannot be opened.
  std::shared_ptr<platform::ui::UIViewController> bundleControllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier);

  // Square icons for the link rows: local images where the app has them (some depend on
  // the active watch), else the wrist app's icon from the app's icon service.
  void setRowIcons(const platform::settings::PSSpecifierArray& rows, const platform::registry::ZRMutableDevice* watch) const;
  // On an internal install with the set-up's settings pane: a section of its own at the end.
  void appendInternalSettings(platform::settings::PSSpecifierArray& rows) const;

  // The cellular row, for a watch with a plan of its own whose pane is installed.
  std::shared_ptr<platform::settings::PSSpecifier> makeCellularSpecifier(const ZRDevice& watch) const;
  void cellularPlanInfoDidChange();

  void prepareDiscoveryIfNeeded();
  void discoveredAdvertisingWatch(const platform::ui::NSNotification& note);
  std::shared_ptr<platform::settings::PSSpecifier> makePairNewDeviceSpecifier();

  bool receivedDiscoveryResult_ = false;
  // The identifiers of the watches heard since the app last went to the background.
  std::vector<std::string> discovered_;
  std::shared_ptr<platform::settings::PSSpecifier> pairNewDeviceSpecifier_;
  std::shared_ptr<platform::settings::PSSpecifier> loadingSpecifier_;
  bool navigateWhenReceivingCellularPlanResult_ = false;
  // The plan manager's word comes on its own queue; the list is reached only on the main
  // queue, and only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t planObserver_ = 0;
  platform::ui::NSNotificationCenter::Token discoveryObserver_ = 0;
  platform::ui::NSNotificationCenter::Token backgroundObserver_ = 0;
  platform::ui::NSNotificationCenter::Token badgeObserver_ = 0;
  platform::ui::NSNotificationCenter::Token activeObserver_ = 0;
  // The wrist-app rows at the list's end.
  std::shared_ptr<TRVRootListApps> apps_;
  std::shared_ptr<TRVRootSearch> searchDelegate_;
  std::shared_ptr<platform::settings::PSSearchController> search_;
  std::shared_ptr<platform::ui::UIViewController> facesController_;

 public:
  TRVRootListApps* wristApps() const { return apps_.get(); }
};

// The face gallery tab.
class TRVFaceGalleryViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "TRVFaceGalleryViewController"; }
  void viewDidLoad() override;
  // The watch whose faces the gallery shows: the one the root list shows, told each time
  // the list is built.
  static void setDisplayDevice(ZRDevice device);
  static ZRDevice displayDevice();
};

}  // namespace vazuda

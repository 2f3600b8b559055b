// The Reset page of General: erase the watch (optionally keeping its cellular plans), reset
// the sync data of contacts and calendars, reset the home-screen layout, remove the
// watch's cellular plans.
//
// Erasing asks first: the erase confirmation, whether to keep the plans, the payment-card
// warning and, for a watch under the device-finding lock with device finding on, the
// account holder's release of the lock. Each step goes on in the answer of the one before.
// The page keeps the watch it was opened for: the settings service erases whichever watch
// is active, so when that is no longer the page's watch the erase is refused.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/registry/TRVPaneServices.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/watchsettings/ZSSManager.h"

namespace vazuda {

inline constexpr const char* kTRVResetSpecifierID = "RESET";
inline constexpr const char* kTRVFullEraseSpecifierID = "FULL_ERASE_CELL_ID";
inline constexpr const char* kTRVResetCellularGroupID = "RESET_CELLULAR_GROUP_ID";
inline constexpr const char* kTRVResetCellularPlansID = "RESET_CELLULAR_PLANS_ID";
inline constexpr const char* kTRVResetSyncDataID = "RESET_SYNC_DATA_ID";
inline constexpr const char* kTRVResetLayoutID = "RESET_LAYOUT_ID";
inline constexpr const char* kTRVCellularPlansCapability = "4AA3FF3B-3224-42E6-995E-481F49AE9260";
inline constexpr const char* kTRVContactsFullSyncNotification = "com.orvek.contavar.fullsync";
inline constexpr const char* kTRVCalendarFullSyncNotification = "com.orvek.calendrosync.fullsync";
inline constexpr const char* kTRVSyncResetCounter = "com.orvek.watch.calendrosync.userreset";
inline constexpr const char* kTRVLayoutSettingsBundlePath =
    "/System/Library/VeskPreferenceBundles/Customization/WendrilLayoutSettings.bundle";

// What the layout bundle's principal class offers when it can reset the home screen.
class TRVIconLayoutResetting {
 public:
  virtual ~TRVIconLayoutResetting() = default;
  virtual void resetIconPositions() = 0;
};

class TRVResetController : public TRVDarkListController, public TRVServicedPane {
 public:
  TRVResetController();
  std::string className() const override { return "TRVResetController"; }
  static void registerClass();

  // The erase confirmation for the row; its accept button starts the erase chain.
  void confirmationSpecifierConfirmed(const std::shared_ptr<platform::settings::PSSpecifier>& specifier);
  void checkWetherToPreserveCellPlansBeforeErasingSettingsAndContent();
  void checkActivationLockBeforeErasingSettingsAndContent();
  void eraseSettingsAndContent();
  void resetSyncState();
  void resetAppLayoutConfirmed();
  void resetCellularPlans();

  // The watch the page is for: the active one of the app's registry when the page first
  // asks, which is once it has the app's services up its parents.
  const ZRDevice& device() const;
  bool preserveCellPlans() const { return preserveCellPlans_; }
  bool isErasing() const { return erasing_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  // Whether the active watch is still the one this page was opened for.
  bool stillTheSameWatch() const;
  void refuseForAnotherWatch();
  void setEraseRowEnabled(bool enabled);
  void confirm(const std::string& titleKey, const std::string& messageKey, const std::string& acceptKey,
               std::function<void()> accepted);

  mutable ZRDevice device_;
  mutable bool deviceTaken_ = false;
  std::shared_ptr<platform::watchsettings::ZSSManager> manager_;
  bool preserveCellPlans_ = false;
  bool erasing_ = false;
};

}  // namespace vazuda

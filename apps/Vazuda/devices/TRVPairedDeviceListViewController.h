// The list of paired wrist devices: the active one checked, switching to another one,
// the automatic-switching setting when two or more are paired, and the button that pairs
// a new one. Each device row's info button opens the device's own screen.
#pragma once

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/common/TRVDarkListController.h"
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

inline constexpr const char* kTRVAssociatedDevice = "TRVAssociatedDevice";
inline constexpr const char* kTRVDeviceState = "TRVDeviceState";
inline constexpr const char* kTRVPairedDeviceListTableCellEnabled = "TRVPairedDeviceListTableCellEnabled";
inline constexpr const char* kActiveWatchItem = "ACTIVE_WATCH_ITEM";
inline constexpr const char* kInactiveWatchItem = "INACTIVE_WATCH_ITEM";
inline constexpr const char* kHopvaneSettingsChanged = "com.orvek.VeskRegistry.HopvaneSettingsChanged";

enum TRVDeviceRowState : std::int64_t {
  TRVDeviceRowSwitchable = 1,
  TRVDeviceRowOnlyDevice = 3,
  TRVDeviceRowRequiresMigration = 4,
  TRVDeviceRowMigrationPending = 5,
};

// Paired devices, newest pairing first; a device without a paired date goes last.
std::vector<ZRDevice> TRVSortedByPairedDate(std::vector<ZRDevice> devices);

class TRVPairedDeviceListViewController : public TRVDarkListController {
 public:
  explicit TRVPairedDeviceListViewController(TRVAppServices services);
  ~TRVPairedDeviceListViewController() override;
  std::string className() const override { return "TRVPairedDeviceListViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
  // Device rows carry an info button that opens the device's own screen.
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  std::shared_ptr<platform::ui::UIViewController> controllerForSpecifier(
      const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;

  void switchToDevice(const ZRDevice& device);
  void pushActiveDeviceDetails();
  void pushCellDetailForSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& row, bool animated);
  // The back button is a spinner while no watch is active.
  bool showsSpinner() const { return spinner_; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  // A device row as the registry's copy has it now: its device, identifier and state.
  struct DeviceRow {
    ZRDevice device;
    std::string identifier;
    std::int64_t state;
  };
  // The paired devices (newest pairing first), then those that can move here, then those
  // whose move waits.
  std::vector<DeviceRow> deviceRowsNow() const;
  // Hears the changes of the registry the rows come from (again, when that registry was
  // replaced).
  void followRegistry();
  // Redraws only the rows of the devices the change touched, unless it changed which rows
  // there are, their order or their kind: then the whole list is loaded again.
  void applyChange(const platform::registry::ZRDeviceCollectionDiff& diff);
  void showBackButtonBehavior(int behavior, bool animated);
  std::shared_ptr<platform::settings::PSSpecifier> newDeviceSpecifier(const ZRDevice& device, bool enabled,
                                                                      std::int64_t state);
  TRVAppServices services_;
  std::vector<platform::ui::NSNotificationCenter::Token> observers_;
  std::uint64_t hopvaneToken_ = 0;
  std::weak_ptr<ZRAppRegistryInterface> followed_;
  ZRChangeHandlerToken changeToken_ = 0;
  bool spinner_ = false;
};

}  // namespace vazuda

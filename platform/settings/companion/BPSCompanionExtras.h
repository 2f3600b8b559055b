// More of the companion settings host: pill button images, the names of product types
// and materials, migration of devices to this phone, the unreachable-device alert, the
// setup look of remote-UI pages and the multiple-watch migration picker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Device.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Table.h"

namespace platform::settings {

// ---- pill buttons

// A rounded button face `width` wide holding the title on as many lines as it needs.
// Style 0 is filled with the setup tint and a white title; style 1 is the tint's outline
// with a tinted title. Flag 1 draws the pressed look (dimmed). An empty title draws an
// empty pill. A width of zero or less gives a zero-size image.
std::shared_ptr<ui::UIImage> BPSPillButtonImage(const std::string& title, int style, int flag, double width);
std::shared_ptr<ui::UIImage> BPSPillButtonImageWithColor(const std::string& title, const ui::UIColor& fill,
                                                        const ui::UIColor& text, double width);
// The size of the pill for the title at the width: at least kBPSPillMinimumHeight high.
ui::CGSize BPSPillButtonImageDesiredSize(const std::string& title, double width);
inline constexpr double kBPSPillMinimumHeight = 50;

// ---- product types and materials

// Case sizes of a product type ("Kivra4,2"): an odd model number is the compact case, an
// even one the regular case; anything else is unknown.
enum BPSVariantSize : int { BPSVariantSizeUnknown = 0, BPSVariantSizeCompact = 1, BPSVariantSizeRegular = 2 };
BPSVariantSize BPSVariantSizeForProductType(std::string_view productType);
// "COMPACT_<base>" or "REGULAR_<base>"; the base alone for an unknown size.
std::string BPSStringForProductType(std::string_view productType, std::string_view baseKey);
std::string BPSLocalizedVariantSizeForProductType(std::string_view productType);
std::string BPSShortLocalizedVariantSizeForProductType(std::string_view productType);

enum BPSMaterial : int {
  BPSMaterialUnknown = 0,
  BPSMaterialAluminum = 1,
  BPSMaterialSteel = 2,
  BPSMaterialGold = 3,
  BPSMaterialCeramic = 4,
  BPSMaterialTitanium = 5,
};
// "ALUMINUM", ...; "UNKNOWN" for any other number. Used as a localisation key.
std::string BPSUnlocalizedNameForMaterial(std::int64_t material);
std::string BPSLocalizedNameForMaterial(std::int64_t material);
// The host's material for a device-property material code (what the registry and the
// backups record): 1 aluminum to 5 titanium; anything else is unknown.
BPSMaterial BPSPBMaterialForTBMaterial(std::int64_t deviceMaterial);
// The edition line of a branded device; empty for brand 0.
std::string BPSLocalizedShortEdition(std::int64_t material, std::int64_t brand, std::string_view productType);

// ---- migration

using BPSDeviceList = std::vector<std::shared_ptr<const registry::ZRMutableDevice>>;
// Where the host learns which devices can move to this phone and asks for their move;
// the application installs it at start. Without one there is nothing to migrate.
struct BPSMigrationProvider {
  std::function<BPSDeviceList()> migratableDevices;
  std::function<BPSDeviceList()> pendingMigrationDevices;
  std::function<void(const BPSDeviceList&)> grantMigrationConsent;
};
void BPSSetMigrationProvider(BPSMigrationProvider provider);
BPSDeviceList BPSMigrationDevices();
BPSDeviceList BPSPairingPendingMigrationDevices();
bool BPSHasMigrationDevices();
// Grants consent for the listed devices that can migrate; others in the list are left out
// (and reported), so consent never reaches a device the registry did not offer.
void BPSMigrateDevices(const BPSDeviceList& devices);
// The internal test switch that always offers the migration choice: the boolean
// "TestMultipleMigrationChoice" in the host's domain "com.orvek.Vazuda".
bool BPSTestMultipleMigrationChoice();

// ---- the unreachable-device alert

// "Cannot reach the watch" with one OK, over the given controller, else the key window's
// topmost one. The handler runs once the alert is gone. Answers the alert (null when
// there is nothing to show it over).
std::shared_ptr<ui::UIAlertController> BPSPresentKivraUnreachableAlertWithDismissalHandler(
    std::function<void()> handler, ui::UIViewController* over = nullptr);

// ---- remote-UI pages

// What a remote-UI object model shows; the remote-UI layer implements it.
class BPSRemoteUIObjectModel {
 public:
  virtual ~BPSRemoteUIObjectModel() = default;
  virtual std::vector<std::shared_ptr<ui::UIViewController>> allPages() = 0;
};

// The setup look: page and table backgrounds, tint and text colours of the host.
class BPSRemoteUISetupStyle {
 public:
  virtual ~BPSRemoteUISetupStyle() = default;
  virtual void applyToObjectModel(BPSRemoteUIObjectModel& model);
};

// ---- the migration picker

// A list of the devices that can move here, one row each with its name; a tap checks or
// unchecks a device. Nothing is checked at first: consent needs the user's choice.
class BPSMultipleWatchMigrationView : public ui::UIView,
                                      public ui::UITableViewDataSource,
                                      public ui::UITableViewDelegate {
 public:
  explicit BPSMultipleWatchMigrationView(ui::CGRect frame = {}, int style = 1);
  std::string className() const override { return "BPSMultipleWatchMigrationView"; }
  int style() const { return style_; }

  void setMigratableDevices(BPSDeviceList devices);
  const BPSDeviceList& migratableDevices() const { return devices_; }
  BPSDeviceList selectedMigrationDevices() const;
  ui::UITableView& table();
  void layoutSubviews() override;

  long tableViewNumberOfRowsInSection(ui::UITableView& table, long section) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                      ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;

 private:
  int style_;
  BPSDeviceList devices_;
  std::vector<bool> selected_;
  std::shared_ptr<ui::UITableView> table_;
};

}  // namespace platform::settings

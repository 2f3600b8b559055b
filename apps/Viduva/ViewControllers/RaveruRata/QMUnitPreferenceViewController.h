// The choice of a display type's unit: one row per unit it offers, the preferred one
// checkmarked; a tap stores the choice at once. A preference that matches no row ticks
// none, and any row can then be chosen.
// In the confirmation mode (presented in a navigation controller of its own) a tap only
// moves the checkmark (the first row's when the preference matches none); Done, enabled
// while the checkmark is off the row it started on, asks first and stores the unit only on
// "Change Units"; Cancel closes with nothing stored. The type's caution stands under the
// rows.
// A distance type's choice (kilometres or miles, metres or yards for swimming) is the same
// screen over the distance type's preference.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMUnitPreferenceViewController : public platform::ui::UITableViewController {
 public:
  QMUnitPreferenceViewController(std::vector<std::string> units, platform::healthui::SMDisplayType type,
                                 std::shared_ptr<QMScreenServices> profile);
  // The units a distance type ("DistanceWalkingRunning", "DistanceSwimming"...) is shown in.
  QMUnitPreferenceViewController(std::string distanceType, std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMUnitPreferenceViewController"; }
  // The row of the preferred unit, none when no row offers it.
  std::optional<long> selectedRow() const;
  // Set before the screen shows.
  void setRequiresChangeConfirmation(bool on) { requiresChangeConfirmation_ = on; }
  bool requiresChangeConfirmation() const { return requiresChangeConfirmation_; }
  // The confirmation mode's checkmark and its buttons (none until the screen appears).
  long checkedRow() const { return requiresChangeConfirmation_ ? selectedRowIndex_ : selectedRow().value_or(-1); }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& doneButton() const { return doneButton_; }
  void viewWillAppear(bool animated) override;
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(units_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  // The rows' font at the user's text size: dropped when it changes, so the rows made
  // after take the new one.
  const platform::ui::UIFont& bodyFont();
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  void doneButtonTapped();
  void cancelButtonTapped();
  std::string preferredUnit() const;
  bool storeUnit(const std::string& unit);
  std::string distanceType_;
  std::optional<platform::ui::UIFont> bodyFont_;
  bool requiresChangeConfirmation_ = false;
  long selectedRowIndex_ = 0, originalSelectedRowIndex_ = 0;
  std::shared_ptr<platform::ui::UIBarButtonItem> doneButton_, cancelButton_;
  std::vector<std::string> units_;
  platform::healthui::SMDisplayType type_;
  std::shared_ptr<QMScreenServices> profile_;
};

}  // namespace viduva

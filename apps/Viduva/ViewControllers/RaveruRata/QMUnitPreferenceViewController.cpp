/*
 * Shows the units a type can be displayed in as a table and writes the chosen one through the
 * profile's unit controller. Both constructors fill the same fields, and a non-empty distanceType_
 * later routes preferredUnit and storeUnit to the distance preference instead of the display
 * type's. Without confirmation the checkmark is worked out from the stored preference for each
 * cell, so a tap stores and then reloads the table. With confirmation the checkmark follows
 * selectedRowIndex_, and the store is reached through the alert that doneButtonTapped presents.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMUnitPreferenceViewController.h"

#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace viduva {

namespace ui = platform::ui;

QMUnitPreferenceViewController::QMUnitPreferenceViewController(std::vector<std::string> units,
                                                               platform::healthui::SMDisplayType type,
                                                               std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), units_(std::move(units)), type_(std::move(type)),
      profile_(std::move(profile)) {
  setTitle("Unit");
  const std::string preferred = profile_->unitController().unitForDisplayType(type_);
  // Both indices start at 0, so a preference that matches no unit leaves the pair on the first
  // row. With units kg, lb, st and lb preferred, both become 1.
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (units_[i] == preferred) selectedRowIndex_ = originalSelectedRowIndex_ = static_cast<long>(i);
}

// units_ is worked out from the member distanceType_, since the parameter has been moved from by
// then. This relies on the class declaring distanceType_ before units_, because members are
// initialised in declaration order.
QMUnitPreferenceViewController::QMUnitPreferenceViewController(std::string distanceType, std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped),
      distanceType_(std::move(distanceType)),
      units_(platform::healthui::SMUnitPreferenceController::availableUnitsForDistanceType(distanceType_)),
      profile_(std::move(profile)) {
  setTitle(platform::healthui::SMLocalizedNameForSampleType(distanceType_));
  const std::string preferred = preferredUnit();
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (units_[i] == preferred) selectedRowIndex_ = originalSelectedRowIndex_ = static_cast<long>(i);
}

std::string QMUnitPreferenceViewController::preferredUnit() const {
  if (!distanceType_.empty()) return profile_->unitController().unitForDistanceType(distanceType_);
  return profile_->unitController().unitForDisplayType(type_);
}

bool QMUnitPreferenceViewController::storeUnit(const std::string& unit) {
  if (!distanceType_.empty()) return profile_->unitController().setUnitForDistanceType(unit, distanceType_);
  return profile_->unitController().setUnitForDisplayType(unit, type_);
}

void QMUnitPreferenceViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  if (!requiresChangeConfirmation_) return;
  cancelButton_ = std::make_shared<ui::UIBarButtonItem>("Cancel", ui::UIBarButtonItemStyle::Plain,
                                                        [this](ui::UIBarButtonItem&) { cancelButtonTapped(); });
  doneButton_ = std::make_shared<ui::UIBarButtonItem>("Done", ui::UIBarButtonItemStyle::Done,
                                                      [this](ui::UIBarButtonItem&) { doneButtonTapped(); });
  cancelButton_->accessibilityIdentifier = "unit-cancel";
  doneButton_->accessibilityIdentifier = "unit-done";
  // The buttons are made anew on each appearance, so Done's state is taken from the two indices
  // again rather than from the old button.
  doneButton_->setEnabled(selectedRowIndex_ != originalSelectedRowIndex_);
  navigationItem().setLeftBarButtonItem(cancelButton_);
  navigationItem().setRightBarButtonItem(doneButton_);
  setTitle(type_.displayName);
}

std::optional<std::string> QMUnitPreferenceViewController::tableViewTitleForFooterInSection(ui::UITableView&, long) {
  if (type_.unitChangeCautionaryText.empty()) return std::nullopt;
  return type_.unitChangeCautionaryText;
}

void QMUnitPreferenceViewController::doneButtonTapped() {
  // An empty unit list ends here too: the index is 0 and 0 >= 0.
  if (selectedRowIndex_ < 0 || selectedRowIndex_ >= static_cast<long>(units_.size())) return;
  const std::string unit = units_[static_cast<std::size_t>(selectedRowIndex_)];
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      std::string(), "Are you sure you want to change units to " + QMLongUnitName(unit) + " (" + unit + ")?",
      ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  // The alert's action holds the screen weakly, so an open alert does not keep it alive, and it
  // carries its own copy of the unit.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  alert->addAction(ui::UIAlertAction::actionWithTitle("Change Units", ui::UIAlertActionStyle::Default, [weak, unit](ui::UIAlertAction&) {
    auto self = std::static_pointer_cast<QMUnitPreferenceViewController>(weak.lock());
    if (!self) return;
    (void)self->storeUnit(unit);
    // This is just the way out; the unit has been handed to the controller by now and closing does
    // not take it back.
    self->cancelButtonTapped();
  }));
  presentViewController(alert, true);
}

void QMUnitPreferenceViewController::cancelButtonTapped() {
  // Presented in a navigation controller of its own: that is what goes.
  if (auto* nav = navigationController()) return nav->dismissViewControllerAnimated(true);
  dismissViewControllerAnimated(true);
}

// Asks the unit controller each time and keeps no copy, so the answer follows a preference changed
// elsewhere. The first matching row wins.
std::optional<long> QMUnitPreferenceViewController::selectedRow() const {
  const std::string preferred = preferredUnit();
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (units_[i] == preferred) return static_cast<long>(i);
  return std::nullopt;
}

// The font is made on first use and kept. The returned reference holds until
// traitCollectionDidChange drops the font, so callers should use it at once.
const ui::UIFont& QMUnitPreferenceViewController::bodyFont() {
  if (!bodyFont_) bodyFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  return *bodyFont_;
}

void QMUnitPreferenceViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewController::traitCollectionDidChange(previous);
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) bodyFont_.reset();
}

std::shared_ptr<ui::UITableViewCell> QMUnitPreferenceViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "unit");
  const std::string& unit = units_.at(static_cast<std::size_t>(p.row));
  cell->textLabel()->setText(QMLongUnitName(unit) + " (" + unit + ")");
  cell->textLabel()->setFont(bodyFont());
  cell->setAccessibilityIdentifier("unit-" + unit);
  // checkedRow gives -1 when the stored preference matches no row; rows count from 0, so no cell
  // is ticked.
  cell->accessoryType = checkedRow() == p.row ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
  return cell;
}

void QMUnitPreferenceViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (requiresChangeConfirmation_) {
    // Nothing is stored until the user confirms.
    if (selectedRowIndex_ == p.row) return;
    // The old row is remembered because two rows must be redrawn: the one losing the checkmark and
    // the one gaining it. Starting on row 0, a tap on row 2 redraws 0 and 2 and enables Done; a
    // tap back on row 0 redraws both again and disables it.
    const long before = selectedRowIndex_;
    selectedRowIndex_ = p.row;
    if (doneButton_ && doneButton_->isEnabled() != (selectedRowIndex_ != originalSelectedRowIndex_)) {
      doneButton_->setEnabled(selectedRowIndex_ != originalSelectedRowIndex_);
      // The bar draws its buttons again when its item changes, not when a button does.
      navigationItem().setRightBarButtonItem(doneButton_);
    }
    table.reloadRowsAtIndexPaths({{0, before}, p}, ui::UITableViewRowAnimation::Automatic);
    return;
  }
  // With no matching preference selectedRow is empty and equals no row, so a tap on any row goes
  // on to store.
  if (selectedRow() == p.row) return;
  (void)storeUnit(units_.at(static_cast<std::size_t>(p.row)));
  // The cells take their checkmark from the preference again, so a unit that was not stored leaves
  // the old row ticked.
  table.reloadData();
}

}  // namespace viduva

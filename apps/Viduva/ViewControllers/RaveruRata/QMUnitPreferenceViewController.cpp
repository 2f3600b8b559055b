#include "apps/Viduva/ViewControllers/RaveruRata/QMUnitPreferenceViewController.h"

#include "apps/Viduva/Models/Data/QMManualEntry.h"

namespace viduva {

namespace ui = platform::ui;

QMUnitPreferenceViewController::QMUnitPreferenceViewController(std::vector<std::string> units,
                                                               platform::healthui::SMDisplayType type,
                                                               std::shared_ptr<QMProfile> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), units_(std::move(units)), type_(std::move(type)),
      profile_(std::move(profile)) {
  setTitle("Unit");
}

std::optional<long> QMUnitPreferenceViewController::selectedRow() const {
  const std::string preferred = profile_->unitController().unitForDisplayType(type_);
  for (std::size_t i = 0; i < units_.size(); ++i)
    if (units_[i] == preferred) return static_cast<long>(i);
  return std::nullopt;
}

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
  cell->accessoryType = selectedRow() == p.row ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
  return cell;
}

void QMUnitPreferenceViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (selectedRow() == p.row) return;
  (void)profile_->unitController().setUnitForDisplayType(units_.at(static_cast<std::size_t>(p.row)), type_);
  table.reloadData();
}

}  // namespace viduva

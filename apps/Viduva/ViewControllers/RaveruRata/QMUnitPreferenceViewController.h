// The choice of a display type's unit: one row per unit it offers, the preferred one
// checkmarked; a tap stores the choice at once. A preference that matches no row ticks
// none, and any row can then be chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/app/QMProfile.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMUnitPreferenceViewController : public platform::ui::UITableViewController {
 public:
  QMUnitPreferenceViewController(std::vector<std::string> units, platform::healthui::SMDisplayType type,
                                 std::shared_ptr<QMProfile> profile);
  std::string className() const override { return "QMUnitPreferenceViewController"; }
  // The row of the preferred unit, none when no row offers it.
  std::optional<long> selectedRow() const;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return static_cast<long>(units_.size()); }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  // The rows' font at the user's text size: dropped when it changes, so the rows made
  // after take the new one.
  const platform::ui::UIFont& bodyFont();
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  std::optional<platform::ui::UIFont> bodyFont_;
  std::vector<std::string> units_;
  platform::healthui::SMDisplayType type_;
  std::shared_ptr<QMProfile> profile_;
};

}  // namespace viduva

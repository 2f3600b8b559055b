// The metrics shown during one kind of workout, in order: the enabled ones in one group,
// the disabled ones in the other. A row's switch, the edit controls and dragging between
// the groups turn a metric on or off; every change the workout settings store reports as
// real is sent as a metric change record (component 66, metric 0x420001).
//
// Positions and the limits of 2 and 5 count only the rows listed: on a watch without the
// elevation metric, an enabled elevation neither moves where a row lands nor lets a sixth
// listed metric in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/health/FIWorkoutSettings.h"
#include "platform/settings/list/PSListFamily.h"

namespace moventa {

inline constexpr const char* kElevationCapability = "D1DBCF21-D875-4EA8-B63E-8182578C0B0C";
inline constexpr const char* HPRFMetricTypeKey = "HPRFMetricTypeKey";
inline constexpr const char* HPRFWorkoutActivityTypeKey = "HPRFWorkoutActivityTypeKey";

// The name of a metric for a kind of workout; empty for a metric without one.
std::string _LocalizedStringForMetricType(std::int64_t metric, const platform::health::FIWorkoutActivityType& type);
// The record's activity type for a health-store workout identifier.
std::int32_t recordActivityType(std::int64_t identifier);

class HPRFKestrowAppActivityTypeSettingsController : public platform::settings::PSEditableListController {
 public:
  HPRFKestrowAppActivityTypeSettingsController();
  std::string className() const override { return "HPRFKestrowAppActivityTypeSettingsController"; }
  void setSpecifier(std::shared_ptr<platform::settings::PSSpecifier> specifier) override;

  platform::Value metricEnabledForSpecifier(const platform::settings::PSSpecifier& row);
  void setMetricEnabled(bool enabled, platform::settings::PSSpecifier& row, bool autoMove);

  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                                platform::ui::NSIndexPath path) override;
  platform::ui::UITableViewCellEditingStyle editingStyleForSpecifier(const platform::settings::PSSpecifier& row) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath path) override;
  std::optional<std::string> deleteConfirmationTitleForSpecifier(const platform::settings::PSSpecifier&) override;
  bool canMoveSpecifier(const platform::settings::PSSpecifier& row) override { return !row.isGroup(); }
  platform::ui::NSIndexPath targetIndexPathForMove(platform::ui::NSIndexPath from, platform::ui::NSIndexPath proposed) override;
  void didMoveSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& row, platform::ui::NSIndexPath from,
                        platform::ui::NSIndexPath to) override;

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  // The metrics this watch does not list.
  std::set<std::int64_t> unlisted() const;
  std::size_t listedEnabledCount() const;
  std::shared_ptr<platform::settings::PSSpecifier> specifierForMetricType(std::int64_t metric);
  void logMetricChange(std::int64_t metric, bool enabled);
  std::optional<std::size_t> sectionOf(const platform::settings::PSSpecifier& row);

  std::optional<platform::health::FIWorkoutActivityType> workoutActivityType_;
  std::unique_ptr<platform::health::FIWorkoutSettingsManager> settingManager_;
};

}  // namespace moventa

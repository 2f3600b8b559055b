/*
 * Runs the page on which the metrics of one workout activity are split into an enabled and a
 * disabled group. setSpecifier takes the activity and creates its settings manager, whose two
 * lists decide the rows, the switch values and the edit styles. Switches, deletes and inserts go
 * through setMetricEnabled, which changes the manager and then moves the row, while a drag is
 * applied after the table has moved it. Metrics the watch does not support are left out, and the
 * same hidden set goes into the index calculations so that rows and manager positions agree.
 */
#include "bundles/settings-panes/Moventa/ActivityTypePane.h"

#include <algorithm>

#include "bundles/settings-panes/Moventa/MoventaPane.h"
#include "bundles/settings-panes/Moventa/records/HPRFWorkoutOWDRecords.h"
#include "platform/health/FIFormattingManager.h"
#include "platform/metrics/Metrics.h"

namespace moventa {

namespace ps = platform::settings;
namespace health = platform::health;
namespace ui = platform::ui;
using platform::Value;

std::string _LocalizedStringForMetricType(std::int64_t metric, const health::FIWorkoutActivityType& type) {
  // Activity 13 shows speed where the others show pace, so metric 4 gives METRIC_CURRENT_SPEED for
  // it and METRIC_CURRENT_PACE for activity 37.
  const bool cycling = type.identifier == 13;
  std::string key;
  switch (metric) {
    case 1: key = "METRIC_DISTANCE"; break;
    case 2: key = health::FIFormattingManager::sharedFormattingManager().localizationKeyForEnergyBaseKey("METRIC_ACTIVE_ENERGY"); break;
    case 3: key = "METRIC_DURATION"; break;
    case 4: key = cycling ? "METRIC_CURRENT_SPEED" : "METRIC_CURRENT_PACE"; break;
    case 5: key = "METRIC_HEART_RATE"; break;
    case 7: key = health::FIFormattingManager::sharedFormattingManager().localizationKeyForEnergyBaseKey("METRIC_TOTAL_ENERGY"); break;
    case 8: key = cycling ? "METRIC_AVERAGE_SPEED" : "METRIC_AVERAGE_PACE"; break;
    case 9: key = "METRIC_LAPS"; break;
    case 10: key = "METRIC_ELEVATION"; break;
    // A metric number not listed here, 6 among them, has no name and gives an empty string.
    default: return {};
  }
  return key.empty() ? std::string() : text(key);
}

// Maps the activity's identifier to the value used in the metrics record. An identifier without a
// case is reported as WorkoutOther.
std::int32_t recordActivityType(std::int64_t identifier) {
  switch (identifier) {
    case 52: return WorkoutWalking;
    case 37: return WorkoutRunning;
    case 13: return WorkoutCycling;
    case 16: return WorkoutElliptical;
    case 35: return WorkoutRowing;
    case 44: return WorkoutStairClimbing;
    default: return WorkoutOther;
  }
}

HPRFKestrowAppActivityTypeSettingsController::HPRFKestrowAppActivityTypeSettingsController() {
  setEditable(true);
  showEditButton(true);
}

void HPRFKestrowAppActivityTypeSettingsController::setSpecifier(std::shared_ptr<ps::PSSpecifier> specifier) {
  // A specifier without an activity leaves the present activity, manager and title as they are.
  // The lookup comes before the base call, which takes the specifier over by move.
  const auto* type = specifier ? specifier->object<health::FIWorkoutActivityType>(HPRFWorkoutActivityTypeKey) : nullptr;
  if (type) {
    workoutActivityType_ = *type;
    settingManager_ = std::make_unique<health::FIWorkoutSettingsManager>(*type);
    setTitle(type->localizedName());
  }
  PSEditableListController::setSpecifier(std::move(specifier));
}

std::set<std::int64_t> HPRFKestrowAppActivityTypeSettingsController::unlisted() const {
  if (activeWatchSupports(kElevationCapability)) return {};
  // Metric 10 is elevation. It is hidden from the page only and stays in the manager's lists,
  // which is why those calls are given the hidden set.
  return {10};
}

// Counts what the user sees: with 1, 3, 5 and 10 enabled on a watch without elevation, the result
// is 3.
std::size_t HPRFKestrowAppActivityTypeSettingsController::listedEnabledCount() const {
  if (!settingManager_) return 0;
  const auto hidden = unlisted();
  const auto enabled = settingManager_->enabledMetrics();
  return static_cast<std::size_t>(std::count_if(enabled.begin(), enabled.end(), [&](std::int64_t m) { return !hidden.count(m); }));
}

std::shared_ptr<ps::PSSpecifier> HPRFKestrowAppActivityTypeSettingsController::specifierForMetricType(std::int64_t metric) {
  auto self = std::dynamic_pointer_cast<HPRFKestrowAppActivityTypeSettingsController>(shared_from_this());
  // The pane holds its rows, so a strong pointer in the getter and setter would form a cycle and
  // keep both alive.
  std::weak_ptr<HPRFKestrowAppActivityTypeSettingsController> weak = self;
  auto row = ps::PSSpecifier::preferenceSpecifierNamed(_LocalizedStringForMetricType(metric, *workoutActivityType_), self, "", "",
                                                       "", ps::PSSwitchCell);
  row->setIdentifier("METRIC_" + std::to_string(metric));
  row->setProperty(HPRFMetricTypeKey, Value(metric));
  row->setGetter([weak](const ps::PSSpecifier& specifier) {
    auto pane = weak.lock();
    return pane ? pane->metricEnabledForSpecifier(specifier) : Value();
  });
  row->setSetter([weak](const Value& value, ps::PSSpecifier& specifier) {
    if (auto pane = weak.lock()) pane->setMetricEnabled(value.boolValue(), specifier, true);
  });
  return row;
}

ps::PSSpecifierArray HPRFKestrowAppActivityTypeSettingsController::loadSpecifiers() {
  ps::PSSpecifierArray rows;
  if (!settingManager_) return rows;
  const auto hidden = unlisted();
  // Both headers are added even when a group is empty, so section 0 is the enabled group and
  // section 1 the disabled one. The editing and moving code relies on that.
  for (auto [group, title] : {std::pair{0, "ENABLED_METRICS_TITLE"}, std::pair{1, "DISABLED_METRICS_TITLE"}}) {
    auto header = ps::PSSpecifier::groupSpecifierWithName(text(title));
    header->setIdentifier(group == 0 ? "ENABLED_METRICS_GROUP_ID" : "DISABLED_METRICS_GROUP_ID");
    rows.push_back(header);
    for (std::int64_t metric : group == 0 ? settingManager_->enabledMetrics() : settingManager_->disabledMetrics()) {
      if (!hidden.count(metric)) rows.push_back(specifierForMetricType(metric));
    }
  }
  return rows;
}

Value HPRFKestrowAppActivityTypeSettingsController::metricEnabledForSpecifier(const ps::PSSpecifier& row) {
  return Value(settingManager_ && settingManager_->isMetricEnabled(row.property(HPRFMetricTypeKey).int64Value()));
}

std::optional<std::size_t> HPRFKestrowAppActivityTypeSettingsController::sectionOf(const ps::PSSpecifier& row) {
  auto path = indexPathForSpecifier(row);
  if (!path) return std::nullopt;
  return static_cast<std::size_t>(path->section);
}

// Asks the manager for the change and, with autoMove, brings the row to its new place. A drag
// passes false because the table has already moved the row.
void HPRFKestrowAppActivityTypeSettingsController::setMetricEnabled(bool enabled, ps::PSSpecifier& row, bool autoMove) {
  if (!settingManager_) return;
  const std::int64_t metric = row.property(HPRFMetricTypeKey).int64Value();
  const auto hidden = unlisted();
  // The manager may leave things as they were, and the result says so. The row is placed again
  // either way, but only a real change is logged.
  const bool changed = settingManager_->setMetricEnabled(metric, enabled, hidden);
  if (autoMove) {
    // Where the manager's lists put the row now (back where it was when nothing changed),
    // counted over the listed rows and the two group rows.
    std::vector<std::int64_t> listed;
    for (std::int64_t m : settingManager_->enabledMetrics()) {
      if (!hidden.count(m)) listed.push_back(m);
    }
    std::size_t target = 0;
    if (auto at = std::find(listed.begin(), listed.end(), metric); at != listed.end()) {
      // One is added for the first header: with 1, 3 and 5 listed, metric 5 has position 2 and
      // goes to index 3.
      target = static_cast<std::size_t>(at - listed.begin()) + 1;
    } else {
      // Skips the enabled rows and both headers: with two enabled rows and a disabled position of
      // 0, the index is 4.
      target = listed.size() + 2 + settingManager_->disabledIndexForMetric(metric, hidden);
    }
    // Keeps the row alive between its removal and its insertion. It is removed first because the
    // target is counted without its old place.
    auto shared = row.shared_from_this();
    removeSpecifier(shared, false);
    insertSpecifierAtIndex(shared, std::min(target, specifiers().size()), true);
    reloadSpecifier(shared);
  }
  if (changed) logMetricChange(metric, enabled);
}

void HPRFKestrowAppActivityTypeSettingsController::logMetricChange(std::int64_t metric, bool enabled) {
  if (!workoutActivityType_) return;
  static const platform::metrics::MetricConnection connection(kWorkoutDiagnosticsComponent);
  auto container = connection.newContainer(kWorkoutMetricChangeMetricID);
  if (!container) return;
  HPRFWorkoutOWDWorkoutMetricChangeEvent record;
  record.setChangeType(enabled ? ChangeTypeAdded : ChangeTypeRemoved);
  record.setMetricType(static_cast<std::int32_t>(metric));
  record.setActivityType(recordActivityType(workoutActivityType_->identifier));
  // The record is handed over twice, as a dictionary of fields and as encoded bytes, so both are
  // taken after the last setter has run.
  record.setIsIndoor(workoutActivityType_->isIndoor);
  container->recordName = record.className();
  container->fields = record.dictionaryRepresentation();
  const auto bytes = record.data();
  container->data = platform::Data(bytes.begin(), bytes.end());
  (void)connection.submit(std::move(*container));
}

std::shared_ptr<ui::UITableViewCell> HPRFKestrowAppActivityTypeSettingsController::tableViewCellForRowAtIndexPath(
    ui::UITableView& table, ui::NSIndexPath path) {
  auto cell = PSEditableListController::tableViewCellForRowAtIndexPath(table, path);
  auto row = specifierAtIndexPath(path);
  // Only the row of metric 5, the heart rate, is dimmed. Other cells go back as the base class
  // made them.
  if (!cell || !row || row->property(HPRFMetricTypeKey).int64Value() != 5 || !workoutActivityType_) return cell;
  double alpha = 1.0;
  const std::int64_t id = workoutActivityType_->identifier;
  const bool paced = id == 52 || id == 37 || id == 70 || id == 71;
  ps::ZPSDomainAccessor domain(HPRFMoventaDomain);
  (void)domain.synchronize();
  if (paced && domain.boolForKey(kPowerSavingModeKey)) alpha = 0.25;
  // Either reason sets the same 0.25, so the two do not add up. With neither, the label is set
  // back to 1.0.
  if (!health::FIHeartRateMeasurementEnabled()) alpha = 0.25;
  if (auto* label = cell->textLabel()) label->setAlpha(alpha);
  return cell;
}

ui::UITableViewCellEditingStyle HPRFKestrowAppActivityTypeSettingsController::editingStyleForSpecifier(const ps::PSSpecifier& row) {
  if (row.isGroup()) return ui::UITableViewCellEditingStyle::None;
  const auto section = sectionOf(row);
  if (!section) return ui::UITableViewCellEditingStyle::None;
  const std::size_t enabled = listedEnabledCount();
  if (*section == 0) {
    // At the minimum no enabled metric can be deleted, and at the maximum below no disabled one
    // can be inserted. The count covers listed metrics only.
    return enabled == health::kFIMinimumEnabledMetrics ? ui::UITableViewCellEditingStyle::None : ui::UITableViewCellEditingStyle::Delete;
  }
  return enabled == health::kFIMaximumEnabledMetrics ? ui::UITableViewCellEditingStyle::None : ui::UITableViewCellEditingStyle::Insert;
}

void HPRFKestrowAppActivityTypeSettingsController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style,
                                                                               ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row || row->isGroup()) return;
  // Both styles take the same path as the switch, so the row moves to the other group and the
  // change is logged.
  if (style == ui::UITableViewCellEditingStyle::Delete) setMetricEnabled(false, *row, true);
  if (style == ui::UITableViewCellEditingStyle::Insert) setMetricEnabled(true, *row, true);
}

std::optional<std::string> HPRFKestrowAppActivityTypeSettingsController::deleteConfirmationTitleForSpecifier(const ps::PSSpecifier&) {
  return text("DELETE_BUTTON_TITLE");
}

ui::NSIndexPath HPRFKestrowAppActivityTypeSettingsController::targetIndexPathForMove(ui::NSIndexPath from, ui::NSIndexPath proposed) {
  const std::size_t enabledRows = listedEnabledCount();
  if ((proposed.section == 0 && enabledRows <= health::kFIMaximumEnabledMetrics) || (proposed.section != 0 && proposed.section != 1)) {
    return proposed;
  }
  auto row = specifierAtIndexPath(from);
  const std::int64_t metric = row ? row->property(HPRFMetricTypeKey).int64Value() : 0;
  // A drop in the disabled group does not keep the proposed place, since the manager sets the
  // order there: proposing row 3 gives row 0 if that is the metric's position.
  return {1, static_cast<long>(settingManager_ ? settingManager_->disabledIndexForMetric(metric, unlisted()) : 0)};
}

void HPRFKestrowAppActivityTypeSettingsController::didMoveSpecifier(const std::shared_ptr<ps::PSSpecifier>& row, ui::NSIndexPath from,
                                                                    ui::NSIndexPath to) {
  if (!row || !settingManager_) return;
  // Crossing groups enables or disables the metric first, so that it is in the enabled list before
  // it is moved within it.
  if (from.section != to.section) setMetricEnabled(to.section == 0, *row, false);
  if (to.section == 0) {
    // The drop position counts visible rows only, so the hidden metrics are passed along for the
    // manager to translate it.
    settingManager_->moveMetricToIndex(row->property(HPRFMetricTypeKey).int64Value(), static_cast<std::size_t>(to.row), unlisted());
  }
  // Rebuilds the rows from the manager's lists, so a move it did not accept is undone on screen.
  reloadSpecifiers();
}

}  // namespace moventa

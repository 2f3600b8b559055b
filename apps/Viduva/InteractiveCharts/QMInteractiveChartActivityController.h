// The interactive activity chart: three stacks, move (energy), exercise (minutes) and
// stand (hours), each a bar of the value with a dashed line at its goal. Days at the week
// and month scopes, months at the year scope (the average of each calendar month of each
// year, with the month's last goals), hours at the day scope, where the rings of the day
// show above the chart.
//
// Contract:
// - One long-running summary query serves every scope; a change of activity or goals
//   answers it again and redraws.
// - A zero goal shows the no-data text for the share of the goal, never ∞ or NaN.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMActivityRingsView.h"

namespace viduva {

// Activity values: 0 move, 1 exercise, 2 stand, 3 to 5 their goals.
enum QMActivityValue : std::int64_t { kQMActivityMove = 0, kQMActivityExercise = 1, kQMActivityStand = 2 };

struct QMInteractiveChartActivityPointData {
  std::int64_t activityValue = kQMActivityMove;
  double value = 0, goal = 0;
  std::string unit;
};

// Month averages: each (year, month) of the summaries, in order, with its last goals.
std::vector<platform::health::SMActivitySummary> QMMonthAveragedActivitySummaries(
    const std::vector<platform::health::SMActivitySummary>& days, const std::string& timeZone);

class QMInteractiveChartActivityFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMInteractiveChartActivityFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

class QMInteractiveChartActivityController : public QMInteractiveChartViewController {
 public:
  QMInteractiveChartActivityController(std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue);
  ~QMInteractiveChartActivityController() override;
  std::string className() const override { return "QMInteractiveChartActivityController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void handleVisibleRangeChange() override;
  std::shared_ptr<QMGraphSeries> makeSeries(const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
                                            std::size_t stack) override;
  std::shared_ptr<QMInteractiveChartDataFormatter> formatterForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                           std::int64_t timeScope) const override;
  std::optional<platform::healthui::SMDisplayType> calendarQueryDisplayType() const override;
  const std::shared_ptr<platform::healthui::SMActivityRingsView>& dayRings() const { return rings_; }
  bool summariesLoaded() const { return loaded_; }
  // The activity types of the three stacks (their identifiers are the chart's own).
  static const std::vector<platform::healthui::SMDisplayType>& activityDisplayTypes();

 private:
  void startQuery();
  void updateRings();
  std::optional<platform::healthui::SMChartPoints> pointsFor(std::int64_t value, bool goal, double start, double end,
                                                             std::int64_t zoom);
  std::shared_ptr<platform::health::SMActivitySummaryQuery> query_;
  std::vector<platform::health::SMActivitySummary> days_;
  bool loaded_ = false;
  std::map<std::int64_t, std::shared_ptr<platform::healthui::SMChartCache>> hourly_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> rings_;
};

}  // namespace viduva

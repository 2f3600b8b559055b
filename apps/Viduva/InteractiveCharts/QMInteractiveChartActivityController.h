// The interactive activity chart: three stacks, move (energy), exercise (minutes) and
// stand (hours), each a bar of the value with a dashed line at its goal. Days at the week
// and month scopes, months at the year scope (the average of each calendar month of each
// year, with the month's last goals), hours at the day scope, where each band's ring of the
// day (29 by 29 points) stands on its y axis.
//
// Contract:
// - The chart's own activity summary provider serves every scope (days, month averages,
//   and the hours of the day in pages); its observers' call redraws.
// - A zero goal shows the no-data text for the share of the goal, never ∞ or NaN.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "platform/health/FIWheelchairUseCache.h"
#include "platform/health/SMHealthStore.h"
#include "apps/Viduva/InteractiveCharts/QMSingleRingView.h"

namespace viduva {

// Activity values: 0 move, 1 exercise, 2 stand, 3 to 5 their goals.
enum QMActivityValue : std::int64_t { kQMActivityMove = 0, kQMActivityExercise = 1, kQMActivityStand = 2 };

struct QMInteractiveChartActivityPointData {
  std::int64_t activityValue = kQMActivityMove;
  double value = 0, goal = 0;
  std::string unit;
  // An hour of the day: its rings are read against the hour (stood or not), not the day.
  bool hourly = false;
  // The whole period the point stands for (its three values and goals), for the box.
  QMActivityPeriodSummary activitySummaryData = {};
  bool hasActivityGoal() const { return goal > 0; }
  bool activityValueGoalMet() const;
};

// The legend line of one band: at the day the day's value of its goal ("420/400 kcal"), at
// the week and month how many of the wholly visible bars reached their goal ("3/7 days"),
// at the year nothing.
struct QMActivityGoalDetailCollator {
  int entryCount = 0, entriesExceedingGoal = 0;
  void processCoordinateUserInfo(const std::any& userInfo);
  std::string detailString(std::int64_t timeScope) const;
  static std::string activitySummaryDetailString(const std::optional<double>& value, const std::optional<double>& goal,
                                                 const std::string& unit);
};

class QMInteractiveChartActivityFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMInteractiveChartActivityFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

class QMInteractiveChartActivityController : public QMInteractiveChartViewController,
                                              public QMActivitySummaryDataProviderObserver {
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
  std::vector<QMSelectedRangeData> selectedRangeData(const platform::healthui::SMDisplayType& type, std::int64_t scope,
                                                     const std::vector<std::any>& records, bool /*forStrip*/,
                                                     QMFormatterContext context) const override {
    return formatterForDisplayType(type, scope)->formattedSelectedRangeLabelDataWithChartData(records, context);
  }
  std::optional<platform::healthui::SMDisplayType> calendarQueryDisplayType() const override;
  // The box of a selected bar: its period's date, rings (week and month) and three values,
  // without separators, on black.
  std::shared_ptr<QMInteractiveChartAnnotationView> createAnnotationView() override;
  void installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view) override;
  void updateSelectionAnnotationDataSourceForContext(const QMGraphSelection& selection,
                                                     const QMAnnotationSelectionContext& context,
                                                     std::int64_t timeScope) override;
  void configureAnnotationViewBeforeDisplay(QMInteractiveChartAnnotationView& view,
                                            const std::vector<std::shared_ptr<platform::ui::UIView>>& extensions) override;
  const std::shared_ptr<QMActivitySummaryAnnotationViewDataSource>& activityAnnotationDataSource() const {
    return activitySource_;
  }
  // Move, exercise and stand rings of the day on the bands' y axes; hidden above the day.
  const std::vector<std::shared_ptr<QMSingleRingView>>& dayRings() const { return rings_; }
  static constexpr double kRingLeftInset = 6, kRingRightInset = 9;
  void primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) override;
  // The legend line of each band, move, exercise and stand.
  std::vector<std::string> legendTexts() const;
  bool summariesLoaded() const;
  const std::shared_ptr<QMPortraitActivitySummaryChartDataProvider>& activityProvider() const { return provider_; }
  void activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider&) override;
  // The activity types of the three stacks (their identifiers are the chart's own).
  static const std::vector<platform::healthui::SMDisplayType>& activityDisplayTypes();

 private:
  void updateRings();
  void updateLegend();
  std::optional<platform::healthui::SMChartPoints> pointsFor(std::int64_t value, bool goal, double start, double end,
                                                             std::int64_t zoom);
  std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> provider_;
  std::vector<std::shared_ptr<QMSingleRingView>> rings_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> legend_;
  std::shared_ptr<QMActivitySummaryAnnotationViewDataSource> activitySource_;
  std::shared_ptr<platform::health::FIWheelchairUseCharacteristicCache> wheelchair_;
};

}  // namespace viduva

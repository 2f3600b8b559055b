// The floating box above an interactive chart while a selection is held: a row of columns
// that a data source gives (the selection's date first, then one column per value), and
// the chart screens' three data sources: the default one (the selected-range items under
// a caption each), the sleep chart's (a night's columns) and the activity chart's (the
// date, the rings, then move, exercise and stand).
//
// Contract:
// - The box draws nothing of its own: the chart screen colours it. It holds its data
//   source weakly; `reloadData` rebuilds every column from it, with one separator after
//   the first column when separators are on, and a box without a data source is empty.
// - The default source's date column is made once and reused; its value columns are made
//   anew at each update. The sleep and activity sources make their columns on each request
//   from the last point or summary they were given, so a reload shows the current values.
#pragma once

#include <any>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIStackView.h"
#include "platform/ui/View.h"

namespace viduva {

class QMInteractiveChartAnnotationView;

// Where the box's columns come from.
class QMInteractiveChartAnnotationViewDataSourceProtocol {
 public:
  virtual ~QMInteractiveChartAnnotationViewDataSourceProtocol() = default;
  virtual std::int64_t numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView& view) = 0;
  virtual std::shared_ptr<platform::ui::UIView> columnViewForColumnAtIndex(std::int64_t index) = 0;
};

class QMInteractiveChartAnnotationView : public platform::ui::UIView {
 public:
  QMInteractiveChartAnnotationView();
  std::string className() const override { return "QMInteractiveChartAnnotationView"; }
  void setDataSource(std::weak_ptr<QMInteractiveChartAnnotationViewDataSourceProtocol> source) {
    dataSource_ = std::move(source);
  }
  std::shared_ptr<QMInteractiveChartAnnotationViewDataSourceProtocol> dataSource() const { return dataSource_.lock(); }
  bool showSeparators() const { return showSeparators_; }
  void setShowSeparators(bool show) { showSeparators_ = show; }
  const std::shared_ptr<platform::ui::UIStackView>& columnStack() const { return columnStack_; }
  const std::shared_ptr<platform::ui::UIStackView>& containerStack() const { return containerStack_; }
  void reloadData();
  // The columns and their margins: 10 points left and right, 3 above, 2 below.
  platform::ui::CGSize fittedSize() const;
  void layoutSubviews() override;
  // The columns as they read, first to last: each column's texts joined by spaces, the
  // columns by " | ", a ring column as "rings" (separators are counted, not read).
  std::string summary() const;
  std::vector<std::string> columnTexts() const;
  std::size_t separatorCount() const;

 private:
  std::weak_ptr<QMInteractiveChartAnnotationViewDataSourceProtocol> dataSource_;
  bool showSeparators_ = false;
  std::shared_ptr<platform::ui::UIStackView> columnStack_, containerStack_;
};

// A column of the default source: a caption above a value.
class QMInteractiveChartAnnotationViewKeyValueLabel : public platform::ui::UIStackView {
 public:
  QMInteractiveChartAnnotationViewKeyValueLabel();
  std::string className() const override { return "QMInteractiveChartAnnotationViewKeyValueLabel"; }
  const std::shared_ptr<platform::ui::UILabel>& keyLabel() const { return key_; }
  const std::shared_ptr<platform::ui::UILabel>& valueLabel() const { return value_; }
  // Both labels; none means white.
  void setTextColor(std::optional<platform::ui::UIColor> color);
  std::optional<platform::ui::UIColor> textColor() const { return color_; }

 private:
  std::shared_ptr<platform::ui::UILabel> key_, value_;
  std::optional<platform::ui::UIColor> color_;
};

// The text colours a screen gives its box (the heart room its context's).
struct SMUIMetricColors {
  platform::ui::UIColor contextViewPrimaryTextColor = platform::ui::UIColor::whiteColor();
  platform::ui::UIColor contextViewSecondaryTextColor = platform::ui::UIColor::colorWithWhite(1, 0.6);
  bool operator==(const SMUIMetricColors&) const = default;
};

// The two lines of a selection's date, worded for the scope of the chart: the month and
// its year (year), the weekday and the day (week, month), the hour and the day (day), the
// minute and the day (hour).
std::string SMUpperStringForAnnotationDateWithTimeScope(const std::tm& components, std::int64_t timeScope);
std::string SMLowerStringForAnnotationDateWithTimeScope(const std::tm& components, std::int64_t timeScope);

// What a chart screen knows of a selection when it updates the default source.
struct QMAnnotationSelectionContext {
  std::vector<QMSelectedRangeData> items;  // from the selected-range formatter
  double startDate = 0;                    // of the selected range
  // A chart of plain numbers, or a range the user dragged: the date column reads this
  // single line instead of the selection's date.
  std::optional<std::string> dateTextOverride;
};

class QMInteractiveChartAnnotationViewDataSource : public QMInteractiveChartAnnotationViewDataSourceProtocol {
 public:
  explicit QMInteractiveChartAnnotationViewDataSource(std::optional<SMUIMetricColors> colors = std::nullopt);
  void updateWithSelectionContext(const QMAnnotationSelectionContext& context, std::int64_t timeScope);
  void setMetricColors(std::optional<SMUIMetricColors> colors);
  const std::optional<SMUIMetricColors>& metricColors() const { return colors_; }
  const std::shared_ptr<platform::ui::UIStackView>& dateColumn();
  void updateDateText();
  const std::vector<std::shared_ptr<platform::ui::UIView>>& annotationLabels() const { return labels_; }
  std::int64_t timeScope() const { return scope_; }
  std::tm dateComponents() const { return components_; }
  std::int64_t numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) override {
    return static_cast<std::int64_t>(labels_.size());
  }
  std::shared_ptr<platform::ui::UIView> columnViewForColumnAtIndex(std::int64_t index) override;

 private:
  platform::ui::UIColor secondaryColor() const;
  std::optional<SMUIMetricColors> colors_;
  std::vector<std::shared_ptr<platform::ui::UIView>> labels_;
  std::int64_t scope_ = 0;
  std::tm components_{};
  std::optional<std::string> override_;
  std::shared_ptr<platform::ui::UIStackView> dateColumn_;
  std::shared_ptr<platform::ui::UILabel> upper_, lower_;
};

class QMSleepAnnotationViewDataSource : public QMInteractiveChartAnnotationViewDataSourceProtocol {
 public:
  void setSleepChartPointUserInfo(std::optional<SMSleepChartPointUserInfo> info) { info_ = std::move(info); }
  const std::optional<SMSleepChartPointUserInfo>& sleepChartPointUserInfo() const { return info_; }
  std::int64_t numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) override;
  std::shared_ptr<platform::ui::UIView> columnViewForColumnAtIndex(std::int64_t index) override;

 private:
  std::optional<SMSleepChartPointUserInfo> info_;
};

class QMActivitySummaryAnnotationViewDataSource : public QMInteractiveChartAnnotationViewDataSourceProtocol {
 public:
  explicit QMActivitySummaryAnnotationViewDataSource(std::weak_ptr<QMProfileServices> profile) : profile_(std::move(profile)) {}
  void setActivitySummary(std::optional<QMActivityPeriodSummary> summary) { summary_ = std::move(summary); }
  const std::optional<QMActivityPeriodSummary>& activitySummary() const { return summary_; }
  void setTimeScope(std::int64_t scope) { scope_ = scope; }
  std::int64_t timeScope() const { return scope_; }
  void setIsWheelchairUser(bool wheelchair) { wheelchair_ = wheelchair; }
  // Year and day: date, move, exercise, stand; week and month: date, rings, then the three.
  std::int64_t numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) override;
  std::shared_ptr<platform::ui::UIView> columnViewForColumnAtIndex(std::int64_t index) override;
  // A value column's body: the year's share of the goal, the day's value of its goal with
  // its unit, the week's and month's value of its goal.
  std::string bodyText(std::int64_t activityValue) const;

 private:
  std::shared_ptr<platform::ui::UIView> valueColumn(std::int64_t activityValue) const;
  std::weak_ptr<QMProfileServices> profile_;
  std::optional<QMActivityPeriodSummary> summary_;
  std::int64_t scope_ = 2;
  bool wheelchair_ = false;
};

// The sleep room's consistency chart: the average time asleep over the selected nights
// (in bed where none was asleep), with the kind of average when there are two or more.
class QMSleepAnalysisInteractiveChartDataFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMSleepAnalysisInteractiveChartDataFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

}  // namespace viduva

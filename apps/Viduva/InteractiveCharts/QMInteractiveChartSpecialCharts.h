// The special chart screens:
// - QMInteractiveChartHeartRateViewController: heart rate (hour to year) with one overlay
//   that picks out a context: the heart rate during breathing sessions (1), workouts (2)
//   or discordance events (5) as ranges in the context's colour, or the resting (4) or
//   walking average (3) heart rate as a line; the selection line and the annotation take
//   that colour, and with an overlay only the overlay can be selected. A session opens it
//   on a fixed range, its ranges narrowed to the session.
// - QMInteractiveChartSleepViewController: sleep without the year scope; its calendar
//   marks the nights that hold sleep; its owner can freeze it; its selection is drawn in
//   the sleep colour, and only the last type of a stack is selectable.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"

namespace viduva {

enum QMHeartRateContext : std::int64_t {
  kQMHeartRateContextAll = 0, kQMHeartRateContextBreathe = 1, kQMHeartRateContextWorkouts = 2,
  kQMHeartRateContextWalkingAverage = 3, kQMHeartRateContextResting = 4, kQMHeartRateContextSession = 5,
};

class QMInteractiveChartHeartRateViewController : public QMInteractiveChartViewController,
                                                   public QMInteractiveChartViewObserver {
 public:
  static constexpr std::uint64_t kOptions = 0xC0;
  QMInteractiveChartHeartRateViewController(std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue);
  QMInteractiveChartHeartRateViewController(platform::healthui::SMDateSpan fixedRange,
                                            std::shared_ptr<QMProfileServices> profile,
                                            std::optional<double> initialXValue);
  std::string className() const override { return "QMInteractiveChartHeartRateViewController"; }
  // Context 0 to 5 (any other is 0); the overlay's series is drawn in `color`. A session's
  // dates narrow a range overlay to them.
  void overlayHeartRateContext(std::int64_t context, platform::ui::UIColor color,
                               std::optional<double> startDate = std::nullopt,
                               std::optional<double> endDate = std::nullopt);
  // The context style the ranges of a context are read with (0 for a line or none).
  static std::int64_t dataSourceContextStyleForType(std::int64_t context);
  bool overlayIsDistribution() const { return distributionCache_ != nullptr; }
  void viewDidLoad() override;
  void configureDisplayTypes(const std::vector<platform::healthui::SMDisplayType>& types, std::int64_t timeScope,
                             std::size_t stackOffset) override;
  std::shared_ptr<QMInteractiveChartDataFormatter> formatterForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                           std::int64_t timeScope) const override;
  std::vector<QMSelectedRangeData> selectedRangeData(const platform::healthui::SMDisplayType& type, std::int64_t scope,
                                                     const std::vector<std::any>& records, bool forStrip,
                                                     QMFormatterContext context) const override;
  std::int64_t overlayContext() const { return context_; }
  // The sessions a breathing, workout or discordance overlay picks out, drawn as bands in
  // the overlay's colour; a new overlay drops them.
  void setOverlayPeriods(std::vector<std::pair<double, double>> periods);
  const std::vector<std::pair<double, double>>& overlayPeriods() const { return periods_; }
  std::optional<platform::healthui::SMDisplayType> overlayDisplayType() const { return overlay_; }
  std::shared_ptr<QMGraphSeries> makeSeries(const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
                                            std::size_t stack) override;
  void primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) override;

 private:
  std::int64_t context_ = kQMHeartRateContextAll;
  std::optional<platform::healthui::SMDisplayType> overlay_;
  platform::ui::UIColor overlayColor_ = platform::ui::UIColor::systemRedColor();
  std::vector<std::pair<double, double>> periods_;
  // The ranges overlay's own cache (its blocks are its context's readings alone).
  std::shared_ptr<platform::healthui::SMChartCache> distributionCache_;
  // The heart-rate type an overlay of ranges mirrors.
  const platform::healthui::SMDisplayType* baseFor(const platform::healthui::SMDisplayType& type) const;
  std::optional<platform::healthui::SMDisplayType> base_;
};

class QMInteractiveChartSleepViewController : public QMInteractiveChartViewController {
 public:
  QMInteractiveChartSleepViewController(std::vector<platform::healthui::SMDisplayType> types,
                                        std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue,
                                        std::uint64_t options)
      : QMInteractiveChartViewController({std::move(types)}, std::move(profile), initialXValue,
                                         options | kQMChartOptionNoYearScope) {}
  std::string className() const override { return "QMInteractiveChartSleepViewController"; }
  // Frozen: no x axis, no selection, no scrolling (the sleep room's day scope). The flag
  // outlives the graph: a graph that replaces the frozen one is frozen too.
  void setDisableXAxisAndInteraction(bool frozen);
  bool disableXAxisAndInteraction() const { return frozen_; }
  void primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) override;
  // In a stack of several sleep types only the last one reacts to a press.
  std::shared_ptr<QMGraphSeries> makeSeries(const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
                                            std::size_t stack) override;
  // The box, its lines and the selection line in the sleep colour, whatever is charted.
  void configureAnnotationViewBeforeDisplay(QMInteractiveChartAnnotationView& view,
                                            const std::vector<std::shared_ptr<platform::ui::UIView>>& extensions) override;
  static platform::ui::UIColor sleepKeyColor();
  // A night selected shows its date, its time in bed and its time asleep; another point
  // leaves the box with the night it showed (the plain items until a night was selected).
  void installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view) override;
  void updateSelectionAnnotationDataSourceForContext(const QMGraphSelection& selection,
                                                     const QMAnnotationSelectionContext& context,
                                                     std::int64_t timeScope) override;
  const std::shared_ptr<QMSleepAnnotationViewDataSource>& annotationViewDataSource() const { return sleepSource_; }

 private:
  void applyFreeze(QMInteractiveGraphView& graph) const;
  bool frozen_ = false;
  std::shared_ptr<QMSleepAnnotationViewDataSource> sleepSource_ = std::make_shared<QMSleepAnnotationViewDataSource>();
};

// The chart a display type's detail shows: heart rate's, sleep's, or the plain one.
std::shared_ptr<QMInteractiveChartViewController> QMInteractiveChartForDisplayType(
    const platform::healthui::SMDisplayType& type, std::shared_ptr<QMProfileServices> profile,
    std::optional<double> initialXValue);

}  // namespace viduva

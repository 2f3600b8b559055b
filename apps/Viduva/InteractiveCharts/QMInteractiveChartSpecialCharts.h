// The special chart screens:
// - QMInteractiveChartHeartRateViewController: heart rate (hour to year) with one overlay
//   that picks out a context: the resting (4) or walking average (3) heart rate as a line
//   in the context's colour; the selection line and the annotation take that colour. A
//   session opens it on a fixed range.
// - QMInteractiveChartSleepViewController: sleep without the year scope; its calendar
//   marks the nights that hold sleep.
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

class QMInteractiveChartHeartRateViewController : public QMInteractiveChartViewController {
 public:
  static constexpr std::uint64_t kOptions = 0xC0;
  QMInteractiveChartHeartRateViewController(std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue);
  QMInteractiveChartHeartRateViewController(platform::healthui::SMDateSpan fixedRange,
                                            std::shared_ptr<QMProfileServices> profile,
                                            std::optional<double> initialXValue);
  std::string className() const override { return "QMInteractiveChartHeartRateViewController"; }
  // Context 0 to 5 (any other is 0); the overlay's series is drawn in `color`.
  void overlayHeartRateContext(std::int64_t context, platform::ui::UIColor color);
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
};

class QMInteractiveChartSleepViewController : public QMInteractiveChartViewController {
 public:
  QMInteractiveChartSleepViewController(std::vector<platform::healthui::SMDisplayType> types,
                                        std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue,
                                        std::uint64_t options)
      : QMInteractiveChartViewController({std::move(types)}, std::move(profile), initialXValue,
                                         options | kQMChartOptionNoYearScope) {}
  std::string className() const override { return "QMInteractiveChartSleepViewController"; }
};

// The chart a display type's detail shows: heart rate's, sleep's, or the plain one.
std::shared_ptr<QMInteractiveChartViewController> QMInteractiveChartForDisplayType(
    const platform::healthui::SMDisplayType& type, std::shared_ptr<QMProfileServices> profile,
    std::optional<double> initialXValue);

}  // namespace viduva

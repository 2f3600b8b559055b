#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"

namespace viduva {

using platform::healthui::SMDisplayType;
using platform::healthui::SMDisplayTypeController;

namespace {

std::vector<std::vector<SMDisplayType>> heartRateStack() {
  auto type = SMDisplayTypeController::shared().displayTypeWithIdentifier(6);
  return type ? std::vector<std::vector<SMDisplayType>>{{*type}} : std::vector<std::vector<SMDisplayType>>{{}};
}

}  // namespace

QMInteractiveChartHeartRateViewController::QMInteractiveChartHeartRateViewController(
    std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue)
    : QMInteractiveChartViewController(heartRateStack(), std::move(profile), initialXValue, kOptions) {}

QMInteractiveChartHeartRateViewController::QMInteractiveChartHeartRateViewController(
    platform::healthui::SMDateSpan fixedRange, std::shared_ptr<QMProfileServices> profile,
    std::optional<double> initialXValue)
    : QMInteractiveChartViewController(heartRateStack().front(), std::move(profile), initialXValue, kOptions, fixedRange) {}

void QMInteractiveChartHeartRateViewController::overlayHeartRateContext(std::int64_t context, platform::ui::UIColor color) {
  if (context < 0 || context > 5) context = kQMHeartRateContextAll;
  if (overlay_) removeOverlayDisplayType(*overlay_, 0);
  overlay_.reset();
  context_ = context;
  overlayColor_ = color;
  const long identifier = context == kQMHeartRateContextResting        ? 85
                          : context == kQMHeartRateContextWalkingAverage ? 86
                                                                         : 0;
  if (identifier != 0) overlay_ = SMDisplayTypeController::shared().displayTypeWithIdentifier(identifier);
  if (overlay_) addOverlayDisplayType(*overlay_, 0);
  if (graphView()) graphView()->selectionLineColor = overlay_ ? color : platform::ui::UIColor::systemGrayColor();
  setOverlayPeriods({});
}

void QMInteractiveChartHeartRateViewController::setOverlayPeriods(std::vector<std::pair<double, double>> periods) {
  periods_ = std::move(periods);
  if (auto graph = graphView()) {
    graph->highlightedPeriods = periods_;
    graph->highlightColor = overlayColor_;
    graph->setNeedsDisplay();
  }
}

std::shared_ptr<QMGraphSeries> QMInteractiveChartHeartRateViewController::makeSeries(const SMDisplayType& type,
                                                                                   std::int64_t timeScope,
                                                                                   std::size_t stack) {
  auto series = QMInteractiveChartViewController::makeSeries(type, timeScope, stack);
  if (overlay_ && type.identifier == overlay_->identifier) {
    series->setColor(overlayColor_);
  } else if (overlay_ && type.identifier == 6) {
    // Under an overlay the whole heart rate steps back.
    series->setColor(platform::ui::UIColor::systemGrayColor().colorWithAlphaComponent(0.5));
  }
  return series;
}

void QMInteractiveChartHeartRateViewController::primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) {
  graph.selectionLineColor = overlay_ ? overlayColor_ : platform::ui::UIColor::systemGrayColor();
  graph.highlightedPeriods = periods_;
  graph.highlightColor = overlayColor_;
}

std::shared_ptr<QMInteractiveChartViewController> QMInteractiveChartForDisplayType(const SMDisplayType& type,
                                                                                 std::shared_ptr<QMProfileServices> profile,
                                                                                 std::optional<double> initialXValue) {
  if (type.identifier == 6) {
    auto chart = std::make_shared<QMInteractiveChartHeartRateViewController>(std::move(profile), initialXValue);
    chart->overlayHeartRateContext(kQMHeartRateContextResting, platform::ui::UIColor::systemBlueColor());
    return chart;
  }
  if (type.identifier == 58) return std::make_shared<QMInteractiveChartSleepViewController>(std::vector<SMDisplayType>{type},
                                                                                           std::move(profile), initialXValue, 0);
  if (type.isActivitySummary()) return std::make_shared<QMInteractiveChartActivityController>(std::move(profile), initialXValue);
  return std::make_shared<QMInteractiveChartViewController>(std::vector<std::vector<SMDisplayType>>{{type}},
                                                            std::move(profile), initialXValue, kQMChartOptionHeaderLine);
}

}  // namespace viduva

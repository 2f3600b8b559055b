/*
 * Builds the chart controller that suits a display type and adapts the general one for heart rate
 * and for sleep. The heart rate controller keeps at most one overlay over type 6:
 * overlayHeartRateContext settles the overlay's type, cache and colour, and the overrides for
 * series, formatters and range items read that state back. The sleep controller feeds the
 * annotation box from the selected night and can freeze the graph. Both keep their settings in
 * members, so they can be set before a graph exists and are applied again when one is initialized.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"

namespace viduva {

using platform::healthui::SMDisplayType;
using platform::healthui::SMDisplayTypeController;

namespace {

// The outer vector holds one stack in either case, an empty one when type 6 is not found, so the
// front() taken by the fixed-range constructor is valid.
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

// Resting and walking average have no style of their own and fall to the default with unknown
// values; overlayHeartRateContext serves those two through display types instead.
std::int64_t QMInteractiveChartHeartRateViewController::dataSourceContextStyleForType(std::int64_t context) {
  switch (context) {
    case kQMHeartRateContextBreathe: return platform::healthui::kSMHeartRateContextStyleBreathe;
    case kQMHeartRateContextWorkouts: return platform::healthui::kSMHeartRateContextStyleWorkouts;
    case kQMHeartRateContextSession: return platform::healthui::kSMHeartRateContextStyleSession;
    default: return platform::healthui::kSMHeartRateContextStyleAll;
  }
}

// The dates reach only the histogram source, so they have no effect on the resting and walking
// average overlays. With no heart rate at the front of stack 0, no overlay is made, yet context
// and colour are still stored.
void QMInteractiveChartHeartRateViewController::overlayHeartRateContext(std::int64_t context, platform::ui::UIColor color,
                                                                        std::optional<double> startDate,
                                                                        std::optional<double> endDate) {
  // Anything outside 0 to 5 counts as the whole heart rate: 6 or -1 gives the same result as
  // kQMHeartRateContextAll.
  if (context < 0 || context > 5) context = kQMHeartRateContextAll;
  // One overlay at a time: a request always drops the previous one, even one for the same
  // context, which is built anew.
  if (overlay_) removeOverlayDisplayType(*overlay_, 0);
  // Cleared only after the removal above, which still needs the old overlay, and before the types
  // are read, so that the front of stack 0 is judged without it.
  overlay_.reset();
  distributionCache_.reset();
  base_.reset();
  context_ = context;
  overlayColor_ = color;
  const auto types = currentDisplayTypesForStackOffset(0);
  const bool onHeartRate = !types.empty() && types.front().identifier == 6;
  // Resting and walking average exist as display types, 85 and 86; 0 means the context has none
  // and must be drawn from a histogram source, if its style asks for one.
  const long identifier = context == kQMHeartRateContextResting        ? 85
                          : context == kQMHeartRateContextWalkingAverage ? 86
                                                                         : 0;
  if (identifier != 0 && onHeartRate) {
    overlay_ = SMDisplayTypeController::shared().displayTypeWithIdentifier(identifier);
  } else if (const auto style = dataSourceContextStyleForType(context); style != 0 && onHeartRate) {
    // Kept because the overlay gets a type record of its own, while its labels and range items
    // must still be worked out as heart rate; baseFor hands this copy back.
    base_ = types.front();
    auto source = std::make_shared<platform::healthui::SMHeartRateHistogramDataSource>(
        profile()->healthStore(), style, startDate, endDate, [](double minY, double maxY) {
          return std::any(QMInteractiveChartSinglePointData::heartRateRange(minY, maxY));
        });
    distributionCache_ = std::make_shared<platform::healthui::SMChartCache>();
    distributionCache_->setDataSource(source);
    observeCache(distributionCache_);
    // The base class's formatter is called by name, which bypasses this class's override and its
    // baseFor lookup while overlay_ is still empty.
    QMInteractiveChartDisplayType record(QMGraphSeriesKind::MinMax, *base_,
                                         QMInteractiveChartViewController::formatterForDisplayType(*base_, 2), 5);
    overlay_ = record.displayType();
  }
  // Comes after overlay, base, cache and colour are all set, since makeSeries reads them to build
  // the overlay's series.
  if (overlay_) addOverlayDisplayType(*overlay_, 0);
  if (graphView()) graphView()->selectionLineColor = overlay_ ? color : platform::ui::UIColor::systemGrayColor();
  // Drops the previous context's periods and passes the new colour to the graph. A caller that
  // wants periods highlighted must therefore set them after this call, not before.
  setOverlayPeriods({});
}

// Null for every type but a histogram overlay; for resting and walking average base_ is empty, so
// they are formatted as themselves. The pointer refers to a member and must not be kept past the
// next overlayHeartRateContext.
const SMDisplayType* QMInteractiveChartHeartRateViewController::baseFor(const SMDisplayType& type) const {
  return base_ && overlay_ && type.identifier == overlay_->identifier ? &*base_ : nullptr;
}

// shared_from_this requires that a shared_ptr already owns the controller, so a chart built on the
// stack or held otherwise cannot be loaded. The aliasing pointer shares that ownership while
// pointing at the observer base.
void QMInteractiveChartHeartRateViewController::viewDidLoad() {
  // Told before the first series go on the graph, so that they start selectable or not.
  std::shared_ptr<QMInteractiveChartViewObserver> self(shared_from_this(), this);
  addChartViewObserver(self);
  QMInteractiveChartViewController::viewDidLoad();
}

// Adjusts series that already exist, which makeSeries no longer touches when an overlay comes or
// goes. With types 6 and 85, series 6 turns half-transparent grey and unselectable and 85
// selectable; once 85 is removed, 6 is alone again and gets back its own colour and selection.
void QMInteractiveChartHeartRateViewController::configureDisplayTypes(const std::vector<SMDisplayType>& types,
                                                                      std::int64_t timeScope, std::size_t stack) {
  // Alone, heart rate is selectable; beside an overlay only the overlay is.
  for (const auto& type : types) {
    auto series = graphSeriesForDisplayType(type, timeScope, stack);
    if (!series) continue;
    const bool isOverlay = overlay_ && type.identifier == overlay_->identifier;
    series->allowsSelection = types.size() == 1 || isOverlay;
    if (type.identifier == 6)
      series->setColor(types.size() == 1 ? QMColorForDisplayType(type)
                                         : platform::ui::UIColor::systemGrayColor().colorWithAlphaComponent(0.5));
  }
}

std::shared_ptr<QMInteractiveChartDataFormatter> QMInteractiveChartHeartRateViewController::formatterForDisplayType(
    const SMDisplayType& type, std::int64_t timeScope) const {
  const auto* base = baseFor(type);
  return QMInteractiveChartViewController::formatterForDisplayType(base ? *base : type, timeScope);
}

// Swaps in the base type just as formatterForDisplayType does, so that the items and the formatter
// agree on what the overlay is; the records themselves pass through unchanged.
std::vector<QMSelectedRangeData> QMInteractiveChartHeartRateViewController::selectedRangeData(
    const SMDisplayType& type, std::int64_t scope, const std::vector<std::any>& records, bool forStrip,
    QMFormatterContext context) const {
  const auto* base = baseFor(type);
  return QMInteractiveChartViewController::selectedRangeData(base ? *base : type, scope, records, forStrip, context);
}

// Replaces the whole list, so an empty one clears the highlights. Without a graph the periods only
// wait in periods_ until primaryGraphViewDidInitialize copies them.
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
  // Returns without asking the base class, so scope and stack play no part here: the cache made by
  // overlayHeartRateContext serves this series at each scope.
  if (baseFor(type) && distributionCache_) {
    // The context's ranges, from their own cache, in the context's colour.
    auto series = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::MinMax, type, overlayColor_);
    series->setChartCache(distributionCache_);
    return series;
  }
  auto series = QMInteractiveChartViewController::makeSeries(type, timeScope, stack);
  if (!series) return series;
  if (overlay_ && type.identifier == overlay_->identifier) {
    series->setColor(overlayColor_);
  } else if (overlay_ && type.identifier == 6) {
    // Under an overlay the whole heart rate steps back.
    series->setColor(platform::ui::UIColor::systemGrayColor().colorWithAlphaComponent(0.5));
  }
  return series;
}

// Gives a new graph what overlayHeartRateContext and setOverlayPeriods could not hand over while
// there was none, as when a chart gets its overlay right after construction.
void QMInteractiveChartHeartRateViewController::primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) {
  graph.selectionLineColor = overlay_ ? overlayColor_ : platform::ui::UIColor::systemGrayColor();
  graph.highlightedPeriods = periods_;
  graph.highlightColor = overlayColor_;
}

// Tested from the most specific case to the general one. Each branch returns, so the profile is
// moved from only once.
std::shared_ptr<QMInteractiveChartViewController> QMInteractiveChartForDisplayType(const SMDisplayType& type,
                                                                                 std::shared_ptr<QMProfileServices> profile,
                                                                                 std::optional<double> initialXValue) {
  if (type.identifier == 6) {
    auto chart = std::make_shared<QMInteractiveChartHeartRateViewController>(std::move(profile), initialXValue);
    // Heart rate opens with the resting overlay. If type 85 is not found, overlay_ stays empty and
    // the chart shows plain heart rate.
    chart->overlayHeartRateContext(kQMHeartRateContextResting, platform::ui::UIColor::systemBlueColor());
    return chart;
  }
  if (type.identifier == 58) return std::make_shared<QMInteractiveChartSleepViewController>(std::vector<SMDisplayType>{type},
                                                                                           std::move(profile), initialXValue, 0);
  if (type.isActivitySummary()) return std::make_shared<QMInteractiveChartActivityController>(std::move(profile), initialXValue);
  return std::make_shared<QMInteractiveChartViewController>(std::vector<std::vector<SMDisplayType>>{{type}},
                                                            std::move(profile), initialXValue, kQMChartOptionHeaderLine);
}

void QMInteractiveChartSleepViewController::applyFreeze(QMInteractiveGraphView& graph) const {
  graph.setDisableXAxis(frozen_);
  graph.setDisableSelection(frozen_);
  graph.setDisableScrolling(frozen_);
}

// The flag is stored even without a graph; primaryGraphViewDidInitialize applies it later.
void QMInteractiveChartSleepViewController::setDisableXAxisAndInteraction(bool frozen) {
  if (frozen == frozen_) return;
  frozen_ = frozen;
  if (graphView()) applyFreeze(*graphView());
}

platform::ui::UIColor QMInteractiveChartSleepViewController::sleepKeyColor() {
  const auto sleep = SMDisplayTypeController::shared().displayTypeWithIdentifier(58);
  return sleep ? QMColorForDisplayType(*sleep) : platform::ui::UIColor::colorWithRGBA(0.35, 0.78, 0.98);
}

// In a stack of several types only the last can be selected: with 58 followed by another type, 58
// is not selectable. A single type keeps the setting the base class gave it.
std::shared_ptr<QMGraphSeries> QMInteractiveChartSleepViewController::makeSeries(const SMDisplayType& type,
                                                                               std::int64_t timeScope, std::size_t stack) {
  auto series = QMInteractiveChartViewController::makeSeries(type, timeScope, stack);
  const auto types = currentDisplayTypesForStackOffset(stack);
  if (series && types.size() > 1) series->allowsSelection = types.back().identifier == type.identifier;
  return series;
}

void QMInteractiveChartSleepViewController::installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view) {
  view.setDataSource(sleepSource_);
}

void QMInteractiveChartSleepViewController::updateSelectionAnnotationDataSourceForContext(
    const QMGraphSelection& selection, const QMAnnotationSelectionContext& context, std::int64_t timeScope) {
  const SMSleepChartPointUserInfo* night = nullptr;
  for (const auto& [series, points] : selection.points)
    if (!points.empty()) {
      // The pointer form of any_cast yields null instead of throwing when the point carries other
      // data. Only the first series that has points is looked at, and the result points into the
      // selection, so it is valid only during this call.
      night = std::any_cast<SMSleepChartPointUserInfo>(&points.front().userInfo);
      break;
    }
  if (night) {
    sleepSource_->setSleepChartPointUserInfo(*night);
    // Installed on each such selection, because the fallback below may have put the general source
    // on the view.
    annotationView()->setDataSource(sleepSource_);
  } else if (!sleepSource_->sleepChartPointUserInfo()) {
    QMInteractiveChartViewController::updateSelectionAnnotationDataSourceForContext(selection, context, timeScope);
    annotationView()->setDataSource(annotationDataSource());
  }
}

void QMInteractiveChartSleepViewController::configureAnnotationViewBeforeDisplay(
    QMInteractiveChartAnnotationView& view, const std::vector<std::shared_ptr<platform::ui::UIView>>& extensions) {
  view.setBackgroundColor(sleepKeyColor());
  for (const auto& e : extensions) e->setBackgroundColor(sleepKeyColor());
}

// The base class runs first, so that the sleep colour set afterwards is the one that stays.
void QMInteractiveChartSleepViewController::primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) {
  QMInteractiveChartViewController::primaryGraphViewDidInitialize(graph);
  graph.selectionLineColor = sleepKeyColor();
  // The stored flag, not the new graph's default: the owner reports only changes of its
  // own state, which a scope switch it did not make is not.
  applyFreeze(graph);
}

}  // namespace viduva

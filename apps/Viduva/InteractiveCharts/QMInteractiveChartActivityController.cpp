/*
 * Turns the activity summaries of one provider into the bars, goal lines, legend texts, rings and
 * selection box of a three-band chart. viewDidLoad creates the box's data source and the provider
 * before the base class loads, and the series made by makeSeries later call pointsFor, which asks
 * that provider for periods and packs each into a point record. A bar's record carries its whole
 * period as user info, which the formatter, the goal-missed test, the legend and the selection box
 * all read back. A provider update requests a data reload and refreshes the rings, while a change
 * of the visible range refreshes rings and legend. The numbers 0, 1 and 2 serve as activity value,
 * stack index and array index alike, so their order must agree everywhere.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"

#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace health = platform::health;
namespace healthui = platform::healthui;
using healthui::SMDisplayType;

namespace {

// Indexed by activity value, as is kNames. The first entry is only the fallback for energy, since
// pointsFor prefers the unit the profile's unit controller gives.
const char* const kUnits[] = {"kcal", "min", "hr"};
const char* const kNames[] = {"MOVE", "EXERCISE", "STAND"};

// Any value other than move or exercise falls through to stand, so callers must pass 0 to 2. An
// empty result means the period has no such value, which differs from a value of 0.
std::optional<double> valueOf(const QMActivityPeriodSummary& s, std::int64_t v) {
  return v == kQMActivityMove ? s.activeEnergy : v == kQMActivityExercise ? s.exerciseTime : s.standHours;
}
std::optional<double> goalOf(const QMActivityPeriodSummary& s, std::int64_t v) {
  return v == kQMActivityMove ? s.activeEnergyGoal : v == kQMActivityExercise ? s.exerciseTimeGoal : s.standHoursGoal;
}

}  // namespace

// Yields two labels, the value and its share of the goal, or none when no record holds a finite
// activity value. Two days of 300 and 500 against goals of 400 give an average of 400 and a share
// of 800 / 800, or 100%.
std::vector<QMSelectedRangeData> QMInteractiveChartActivityFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext context) const {
  // These pointers reach into the caller's records, so they are good only while that vector is
  // unchanged.
  std::vector<const QMInteractiveChartActivityPointData*> points;
  for (const auto& r : records)
    if (const auto* p = std::any_cast<QMInteractiveChartActivityPointData>(&r); p && std::isfinite(p->value)) points.push_back(p);
  if (points.empty()) return {};
  double total = 0, goal = 0;
  // A goal that is not finite adds 0, so one bad goal cannot turn the whole sum into NaN.
  for (const auto* p : points) total += p->value, goal += std::isfinite(p->goal) ? p->goal : 0;
  // A single point counts as a plain value only when it is selected. In another context it is
  // still labelled an average, though dividing by 1 leaves the number the same.
  const bool one = points.size() == 1 && context == QMFormatterContext::Selection;
  QMSelectedRangeData value;
  value.statisticsType = one ? kQMStatNone : kQMStatAverage;
  const double shown = one ? total : total / static_cast<double>(points.size());
  value.valueText = QMValueFormatter::formatNumber(shown, 0);
  value.unitText = points.front()->unit;
  QMSelectedRangeData share;
  share.statisticsType = kQMStatNone;
  // The share of the goal; without a goal there is no share to show.
  share.valueText = goal > 0 ? QMValueFormatter::formatNumber(total / goal * 100, 0) + "%" : kSMLocalizedNoDataString;
  share.unitText = QMLocalizedString("OF_GOAL");
  return {value, share};
}

bool QMInteractiveChartActivityPointData::activityValueGoalMet() const {
  // An hour's move and exercise count as met; its stand ring is met once the user stood.
  if (hourly) return activityValue != kQMActivityStand || value > 0;
  // The goal test comes first and keeps the division away from zero, so a period without a goal is
  // never met. Reaching the goal exactly is enough: 400 of 400 gives 0 and passes, 380 of 400
  // gives -0.05 and fails.
  return hasActivityGoal() && value / goal - 1 >= 0;
}

// Counts one bar. Foreign user info, values outside 0 to 2 and points without a unit are ignored,
// while a bar without a goal still raises the total but never the number that reached it.
void QMActivityGoalDetailCollator::processCoordinateUserInfo(const std::any& userInfo) {
  const auto* p = std::any_cast<QMInteractiveChartActivityPointData>(&userInfo);
  if (!p || p->activityValue < 0 || p->activityValue > 2 || p->unit.empty()) return;
  ++entryCount;
  if (p->goal > 0 && p->value / p->goal - 1 >= 0) ++entriesExceedingGoal;
}

std::string QMActivityGoalDetailCollator::detailString(std::int64_t timeScope) const {
  // Only scopes 1 and 2 get a count, and only once a bar has been counted. The empty string blanks
  // the legend line.
  if (entryCount < 1 || timeScope == 0 || timeScope >= 3) return "";
  return QMFilledFormat(QMLocalizedString("DAYS_EXCEEDING_GOAL %d %d"), std::to_string(entriesExceedingGoal),
                        std::to_string(entryCount));
}

std::string QMActivityGoalDetailCollator::activitySummaryDetailString(const std::optional<double>& value,
                                                                      const std::optional<double>& goal,
                                                                      const std::string& unit) {
  if (!value || !std::isfinite(*value)) return "";
  // Only the share of a goal divides by it; the legend writes a missing goal as 0.
  const std::string goalText = QMValueFormatter::formatNumber(goal && std::isfinite(*goal) ? *goal : 0, 0);
  std::string out = QMFilledFormat(QMLocalizedString("ACTIVITY_GOAL_IN_LEGEND %@ %@ %@"),
                                   QMValueFormatter::formatNumber(*value, 0), goalText);
  // The format has three placeholders and the call above supplies two texts, so the unit goes into
  // the first one still left. A translation without a third placeholder simply shows no unit.
  if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, unit);
  return out;
}

// Built once and shared. The identifiers are drawn inside this initializer, and makeSeries later
// finds a type's band by comparing them, so the list must not be rebuilt per call.
const std::vector<SMDisplayType>& QMInteractiveChartActivityController::activityDisplayTypes() {
  static const std::vector<SMDisplayType> types = [] {
    std::vector<SMDisplayType> out;
    for (int i = 0; i < 3; ++i) {
      SMDisplayType t;
      t.identifier = QMInteractiveChartDisplayType::internalDisplayTypeIdentifier();
      t.displayName = QMLocalizedString(kNames[i]);
      t.unit = kUnits[i];
      t.sampleType = i == 0 ? health::kSMActiveEnergyType : i == 1 ? health::kSMExerciseTimeType : health::kSMStandHourType;
      t.objectKind = i == 2 ? healthui::SMObjectKind::Category : healthui::SMObjectKind::Quantity;
      t.cumulative = true;
      out.push_back(t);
    }
    return out;
  }();
  return types;
}

QMInteractiveChartActivityController::QMInteractiveChartActivityController(std::shared_ptr<QMProfileServices> profile,
                                                                           std::optional<double> initialXValue)
    : QMInteractiveChartViewController({{activityDisplayTypes()[0]}, {activityDisplayTypes()[1]}, {activityDisplayTypes()[2]}},
                                       std::move(profile), initialXValue, kQMChartOptionNoCurrentValue) {}

QMInteractiveChartActivityController::~QMInteractiveChartActivityController() = default;

// An empty list counts as loaded; only a missing answer does not.
bool QMInteractiveChartActivityController::summariesLoaded() const {
  return provider_ && provider_->activitySummariesForTimeScope(0).has_value();
}

void QMInteractiveChartActivityController::activitySummaryDataProviderDidUpdateActivitySummaries(
    QMPortraitActivitySummaryChartDataProvider&) {
  setNeedsDataReload();
  updateRings();
}

std::optional<SMDisplayType> QMInteractiveChartActivityController::calendarQueryDisplayType() const {
  return healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMActiveEnergyType);
}

void QMInteractiveChartActivityController::viewDidLoad() {
  activitySource_ = std::make_shared<QMActivitySummaryAnnotationViewDataSource>(profile());
  wheelchair_ = health::FIWheelchairUseCharacteristicCache::create(profile()->healthStore());
  activitySource_->setIsWheelchairUser(wheelchair_->isWheelchairUser());
  // The observer holds the data source weakly, so the wheelchair cache does not keep it alive, and
  // a call after its release does nothing.
  std::weak_ptr<QMActivitySummaryAnnotationViewDataSource> source = activitySource_;
  wheelchair_->addObserver([source](bool wheelchair) {
    if (auto s = source.lock()) s->setIsWheelchairUser(wheelchair);
  });
  // Before the graph asks its series for points, so that the first ask starts the read.
  provider_ = QMPortraitActivitySummaryChartDataProvider::create(profile());
  // The controller is owned through its view controller's shared pointer; the provider
  // holds it weakly through that.
  std::shared_ptr<QMActivitySummaryDataProviderObserver> observer(shared_from_this(), this);
  provider_->addObserver(observer);
  QMInteractiveChartViewController::viewDidLoad();
  updateRings();
}

std::shared_ptr<QMInteractiveChartAnnotationView> QMInteractiveChartActivityController::createAnnotationView() {
  return std::make_shared<QMInteractiveChartAnnotationView>();
}

void QMInteractiveChartActivityController::installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view) {
  view.setDataSource(activitySource_);
}

void QMInteractiveChartActivityController::updateSelectionAnnotationDataSourceForContext(const QMGraphSelection& selection,
                                                                                       const QMAnnotationSelectionContext&,
                                                                                       std::int64_t) {
  // Only the first point of the first series that has points is used. That is enough for the whole
  // box, because a bar's point carries all three values of its period.
  for (const auto& [series, points] : selection.points) {
    if (points.empty()) continue;
    // Another kind of point leaves the box with the summary it showed.
    if (const auto* p = std::any_cast<QMInteractiveChartActivityPointData>(&points.front().userInfo)) {
      activitySource_->setActivitySummary(p->activitySummaryData);
      activitySource_->setTimeScope(graphView() ? graphView()->dateZoom() : timeScope());
    }
    return;
  }
}

void QMInteractiveChartActivityController::configureAnnotationViewBeforeDisplay(
    QMInteractiveChartAnnotationView& view, const std::vector<std::shared_ptr<platform::ui::UIView>>& extensions) {
  view.setBackgroundColor(platform::ui::UIColor::blackColor());
  for (const auto& e : extensions) e->setBackgroundColor(platform::ui::UIColor::blackColor());
}

void QMInteractiveChartActivityController::handleVisibleRangeChange() {
  QMInteractiveChartViewController::handleVisibleRangeChange();
  updateRings();
  updateLegend();
}

void QMInteractiveChartActivityController::primaryGraphViewDidInitialize(QMInteractiveGraphView& graph) {
  QMInteractiveChartViewController::primaryGraphViewDidInitialize(graph);
  // The legend lines ride on the graph, over each band's plot.
  if (legend_.empty())
    for (int i = 0; i < 3; ++i) {
      auto label = std::make_shared<platform::ui::UILabel>();
      label->setFont(platform::ui::UIFont::systemFontOfSize(11));
      label->setTextColor(platform::ui::UIColor::colorWithWhite(0.45));
      label->setAccessibilityIdentifier("chart-activity-legend-" + std::to_string(i));
      legend_.push_back(label);
    }
  // The labels are made once but moved on each call, so a newly initialized graph takes them over
  // from the previous one.
  for (auto& label : legend_) {
    label->removeFromSuperview();
    graph.addSubview(label);
  }
}

std::vector<std::string> QMInteractiveChartActivityController::legendTexts() const {
  std::vector<std::string> out;
  for (const auto& label : legend_) out.push_back(label->text());
  return out;
}

void QMInteractiveChartActivityController::updateLegend() {
  const auto& graph = graphView();
  // The labels exist only after primaryGraphViewDidInitialize has run, and the loop below indexes
  // three of them.
  if (!graph || legend_.size() < 3) return;
  const auto scope = graph->dateZoom();
  const auto visible = graph->effectiveVisibleRangeActive();
  std::optional<QMActivityPeriodSummary> day;
  if (scope >= 3 && provider_)
    if (auto days = provider_->activitySummariesForDateRange(visible.start, visible.end - 1, 1); days && !days->empty())
      day = days->front();
  for (std::size_t k = 0; k < 3 && k < graph->stacks().size(); ++k) {
    std::string text;
    if (!graph->stacks()[k].empty()) {
      const auto& bars = graph->stacks()[k].front();
      if (scope >= 3) {
        const auto value = static_cast<std::int64_t>(k);
        std::string unit = kUnits[k];
        // A visible bar knows the unit its value was read in, which for energy may differ from the
        // fallback. With no bars in view the fallback stays.
        for (const auto& p : bars->visiblePoints())
          if (const auto* d = std::any_cast<QMInteractiveChartActivityPointData>(&p.userInfo)) unit = d->unit;
        if (day)
          text = QMActivityGoalDetailCollator::activitySummaryDetailString(valueOf(*day, value), goalOf(*day, value), unit);
      } else {
        QMActivityGoalDetailCollator collator;
        // Only the bars wholly in view are counted.
        for (const auto& p : bars->visiblePoints())
          if (p.start >= visible.start && p.end <= visible.end) collator.processCoordinateUserInfo(p.userInfo);
        text = collator.detailString(scope);
      }
    }
    // Set even when empty, so a text from an earlier scope or day does not linger.
    legend_[k]->setText(text);
    const auto plot = graph->plotRectForStack(k);
    // The label is inset by 4 on both sides. The lower bound matters for a plot narrower than 8,
    // whose width would otherwise turn negative.
    legend_[k]->setFrame({{plot.origin.x + 4, plot.origin.y + 2}, {std::max(0.0, plot.size.width - 8), 14}});
  }
}

void QMInteractiveChartActivityController::viewWillLayoutSubviews() {
  QMInteractiveChartViewController::viewWillLayoutSubviews();
  updateRings();
}

// Can run at any time and repeatedly, as layout, range changes and provider updates all call it.
// Without a graph it does nothing; otherwise it creates the rings once and then only moves, hides
// or refills them.
void QMInteractiveChartActivityController::updateRings() {
  const auto& graph = graphView();
  if (!graph) return;
  const bool day = graph->dateZoom() >= 3;
  const double ringSize = QMSingleRingView::kDiameter;
  // The rings stand beside the axis labels; above the day the axis keeps its own width.
  const double accessory = day ? kRingLeftInset + ringSize + kRingRightInset : 0;
  // Written only on a change, since this also runs on every layout pass. With a ring of 29 points
  // the day's width is 6 + 29 + 9 = 44.
  if (graph->yAxisAccessoryWidth() != accessory) graph->setYAxisAccessoryWidth(accessory);
  if (rings_.empty())
    for (unsigned type = 1; type <= 3; ++type) {
      auto ring = std::make_shared<QMSingleRingView>(type);
      ring->setAccessibilityIdentifier("chart-activity-ring-" + std::to_string(type));
      rings_.push_back(ring);
    }
  std::optional<health::SMActivitySummary> summary;
  if (day && provider_) {
    // The day is matched by its index in the calendar's time zone, taken from the start of the
    // visible range. If no summary has that index, or none are loaded, the rings stay empty.
    const auto index = health::SMCacheIndexForDate(graph->effectiveVisibleRangeActive().start, healthui::SMCalendar::timeZoneName());
    if (const auto days = provider_->activitySummariesForTimeScope(0))
      for (const auto& s : *days)
        if (s.cacheIndex == index) summary = s;
  }
  for (std::size_t k = 0; k < rings_.size(); ++k) {
    auto& ring = rings_[k];
    // Checked against the current graph so that the rings follow when the graph is replaced,
    // without being added again on each pass.
    if (ring->superview() != graph.get()) {
      ring->removeFromSuperview();
      graph->addSubview(ring);
    }
    ring->setHidden(!day || k >= graph->stacks().size());
    if (ring->isHidden()) continue;
    const auto plot = graph->plotRectForStack(k);
    // Placed against the graph's right edge and centred on the band: a plot at y 100 with height
    // 80 puts a ring of 29 at 100 + 40 - 14.5 = 125.5.
    ring->setFrame({{graph->bounds().size.width - kRingRightInset - ringSize, plot.origin.y + plot.size.height / 2 - ringSize / 2},
                    {ringSize, ringSize}});
    // A band with nothing yet (no exercise so far, say) shows the empty ring.
    const double value = !summary ? 0 : k == 0 ? summary->activeEnergy : k == 1 ? summary->exerciseMinutes : summary->standHours;
    ring->setActivitySummary(value > 0 ? summary : std::nullopt, true);
  }
}

// Answers a series' request for one activity, either its values or its goals. No result at all
// means the provider is absent or has no answer, whereas an empty list means there is nothing to
// draw.
std::optional<healthui::SMChartPoints> QMInteractiveChartActivityController::pointsFor(std::int64_t value, bool goal,
                                                                                     double start, double end,
                                                                                     std::int64_t zoom) {
  if (!provider_) return std::nullopt;
  // Hours carry no goal line: their bars are read against the hour's own goal.
  if (goal && zoom >= 3) return healthui::SMChartPoints{};
  // Zooms deeper than 3 are read as hours too.
  const auto periods = provider_->activitySummariesForDateRange(start, end, std::min<std::int64_t>(zoom, 3));
  if (!periods) return std::nullopt;
  const auto energy = healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMActiveEnergyType);
  const std::string unit = value == kQMActivityMove && energy ? profile()->unitController().unitForDisplayType(*energy)
                                                              : std::string(kUnits[value]);
  healthui::SMChartPoints out;
  for (const auto& s : *periods) {
    // Periods that merely touch the range are dropped. For 100 to 200, a period from 0 to 100 is
    // out and one from 50 to 150 is kept whole.
    if (s.end <= start || s.start >= end) continue;
    const auto v = valueOf(s, value);
    const auto g = goalOf(s, value);
    // A period without the value (an hour without exercise, say) draws no bar.
    auto y = goal ? g : v;
    if (!y || !std::isfinite(*y)) continue;
    // An hour the watch rated stands at the hour's goal, met or missed.
    if (!goal && s.hourly && value == kQMActivityStand) y = 1.0;
    healthui::SMChartPointRecord p;
    p.start = s.start;
    p.end = s.end;
    p.x = s.start + (s.end - s.start) / 2;
    p.y = *y;
    // The point keeps the raw value, not the drawn height. An hour not stood is drawn at 1 but
    // stores 0, which is how activityValueGoalMet can still tell it was missed. A missing goal is
    // stored as 0, which hasActivityGoal reads as none.
    if (!goal) p.userInfo = QMInteractiveChartActivityPointData{value, *v, g.value_or(0), unit, s.hourly, s};
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<QMGraphSeries> QMInteractiveChartActivityController::makeSeries(const SMDisplayType& type,
                                                                              std::int64_t timeScope, std::size_t stack) {
  const auto& types = activityDisplayTypes();
  // Indexes the colours here and the units in pointsFor; a type that matches no identifier is
  // treated as move.
  std::int64_t value = 0;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i].identifier == type.identifier) value = static_cast<std::int64_t>(i);
  static const platform::ui::UIColor kColors[] = {platform::ui::UIColor::colorWithRGBA(0.98, 0.07, 0.31),
                                                  platform::ui::UIColor::colorWithRGBA(0.6, 1, 0.01),
                                                  platform::ui::UIColor::colorWithRGBA(0.1, 0.89, 0.94)};
  auto bars = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::ActivityBar, type, kColors[value]);
  bars->goalMissed = [](const healthui::SMChartPointRecord& p) {
    const auto* d = std::any_cast<QMInteractiveChartActivityPointData>(&p.userInfo);
    // A bar without a goal is drawn as met.
    return d && (d->hourly || d->hasActivityGoal()) && !d->activityValueGoalMet();
  };
  {
    // The series refers to its controller weakly, so it does not keep the controller alive.
    // Locking inside the call holds the controller until its points are built, and the downcast is
    // valid because the pointer comes from this very object.
    std::weak_ptr<platform::ui::UIViewController> weak = weak_from_this();
    bars->setPointFunction([weak, value](double s, double e, std::int64_t z) -> std::optional<healthui::SMChartPoints> {
      auto locked = weak.lock();
      if (!locked) return healthui::SMChartPoints{};
      return static_cast<QMInteractiveChartActivityController*>(locked.get())->pointsFor(value, false, s, e, z);
    });
  }
  (void)stack;
  // Hour scopes get no companion. pointsFor makes the same check on the zoom it is asked for,
  // which may differ from the scope the series was made with.
  if (timeScope < 3) {
    // The goal of each day (or month), as a dashed line across it.
    auto goal = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::GoalLine, type, kColors[value]);
    std::weak_ptr<platform::ui::UIViewController> weak = weak_from_this();
    goal->setPointFunction([weak, value](double s, double e, std::int64_t z) -> std::optional<healthui::SMChartPoints> {
      auto locked = weak.lock();
      if (!locked) return healthui::SMChartPoints{};
      return static_cast<QMInteractiveChartActivityController*>(locked.get())->pointsFor(value, true, s, e, z);
    });
    bars->companion = goal;
  }
  return bars;
}

std::shared_ptr<QMInteractiveChartDataFormatter> QMInteractiveChartActivityController::formatterForDisplayType(
    const SMDisplayType& type, std::int64_t) const {
  auto f = std::make_shared<QMInteractiveChartActivityFormatter>();
  f->displayType = type;
  // Borrowed from the profile's services, so the formatter must not outlive them.
  f->unitController = &profile()->unitController();
  return f;
}

}  // namespace viduva

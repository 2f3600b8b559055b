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

platform::log::Logger& activityLog() { return platform::log::Logger::get("com.orvek.Viduva", "charts"); }

const char* const kUnits[] = {"kcal", "min", "hr"};
const char* const kNames[] = {"MOVE", "EXERCISE", "STAND"};

double valueOf(const health::SMActivitySummary& s, std::int64_t v) {
  return v == kQMActivityMove ? s.activeEnergy : v == kQMActivityExercise ? s.exerciseMinutes : s.standHours;
}
double goalOf(const health::SMActivitySummary& s, std::int64_t v) {
  return v == kQMActivityMove ? s.activeEnergyGoal : v == kQMActivityExercise ? s.exerciseGoal : s.standGoal;
}

}  // namespace

std::vector<health::SMActivitySummary> QMMonthAveragedActivitySummaries(const std::vector<health::SMActivitySummary>& days,
                                                                        const std::string& zone) {
  std::vector<health::SMActivitySummary> out;
  int lastKey = -1;
  double count = 0;
  for (const auto& day : days) {
    const double start = health::SMStartOfCacheIndex(day.cacheIndex, zone);
    // The same month of another year is another group.
    const int key = healthui::SMCalendar::year(start) * 12 + healthui::SMCalendar::month(start);
    if (key != lastKey) {
      out.push_back(day);
      out.back().activeEnergy = out.back().exerciseMinutes = out.back().standHours = out.back().steps = 0;
      count = 0;
      lastKey = key;
    }
    auto& m = out.back();
    count += 1;
    // A running mean, so a month's average needs no second pass.
    m.activeEnergy += (day.activeEnergy - m.activeEnergy) / count;
    m.exerciseMinutes += (day.exerciseMinutes - m.exerciseMinutes) / count;
    m.standHours += (day.standHours - m.standHours) / count;
    m.activeEnergyGoal = day.activeEnergyGoal;
    m.exerciseGoal = day.exerciseGoal;
    m.standGoal = day.standGoal;
  }
  return out;
}

std::vector<QMSelectedRangeData> QMInteractiveChartActivityFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext context) const {
  std::vector<const QMInteractiveChartActivityPointData*> points;
  for (const auto& r : records)
    if (const auto* p = std::any_cast<QMInteractiveChartActivityPointData>(&r); p && std::isfinite(p->value)) points.push_back(p);
  if (points.empty()) return {};
  double total = 0, goal = 0;
  for (const auto* p : points) total += p->value, goal += std::isfinite(p->goal) ? p->goal : 0;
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

QMInteractiveChartActivityController::~QMInteractiveChartActivityController() {
  if (query_) profile()->healthStore()->stopQuery(query_);
}

std::optional<SMDisplayType> QMInteractiveChartActivityController::calendarQueryDisplayType() const {
  return healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMActiveEnergyType);
}

void QMInteractiveChartActivityController::viewDidLoad() {
  QMInteractiveChartViewController::viewDidLoad();
  rings_ = std::make_shared<healthui::SMActivityRingsView>(CGRect{{0, 0}, {40, 40}});
  rings_->setAccessibilityIdentifier("chart-activity-rings");
  view()->addSubview(rings_);
  startQuery();
  updateRings();
}

void QMInteractiveChartActivityController::handleVisibleRangeChange() {
  QMInteractiveChartViewController::handleVisibleRangeChange();
  updateRings();
}

void QMInteractiveChartActivityController::viewWillLayoutSubviews() {
  QMInteractiveChartViewController::viewWillLayoutSubviews();
  if (rings_) rings_->setFrame({{view()->bounds().size.width - 52, 2}, {40, 40}});
}

void QMInteractiveChartActivityController::startQuery() {
  const std::string zone = healthui::SMCalendar::timeZoneName();
  const double t = platform::Date::now().unixTime();
  const auto last = health::SMCacheIndexForDate(t, zone);
  std::weak_ptr<platform::ui::UIViewController> weak = weak_from_this();
  auto handler = [weak](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> summaries,
                        std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([weak, summaries = std::move(summaries), error]() mutable {
      auto locked = weak.lock();
      if (!locked) return;
      auto* self = static_cast<QMInteractiveChartActivityController*>(locked.get());
      if (error) {
        // The chart keeps what it showed; the long-running query answers again when it can.
        activityLog().error("The activity summaries could not be read: %{public}@", error->description());
        return;
      }
      std::sort(summaries.begin(), summaries.end(), [](const auto& a, const auto& b) { return a.cacheIndex < b.cacheIndex; });
      self->days_ = std::move(summaries);
      self->loaded_ = true;
      self->setNeedsDataReload();
      self->updateRings();
    });
  };
  query_ = std::make_shared<health::SMActivitySummaryQuery>(last - 2 * 366, last, zone, handler);
  query_->setUpdateHandler(handler);
  profile()->healthStore()->executeQuery(query_);
}

void QMInteractiveChartActivityController::updateRings() {
  if (!rings_) return;
  const bool day = graphView() && graphView()->dateZoom() >= 3;
  rings_->setHidden(!day);
  if (!day) return;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  const auto index = health::SMCacheIndexForDate(graphView()->effectiveVisibleRangeActive().start, zone);
  healthui::SMRingGroup group;
  group.centre = {20, 20};
  group.diameter = 38;
  group.empty = true;
  for (const auto& s : days_)
    if (s.cacheIndex == index) {
      group.fractions = {s.moveFraction(), s.exerciseFraction(), s.standFraction()};
      group.empty = false;
    }
  rings_->setGroups({group});
  rings_->setNeedsDisplay();
}

std::optional<healthui::SMChartPoints> QMInteractiveChartActivityController::pointsFor(std::int64_t value, bool goal,
                                                                                     double start, double end,
                                                                                     std::int64_t zoom) {
  if (!loaded_) return std::nullopt;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  healthui::SMChartPoints out;
  auto add = [&](const health::SMActivitySummary& s, double from, double to) {
    if (to <= start || from >= end) return;
    healthui::SMChartPointRecord p;
    p.start = from;
    p.end = to;
    p.x = from + (to - from) / 2;
    p.y = goal ? goalOf(s, value) : valueOf(s, value);
    if (!std::isfinite(p.y)) return;
    if (!goal) p.userInfo = QMInteractiveChartActivityPointData{value, valueOf(s, value), goalOf(s, value), kUnits[value]};
    out.push_back(std::move(p));
  };
  if (zoom == 0) {
    for (const auto& m : QMMonthAveragedActivitySummaries(days_, zone)) {
      const double month = healthui::SMCalendar::startOfMonth(health::SMStartOfCacheIndex(m.cacheIndex, zone));
      add(m, month, healthui::SMCalendar::addMonths(month, 1));
    }
  } else if (zoom <= 2 || goal) {
    for (const auto& s : days_) {
      const double day = health::SMStartOfCacheIndex(s.cacheIndex, zone);
      add(s, day, health::SMStartOfCacheIndex(s.cacheIndex + 1, zone));
    }
  }
  return out;
}

std::shared_ptr<QMGraphSeries> QMInteractiveChartActivityController::makeSeries(const SMDisplayType& type,
                                                                              std::int64_t timeScope, std::size_t stack) {
  const auto& types = activityDisplayTypes();
  std::int64_t value = 0;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i].identifier == type.identifier) value = static_cast<std::int64_t>(i);
  static const platform::ui::UIColor kColors[] = {platform::ui::UIColor::colorWithRGBA(0.98, 0.07, 0.31),
                                                  platform::ui::UIColor::colorWithRGBA(0.6, 1, 0.01),
                                                  platform::ui::UIColor::colorWithRGBA(0.1, 0.89, 0.94)};
  auto bars = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::ActivityBar, type, kColors[value]);
  if (timeScope >= 3) {
    // Hours of the day: the hour's energy, exercise minutes and hours stood, from the samples.
    auto& cache = hourly_[value];
    if (!cache) {
      cache = std::make_shared<healthui::SMChartCache>();
      const std::string unit = kUnits[value];
      auto block = [value, unit](double v) -> std::any { return QMInteractiveChartActivityPointData{value, v, 0, unit}; };
      if (value == kQMActivityStand) {
        health::SMPredicate stood;
        stood.categoryValue = 1;
        cache->setDataSource(std::make_shared<healthui::SMTimePeriodSeriesDataSource>(
            profile()->healthStore(), type.sampleType, stood, healthui::SMTimePeriodSeriesDataSource::Mode::Count,
            [block](double v, std::int64_t, health::SMIntervalComponents) { return block(v); }));
      } else {
        cache->setDataSource(std::make_shared<healthui::SMQuantityTypeDataSource>(
            profile()->healthStore(), type.sampleType, health::kSMStatisticsSum, nullptr,
            [block](const health::SMStatistics& s) { return block(s.sum.value_or(0)); }));
      }
    }
    observeCache(cache);
    bars->setChartCache(cache);
  } else {
    std::weak_ptr<platform::ui::UIViewController> weak = weak_from_this();
    bars->setPointFunction([weak, value](double s, double e, std::int64_t z) -> std::optional<healthui::SMChartPoints> {
      auto locked = weak.lock();
      if (!locked) return healthui::SMChartPoints{};
      return static_cast<QMInteractiveChartActivityController*>(locked.get())->pointsFor(value, false, s, e, z);
    });
  }
  (void)stack;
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
  f->unitController = &profile()->unitController();
  return f;
}

}  // namespace viduva

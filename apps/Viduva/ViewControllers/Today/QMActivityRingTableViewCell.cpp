#include "apps/Viduva/ViewControllers/Today/QMActivityRingTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Viduva/Charts/QMChartContext.h"
#include "apps/Viduva/Charts/QMChartPalette.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Charts/Series/QMBarSeries.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "platform/healthui/SMChartingRules.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
namespace healthui = platform::healthui;
using platform::dispatch::Queue;

namespace {

platform::log::Logger& ringLog() { return platform::log::Logger::get("com.orvek.Viduva", "activity"); }

constexpr double kCellHeight = QMActivityRingTableViewCell::kPreferredCellHeight;
constexpr double kHeaderHeight = 33;
constexpr double kMargin = 12;
constexpr double kSeparatorWidth = 110;
constexpr double kRingSize = 132;
constexpr double kRingY = 77;
constexpr double kFade = 0.5;
constexpr double kValueBarAlpha = 1.0, kGoalBarAlpha = 0.4, kBarWidth = 5;
constexpr std::int64_t kYearScope = 0, kRingDayScope = 3;
constexpr std::size_t kYearDays = 366;

double ringScreenScale() { return ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2; }
double roundToScale(double v, double scale) { return std::round(v * scale) / scale; }
double onePixel() { return 1.0 / ringScreenScale(); }

// A label at the size of its whole text (sizeToFit would keep it within its old width).
void fitLabel(ui::UILabel& label) {
  const ui::CGSize size = label.sizeThatFits({0, 0});
  label.setFrame({label.frame().origin, size});
}

// The bands' ring colours: 0 move, 1 exercise, 2 stand.
ui::UIColor textColorOfBand(int band) { return healthui::SMRingColorsForRing(band).start; }

std::string formatCount(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", std::isfinite(v) ? v : 0.0);
  return b;
}

// The dark card: a gradient from a dim gray at the top to black at the bottom, rounded.
std::shared_ptr<ui::UIImage> roundedCornerGradient(double height) {
  QMCairoChartContext ctx({24, height}, ringScreenScale());
  ctx.addRect({{0, 0}, {24, height}});
  ctx.clip(false);
  QMGradientObject gradient({ui::UIColor::colorWithWhite(0.2), ui::UIColor::colorWithWhite(0)}, {0, 1});
  ctx.drawLinearGradient(gradient, {0, 0}, {0, height});
  auto image = ctx.image();
  return image ? image->resizableImageWithCapInsets({0, 12, 0, 11}) : nullptr;
}

}  // namespace

// ---- provider

std::shared_ptr<QMActivitySummaryProvider> QMActivitySummaryProvider::create(std::shared_ptr<QMScreenServices> profile) {
  return std::make_shared<QMActivitySummaryProvider>(Private{}, std::move(profile));
}

QMActivitySummaryProvider::~QMActivitySummaryProvider() {
  if (query_ && profile_) profile_->healthStore()->stopQuery(query_);
}

double QMActivitySummaryProvider::dateOfIndex(std::int64_t index) const {
  return health::SMStartOfCacheIndex(index, healthui::SMCalendar::timeZoneName());
}

void QMActivitySummaryProvider::start() {
  if (query_) return;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  todayIndex_ = health::SMCacheIndexForDate(profile_->dateCache().startOfRollingDay(healthui::SMCalendarDateTransform::None), zone);
  std::weak_ptr<QMActivitySummaryProvider> weak = weak_from_this();
  auto handler = [weak](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> summaries,
                        std::optional<platform::Error> error) {
    Queue::main()->async([weak, summaries = std::move(summaries), error]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        // Keeps what it had; the long-running query answers again after the next change.
        ringLog().error("The activity summaries could not be read: %{public}@", error->description());
      } else {
        std::sort(summaries.begin(), summaries.end(),
                  [](const auto& a, const auto& b) { return a.cacheIndex < b.cacheIndex; });
        self->summaries_ = std::move(summaries);
      }
      self->loading_ = false;
      // Owners gone are dropped; a handler may add another while they run.
      std::erase_if(self->handlers_, [](const auto& h) { return h.first.expired(); });
      auto handlers = self->handlers_;
      for (const auto& [owner, handler] : handlers)
        if (!owner.expired() && handler) handler();
    });
  };
  query_ = std::make_shared<health::SMActivitySummaryQuery>(todayIndex_ - static_cast<std::int64_t>(kYearDays) + 1,
                                                            todayIndex_, zone, handler);
  query_->setUpdateHandler(handler);
  profile_->healthStore()->executeQuery(query_);
}

std::optional<health::SMActivitySummary> QMActivitySummaryProvider::activitySummaryForCacheIndex(std::int64_t index) const {
  for (const auto& s : summaries_)
    if (s.cacheIndex == index) return s;
  return std::nullopt;
}

void QMActivitySummaryProvider::addChangeHandler(std::weak_ptr<const void> owner, std::function<void()> handler) {
  handlers_.emplace_back(std::move(owner), std::move(handler));
}

std::shared_ptr<QMActivitySummaryProvider> QMActivitySummaryProvider::sharedProviderForProfile(
    const std::shared_ptr<QMScreenServices>& profile) {
  if (!profile) return nullptr;
  // The container that made `profile` taught its chart data cache to make these.
  return std::dynamic_pointer_cast<QMActivitySummaryProvider>(
      profile->dataCacheController().activitySummaryCellProviderWithProfile(profile));
}

void QMActivitySummaryProvider::dayMayHaveChanged() {
  if (!query_) return;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  const auto today =
      health::SMCacheIndexForDate(profile_->dateCache().startOfRollingDay(healthui::SMCalendarDateTransform::None), zone);
  if (today == todayIndex_) return;
  profile_->healthStore()->stopQuery(query_);
  query_.reset();
  // Until the new year answers, what is held is the old one's.
  loading_ = true;
  start();
}

std::pair<double, double> QMActivitySummaryProvider::dateRangeForTimeScope(std::int64_t scope) const {
  const auto& cache = profile_->dateCache();
  const auto none = healthui::SMCalendarDateTransform::None;
  switch (scope) {
    case 0: return {cache.startOfRollingYear(none), cache.endOfRollingYear(none)};
    case 1: return {cache.startOfRollingMonth(none), cache.endOfRollingMonth(none)};
    case 2: return {cache.startOfRollingWeek(none), cache.endOfRollingWeek(none)};
    default: return {cache.startOfRollingDay(none), cache.endOfRollingDay(none)};
  }
}

std::vector<health::SMActivitySummary> QMActivitySummaryProvider::activitySummariesForTimeScope(std::int64_t scope) const {
  std::vector<health::SMActivitySummary> out;
  if (scope == kRingDayScope) {
    for (const auto& s : summaries_)
      if (s.cacheIndex == todayIndex_) out.push_back(s);
    return out;
  }
  const auto [start, end] = dateRangeForTimeScope(scope);
  for (const auto& s : summaries_) {
    const double day = dateOfIndex(s.cacheIndex);
    if (day >= start && day < end) out.push_back(s);
  }
  return out;
}

std::optional<health::SMActivitySummary> QMActivitySummaryProvider::latestActivitySummary() const {
  if (summaries_.empty()) return std::nullopt;
  return summaries_.back();
}

std::vector<QMActivitySummaryChartPointSet> QMActivitySummaryProvider::activitySummaryChartPointsForTimeScope(
    std::int64_t scope) const {
  std::vector<QMActivitySummaryChartPointSet> out;
  const auto days = activitySummariesForTimeScope(scope);
  if (scope == kYearScope) {
    // One bar per month: the mean of its days, at the middle of the month.
    const std::string zone = healthui::SMCalendar::timeZoneName();
    for (const auto& m : QMMonthActivitySummaries(days, zone)) {
      const double month = healthui::SMCalendar::startOfMonth(dateOfIndex(m.summary.cacheIndex));
      out.push_back(QMActivitySummaryChartPointSet::make((month + healthui::SMCalendar::addMonths(month, 1)) / 2, m.summary));
    }
    return out;
  }
  for (const auto& d : days)
    out.push_back(QMActivitySummaryChartPointSet::make((dateOfIndex(d.cacheIndex) + dateOfIndex(d.cacheIndex + 1)) / 2, d));
  return out;
}

// ---- renderer

std::shared_ptr<QMActivitySummaryChartRenderer> QMActivitySummaryChartRenderer::create(
    std::shared_ptr<Queue> clientQueue, std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource) {
  return std::make_shared<QMActivitySummaryChartRenderer>(Private{}, std::move(clientQueue), std::move(dataSource));
}

QMActivitySummaryChartRenderer::QMActivitySummaryChartRenderer(
    Private, std::shared_ptr<Queue> clientQueue, std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource)
    : client_(std::move(clientQueue)), source_(std::move(dataSource)) {
  jobs_ = [](std::function<void()> job) { Queue::global(platform::dispatch::QoS::UserInitiated)->async(std::move(job)); };
  for (auto& g : groups_) g.setDataSource(this);
}

QMChartPointRef QMActivitySummaryChartRenderer::pointForSetAtIndex(const QMChartDataGroup& group, std::size_t set,
                                                                   std::size_t point) {
  if (point >= points_.size()) return nullptr;
  const auto& p = points_[point];
  if (&group == &groups_[0]) return set == 0 ? p.activeEnergyBurnedChartPoint : p.activeEnergyGoalChartPoint;
  if (&group == &groups_[1]) return set == 0 ? p.exerciseTimeChartPoint : p.exerciseTimeGoalChartPoint;
  return set == 0 ? p.standHoursChartPoint : p.standHoursGoalChartPoint;
}

void QMActivitySummaryChartRenderer::renderChart(ui::CGSize size, double segmentTopPadding, double segmentBottomInset,
                                                 double viewScale, Completion completion) {
  auto source = source_.lock();
  points_ = source ? source->activitySummaryChartPointsForRenderer(*this) : std::vector<QMActivitySummaryChartPointSet>{};
  const bool loading = source && source->activitySummaryDataSourceIsLoadingForRenderer(*this);
  const std::int64_t scope = source ? source->activitySummaryTimeScopeForRenderer(*this) : kYearScope;
  if (!(size.width > 0) || !(size.height > 0) || points_.empty() || loading) {
    client_->async([completion = std::move(completion), loading] {
      if (completion) completion(nullptr, !loading);
    });
    return;
  }
  const double s = roundToScale(size.height / 3, ringScreenScale());
  std::array<std::shared_ptr<QMChartDataGroup>, 3> copies;
  for (std::size_t k = 0; k < 3; ++k) {
    groups_[k].reloadData();
    max_[k] = groups_[k].maxYValue();
    min_[k] = std::nullopt;
    copies[k] = groups_[k].copy();
  }
  dataGroupLoaded_ = true;
  const double minX = minX_, maxX = maxX_;
  // Taken with the request like the range: the owner sets them on this thread while the
  // job draws on another.
  const ui::UIEdgeInsets chartInsets = chartInsets_;
  auto self = shared_from_this();
  jobs_([self, copies, minX, maxX, chartInsets, scope, size, s, segmentTopPadding, segmentBottomInset, viewScale,
         completion = std::move(completion)]() mutable {
    std::vector<std::shared_ptr<QMBarSeries>> series;  // goal, value per band; absent goals skipped
    for (int k = 0; k < 3; ++k) {
      const auto& colors = healthui::SMRingColorsForRing(k);
      auto style = std::make_shared<healthui::SMFillStyle>(colors.start.red, colors.start.green, colors.start.blue,
                                                          colors.end.red, colors.end.green, colors.end.blue);
      const ui::UIEdgeInsets insets{segmentTopPadding, chartInsets.left, 0, chartInsets.right};
      auto make = [&](double alpha, std::size_t set) {
        auto bars = std::make_shared<QMBarSeries>();
        bars->fillStyle = style;
        bars->fillAlpha = alpha;
        bars->barWidth = kBarWidth;
        bars->baselineAdjustment = segmentBottomInset - k * s;
        bars->prepareForRendering({size.width, s}, minX, maxX, std::nullopt, copies[static_cast<std::size_t>(k)]->maxYValue(),
                                  insets, copies[static_cast<std::size_t>(k)]->dataSetAtIndex(set));
        return bars;
      };
      if (scope != kYearScope) series.push_back(make(kGoalBarAlpha, 1));
      series.push_back(make(kValueBarAlpha, 0));
    }
    std::shared_ptr<ui::UIImage> image;
    {
      QMCairoChartContext ctx(size, viewScale > 0 ? viewScale : 2);
      for (auto& bars : series) bars->renderFill(ctx);
      image = ctx.image();
    }
    self->client_->async([self, image, completion = std::move(completion)] {
      self->cachedImage_ = image;
      if (completion) completion(image, true);
    });
  });
}

// ---- chart view

void QMActivitySummaryChart::reloadData(bool) {
  ++reloads_;
  if (!renderer_) return;
  setImage(renderer_->cachedImage());
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  auto renderer = renderer_;
  renderer_->renderChart(chartCanvasBounds().size, segmentTopPadding, segmentBottomInset, ringScreenScale(),
                         [weak, renderer](std::shared_ptr<ui::UIImage> image, bool finished) {
                           auto locked = std::static_pointer_cast<QMActivitySummaryChart>(weak.lock());
                           // An answer of a renderer this chart has since let go of.
                           if (!locked || locked->renderer_ != renderer) return;
                           if (finished) locked->setImage(image);
                           if (finished)
                             if (auto d = locked->delegate.lock())
                               d->activitySummaryChartDidToggleNoDataVisibility(*locked, image == nullptr);
                         });
}


// ---- the cell

std::shared_ptr<QMActivityRingTableViewCell> QMActivityRingTableViewCell::create(const std::string& reuseIdentifier,
                                                                                 std::shared_ptr<QMScreenServices> profile) {
  auto cell = std::make_shared<QMActivityRingTableViewCell>(Private{}, reuseIdentifier, std::move(profile));
  cell->profile_->dateCache().addObserver(std::static_pointer_cast<healthui::SMDateCacheObserver>(cell));
  std::weak_ptr<QMActivityRingTableViewCell> weak = cell;
  if (cell->wheelchair_)
    cell->wheelchair_->addObserver([weak](bool wheelchair) {
      if (auto c = weak.lock()) c->setIsWheelchairUser(wheelchair);
    });
  cell->renderer_ = QMActivitySummaryChartRenderer::create(
      Queue::main(), std::static_pointer_cast<QMActivitySummaryChartRendererDataSource>(cell));
  cell->chart_->setChartRenderer(cell->renderer_);
  cell->chart_->delegate = std::static_pointer_cast<QMActivitySummaryChartDelegate>(cell);
  return cell;
}

QMActivityRingTableViewCell::QMActivityRingTableViewCell(Private, const std::string& reuseIdentifier,
                                                         std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), profile_(std::move(profile)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  if (profile_ && profile_->healthStore()) {
    wheelchair_ = health::FIWheelchairUseCharacteristicCache::create(profile_->healthStore());
    isWheelchairUser_ = wheelchair_->isWheelchairUser();
  }
  setupSubviews();
  setAccessibilityIdentifier("activity-ring-cell");
}

void QMActivityRingTableViewCell::setupSubviews() {
  card_ = std::make_shared<ui::UIImageView>(contentView().bounds());
  card_->setImage(roundedCornerGradient(kCellHeight));
  card_->setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  card_->setClipsToBounds(true);
  card_->layer().cornerRadius = 6;
  contentView().addSubview(card_);

  auto label = [this](const ui::UIFont& font, const ui::UIColor& color) {
    auto l = std::make_shared<ui::UILabel>(ui::CGRect{});
    l->setFont(font);
    l->setTextColor(color);
    card_->addSubview(l);
    return l;
  };
  title_ = label(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold), ui::UIColor::whiteColor());
  title_->setText("Activity Summary");
  date_ = label(ui::UIFont::systemFontOfSize(11), ui::UIColor::grayColor());
  date_->setAdjustsFontSizeToFitWidth(true);
  static const char* const kTitles[] = {"Move", "Exercise", ""};
  for (int k = 0; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    bandTitles_[i] = label(ui::UIFont::systemFontOfSize(14), textColorOfBand(k));
    bandTitles_[i]->setText(kTitles[k]);
    bandGoals_[i] = label(ui::UIFont::systemFontOfSize(14), ui::UIColor::whiteColor());
  }
  updateStandTitleLabel();
  for (std::size_t k = 0; k < 3; ++k) {
    separators_[k] = std::make_shared<ui::UIView>(ui::CGRect{});
    separators_[k]->setBackgroundColor(k == 0 ? ui::UIColor::grayColor() : ui::UIColor::darkGrayColor());
    card_->addSubview(separators_[k]);
    goalLines_[k] = std::make_shared<ui::UIView>(ui::CGRect{});
    goalLines_[k]->setBackgroundColor(ui::UIColor::darkGrayColor());
    goalLines_[k]->setHidden(true);
    card_->addSubview(goalLines_[k]);
  }
  for (auto& l : goalLineLabels_) {
    l = label(ui::UIFont::systemFontOfSize(11), ui::UIColor::colorWithWhite(0.5, 0.8));
    l->setHidden(true);
  }
  chart_ = std::make_shared<QMActivitySummaryChart>();
  chart_->animationDuration = kFade;
  chart_->segmentTopPadding = kHeaderHeight;
  chart_->segmentBottomInset = 6;
  card_->addSubview(chart_);
  noData_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  noData_->setFont(ui::UIFont::systemFontOfSize(27));
  noData_->setTextColor(ui::UIColor::colorWithWhite(1, 0.5));
  noData_->setText(QMLocalizedString("CHART_NO_DATA"));
  noData_->setHidden(true);
  chart_->addSubview(noData_);
  setActivitySummary(std::nullopt, false);
}

void QMActivityRingTableViewCell::updateStandTitleLabel() {
  bandTitles_[2]->setText(isWheelchairUser_ ? "Roll" : "Stand");
}

void QMActivityRingTableViewCell::setIsWheelchairUser(bool wheelchair) {
  if (wheelchair == isWheelchairUser_) return;
  isWheelchairUser_ = wheelchair;
  updateStandTitleLabel();
  setActivitySummary(summary_, false);
}

void QMActivityRingTableViewCell::setActivitySummaryProvider(std::shared_ptr<QMActivitySummaryProvider> provider) {
  if (provider == provider_) return;
  provider_ = std::move(provider);
  if (provider_) {
    std::weak_ptr<QMActivityRingTableViewCell> weak =
        std::static_pointer_cast<QMActivityRingTableViewCell>(shared_from_this());
    provider_->addChangeHandler(weak, [weak] {
      if (auto c = weak.lock()) c->chartSourceDidUpdateHistoricalData();
    });
    provider_->start();
  }
  updateUI();
  updateTimeBasedUI();
}

void QMActivityRingTableViewCell::setTimeScope(std::int64_t scope) {
  previousTimeScopeIsDay_ = timeScope_ == kRingDayScope;
  if (scope == timeScope_) return;
  timeScope_ = scope;
  // A new range: the old picture is of another scope.
  if (renderer_) renderer_->setCachedImage(nullptr);
  updateTimeBasedUI();
}

void QMActivityRingTableViewCell::setActivitySummary(const std::optional<health::SMActivitySummary>& s, bool) {
  summary_ = s;
  if (rings_) {
    healthui::SMRingGroup group;
    group.diameter = kRingSize - 8;
    group.thickness = 16;
    group.interspacing = 2;
    group.centre = {kRingSize / 2, kRingSize / 2};
    group.empty = !s;
    if (s) group.fractions = {s->moveFraction(), s->exerciseFraction(), s->standFraction()};
    rings_->setGroups({group});
    rings_->setNeedsDisplay();
  }
  if (!s) {
    date_->setText(kSMLocalizedNoDataString);
  } else {
    const double day = health::SMStartOfCacheIndex(s->cacheIndex, healthui::SMCalendar::timeZoneName());
    date_->setText(profile_->dateCache().isDateInToday(day) ? std::string("Today") : QMDayText(day));
  }
  const health::SMActivitySummary v = s.value_or(health::SMActivitySummary{});
  bandGoals_[0]->setText(s ? formatCount(v.activeEnergy) + "/" + formatCount(v.activeEnergyGoal) + " kcal" : "--/-- kcal");
  bandGoals_[1]->setText(s ? formatCount(v.exerciseMinutes) + "/" + formatCount(v.exerciseGoal) + " min" : "--/-- min");
  bandGoals_[2]->setText(s ? formatCount(v.standHours) + "/" + formatCount(v.standGoal) + " hr" : "--/-- hr");
  setNeedsLayout();
}

void QMActivityRingTableViewCell::chartSourceDidUpdateHistoricalData() {
  if (!provider_) return;
  chart_->reloadData(true);
  const auto today = provider_->activitySummariesForTimeScope(kRingDayScope);
  setActivitySummary(today.empty() ? std::nullopt : std::optional(today.back()), true);
  setGoalLinesForCurrentTimeScope();
}

void QMActivityRingTableViewCell::activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart&, bool visible) {
  noData_->setHidden(!visible);
  setGoalLinesForCurrentTimeScope();
  if (visible) setNeedsLayout();
}

bool QMActivityRingTableViewCell::activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) {
  return !provider_ || provider_->activitySummariesAreLoading();
}

std::vector<QMActivitySummaryChartPointSet> QMActivityRingTableViewCell::activitySummaryChartPointsForRenderer(
    QMActivitySummaryChartRenderer&) {
  if (!provider_) return {};
  return provider_->activitySummaryChartPointsForTimeScope(timeScope_);
}

void QMActivityRingTableViewCell::updateTimeBasedUI() {
  if (timeScope_ == kRingDayScope) {
    if (!rings_) {
      rings_ = std::make_shared<healthui::SMActivityRingsView>(ui::CGRect{{0, kRingY}, {kRingSize, kRingSize}});
      rings_->setBackgroundColor(ui::UIColor::clearColor());
      rings_->setAlpha(0);
      rings_->setAccessibilityIdentifier("activity-ring-cell-rings");
      card_->addSubview(rings_);
    }
  } else if (provider_) {
    const auto [start, end] = provider_->dateRangeForTimeScope(timeScope_);
    renderer_->setMinXValue(start);
    renderer_->setMaxXValue(end);
    // Bars keep clear of the card's edges.
    renderer_->setChartInsets({0, kMargin, 0, kMargin});
    chart_->reloadData(!previousTimeScopeIsDay_);
  }
  if (provider_) {
    const auto today = provider_->activitySummariesForTimeScope(kRingDayScope);
    setActivitySummary(today.empty() ? std::nullopt : std::optional(today.back()), !previousTimeScopeIsDay_);
  } else {
    setActivitySummary(summary_, false);
  }
  setGoalLinesForCurrentTimeScope();
  updateUI();
  setNeedsLayout();
}

void QMActivityRingTableViewCell::updateUI() {
  const bool day = timeScope_ == kRingDayScope;
  chart_->setAlpha(day ? 0 : 1);
  chart_->setHidden(day);
  if (rings_) {
    rings_->setAlpha(day ? 1 : 0);
    rings_->setHidden(!day);
  }
  for (auto& s : separators_) s->setHidden(!day);
}

void QMActivityRingTableViewCell::setGoalLinesForCurrentTimeScope() {
  auto hideAll = [this] {
    for (std::size_t k = 0; k < 3; ++k) {
      goalLines_[k]->setHidden(true);
      goalLineLabels_[k]->setHidden(true);
      goalLineValues_[k].reset();
    }
  };
  const auto latest = provider_ ? provider_->latestActivitySummary() : std::nullopt;
  if (timeScope_ == kRingDayScope || !latest || noDataVisible() || !renderer_->dataGroupLoaded()) {
    hideAll();
    return;
  }
  const double d = 0;  // the chart has no divider inset
  const ui::CGRect canvas = chart_->chartCanvasBounds();
  const double renderWidth = canvas.size.width - 2 * d;
  const double s = roundToScale(canvas.size.height / 3, ringScreenScale());
  const double bandHeight = s - kHeaderHeight;
  const double goals[] = {latest->activeEnergyGoal, latest->exerciseGoal, latest->standGoal};
  for (int k = 0; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double v = goals[k];
    const double max = renderer_->maxValue(k).value_or(0), min = renderer_->minValue(k).value_or(0);
    const double relative = min == max ? 0.5 : (v - max) / (min - max);
    const double offset = std::clamp(std::floor(relative * bandHeight), 0.0, std::max(0.0, bandHeight));
    const double origin = kHeaderHeight + k * s;
    // In the chart's coordinates, which start below the card's header.
    const double lineY = offset + kHeaderHeight - 6 - 3 + origin - kHeaderHeight;
    goalLineValues_[i] = v;
    auto& label = goalLineLabels_[i];
    label->setText(formatCount(v));
    fitLabel(*label);
    const auto size = label->frame().size;
    double top = lineY;
    if (lineY + size.height > 3 * s) top = lineY - size.height;
    const ui::CGRect inChart{{renderWidth + d - size.width, top}, size};
    goalLines_[i]->setFrame({{d, lineY + kHeaderHeight}, {renderWidth, onePixel()}});
    label->setFrame({{inChart.origin.x, inChart.origin.y + kHeaderHeight}, size});
    goalLines_[i]->setHidden(false);
    label->setHidden(false);
  }
}

void QMActivityRingTableViewCell::layoutBand(int band, double originY, double width) {
  const bool day = timeScope_ == kRingDayScope;
  auto& title = bandTitles_[static_cast<std::size_t>(band)];
  auto& goal = bandGoals_[static_cast<std::size_t>(band)];
  fitLabel(*title);
  fitLabel(*goal);
  const double baseline = originY + (day ? 31 : 17);
  const ui::CGSize t = title->frame().size, g = goal->frame().size;
  const double titleTop = baseline - title->font().ascender();
  title->setFrame({{kMargin, titleTop}, t});
  if (day)
    goal->setFrame({{kMargin, baseline + 18 - goal->font().ascender()}, g});
  else
    goal->setFrame({{width - g.width - kMargin, titleTop}, g});
}

void QMActivityRingTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  if (marginMode_ <= 2) {
    const double side = marginMode_ == 0 ? 8 : marginMode_ == 1 ? 20 : 4;
    card_->setFrame({{b.origin.x + side, b.origin.y + 4}, {std::max(0.0, b.size.width - 2 * side), std::max(0.0, b.size.height - 4)}});
  }
  const double w = card_->bounds().size.width;
  const double scale = ringScreenScale();
  chart_->setFrame({{0, kHeaderHeight}, {w, std::max(0.0, card_->bounds().size.height - kHeaderHeight)}});
  // A new size needs a new picture: the old one would be stretched.
  if (chart_->bounds().size != chartSize_) {
    chartSize_ = chart_->bounds().size;
    if (provider_ && timeScope_ != kRingDayScope) {
      renderer_->setCachedImage(nullptr);
      chart_->reloadData(false);
    }
  }
  const double s = roundToScale(chart_->chartCanvasBounds().size.height / 3, scale);
  const bool day = timeScope_ == kRingDayScope;
  separators_[0]->setFrame({{kMargin, kHeaderHeight}, {std::max(0.0, w - 2 * kMargin), onePixel()}});

  fitLabel(*title_);
  const bool ltr = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::LeftToRight;
  const ui::CGSize ts = title_->frame().size;
  const double titleY = 23 - title_->font().ascender();
  title_->setFrame({{ltr ? kMargin : w - kMargin - ts.width, titleY}, ts});
  fitLabel(*date_);
  ui::CGSize ds = date_->frame().size;
  ds.width = std::max(0.0, std::min(ds.width, w - ts.width - 2 * kMargin - 4));
  const double dateY = roundToScale((kHeaderHeight - ds.height) / 2, scale);
  date_->setFrame({{ltr ? w - kMargin - ds.width : kMargin, dateY}, ds});

  layoutBand(0, day ? 38 : kHeaderHeight, w);
  auto baselineOf = [](const std::shared_ptr<ui::UILabel>& l) { return l->frame().origin.y + l->font().ascender(); };
  const double exerciseOrigin = day ? baselineOf(bandGoals_[0]) + 21 : s + kHeaderHeight;
  separators_[1]->setFrame({{kMargin, exerciseOrigin}, {kSeparatorWidth, onePixel()}});
  layoutBand(1, exerciseOrigin, w);
  const double standOrigin = day ? baselineOf(bandGoals_[1]) + 21 : 2 * s + kHeaderHeight;
  separators_[2]->setFrame({{kMargin, standOrigin}, {kSeparatorWidth, onePixel()}});
  layoutBand(2, standOrigin, w);
  if (rings_)
    rings_->setFrame({{roundToScale(((w + kMargin + kSeparatorWidth) - kRingSize) / 2, scale), kRingY}, {kRingSize, kRingSize}});

  // The no-data text, centred in the chart, shrinks until it clears the exercise title;
  // a floor keeps the loop finite where it never does.
  if (!noData_->isHidden()) {
    ui::UIFont font = ui::UIFont::systemFontOfSize(27);
    for (;;) {
      noData_->setFont(font);
      fitLabel(*noData_);
      const ui::CGSize n = noData_->frame().size;
      const ui::CGRect canvas = chart_->chartCanvasBounds();
      const ui::CGRect inChart{{std::round((canvas.size.width - n.width) / 2), std::round((canvas.size.height - n.height) / 2)}, n};
      noData_->setFrame(inChart);
      const ui::CGRect inCard{{inChart.origin.x, inChart.origin.y + kHeaderHeight}, n};
      const ui::CGRect e = bandTitles_[1]->frame();
      const bool overlaps = inCard.origin.x < e.origin.x + e.size.width && e.origin.x < inCard.origin.x + inCard.size.width &&
                            inCard.origin.y < e.origin.y + e.size.height && e.origin.y < inCard.origin.y + inCard.size.height;
      if (!overlaps || font.pointSize() <= 10) break;
      font = ui::UIFont::systemFontOfSize(font.pointSize() - 0.5);
    }
  }
  setGoalLinesForCurrentTimeScope();
}

bool QMActivityRingTableViewCell::isSettled() const {
  if (!provider_ || provider_->activitySummariesAreLoading()) return false;
  return timeScope_ == kRingDayScope || chart_->image() != nullptr || noDataVisible();
}

std::shared_ptr<ui::UIImage> QMActivityRingTableViewCell::snapshotImage() {
  layoutIfNeeded();
  const ui::CGSize size = bounds().size;
  if (!(size.width > 0) || !(size.height > 0)) return nullptr;
  ui::UIGraphicsBeginImageContextWithOptions(size, true, 0);
  ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext();
  if (ctx) {
    ctx->setFillColor(ui::UIColor::groupTableViewBackgroundColor());
    ctx->fillRect({{0, 0}, size});
    layer().renderInContext(*ctx);
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

std::string QMActivityRingTableViewCell::summaryLine() const {
  static const char* const kScopes[] = {"year", "month", "week", "day", "hour"};
  std::string out = std::string("scope ") + (timeScope_ >= 0 && timeScope_ <= 4 ? kScopes[timeScope_] : "?");
  for (std::size_t k = 0; k < 3; ++k) out += " | " + bandTitles_[k]->text() + " " + bandGoals_[k]->text();
  if (timeScope_ == kRingDayScope) {
    out += " | rings";
    if (rings_ && !rings_->groups().empty() && !rings_->groups()[0].empty) {
      char b[64];
      const auto& f = rings_->groups()[0].fractions;
      std::snprintf(b, sizeof b, " %.2f %.2f %.2f", f[0], f[1], f[2]);
      out += b;
    } else {
      out += " none";
    }
    return out;
  }
  out += " | bars " + std::to_string(provider_ ? provider_->activitySummaryChartPointsForTimeScope(timeScope_).size() : 0);
  out += " | goal lines";
  bool any = false;
  for (std::size_t k = 0; k < 3; ++k)
    if (goalLineValues_[k] && !goalLines_[k]->isHidden()) {
      out += " " + formatCount(*goalLineValues_[k]);
      any = true;
    }
  if (!any) out += " none";
  if (noDataVisible()) out += " | " + noData_->text();
  return out;
}

}  // namespace viduva

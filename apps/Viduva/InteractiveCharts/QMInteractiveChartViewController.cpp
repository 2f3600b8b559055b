/*
 * Runs a chart screen around one graph, which is replaced by a new one whenever the time scope
 * changes. Each stack of display types has a manager that holds a series per type and scope, made
 * in advance; installSeriesOnGraph hands the graph those of its zoom. Cache and date range updates
 * come in through one listener and are folded into a single reload on the main queue, while a
 * change of units resets the caches and rebuilds. Each move of the visible range refreshes the
 * date selector and the value strip, and a selection fills the annotation box. viewDidLoad must
 * build the views and managers before the first graph is made.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"

#include <algorithm>
#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDateSpan;
using platform::healthui::SMDisplayType;
using platform::healthui::SMGraphZoomLevels;

namespace {

platform::log::Logger& chartLog() { return platform::log::Logger::get("com.orvek.Viduva", "charts"); }
double now() { return platform::Date::now().unixTime(); }

std::shared_ptr<ui::UILabel> makeLabel(double size, bool bold, const std::string& id) {
  auto label = std::make_shared<ui::UILabel>();
  label->setFont(bold ? ui::UIFont::boldSystemFontOfSize(size) : ui::UIFont::systemFontOfSize(size));
  label->setAccessibilityIdentifier(id);
  return label;
}

// The heights of the bands that viewWillLayoutSubviews stacks from the top; the graph gets what
// they leave.
constexpr double kHeaderHeight = 44, kControlHeight = 44, kSelectorHeight = 34, kStripHeight = 44;

}  // namespace

// ---- the listener the caches, the units and the date ranges call

struct QMInteractiveChartViewController::Listener : platform::healthui::SMChartCacheObserver,
                                                    platform::healthui::SMUnitPreferenceObserver,
                                                    QMDateRangeObserver {
  // Weak, so that the listener does not keep the screen alive. It is empty until viewDidLoad sets
  // it, and until then, as after the screen is gone, calls fall through without effect.
  std::weak_ptr<ui::UIViewController> owner;
  QMInteractiveChartViewController* chart() const {
    auto locked = owner.lock();
    return locked ? static_cast<QMInteractiveChartViewController*>(locked.get()) : nullptr;
  }
  // Blocks can arrive in quick succession, so this only asks for a reload; setNeedsDataReload
  // merges the requests.
  void chartCacheDidUpdate(platform::healthui::SMChartCache&) override {
    if (auto* c = chart()) c->setNeedsDataReload();
  }
  void unitPreferencesDidChange(const std::set<std::string>&) override {
    // May come from any queue; the chart is touched on the main one only.
    std::weak_ptr<ui::UIViewController> weak = owner;
    // The block takes the weak owner and locks it when it runs, since the screen may have gone
    // away between the call and its turn on the main queue.
    platform::dispatch::Queue::main()->async([weak] {
      if (auto locked = weak.lock()) static_cast<QMInteractiveChartViewController*>(locked.get())->unitPreferencesDidChange();
    });
  }
  void dateRangeControllerDidUpdate() override {
    if (auto* c = chart()) c->setNeedsDataReload();
  }
};

// ---- date selector

QMCurrentTimeView::QMCurrentTimeView() {
  setAccessibilityIdentifier("chart-date-selector");
  // Each button keeps the address of its callback member, not a copy of it, so a callback assigned
  // after construction is the one that runs, and a press with none assigned does nothing.
  auto make = [this](const std::string& title, const std::string& id, std::function<void()>* action) {
    auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    b->setTitle(title, ui::UIControlStateNormal);
    b->setAccessibilityIdentifier(id);
    b->addTarget(this, [action](ui::UIControl&) {
      if (*action) (*action)();
    }, ui::UIControlEventTouchUpInside);
    addSubview(b);
    return b;
  };
  previous_ = make("‹", "chart-previous", &onPrevious);
  date_ = make("", "chart-date", &onDate);
  next_ = make("›", "chart-next", &onNext);
}

void QMCurrentTimeView::layoutSubviews() {
  const CGRect b = bounds();
  // The arrows are 44 points wide and the date takes the middle. At a width of 320 the previous
  // arrow spans 4 to 48, the date 52 to 268 and the next arrow 272 to 316.
  previous_->setFrame({{4, 0}, {44, b.size.height}});
  next_->setFrame({{b.size.width - 48, 0}, {44, b.size.height}});
  date_->setFrame({{52, 0}, {std::max(0.0, b.size.width - 104), b.size.height}});
}

void QMCurrentTimeView::setCurrentTimeString(const std::string& text) { date_->setTitle(text, ui::UIControlStateNormal); }
std::string QMCurrentTimeView::currentTimeString() const { return date_->titleForState(ui::UIControlStateNormal).value_or(""); }

// Passing false changes nothing here: the arrows come back one at a time, as
// setDateSelectorToVisibleRange does right after its call, because one may have to stay off at an
// end of the axis.
void QMCurrentTimeView::setDisableControls(bool d) {
  if (d) {
    previous_->setEnabled(false);
    next_->setEnabled(false);
  }
}

// ---- current value strip

QMInteractiveChartCurrentValueView::QMInteractiveChartCurrentValueView() {
  label_ = makeLabel(14, false, "chart-strip");
  addSubview(label_);
}

// The views have to leave the strip before the columns are dropped, or the old captions and values
// would stay on screen under the new ones.
void QMInteractiveChartCurrentValueView::clearColumns() {
  for (auto& c : columns_) {
    c.caption->removeFromSuperview();
    c.value->removeFromSuperview();
  }
  columns_.clear();
}

// Builds the columns afresh on each call. The date label shows only the date, while text_ keeps
// the whole strip as one string: caption "AVG", value "72" and date "Today" give "AVG 72 · Today".
// The caption stays in text_ even where an icon stands in for it on screen.
void QMInteractiveChartCurrentValueView::setItems(const std::vector<QMSelectedRangeData>& items, const std::string& dateText) {
  clearColumns();
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto caption = QMCaptionForSelectedRangeData(items[i]);
    text += (caption.empty() ? "" : caption + " ") + items[i].text() + " · ";
    Column c;
    // The strip prefers images: the blood pressure sides show their arrows.
    c.icon = QMSelectedRangeIcon::iconForData(items[i], ui::UIColor::systemGrayColor());
    if (c.icon) {
      auto image = std::make_shared<ui::UIImageView>(c.icon);
      image->setAccessibilityIdentifier("chart-strip-icon-" + std::to_string(i));
      c.caption = image;
    } else {
      auto label = makeLabel(10, false, "chart-strip-caption-" + std::to_string(i));
      label->setTextColor(ui::UIColor::systemGrayColor());
      label->setText(caption);
      c.caption = label;
    }
    c.value = makeLabel(16, true, "chart-strip-value-" + std::to_string(i));
    c.value->setText(items[i].text());
    addSubview(c.caption);
    addSubview(c.value);
    columns_.push_back(std::move(c));
  }
  text_ = text + dateText;
  label_->setText(dateText);
  setNeedsLayout();
}

// Drops the columns too, which is what makes layoutSubviews give the text the full height and
// natural alignment.
void QMInteractiveChartCurrentValueView::showNoDataStatus() {
  clearColumns();
  text_ = QMLocalizedString("CHART_NO_DATA");
  label_->setText(text_);
  setNeedsLayout();
}

// One entry per column, null where the caption is text, so an index here matches the item's index
// in setItems.
std::vector<std::shared_ptr<ui::UIImage>> QMInteractiveChartCurrentValueView::captionIcons() const {
  std::vector<std::shared_ptr<ui::UIImage>> out;
  for (const auto& c : columns_) out.push_back(c.icon);
  return out;
}

void QMInteractiveChartCurrentValueView::layoutSubviews() {
  const double h = bounds().size.height;
  double x = 16;
  for (const auto& c : columns_) {
    // A column is as wide as the wider of its caption and value, with 14 points to the next. A
    // caption of 30 over a value of 40 puts the first column at 16 and the second at 70.
    const double w = std::max(c.caption->sizeThatFits({}).width, c.value->sizeThatFits({}).width);
    const auto fit = c.caption->sizeThatFits({});
    // An icon keeps its own fitted size, since stretching it to the column's width would distort
    // it; a text caption gets the full column.
    c.caption->setFrame({{x, 2}, {c.icon ? fit.width : w, c.icon ? fit.height : 12}});
    c.value->setFrame({{x, 15}, {w, std::max(0.0, h - 15)}});
    x += w + 14;
  }
  // The date on the values' line, at the end; the no-data text alone across the strip.
  label_->setTextAlignment(columns_.empty() ? ui::NSTextAlignment::Natural : ui::NSTextAlignment::Right);
  const double top = columns_.empty() ? 0 : 15;
  label_->setFrame({{x, top}, {std::max(0.0, bounds().size.width - x - 16), std::max(0.0, h - top)}});
}

// ---- the screen

QMInteractiveChartViewController::QMInteractiveChartViewController(std::vector<std::vector<SMDisplayType>> stacks,
                                                                   std::shared_ptr<QMProfileServices> profile,
                                                                   std::optional<double> initialXValue,
                                                                   std::uint64_t options)
    : stacks_(std::move(stacks)), profile_(std::move(profile)), initialXValue_(initialXValue), options_(options),
      scopes_(QMTimeScopes::timeScopesWithOptions(options)), listener_(std::make_shared<Listener>()),
      haptics_(std::make_shared<ui::UIImpactFeedbackGenerator>(ui::UIImpactFeedbackStyle::Light)) {
  // Has the haptic engine ready ahead of the first selection. Views, series and the listener's
  // owner wait for viewDidLoad.
  haptics_->prepare();
}

// The chart of one fixed stretch of time: a single stack with the scope control hidden. The range
// is assigned in the body because a delegating constructor cannot initialise members as well;
// timeScope() derives the scope from it, and each graph is centred on its middle.
QMInteractiveChartViewController::QMInteractiveChartViewController(std::vector<SMDisplayType> types,
                                                                   std::shared_ptr<QMProfileServices> profile,
                                                                   std::optional<double> initialXValue,
                                                                   std::uint64_t options, SMDateSpan fixedRange)
    : QMInteractiveChartViewController(std::vector<std::vector<SMDisplayType>>{std::move(types)}, std::move(profile),
                                       initialXValue, options | kQMChartOptionNoTimeScope) {
  fixedRange_ = fixedRange;
}

QMInteractiveChartViewController::~QMInteractiveChartViewController() = default;

void QMInteractiveChartViewController::addChartViewObserver(std::weak_ptr<QMInteractiveChartViewObserver> observer) {
  observers_.push_back(std::move(observer));
}

// Also sweeps out the observers that no longer exist, so the list does not gather dead entries.
void QMInteractiveChartViewController::removeChartViewObserver(const QMInteractiveChartViewObserver* observer) {
  std::erase_if(observers_, [&](const auto& w) {
    auto o = w.lock();
    return !o || o.get() == observer;
  });
}

// Calls f on each observer still alive. It walks a copy, because an observer may add or remove
// observers from inside its call, which would invalidate the iteration; one removed midway can
// therefore still be called in the same round. The lock keeps each observer alive for the length
// of its call.
template <typename F>
void QMInteractiveChartViewController::notify(F f) {
  auto copy = observers_;
  for (const auto& weak : copy)
    if (auto o = weak.lock()) f(*o);
}

// The graph decides once there is one. Before that the fixed range comes ahead of the scope last
// chosen in the profile, and both are matched against scopes_, as this screen may not offer that
// scope.
std::int64_t QMInteractiveChartViewController::timeScope() const {
  if (graph_) return graph_->dateZoom();
  if (fixedRange_) return QMTimeScopes::timeScopeForTimeScope(SMGraphZoomLevels::timeScopeForDateRange(*fixedRange_), scopes_);
  return QMTimeScopes::timeScopeForTimeScope(profile_->selectedTimeScopeController().selectedTimeScope(), scopes_);
}

std::shared_ptr<QMInteractiveChartDataFormatter> QMInteractiveChartViewController::formatterForDisplayType(
    const SMDisplayType& type, std::int64_t scope) const {
  return QMInteractiveChartsFormatterForTimeScope(type, scope, &profile_->unitController());
}

std::vector<QMSelectedRangeData> QMInteractiveChartViewController::selectedRangeData(const SMDisplayType& type,
                                                                                    std::int64_t scope,
                                                                                    const std::vector<std::any>& records,
                                                                                    bool forStrip,
                                                                                    QMFormatterContext context) const {
  return QMSelectedRangeFormatter(&profile_->unitController())
      .selectedRangeDataWithCoordinateInfo(records, type, scope, forStrip, context);
}

// The first type of the first stack answers for the calendar. With no types there is none, and
// dayHasSamples then reports no samples for any day.
std::optional<SMDisplayType> QMInteractiveChartViewController::calendarQueryDisplayType() const {
  if (stacks_.empty() || stacks_.front().empty()) return std::nullopt;
  return stacks_.front().front();
}

std::string QMInteractiveChartViewController::displayNameForDisplayType(const SMDisplayType& type) const {
  return (options_ & kQMChartOptionNoNames) ? "" : type.displayName;
}

std::string QMInteractiveChartViewController::displayUnitForDisplayType(const SMDisplayType& type) const {
  // A duration axis names the hours and minutes of each label itself; any one unit in the
  // header would be wrong for some of them.
  if (QMGraphYAxisForDisplayType(type, profile_->unitController())) return "";
  // The unit is read off a formatted value of 1, as the part after the first space: "1 km" gives
  // "km". A text without a space, such as "1%", gives no unit.
  auto item = QMValueFormatter::stringFromValue(1, type, profile_->unitController());
  const auto space = item.find(' ');
  return space == std::string::npos ? "" : item.substr(space + 1);
}

// Returns null when the type has no kind of series at this scope; addTypeToStack then stores a
// configuration without a series. The sleep and heart rate charts override this to adjust or
// replace the series.
std::shared_ptr<QMGraphSeries> QMInteractiveChartViewController::makeSeries(const SMDisplayType& type, std::int64_t scope,
                                                                           std::size_t) {
  const auto kind = QMGraphSeriesKindForDisplayType(type, scope);
  if (!kind) return nullptr;
  auto series = std::make_shared<QMGraphSeries>(*kind, type, QMColorForDisplayType(type));
  // Rows of periods stand on no value axis of their own.
  if (series->kind() != QMGraphSeriesKind::TimePeriod)
    series->yAxis = QMGraphYAxisForDisplayType(type, profile_->unitController());
  // Each type and scope has its own cache. The listener is added before the series gets the cache,
  // so an update that follows from the series' first read already reaches the screen.
  auto cache = profile_->dataCacheController().interactiveChartsCacheForDisplayType(type, scope);
  cache->addObserver(listener_);
  series->setChartCache(std::move(cache));
  return series;
}

// For a cache that was not set up in the base makeSeries: its updates then lead to the same merged
// reload. Null is ignored.
void QMInteractiveChartViewController::observeCache(const std::shared_ptr<platform::healthui::SMChartCache>& cache) {
  if (cache) cache->addObserver(listener_);
}

// Makes the configurations for all scopes at once, so that a scope switch only has to pick from
// them: two types on a screen with three scopes give six. A hidden type gets its configurations
// too, but without a series. The stack must be a valid index into managers_, which the callers
// check.
void QMInteractiveChartViewController::addTypeToStack(const SMDisplayType& type, std::size_t stack) {
  for (auto scope : scopes_) {
    QMGraphSeriesConfiguration c;
    c.displayType = type;
    c.timeScope = scope;
    if (!shouldHideSeriesForDisplayType(type)) c.series = makeSeries(type, scope, stack);
    managers_[stack].addConfiguration(std::move(c));
  }
}

// Replaces everything charted. managers_[k] belongs to stacks_[k], so the two are always resized
// together. The argument is taken by value, which lets viewDidLoad pass stacks_ itself. Before the
// view is loaded this only stores the stacks and makes their series; viewDidLoad repeats the work
// from stacks_.
void QMInteractiveChartViewController::setVisibleDisplayTypes(std::vector<std::vector<SMDisplayType>> stacks) {
  stacks_ = std::move(stacks);
  managers_.assign(stacks_.size(), {});
  for (std::size_t k = 0; k < stacks_.size(); ++k)
    for (const auto& type : stacks_[k]) addTypeToStack(type, k);
  rebuildSeries();
}

// Brings graph, empty-state labels and header in line with the managers. It does nothing before
// the view is loaded, since the labels and the control it touches are created in viewDidLoad.
void QMInteractiveChartViewController::rebuildSeries() {
  if (!isViewLoaded()) return;
  installSeriesOnGraph();
  showHideNoGraphSeriesLabels();
  if (seriesLabel_) {
    auto primary = primaryDisplayType();
    seriesLabel_->setText(primary ? displayNameForDisplayType(*primary) : "");
    unitLabel_->setText(primary ? displayUnitForDisplayType(*primary) : "");
  }
}

// Gives the graph the series of its zoom, stack by stack. In the first pass through viewDidLoad
// there is no graph yet; replacePrimaryGraphViewWithTimeScope calls this again when there is.
void QMInteractiveChartViewController::installSeriesOnGraph() {
  if (!graph_) return;
  const auto zoom = graph_->dateZoom();
  std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> stacks;
  for (std::size_t k = 0; k < managers_.size(); ++k) {
    // In a stack of one line and two bars, the bars get the indexes 0 and 1 and all three series a
    // count of 2. A stack without bars gets a count of 1, never 0.
    auto series = managers_[k].allGraphSeriesForZoom(zoom);
    // Bars of one stack stand side by side.
    std::size_t bars = 0;
    for (auto& s : series)
      if (s->kind() == QMGraphSeriesKind::Bar || s->kind() == QMGraphSeriesKind::ActivityBar) s->horizontalIndex = bars++;
    for (auto& s : series) s->horizontalCount = std::max<std::size_t>(1, bars);
    const auto types = managers_[k].allDisplayTypesForZoom(zoom);
    // Observers hear of the types before the graph takes the stacks, so whatever they set up in
    // response is in place for the reload below.
    notify([&](QMInteractiveChartViewObserver& o) { o.configureDisplayTypes(types, zoom, k); });
    stacks.push_back(std::move(series));
  }
  graph_->setStacks(std::move(stacks));
  graph_->reloadSeries();
  // Comes last because the value strip reads its records from the stacks the graph now holds.
  handleVisibleRangeChange();
}

// Swaps the types of one stack and leaves the others alone. stacks_ and the manager change
// together; an index past the managers is ignored.
void QMInteractiveChartViewController::replaceCurrentDisplayTypesWithTypes(std::vector<SMDisplayType> types,
                                                                         std::size_t stack, bool) {
  if (stack >= managers_.size()) return;
  stacks_[stack] = types;
  managers_[stack].removeAll();
  for (const auto& type : types) addTypeToStack(type, stack);
  rebuildSeries();
}

// Adds a type beside those already in the stack. An identifier that is there already is not listed
// twice in stacks_, though its series are made anew. Until the managers exist every index is out
// of range and the call does nothing.
void QMInteractiveChartViewController::addOverlayDisplayType(const SMDisplayType& type, std::size_t stack) {
  if (stack >= managers_.size()) return;
  if (std::none_of(stacks_[stack].begin(), stacks_[stack].end(), [&](const auto& t) { return t.identifier == type.identifier; }))
    stacks_[stack].push_back(type);
  addTypeToStack(type, stack);
  rebuildSeries();
}

// Matches by identifier in both places, so the type passed need not be the same object that was
// added.
void QMInteractiveChartViewController::removeOverlayDisplayType(const SMDisplayType& type, std::size_t stack) {
  if (stack >= managers_.size()) return;
  std::erase_if(stacks_[stack], [&](const auto& t) { return t.identifier == type.identifier; });
  managers_[stack].removeDisplayType(type.identifier);
  rebuildSeries();
}

std::vector<SMDisplayType> QMInteractiveChartViewController::currentDisplayTypesForStackOffset(std::size_t stack) const {
  return stack < managers_.size() ? managers_[stack].allDisplayTypes() : std::vector<SMDisplayType>{};
}

// Null has three causes: no such stack, no configuration for this type and scope, or a
// configuration that holds no series.
std::shared_ptr<QMGraphSeries> QMInteractiveChartViewController::graphSeriesForDisplayType(const SMDisplayType& type,
                                                                                          std::int64_t scope,
                                                                                          std::size_t stack) const {
  if (stack >= managers_.size()) return nullptr;
  const auto* c = managers_[stack].configurationForDisplayType(type.identifier, scope);
  return c ? c->series : nullptr;
}

// The first type of the first stack, which names the header and supplies the value strip. Types
// further on, such as overlays, do not change it.
std::optional<SMDisplayType> QMInteractiveChartViewController::primaryDisplayType() const {
  if (managers_.empty()) return std::nullopt;
  auto all = managers_.front().allDisplayTypes();
  if (all.empty()) return std::nullopt;
  return all.front();
}

void QMInteractiveChartViewController::viewDidLoad() {
  // weak_from_this works only once a shared pointer owns the screen, so the constructor is too
  // early for it. It has to precede setVisibleDisplayTypes, which registers the listener with the
  // caches.
  listener_->owner = weak_from_this();
  auto v = view();
  v->setBackgroundColor(ui::UIColor::whiteColor());
  v->setAccessibilityIdentifier("interactive-chart");
  v->setClipsToBounds(true);
  seriesLabel_ = makeLabel(17, true, "chart-series-name");
  unitLabel_ = makeLabel(13, false, "chart-series-unit");
  unitLabel_->setTextColor(ui::UIColor::systemGrayColor());
  selectedDateLabel_ = makeLabel(13, false, "chart-selected-date");
  selectedDateLabel_->setHidden(true);
  for (auto& l : {seriesLabel_, unitLabel_, selectedDateLabel_}) v->addSubview(l);
  control_ = QMTimeScopeControl::controlWithFrame({}, QMTimeScopeControl::Style::Bar, scopes_, true);
  control_->setSelectedTimeScope(timeScope());
  // The choice is stored in the profile first, where timeScope() of a chart opened later finds it.
  // The graph is replaced only when the scope really differs, so choosing the current one keeps
  // the graph and its position.
  control_->addTarget(this, [this](ui::UIControl&) {
    const auto scope = control_->selectedTimeScope();
    profile_->selectedTimeScopeController().setSelectedTimeScope(scope);
    if (!graph_ || graph_->dateZoom() != scope) replacePrimaryGraphViewWithTimeScope(scope, std::nullopt, true);
  }, ui::UIControlEventValueChanged);
  // Hidden rather than left out, because showHideNoGraphSeriesLabels and the layout use the
  // control without checking for null.
  control_->setHidden((options_ & kQMChartOptionNoTimeScope) != 0);
  v->addSubview(control_);
  timeView_ = std::make_shared<QMCurrentTimeView>();
  timeView_->onPrevious = [this] { moveSelectedDateInDirection(-1); };
  timeView_->onNext = [this] { moveSelectedDateInDirection(1); };
  timeView_->onDate = [this] { presentMonthCalendar(); };
  v->addSubview(timeView_);
  wrapper_ = std::make_shared<ui::UIView>();
  wrapper_->setClipsToBounds(true);
  wrapper_->setBackgroundColor(ui::UIColor::whiteColor());
  v->addSubview(wrapper_);
  strip_ = std::make_shared<QMInteractiveChartCurrentValueView>();
  strip_->setHidden((options_ & kQMChartOptionNoCurrentValue) != 0);
  v->addSubview(strip_);
  annotationDataSource_ = std::make_shared<QMInteractiveChartAnnotationViewDataSource>();
  // Both steps can be overridden, so a subclass can bring its own box or its own source. The box
  // is added after wrapper_ and so lies above the graph.
  annotation_ = createAnnotationView();
  installAnnotationDataSourceForAnnotationView(*annotation_);
  annotation_->setAlpha(0);
  annotation_->setHidden(true);
  v->addSubview(annotation_);
  profile_->unitController().addObserver(listener_);
  if (auto* ranges = profile_->sampleTypeDateRangeControllerIfAny()) ranges->addObserver(listener_);
  // The managers have to be filled before the first graph is made: its axis is computed from their
  // types and its series are taken from them.
  setVisibleDisplayTypes(stacks_);
  replacePrimaryGraphViewWithTimeScope(timeScope(), initialXValue_, false);
}

// Stacks the bands from the top. With a view 600 points high and everything shown, the graph
// starts at 44 + 44 + 34 = 122 and gets 600 - 122 - 44 = 434. A hidden control or strip gives its
// height to the graph.
void QMInteractiveChartViewController::viewWillLayoutSubviews() {
  const CGRect b = view()->bounds();
  const double w = b.size.width;
  double y = 0;
  seriesLabel_->setFrame({{16, 4}, {w - 32, 20}});
  unitLabel_->setFrame({{16, 24}, {w - 32, 16}});
  // Shares the unit label's place, so only one of the two may be visible; showSelection and
  // hideSelection swap them.
  selectedDateLabel_->setFrame({{16, 24}, {w - 32, 16}});
  y += kHeaderHeight;
  if (!control_->isHidden()) {
    control_->setFrame({{0, y}, {w, kControlHeight}});
    y += kControlHeight;
  }
  timeView_->setFrame({{0, y}, {w, kSelectorHeight}});
  y += kSelectorHeight;
  const double stripHeight = strip_->isHidden() ? 0 : kStripHeight;
  // The graph never gets less than 120 points. In a very low view the strip is pushed past the
  // bottom edge and clipped there.
  const double graphHeight = std::max(120.0, b.size.height - y - stripHeight);
  wrapper_->setFrame({{0, y}, {w, graphHeight}});
  // During a cross-fade the wrapper holds two graphs, and both must keep the full size.
  for (auto& sub : wrapper_->subviews()) sub->setFrame({{0, 0}, {w, graphHeight}});
  strip_->setFrame({{0, y + graphHeight}, {w, stripHeight}});
  if (emptyHeader_) {
    emptyHeader_->setFrame({{16, y + 40}, {w - 32, 24}});
    emptyDescription_->setFrame({{16, y + 70}, {w - 32, 40}});
  }
}

// The dates that hold data, up to the present. It starts as the single moment now and is widened
// back to the earliest start among the charted types: starts at 400 and 700 with now at 1000 give
// 400 to 1000. End dates in the future are ignored, as are dates that are not finite.
SMDateSpan QMInteractiveChartViewController::defaultAxisRange() const {
  const double t = now();
  SMDateSpan range{t, t};
  auto* ranges = profile_->sampleTypeDateRangeControllerIfAny();
  if (!ranges) return range;
  for (const auto& m : managers_)
    for (const auto& type : m.allDisplayTypes()) {
      // The ranges are kept by sample type name, so a type made of several is looked up through
      // its members and a plain one by its own name.
      std::vector<std::string> names = type.memberSampleTypes.empty() ? std::vector<std::string>{type.sampleType}
                                                                     : type.memberSampleTypes;
      for (const auto& name : names) {
        auto found = ranges->ranges().find(name);
        if (found == ranges->ranges().end()) continue;
        if (std::isfinite(found->second.startDate)) range.start = std::min(range.start, found->second.startDate);
        if (std::isfinite(found->second.endDate) && found->second.endDate <= t)
          range.end = std::max(range.end, found->second.endDate);
      }
    }
  return range;
}

// Builds a graph for the scope, gives it its range and series, and fades it in over the old one.
// The anchor counts only when there is no fixed range and no selection, and when the old graph, if
// there is one, shows the current period.
void QMInteractiveChartViewController::replacePrimaryGraphViewWithTimeScope(std::int64_t scope,
                                                                           std::optional<double> anchor, bool animated) {
  auto old = graph_;
  // A scroll still running settles first, so the anchor is what the user sees.
  if (old && old->isScrollViewDecelerating()) old->stopDecelerating();
  // Where the new scope opens: the fixed range's middle, the selected point, the present
  // when it is in view, else the middle of what was shown.
  std::optional<double> at;
  if (fixedRange_) {
    at = fixedRange_->mid();
  } else if (old && old->selection()) {
    at = old->selection()->startX;
  } else if (!old || old->effectiveVisibleRangeCadence() ==
                         SMGraphZoomLevels::visibleRange(old->dateZoom(), now(), old->effectiveAxisRange())) {
    // A scope switch from the control passes no anchor, so this stays empty and the present is
    // used below. Only the first graph gets the initial value.
    at = anchor;
  } else {
    at = old->effectiveVisibleRangeCadence().mid();
  }
  const std::int64_t oldZoom = old ? old->dateZoom() : scope;
  // By now the old graph's selection and visible range have been read into the opening position,
  // so its series and the box can go.
  if (old) old->removeSeries();
  hideSelection();
  graph_ = std::make_shared<QMInteractiveGraphView>(scope);
  // A subclass sets up the graph here, before it has callbacks, a range or series; this runs for
  // each new graph, so such settings survive a scope switch.
  primaryGraphViewDidInitialize(*graph_);
  if (old) graph_->setFrame(old->frame());
  graph_->onVisibleRangeChange = [this](SMDateSpan range, int context) {
    // Context 0 is dropped. Context 1 tells the observers of each change but holds back the texts;
    // other contexts do both at once, which brings the texts up to date after a movement.
    if (context == 0) return;
    notify([&](QMInteractiveChartViewObserver& o) { o.didUpdateVisibleValueRange(range, context); });
    if (context == 1) {
      // While the content moves: the texts follow at most five times a second.
      const double t = static_cast<double>(platform::dispatch::nowNanoseconds()) / 1e9;
      // After a refresh at 10.00 s, a change at 10.05 is skipped and one at 10.21 goes through.
      // The time is stored only when a refresh happens, so skipped changes do not push the next
      // one back.
      if (t - lastDateValueRangeUpdate_ < kVisibleRangeThrottleSeconds) return;
      lastDateValueRangeUpdate_ = t;
      ++throttledUpdates_;
    }
    handleVisibleRangeChange();
  };
  graph_->onSelect = [this](const QMGraphSelection& s) { showSelection(s); };
  graph_->onDeselect = [this] { hideSelection(); };
  graph_->onTapYAxis = [this] { setVisibleRangeUsingDate(now()); };
  SMDateSpan axis, visible;
  if (fixedRange_) {
    const double s = SMGraphZoomLevels::canonicalSize(scope), m = fixedRange_->mid();
    // Axis and visible range are equal, which leaves nowhere to scroll and turns both arrows off.
    // The scope's full size is laid around the middle of the range: 100 to 300 with a size of 400
    // shows 0 to 400.
    axis = visible = {m - s / 2, m + s / 2};
  } else {
    axis = SMGraphZoomLevels::axisRange(scope, defaultAxisRange());
    // Goes through visibleRangeForTimeScope just as setVisibleRangeUsingDate does, so opening a
    // scope and jumping to a date settle on ranges in the same way.
    visible = visibleRangeForTimeScope(scope, SMGraphZoomLevels::visibleRange(scope, at.value_or(now()), axis));
  }
  if (numericRanges_) {
    // Plain numbers: every scope shows the same numbers, not the dates of a period.
    axis = numericRanges_->first, visible = numericRanges_->second;
    graph_->setNumericXAxis(true);
  }
  graph_->setEffectiveAxisRange(axis, visible);
  wrapper_->addSubview(graph_);
  graph_->setAlpha(0);
  ++switches_;
  // Laid out at once, before the transform is set below, so the series load into a graph of its
  // real size and the frame is not set on a scaled view.
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  installSeriesOnGraph();
  if (control_) control_->setSelectedTimeScope(scope);
  // From here on the view tree keeps the old graph alive until the fade's end removes it; the weak
  // pointers let the blocks cope with a graph that has already gone.
  std::weak_ptr<QMInteractiveGraphView> weakOld = old;
  // Across the cross-fade the graphs scale in width: to a finer scope the old one grows and
  // the new one comes from narrower, to a coarser one the other way round.
  const bool finer = oldZoom < scope;
  if (animated && old) graph_->setTransform(ui::CGAffineTransform::makeScale(finer ? 0.9 : 1.1, 1));
  auto body = [weakOld, finer, newGraph = std::weak_ptr<QMInteractiveGraphView>(graph_)] {
    if (auto g = newGraph.lock()) {
      g->setAlpha(1);
      g->setTransform(ui::CGAffineTransform::identity());
    }
    if (auto o = weakOld.lock()) {
      o->setAlpha(0);
      o->setTransform(ui::CGAffineTransform::makeScale(finer ? 1.1 : 0.9, 1));
    }
  };
  auto done = [weakOld](bool) {
    if (auto o = weakOld.lock()) o->removeFromSuperview();
  };
  // Without animation the same two blocks run directly, so both ways end in the same state.
  if (animated) {
    ui::UIView::animateWithDuration(0.25, body, done);
  } else {
    body();
    done(true);
  }
  // The first graph is no change of zoom, so observers are not told of it.
  if (old) notify([&](QMInteractiveChartViewObserver& o) { o.didUpdateFromDateZoom(oldZoom, scope, visible); });
}

// Passes the choice to the control by its index instead of replacing the graph here. A scope the
// control does not offer is ignored, as is a call before the view is loaded.
void QMInteractiveChartViewController::selectTimeScope(std::int64_t scope) {
  if (!control_) return;
  auto& scopes = control_->timeScopes();
  auto found = std::find(scopes.begin(), scopes.end(), scope);
  if (found == scopes.end()) return;
  control_->userSelectIndex(static_cast<std::size_t>(found - scopes.begin()));
}

void QMInteractiveChartViewController::moveSelectedDateInDirection(int direction) {
  if (!graph_ || numericRanges_) return;
  const SMDateSpan c = graph_->effectiveVisibleRangeCadence();
  // Written as a negation so that a range with a NaN end is turned away along with an empty one.
  if (!(c.end > c.start)) return;
  // The middle of the neighbouring period, then that period as the zoom level gives it.
  const double anchor = c.start + direction * (c.end - c.start) + (c.end - c.start) / 2;
  setVisibleRangeUsingDate(anchor);
}

// The ranges are stored so that graphs made by later scope switches get them too, and applied at
// once to a graph that exists. From then on the arrows and jumps to a date do nothing.
void QMInteractiveChartViewController::setNumericAxisRange(SMDateSpan axis, SMDateSpan visible) {
  numericRanges_ = {axis, visible};
  if (!graph_) return;
  graph_->setNumericXAxis(true);
  graph_->setEffectiveAxisRange(axis, visible);
  graph_->reloadSeries();
  handleVisibleRangeChange();
}

void QMInteractiveChartViewController::setVisibleRangeUsingDate(double date) {
  // Numbers have no dates to go to.
  if (!graph_ || !std::isfinite(date) || numericRanges_) return;
  const auto zoom = graph_->dateZoom();
  // The date only picks the period; the zoom level and the axis decide what range is shown around
  // it.
  auto proposed = SMGraphZoomLevels::visibleRange(zoom, date, graph_->effectiveAxisRange());
  graph_->setEffectiveVisibleRangeActive(visibleRangeForTimeScope(zoom, proposed));
  // Reads the range back from the graph instead of passing on the proposal, so observers get what
  // is actually shown.
  notify([&](QMInteractiveChartViewObserver& o) { o.didUpdateVisibleValueRange(graph_->effectiveVisibleRangeActive(), 2); });
  handleVisibleRangeChange();
}

// The calendar itself is up to whoever set the callback; without one the press has no effect. It
// is given the start of the period shown.
void QMInteractiveChartViewController::presentMonthCalendar() {
  if (!graph_ || !onPresentMonthCalendar) return;
  onPresentMonthCalendar(*this, graph_->effectiveVisibleRangeCadence().start);
}

// Looks in the cache of scope 1 for points between `day` and the next day, so `day` should be the
// start of a day. The end comes from the calendar because a day with a clock change is not 24
// hours long.
bool QMInteractiveChartViewController::dayHasSamples(double day) {
  auto type = calendarQueryDisplayType();
  if (!type) return false;
  auto cache = profile_->dataCacheController().interactiveChartsCacheForDisplayType(*type, 1);
  return !cache->pointsInRange(day, platform::healthui::SMCalendar::addDays(day, 1), 1).points.empty();
}

namespace {

// A span of plain numbers, or the one number of a point.
std::string numericRangeText(double start, double end) {
  const std::string from = QMValueFormatter::formatNumber(start, 2);
  return start == end ? from : from + "\u2013" + QMValueFormatter::formatNumber(end, 2);
}

}  // namespace

std::string QMInteractiveChartViewController::stringForValueRange(const SMDateSpan& range, std::int64_t timeScope) const {
  // Plain numbers are no dates: read as one, 0 to 30 would be a day of January 1970.
  if (options_ & kQMChartOptionNoDateAxis) return numericRangeText(range.start, range.end);
  return QMStringForValueRange(range, timeScope);
}

// Both steps check for missing views themselves, so this can be called before there is a graph.
void QMInteractiveChartViewController::handleVisibleRangeChange() {
  setDateSelectorToVisibleRange();
  updateCurrentValueView();
}

void QMInteractiveChartViewController::setDateSelectorToVisibleRange() {
  if (!graph_ || !timeView_) return;
  // A fixed range is worded by its own scope, because the graph's was matched to the scopes on
  // offer and can differ.
  const auto scope = fixedRange_ ? SMGraphZoomLevels::timeScopeForDateRange(*fixedRange_) : graph_->dateZoom();
  timeView_->setCurrentTimeString(stringForValueRange(graph_->effectiveVisibleRangeActive(), scope));
  const SMDateSpan c = graph_->effectiveVisibleRangeCadence(), a = graph_->effectiveAxisRange();
  // On an axis from 0 to 100 with 93 to 100 shown, only the previous arrow works.
  const bool next = c.end < a.end, previous = c.start > a.start;
  if (!next && !previous) {
    timeView_->setDisableControls(true);
    timeView_->setCurrentTimeButtonEnabled(false);
  } else {
    // This alone turns no arrow on; the two calls that follow set each of them from what lies on
    // its side.
    timeView_->setDisableControls(false);
    timeView_->setCurrentTimeButtonEnabled(true);
    timeView_->setNextTimeButtonEnabled(next);
    timeView_->setPreviousTimeButtonEnabled(previous);
  }
  // hideSelection restores the same alpha, so a chart of plain numbers does not get its date
  // selector back after a selection.
  if (options_ & kQMChartOptionNoDateAxis) timeView_->setAlpha(0);
}

// Points without a record are left out, so they add nothing to the values in the strip or the box.
std::vector<std::any> QMInteractiveChartViewController::recordsOf(const platform::healthui::SMChartPoints& points) const {
  std::vector<std::any> out;
  for (const auto& p : points)
    if (p.userInfo.has_value()) out.push_back(p.userInfo);
  return out;
}

// Sums up what is visible of the primary type, gathered from every stack it appears in. Series of
// other types are passed over.
void QMInteractiveChartViewController::updateCurrentValueView() {
  if (!graph_ || !strip_ || (options_ & kQMChartOptionNoCurrentValue)) return;
  auto primary = primaryDisplayType();
  if (!primary) return;
  std::vector<std::any> records;
  for (const auto& stack : graph_->stacks())
    for (const auto& s : stack)
      if (s->displayType().identifier == primary->identifier) {
        auto r = recordsOf(s->visiblePoints());
        records.insert(records.end(), r.begin(), r.end());
      }
  const auto zoom = graph_->dateZoom();
  auto items = selectedRangeData(*primary, zoom, records, true, QMFormatterContext::VisibleRange);
  if (!items.empty()) {
    deferredStripReload_ = false;
    strip_->setItems(items, stringForValueRange(graph_->effectiveVisibleRangeActive(), zoom));
    return;
  }
  // No data only once every block has answered; while they load the next arrival decides again.
  if (graph_->seriesLoaded()) {
    deferredStripReload_ = false;
    strip_->showNoDataStatus();
  } else {
    // The strip keeps its earlier content meanwhile, and dataSettled() stays false.
    deferredStripReload_ = true;
  }
}

// Merges requests: ten blocks arriving before the main queue gets its turn cause one refresh. The
// weak pointer lets the screen go away in between.
void QMInteractiveChartViewController::setNeedsDataReload() {
  if (reloadScheduled_) return;
  reloadScheduled_ = true;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto locked = weak.lock();
    if (!locked) return;
    auto* self = static_cast<QMInteractiveChartViewController*>(locked.get());
    // Cleared before the work starts, so an update that arrives during the refresh schedules
    // another one instead of being lost.
    self->reloadScheduled_ = false;
    if (!self->graph_) return;
    // A selection goes only with the values it shows: a block of another range arriving
    // leaves the one in view, and the user's press, as they were.
    self->graph_->refreshSeries();
    self->notify([&](QMInteractiveChartViewObserver& o) {
      o.newDataArrivedWithValueRange(self->graph_->effectiveVisibleRangeActive());
    });
    self->handleVisibleRangeChange();
  });
}

void QMInteractiveChartViewController::unitPreferencesDidChange() {
  // The caches hold values in the unit they were read in; read them again in the new one.
  profile_->dataCacheController().resetInteractiveDataSources();
  rebuildSeries();
}

// True when nothing more is due to change on its own: blocks loaded, scrolling at rest, no reload
// queued and no strip waiting for data.
bool QMInteractiveChartViewController::dataSettled() const {
  return graph_ && graph_->seriesLoaded() && !graph_->isScrollViewDecelerating() && !reloadScheduled_ &&
         !deferredStripReload_;
}

// Name and unit together, as in "Heart Rate (BPM)"; just the name without a unit, and empty before
// the view is loaded.
std::string QMInteractiveChartViewController::selectedSeriesText() const {
  return seriesLabel_ ? seriesLabel_->text() + (unitLabel_->text().empty() ? "" : " (" + unitLabel_->text() + ")") : "";
}

// Turns the graph's selection into items, fills and measures the box, places it with its lines,
// then fades it in over the date selector.
void QMInteractiveChartViewController::showSelection(const QMGraphSelection& selection) {
  const auto zoom = graph_->dateZoom();
  selectedItems_.clear();
  for (const auto& [series, points] : selection.points) {
    // A dragged range is summed up the way the visible range is, while a single point is given as
    // a selection.
    auto items = selectedRangeData(series->displayType(), zoom, recordsOf(points), false,
                                   selection.isRange ? QMFormatterContext::VisibleRange : QMFormatterContext::Selection);
    selectedItems_.insert(selectedItems_.end(), items.begin(), items.end());
  }
  // Points without any value to show count as no selection, so an earlier box does not stay up
  // with old values.
  if (selectedItems_.empty()) {
    hideSelection();
    return;
  }
  const std::string dateText = (options_ & kQMChartOptionNoDateAxis) ? numericRangeText(selection.startX, selection.endX)
                               : selection.isRange ? QMStringForValueRange({selection.startX, selection.endX}, zoom == 0 ? 1 : 3)
                                                   : QMStringForPointInterval(selection.startX, selection.endX);
  QMAnnotationSelectionContext context;
  context.items = selectedItems_;
  context.startDate = selection.startX;
  // Plain numbers and a dragged range read as one line of their own; a point by its date.
  if ((options_ & kQMChartOptionNoDateAxis) || selection.isRange) context.dateTextOverride = dateText;
  updateSelectionAnnotationDataSourceForContext(selection, context, zoom);
  // Reload and layout must come before the size is read, or the box would be placed by its
  // previous content.
  annotation_->reloadData();
  annotation_->layoutIfNeeded();
  const CGSize size = annotation_->fittedSize();
  const CGRect graphFrame = wrapper_->frame();
  // These positions are relative to the graph; the wrapper's origin is added to turn them into the
  // screen's.
  const double x0 = graph_->xForDate(selection.startX), x1 = graph_->xForDate(selection.endX);
  const double mid = graphFrame.origin.x + (x0 + x1) / 2;
  // Keeps the box 4 points from the sides. In a view 320 wide, a box of 120 centred on 30 moves to
  // 4 and one centred on 300 to 196. The inner max keeps the upper bound from falling below the
  // lower one, which std::clamp requires, so a box wider than the view starts at 4.
  const double left = std::clamp(mid - size.width / 2, 4.0, std::max(4.0, view()->bounds().size.width - size.width - 4));
  const double top = timeView_->frame().origin.y - 12;
  annotation_->setFrame({{left, top}, {size.width, size.height}});
  annotation_->setHidden(false);
  // The lines from the box down to the selection's edges.
  for (auto& e : extensions_) e->removeFromSuperview();
  extensions_.clear();
  const double bottom = top + size.height;
  // A range gets a line at each edge, a point a single line through the middle of its interval.
  for (double x : selection.isRange ? std::vector<double>{x0, x1} : std::vector<double>{(x0 + x1) / 2}) {
    // The line ends 8 points inside the graph. A box 40 points high that starts 12 above the
    // 34-point date selector leaves 34 + 8 + 12 - 40 = 14 points of line.
    auto line = std::make_shared<ui::UIView>(CGRect{{graphFrame.origin.x + x, bottom}, {1, graphFrame.origin.y + 8 - bottom}});
    line->setBackgroundColor(graph_->selectionLineColor);
    line->setAccessibilityIdentifier("chart-annotation-extension-" + std::to_string(extensions_.size()));
    view()->addSubview(line);
    extensions_.push_back(line);
  }
  // Called once the lines exist, so the colour chosen there replaces the one they were created
  // with.
  configureAnnotationViewBeforeDisplay(*annotation_, extensions_);
  selectedDateLabel_->setText(dateText);
  if (options_ & kQMChartOptionSelectedDateLabel) {
    selectedDateLabel_->setHidden(false);
    unitLabel_->setHidden(true);
  }
  // The date selector fades out because the box covers its place; hideSelection brings it back.
  ui::UIView::animateWithDuration(0.2, [this] {
    annotation_->setAlpha(1);
    timeView_->setAlpha(0);
  });
  haptics_->impactOccurred();
  // Health values stay out of the log unless private values are switched on.
  chartLog().log("A chart selection shows %zu items: %{private}@", selectedItems_.size(), annotation_->summary());
}

// Takes the box down at once, without a fade, and undoes what showSelection changed. It leaves the
// graph's own selection alone. Before viewDidLoad has made the box, only the items are cleared.
void QMInteractiveChartViewController::hideSelection() {
  selectedItems_.clear();
  if (!annotation_) return;
  for (auto& e : extensions_) e->removeFromSuperview();
  extensions_.clear();
  selectedDateLabel_->setHidden(true);
  unitLabel_->setHidden(false);
  annotation_->setAlpha(0);
  annotation_->setHidden(true);
  timeView_->setAlpha((options_ & kQMChartOptionNoDateAxis) ? 0 : 1);
}

std::shared_ptr<QMInteractiveChartAnnotationView> QMInteractiveChartViewController::createAnnotationView() {
  auto view = std::make_shared<QMInteractiveChartAnnotationView>();
  view->setShowSeparators(true);
  return view;
}

// Goes together with updateSelectionAnnotationDataSourceForContext: that one fills
// annotationDataSource_, so a subclass that installs another source has to override both, as the
// sleep chart does.
void QMInteractiveChartViewController::installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view) {
  view.setDataSource(annotationDataSource_);
}

void QMInteractiveChartViewController::updateSelectionAnnotationDataSourceForContext(const QMGraphSelection&,
                                                                                   const QMAnnotationSelectionContext& context,
                                                                                   std::int64_t timeScope) {
  annotationDataSource_->updateWithSelectionContext(context, timeScope);
}

void QMInteractiveChartViewController::configureAnnotationViewBeforeDisplay(
    QMInteractiveChartAnnotationView& view, const std::vector<std::shared_ptr<ui::UIView>>& extensions) {
  // Types are counted over all stacks, so a type that appears in two of them counts as two and
  // gets the shared colour.
  std::vector<SMDisplayType> all;
  for (const auto& m : managers_)
    for (const auto& t : m.allDisplayTypes()) all.push_back(t);
  // The app's key colour where several types share the box.
  const ui::UIColor color = all.size() == 1 ? QMColorForDisplayType(all.front()) : ui::UIColor::colorWithRGBA(1, 0.18, 0.33);
  view.setBackgroundColor(color);
  for (const auto& e : extensions) e->setBackgroundColor(color);
}

// Switches between the chart and the message for no types. The labels are made the first time they
// are needed and only hidden afterwards, and so is the graph, which keeps its position. The scope
// control is locked meanwhile, as there is nothing to switch.
void QMInteractiveChartViewController::showHideNoGraphSeriesLabels() {
  std::size_t n = 0;
  for (const auto& m : managers_) n += m.allDisplayTypes().size();
  if (n == 0) {
    if (!emptyHeader_) {
      emptyHeader_ = makeLabel(17, true, "chart-empty-header");
      emptyHeader_->setText(QMLocalizedString("NO_CHART_DATA_TYPES"));
      emptyDescription_ = makeLabel(13, false, "chart-empty-description");
      emptyDescription_->setText(QMLocalizedString("NO_CHART_DATA_TYPES_DESCRIPTION"));
      view()->addSubview(emptyHeader_);
      view()->addSubview(emptyDescription_);
    }
    emptyHeader_->setHidden(false);
    emptyDescription_->setHidden(false);
    if (graph_) graph_->setHidden(true);
    control_->setUserInteractionEnabled(false);
  } else {
    if (emptyHeader_) {
      emptyHeader_->setHidden(true);
      emptyDescription_->setHidden(true);
    }
    if (graph_) graph_->setHidden(false);
    control_->setUserInteractionEnabled(true);
  }
}

}  // namespace viduva

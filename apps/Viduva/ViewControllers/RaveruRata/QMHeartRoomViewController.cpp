/*
 * Runs the heart page: a heart-rate chart above a list of contexts such as resting, workout and
 * breathing, each with its range for the visible period. The room keeps the current scope,
 * interval and selected index; a zoom, a scroll or new date ranges start a fetch that rebuilds
 * results_ and items_ on success and then selects the current item again. Both lists share one
 * index, which also names the row in the context view. Taps come back through onSelect, which lays
 * that context over the chart, and onInfo, which opens a detail screen.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"

#include <algorithm>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::healthui::SMDateSpan;
using platform::healthui::SMDisplayType;
using platform::healthui::SMDisplayTypeController;
using platform::healthui::SMHeartRateDisplayTypeContextResult;

namespace {

platform::log::Logger& roomLog() { return platform::log::Logger::get("com.orvek.Viduva", "heart-room"); }

std::weak_ptr<QMHeartRoomViewController> gCurrentRoom;

constexpr long kHeartCategory = 11;
// The display types of the contexts that have one: heart rate, walking average, resting.
constexpr long kHeartRateType = 6, kWalkingAverageType = 86, kRestingType = 85, kDiscordanceType = 101;

// Kinds 1 and 2 carry the colours of QMHeartRateSession::color(), which draws the same sessions in
// the fixed chart; change both places together. Kind 0 and unknown kinds take the last colour.
ui::UIColor contextColor(std::int64_t kind) {
  switch (kind) {
    case 1: return {0.35, 0.78, 0.98, 1};
    case 2: return {0.64, 0.93, 0.0, 1};
    case 3: return {1.0, 0.58, 0.0, 1};
    case 4: return {0.0, 0.48, 1.0, 1};
    case 5: return {0.69, 0.32, 0.87, 1};
    default: return {1.0, 0.18, 0.33, 1};
  }
}

std::vector<SMDisplayType> heartRoomTypes() {
  auto types = SMDisplayTypeController::shared().displayTypesForCategoryIdentifier(kHeartCategory);
  // Blood pressure and heart rate belong on the page; each stands in it once.
  for (long id : {13L, kHeartRateType}) {
    auto t = SMDisplayTypeController::shared().displayTypeWithIdentifier(id);
    if (t && std::find(types.begin(), types.end(), *t) == types.end()) types.push_back(*t);
  }
  return types;
}

platform::healthui::SMDisplayCategory heartCategory() {
  auto c = platform::healthui::SMDisplayCategoryController::shared().categoryWithID(kHeartCategory);
  return c ? *c : platform::healthui::SMDisplayCategory{};
}

// The end is asked of the calendar rather than made by adding 24 hours, which would be off on a
// day when the clocks change.
SMDateSpan dayAround(double t) {
  const double start = platform::healthui::SMCalendar::startOfDay(t);
  return {start, platform::healthui::SMCalendar::addDays(start, 1)};
}

}  // namespace

// ---- the chart over its context items

QMContextChartViewController::QMContextChartViewController(std::shared_ptr<QMInteractiveChartViewController> chart)
    : chart_(std::move(chart)), contextView_(std::make_shared<QMDisplayTypeContextView>()) {}

void QMContextChartViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->addSubview(chart_->view());
  view()->addSubview(contextView_);
  addChildViewController(chart_);
  chart_->didMoveToParentViewController(this);
}

// In a view 700 high with items that need 340, the items start at 360 and the chart gets the 360
// above them. If the items need more than the whole height, the chart shrinks to 0.
void QMContextChartViewController::viewDidLayoutSubviews() {
  const ui::CGRect b = view()->bounds();
  const double items = contextView_->preferredHeight();
  // The items keep their own height at the bottom; the chart has the rest, edge to edge.
  contextView_->setFrame({{0, b.size.height - items}, {b.size.width, items}});
  chart_->view()->setFrame({{0, 0}, {b.size.width, std::max(0.0, b.size.height - items)}});
}

double QMContextChartViewController::preferredHeight() const {
  return chart_->minimumHeightForChart() + contextView_->preferredHeight();
}

// Only three types have a context of their own; any other, heart rate included, gives 0, the
// heart-rate context. Contexts 1 and 2, the sessions, have no display type and never come out of
// here.
std::int64_t QMHeartRateDisplayTypeContext(long identifier) {
  switch (identifier) {
    case kWalkingAverageType: return 3;
    case kRestingType: return 4;
    case kDiscordanceType: return 5;
    default: return 0;
  }
}

// ---- the context view

QMDisplayTypeContextView::QMDisplayTypeContextView() { setAccessibilityIdentifier("heart-contexts"); }

// The selection is an index, not an item: it survives new items when it still fits and is dropped
// otherwise, so with index 5 selected a list of five items clears it.
void QMDisplayTypeContextView::setDisplayTypeContextItems(std::vector<QMDisplayTypeContextItem> items) {
  items_ = std::move(items);
  if (selected_ && *selected_ >= items_.size()) selected_.reset();
  rebuild();
}

// An index past the end leaves the selection as it was. onSelect isn't called from here, so the
// room can call this from its own onSelect handler without going round in a loop.
void QMDisplayTypeContextView::selectItemAtIndex(std::size_t index) {
  if (index < items_.size()) selected_ = index;
  rebuild();
}

// Makes all buttons anew from items_ and selected_, which is how a changed highlight gets drawn as
// well. rows_ and infos_ get one entry per item, so an index means the same item in all three.
void QMDisplayTypeContextView::rebuild() {
  for (auto& r : rows_) r->removeFromSuperview();
  for (auto& r : infos_) r->removeFromSuperview();
  rows_.clear();
  infos_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    auto row = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
    std::string text = item.title + "  " + item.value;
    if (item.value != QMRoomString("HEART_RATE_NO_VALUE")) text += " " + item.unit;
    if (item.dateString) text += "  " + *item.dateString;
    row->setTitle(text, 0);
    row->titleLabel().setFont(ui::UIFont::systemFontOfSize(15));
    const bool selected = selected_ && *selected_ == i;
    row->setTitleColor(selected ? ui::UIColor::whiteColor() : ui::UIColor::blackColor(), 0);
    row->setBackgroundColor(selected ? item.selectedColor : ui::UIColor::colorWithWhite(0.95));
    row->setAccessibilityIdentifier("heart-context-" + std::to_string(i));
    // The index is fixed in the handler; that holds because new items always bring new buttons.
    row->addTarget(this, [this, i](ui::UIControl&) { if (onSelect) onSelect(i); }, ui::UIControlEventTouchUpInside);
    addSubview(row);
    rows_.push_back(row);
    auto info = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
    info->setTitle("i", 0);
    // Beside its row, on the page: in its context's colour whether the row is selected or not
    // (white, it would vanish into the page).
    info->setTitleColor(item.selectedColor, 0);
    // A hidden button is still added, because layoutSubviews takes infos_[i] for each row.
    info->setHidden(item.infoButtonHidden);
    info->setAccessibilityIdentifier("heart-context-info-" + std::to_string(i));
    info->addTarget(this, [this, i](ui::UIControl&) { if (onInfo) onInfo(i); }, ui::UIControlEventTouchUpInside);
    addSubview(info);
    infos_.push_back(info);
  }
  setNeedsLayout();
}

// Each row takes a step of 56: 48 for the button and 8 of space, so row 2 starts at 2 * 56 + 4 =
// 116. At width 320 the row runs from 8 to 268 and the info button from 272 to 312.
void QMDisplayTypeContextView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().size.width;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const double y = 56.0 * static_cast<double>(i) + 4;
    // The info button sits beside its row, so a long text never runs under it.
    rows_[i]->setFrame({{8, y}, {std::max(0.0, w - 60), 48}});
    infos_[i]->setFrame({{std::max(8.0, w - 48), y + 4}, {40, 40}});
  }
}

// ---- the room

std::shared_ptr<QMHeartRoomViewController> QMHeartRoomViewController::currentRoom() { return gCurrentRoom.lock(); }

// Starts with today as the interval until the chart reports a visible range. profile is copied
// into the base class, not moved, because scope_ is read from it afterwards.
QMHeartRoomViewController::QMHeartRoomViewController(std::shared_ptr<QMScreenServices> profile, std::optional<double> displayDate)
    : QMRaveruRataCategoryViewController(heartRoomTypes(), profile, heartCategory().displayName, heartCategory()),
      scope_(profile->selectedTimeScopeController().selectedTimeScope()),
      interval_(dayAround(platform::Date::now().unixTime())),
      displayDate_(displayDate) {}

QMHeartRoomViewController::~QMHeartRoomViewController() { stopQuery(); }

// Sets the order of the rows before the first answer: heart rate, resting, walking average,
// workout, breathing, discordance. An index is thus not a context number; index 1 holds context 4.
std::vector<SMHeartRateDisplayTypeContextResult> QMHeartRoomViewController::defaultHeartRateContextResults() {
  std::vector<SMHeartRateDisplayTypeContextResult> out;
  for (std::int64_t k : {0, 4, 3, 2, 1, 5}) out.push_back(SMHeartRateDisplayTypeContextResult::emptyResultForContext(k));
  return out;
}

// Builds the chart and its container before the base class loads, since the table callbacks for
// the chart section use contextChart_. Empty results fill the rows first, and the fetch for the
// current interval replaces them when it succeeds. The room must already be held by a shared
// pointer, because of shared_from_this.
void QMHeartRoomViewController::viewDidLoad() {
  gCurrentRoom = std::static_pointer_cast<QMHeartRoomViewController>(shared_from_this());
  chart_ = std::make_shared<QMInteractiveChartHeartRateViewController>(profile(), displayDate_);
  chart_->addChartViewObserver(std::static_pointer_cast<QMHeartRoomViewController>(shared_from_this()));
  contextChart_ = std::make_shared<QMContextChartViewController>(chart_);
  contextView_ = contextChart_->contextView();
  std::weak_ptr<bool> alive = alive_;
  contextView_->onSelect = [this, alive](std::size_t i) { if (alive.lock()) contextViewDidSelectItemAtIndex(i); };
  contextView_->onInfo = [this, alive](std::size_t i) { if (alive.lock()) contextViewDidTapOnInfoButtonAtIndex(i); };
  addChildViewController(contextChart_);
  chart_->loadViewIfNeeded();
  contextChart_->loadViewIfNeeded();
  contextChart_->view()->setAccessibilityIdentifier("heart-room-chart");
  QMRaveruRataCategoryViewController::viewDidLoad();
  setHeartRateContextResults(defaultHeartRateContextResults());
  fetchContextItemsIfNeeded(interval_, [this, alive] {
    if (alive.lock()) selectCurrentItem();
  });
}

// The chart section appears as soon as one of the four heart types has a date range; without a
// range controller it stays away.
bool QMHeartRoomViewController::shouldShowChartSection() const {
  auto* ranges = const_cast<QMHeartRoomViewController*>(this)->profile()->sampleTypeDateRangeControllerIfAny();
  if (!ranges) return false;
  for (const char* t : {platform::health::kSMHeartRateType, platform::health::kSMRestingHeartRateType,
                        platform::health::kSMWalkingHeartRateAverageType, platform::health::kSMStationaryDiscordanceType})
    if (ranges->ranges().count(t)) return true;
  return false;
}

std::shared_ptr<ui::UITableViewCell> QMHeartRoomViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                               ui::NSIndexPath p) {
  if (categoryDetailSectionForTableViewSection(p.section) != QMCategoryDetailSectionChart)
    return QMRaveruRataCategoryViewController::tableViewCellForRowAtIndexPath(table, p);
  auto cell = std::make_shared<QMInteractiveChartTableViewCell>();
  cell->setHostedView(contextChart_->view());
  cell->setMarginMode(0);
  contextChart_->didMoveToParentViewController(this);
  return cell;
}

std::optional<double> QMHeartRoomViewController::tableViewHeightForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  if (categoryDetailSectionForTableViewSection(p.section) == QMCategoryDetailSectionChart)
    return contextChart_->preferredHeight();
  return QMRaveruRataCategoryViewController::tableViewHeightForRowAtIndexPath(table, p);
}

// results_ and items_ are replaced together so that one index fits both. They are kept even when
// the chart section is hidden or the view isn't loaded; only the context view is then left alone.
void QMHeartRoomViewController::setHeartRateContextResults(std::vector<SMHeartRateDisplayTypeContextResult> results) {
  results_ = std::move(results);
  items_ = itemsFromResults(results_);
  if (shouldShowChartSection() && contextView_) {
    contextView_->setDisplayTypeContextItems(items_);
    applyPreferredDisplayType();
  }
}

std::vector<QMDisplayTypeContextItem> QMHeartRoomViewController::itemsFromResults(
    const std::vector<SMHeartRateDisplayTypeContextResult>& results) const {
  std::vector<QMDisplayTypeContextItem> out;
  for (const auto& r : results) {
    QMDisplayTypeContextItem item;
    item.heartType = r.context;
    item.infoButtonHidden = infoButtonHiddenForTimeScope(scope_, r);
    item.title = titleForResult(r);
    item.value = valueForResult(r);
    std::string unit = QMRoomString("BEATS_PER_MINUTE_NUMBERLESS_UNIT");
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    item.unit = unit;
    item.dateString = dateStringForResult(r);
    item.selectedColor = contextColor(r.context);
    out.push_back(std::move(item));
  }
  return out;
}

// Contexts 1 and 2 have no display type, so their titles come from the strings. Contexts 0, 3 and
// 4 get an empty title if their type isn't found, while 5 falls back to a fixed name.
std::string QMHeartRoomViewController::titleForResult(const SMHeartRateDisplayTypeContextResult& r) const {
  auto nameOf = [](long id) {
    auto t = SMDisplayTypeController::shared().displayTypeWithIdentifier(id);
    return t ? t->displayName : std::string();
  };
  switch (r.context) {
    case 0: return nameOf(kHeartRateType);
    case 1: return QMRoomString("BREATHE");
    case 2: return QMRoomString("WORKOUT_SINGULAR");
    case 3: return nameOf(kWalkingAverageType);
    case 4: return nameOf(kRestingType);
    case 5: {
      const std::string n = nameOf(kDiscordanceType);
      return n.empty() ? std::string("Stationary Discordance") : n;
    }
    default: return "";
  }
}

// A range is shown only when both bounds print differently; bounds that print alike fall through
// to the minimum alone. With one bound that one is shown, and without any the no-value text.
std::string QMHeartRoomViewController::valueForResult(const SMHeartRateDisplayTypeContextResult& r) {
  if (!r.statistics) return QMRoomString("HEART_RATE_NO_VALUE");
  const auto& s = *r.statistics;
  if (s.minimum && s.maximum) {
    const std::string lo = platform::healthui::SMHeartRateNumberString(*s.minimum);
    const std::string hi = platform::healthui::SMHeartRateNumberString(*s.maximum);
    if (lo != hi) return QMRoomFormat("HEART_RATE_RANGE", lo, hi);
  }
  if (s.minimum) return platform::healthui::SMHeartRateNumberString(*s.minimum);
  if (s.maximum) return platform::healthui::SMHeartRateNumberString(*s.maximum);
  return QMRoomString("HEART_RATE_NO_VALUE");
}

// Only the two session contexts can lose their info button, which opens a list of sessions: for
// scopes 0 and 1 always, for the others when there is no reading.
bool QMHeartRoomViewController::infoButtonHiddenForTimeScope(std::int64_t scope, const SMHeartRateDisplayTypeContextResult& r) {
  if (r.context != 1 && r.context != 2) return false;
  if (scope == 0 || scope == 1) return true;
  return !r.statistics || (!r.statistics->minimum && !r.statistics->maximum);
}

// Absent without a reading or with a scope outside 0 to 4. The same text becomes the title of the
// session list opened from the item.
std::optional<std::string> QMHeartRoomViewController::dateStringForResult(const SMHeartRateDisplayTypeContextResult& r) const {
  if (!r.statistics || (!r.statistics->minimum && !r.statistics->maximum)) return std::nullopt;
  if (scope_ < 0 || scope_ > 4) return std::nullopt;
  return QMStringForValueRange(interval_, scope_);
}

// Colours the chart for the selected context and, for contexts 1, 2 and 5, asks for the sessions
// to draw as bands. An unknown kind is drawn as context 0.
void QMHeartRoomViewController::updateChartForCurrentlySelectedOverlay() {
  if (!chart_ || selectedIndex_ >= results_.size()) return;
  const std::int64_t kind = results_[selectedIndex_].context;
  chart_->overlayHeartRateContext(kind >= 0 && kind < 6 ? kind : 0, contextColor(kind));
  // The sessions of a session context are drawn as bands over the visible period.
  const char* type = kind == 1   ? platform::health::kSMMindfulSessionType
                     : kind == 2 ? platform::health::kSMWorkoutType
                     : kind == 5 ? platform::health::kSMStationaryDiscordanceType
                                 : nullptr;
  if (!type) return;
  std::weak_ptr<bool> alive = alive_;
  // Each request for bands gets a new number, and an answer with an older one is dropped. A
  // dropped answer leaves overlayPending_ set; the newest answer clears it, also when it is an
  // error.
  const std::size_t generation = ++overlayGeneration_;
  overlayPending_ = true;
  auto query = std::make_shared<platform::health::SMSampleQuery>(
      type, platform::health::SMPredicate::between(interval_.start, interval_.end), 0,
      platform::health::SMSampleQuery::StartAscending,
      [this, alive, generation, kind](platform::health::SMSampleQuery&, std::vector<platform::health::SMSample> found,
                                      std::optional<platform::Error> e) {
        Queue::main()->async([this, alive, generation, kind, found = std::move(found), e] {
          if (!alive.lock() || generation != overlayGeneration_ || !chart_) return;
          overlayPending_ = false;
          if (e) {
            roomLog().error("The overlay's sessions were not returned: %{public}@", e->description());
            return;
          }
          // The same wrist-device rule as in the session list, so that the breathing bands match
          // the rows listed for the same period.
          std::vector<std::pair<double, double>> periods;
          for (const auto& s : found)
            if (kind != 1 || platform::health::SMIsWristDevice(s.device)) periods.emplace_back(s.startDate, s.endDate);
          chart_->setOverlayPeriods(std::move(periods));
        });
      });
  profile()->healthStore()->executeQuery(query);
}

// Turns the preferred type into the index of its context. Type 85 gives context 4, which is index
// 1 in the default order. The index changes here, but the highlight doesn't: selectCurrentItem()
// passes it to the context view.
void QMHeartRoomViewController::applyPreferredDisplayType() {
  if (!preferred_) return;
  const std::int64_t wanted = QMHeartRateDisplayTypeContext(preferred_->identifier);
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].heartType == wanted) {
      selectedIndex_ = i;
      updateChartForCurrentlySelectedOverlay();
      break;
    }
}

// Run when a fetch has been answered. The preference is applied once more to the chart and then
// dropped, so that later fetches keep the row the user has picked since.
void QMHeartRoomViewController::selectCurrentItem() {
  if (contextView_) contextView_->selectItemAtIndex(selectedIndex_);
  applyPreferredDisplayType();
  preferred_.reset();
}

void QMHeartRoomViewController::stopQuery() {
  if (utility_) utility_->stop();
  utility_.reset();
}

// Replaces a running fetch by a new one for this interval and the current scope_, which callers
// therefore set first. After an error the old items stay. The completion runs in either case, even
// when the room is gone, so callers must check alive_ themselves.
void QMHeartRoomViewController::fetchContextItemsIfNeeded(SMDateSpan interval, std::function<void()> completion) {
  stopQuery();
  std::weak_ptr<bool> alive = alive_;
  ++queriesStarted_;
  std::weak_ptr<platform::healthui::SMHeartRateQueryUtility> running;
  utility_ = std::make_shared<platform::healthui::SMHeartRateQueryUtility>(
      profile()->healthStore(), interval, scope_,
      [this, alive, completion](std::vector<SMHeartRateDisplayTypeContextResult> results, std::optional<platform::Error> e) {
        if (e) roomLog().log("Failed to get heart rate context display results with error: %{public}@", e->description());
        Queue::main()->async([this, alive, completion, results = std::move(results), e]() mutable {
          if (alive.lock()) {
            ++queriesAnswered_;
            if (!e) setHeartRateContextResults(std::move(results));
            // Released here, in a later block on the main queue, and not inside the utility's own
            // callback.
            stopQuery();
          }
          if (completion) completion();
        });
      });
  utility_->execute();
}

// selectedIndex_ is set before the chart update, which reads the context from it.
void QMHeartRoomViewController::contextViewDidSelectItemAtIndex(std::size_t index) {
  if (index == selectedIndex_) return;
  selectedIndex_ = index;
  if (contextView_) contextView_->selectItemAtIndex(index);
  updateChartForCurrentlySelectedOverlay();
}

// Contexts 1 and 2 open the list of sessions, titled with the item's period; the others push the
// page of their display type. Null comes back for an index past the end, an unknown context or a
// type that can't be found.
std::shared_ptr<ui::UIViewController> QMHeartRoomViewController::contextViewDidTapOnInfoButtonAtIndex(std::size_t index) {
  if (index >= results_.size()) return nullptr;
  selectedIndex_ = index;
  const auto& r = results_[index];
  const std::string title = index < items_.size() ? items_[index].dateString.value_or("") : std::string();
  switch (r.context) {
    case 1: return pushControllerForSessionType(QMHeartRateSessionBreathe, title);
    case 2: return pushControllerForSessionType(QMHeartRateSessionWorkouts, title);
    case 0:
    case 3:
    case 4: {
      const long id = r.context == 0 ? kHeartRateType : r.context == 3 ? kWalkingAverageType : kRestingType;
      auto type = SMDisplayTypeController::shared().displayTypeWithIdentifier(id);
      if (type) return pushControllerForDisplayType(*type, true);
      return nullptr;
    }
    case 5: {
      auto type = SMDisplayTypeController::shared().displayTypeWithIdentifier(kDiscordanceType);
      return type ? pushControllerForDisplayType(*type, true) : nullptr;
    }
    default: return nullptr;
  }
}

// The list gets a copy of the current interval, so later scrolling of the chart doesn't change it.
// Its query starts before the push, so the sessions can arrive before the view has loaded.
std::shared_ptr<ui::UIViewController> QMHeartRoomViewController::pushControllerForSessionType(std::uint64_t type,
                                                                                             const std::string& title) {
  auto list = std::make_shared<QMHeartRateSessionListViewController>(type, interval_, profile());
  list->setTitle(title);
  list->startSessionQuery();
  if (auto* nav = navigationController()) nav->pushViewController(list, true);
  return list;
}

// Scope and interval are stored before the fetch, since the fetch, the dates and the info buttons
// depend on them. The last call asks for the bands again, because those drawn so far belong to the
// old interval.
void QMHeartRoomViewController::didUpdateFromDateZoom(std::int64_t, std::int64_t to, const SMDateSpan& range) {
  scope_ = to;
  interval_ = range;
  std::weak_ptr<bool> alive = alive_;
  fetchContextItemsIfNeeded(interval_, [this, alive] {
    if (!alive.lock()) return;
    selectCurrentItem();
    updateChartForCurrentlySelectedOverlay();
  });
}

// Starts a fetch only for change context 2 and a range that differs from the one held; a repeated
// report of the same range costs no query.
void QMHeartRoomViewController::didUpdateVisibleValueRange(const SMDateSpan& range, int changeContext) {
  if (changeContext != 2 || range == interval_) return;
  interval_ = range;
  std::weak_ptr<bool> alive = alive_;
  fetchContextItemsIfNeeded(interval_, [this, alive] {
    if (alive.lock()) selectCurrentItem();
  });
}

// Which types have data decides whether the chart section shows. Fetching again hands the items to
// the context view, which setHeartRateContextResults() leaves alone while the section is hidden.
void QMHeartRoomViewController::dateRangeControllerDidUpdate() {
  QMRaveruRataCategoryViewController::dateRangeControllerDidUpdate();
  if (!contextView_) return;
  std::weak_ptr<bool> alive = alive_;
  fetchContextItemsIfNeeded(interval_, [this, alive] {
    if (alive.lock()) selectCurrentItem();
  });
}

// Marks the line at selectedIndex_, the room's own index, and not the highlight held by the
// context view.
std::vector<std::string> QMHeartRoomViewController::contextLines() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& it = items_[i];
    std::string line = it.title + " " + it.value;
    if (it.value != QMRoomString("HEART_RATE_NO_VALUE")) line += " " + it.unit;
    if (i == selectedIndex_) line += " (overlaid)";
    out.push_back(line);
  }
  return out;
}

}  // namespace viduva

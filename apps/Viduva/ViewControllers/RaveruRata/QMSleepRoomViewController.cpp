/*
 * Turns chart events into a nightly sleep summary shown inside a grouped table. The chart reports
 * zooms, settled ranges and new data to the controller, which replaces its state and calls
 * updateContextualViews. At the day scope that fetches the sleep days of the visible range, and
 * the answer comes back on the main queue, becomes a detail view through the data source, and is
 * placed under the chart by the host view. A generation counter ties each answer to the request
 * that is still current. viewDidLoad has to run before cells are asked for, since it builds the
 * chart and its host.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <limits>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"
#include "apps/Viduva/ViewControllers/RaveruRata/SMFavoriteSwitchTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::healthui::kSMDoubleEpsilon;
using platform::healthui::SMDateSpan;
using platform::healthui::SMDisplayType;
using platform::healthui::SMSleepAnalysis;
using platform::healthui::SMSleepDay;

namespace {

platform::log::Logger& sleepLog() { return platform::log::Logger::get("com.orvek.Viduva", "sleep-room"); }

// Weak, so it never keeps a closed room alive; current() then returns null. The room whose view
// loaded last replaces an earlier one.
std::weak_ptr<QMSleepRoomViewController> gCurrentSleepRoom;

// Works byte by byte. The unsigned char parameter matters because toupper is undefined for
// negative values, which a plain char above 127 can be.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The time scope at which the chart is frozen and the nights are fetched. The state starts at 2
// and its scope changes only in didUpdateFromDateZoom.
constexpr std::int64_t kDayScope = 3;

// The chart row's view: the chart, and under it the nights' detail when there is one.
class QMSleepRoomChartHostView : public ui::UIView {
 public:
  QMSleepRoomChartHostView(std::shared_ptr<ui::UIView> chart, double chartHeight)
      : chart_(std::move(chart)), chartHeight_(chartHeight) {
    addSubview(chart_);
  }
  std::string className() const override { return "QMSleepRoomChartHostView"; }
  // Accepts null to take the detail away. The old view leaves the hierarchy before the pointer is
  // replaced, otherwise it would stay on screen with nothing here left to remove it.
  void setDetail(std::shared_ptr<ui::UIView> detail) {
    if (detail_) detail_->removeFromSuperview();
    detail_ = std::move(detail);
    if (detail_) addSubview(detail_);
    setNeedsLayout();
  }
  void layoutSubviews() override {
    ui::UIView::layoutSubviews();
    const double w = bounds().size.width;
    chart_->setFrame({{0, 0}, {w, chartHeight_}});
    if (detail_) detail_->setFrame({{0, chartHeight_}, {w, QMSleepDetailView::kPreferredHeight}});
  }

 private:
  std::shared_ptr<ui::UIView> chart_, detail_;
  double chartHeight_;
};

}  // namespace

// ---- the detail of the visible nights

QMSleepDetailViewSummaryDataSource::QMSleepDetailViewSummaryDataSource(SMSleepAnalysis analysis)
    : analysis_(std::move(analysis)) {
  // Only the first sleep day feeds the sections, even when the analysis holds several. With none,
  // day_ stays empty and the sections carry titles without values.
  if (!analysis_.sleepDays().empty()) day_ = analysis_.sleepDays().front();
}

// Picks the headline. 27000 seconds asleep gives the asleep title with that duration; 0 asleep and
// 28800 in bed gives the in-bed title. The epsilon keeps a rounding remainder from counting as
// sleep.
QMSleepDetailSection QMSleepDetailViewSummaryDataSource::mainSection() const {
  if (!day_) return {QMRoomString("TIME_IN_BED_HEADER"), std::nullopt};
  auto duration = [](double seconds) {
    return QMPlainText(QMTimePeriodDisplayTypeValueFormatter(nullptr).attributedStringFromValue(seconds, false, std::nullopt, std::nullopt));
  };
  if (day_->asleepDuration > kSMDoubleEpsilon) return {QMRoomString("TIME_ASLEEP_HEADER"), duration(day_->asleepDuration)};
  return {QMRoomString("TIME_IN_BED_HEADER"), duration(day_->inBedDuration)};
}

std::optional<QMSleepDetailSection> QMSleepDetailViewSummaryDataSource::detailSectionForRow(long row, long column) const {
  if (column != 0) return std::nullopt;
  std::optional<std::string> from, to;
  if (day_) {
    from = QMSleepTimeOfDay(day_->periodStart);
    to = QMSleepTimeOfDay(day_->periodEnd);
  }
  if (row == 0) return QMSleepDetailSection{QMRoomString("SLEEP_FROM_HEADER"), from};
  if (row == 1) return QMSleepDetailSection{QMRoomString("SLEEP_TO_HEADER"), to};
  return std::nullopt;
}

// Builds a title label and a value label for each section and appends them as a pair, headline
// first. layoutSubviews finds labels by that order alone, so nothing else may be pushed into
// labels_ between them.
QMSleepDetailView::QMSleepDetailView(QMSleepDetailSection main, std::vector<std::vector<QMSleepDetailSection>> detail)
    : main_(std::move(main)), detail_(std::move(detail)) {
  setAccessibilityIdentifier("sleep-detail");
  setBackgroundColor(ui::UIColor::whiteColor());
  auto add = [this](const QMSleepDetailSection& s, double size) {
    auto title = std::make_shared<ui::UILabel>();
    title->setText(upper(s.title));
    title->setFont(ui::UIFont::systemFontOfSize(12, ui::UIFontWeight::Semibold));
    title->setTextColor(ui::UIColor::grayColor());
    auto value = std::make_shared<ui::UILabel>();
    value->setText(s.value.value_or("—"));
    value->setFont(ui::UIFont::systemFontOfSize(size, ui::UIFontWeight::Semibold));
    addSubview(title);
    addSubview(value);
    labels_.push_back(title);
    labels_.push_back(value);
  };
  add(main_, 28);
  for (const auto& row : detail_)
    for (const auto& s : row) add(s, 17);
}

void QMSleepDetailView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().size.width;
  if (labels_.size() < 2) return;
  labels_[0]->setFrame({{16, 8}, {w / 2 - 16, 16}});
  labels_[1]->setFrame({{16, 28}, {w / 2 - 16, 40}});
  // Pairs after the headline stack in the right half, 44 points apart. Labels 2 and 3 start at y =
  // 8 and labels 4 and 5 at y = 52, where the value ends at 52 + 18 + 22 = 92, inside the
  // preferred height of 96. A third pair would overrun it.
  for (std::size_t i = 2; i + 1 < labels_.size(); i += 2) {
    const double y = 8 + 44 * static_cast<double>((i - 2) / 2);
    labels_[i]->setFrame({{w / 2, y}, {w / 2 - 16, 16}});
    labels_[i + 1]->setFrame({{w / 2, y + 18}, {w / 2 - 16, 22}});
  }
}

std::string QMSleepDetailView::summary() const {
  std::string out = upper(main_.title) + " " + main_.value.value_or("—");
  for (const auto& row : detail_)
    for (const auto& s : row) out += " | " + upper(s.title) + " " + s.value.value_or("—");
  return out;
}

// ---- the data source

QMSleepRoomDataSource::QMSleepRoomDataSource(std::shared_ptr<QMScreenServices> profile) : profile_(std::move(profile)) {}

// Any context other than 1 yields an empty list, and so does context 1 when the shared controller
// has no type with this identifier.
std::vector<SMDisplayType> QMSleepRoomDataSource::displayTypesForContext(std::uint64_t context) const {
  if (context != 1) return {};
  auto t = platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(58);
  return t ? std::vector<SMDisplayType>{*t} : std::vector<SMDisplayType>{};
}

// The two vectors run in parallel, so a title and its value must be pushed together. A duration at
// or below the epsilon adds to neither: 28800 seconds in bed and 0 asleep gives one entry, and a
// day with neither gives two empty vectors.
std::pair<std::vector<std::string>, std::vector<std::string>> QMSleepRoomDataSource::titlesAndValuesWithSleepDay(
    const SMSleepDay& day) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  if (day.inBedDuration > kSMDoubleEpsilon) {
    out.first.push_back(upper(QMRoomString("TIME_IN_BED_HEADER")));
    out.second.push_back(platform::healthui::SMBriefDurationString(day.inBedDuration));
  }
  if (day.asleepDuration > kSMDoubleEpsilon) {
    out.first.push_back(upper(QMRoomString("TIME_ASLEEP_HEADER")));
    out.second.push_back(platform::healthui::SMBriefDurationString(day.asleepDuration));
  }
  return out;
}

// Walks the summary by its own counts and copies the sections into the view, so the view keeps no
// link to the analysis. A missing section is logged and skipped, which leaves its row shorter.
std::shared_ptr<QMSleepDetailView> QMSleepRoomDataSource::detailViewForSleepAnalysis(const SMSleepAnalysis& analysis) {
  QMSleepDetailViewSummaryDataSource summary(analysis);
  std::vector<std::vector<QMSleepDetailSection>> rows;
  for (long r = 0; r < summary.numberOfRows(); ++r) {
    std::vector<QMSleepDetailSection> row;
    for (long c = 0; c < summary.numberOfColumnsForRow(r); ++c) {
      auto s = summary.detailSectionForRow(r, c);
      if (!s) {
        sleepLog().fault("Sleep data sections should never be nil");
        continue;
      }
      row.push_back(*s);
    }
    rows.push_back(std::move(row));
  }
  return std::make_shared<QMSleepDetailView>(summary.mainSection(), std::move(rows));
}

ui::UIColor QMSleepRoomDataSource::lessSaturatedColor(const ui::UIColor& c) {
  // Halving the saturation keeps the largest channel (the brightness) and moves the others
  // half way towards it, which keeps the hue.
  const double top = std::max({c.red, c.green, c.blue});
  // For red 1.0, green 0.5 and blue 0.0 the top is 1.0, and the result is 1.0, 0.75 and 0.5. A
  // grey has equal channels and comes back unchanged.
  auto half = [top](double v) { return top - (top - v) / 2; };
  return {half(c.red), half(c.green), half(c.blue), c.alpha};
}

// ---- the state

std::size_t QMSleepRoomViewControllerState::hash() const {
  // An absent range contributes 0. The end's hash is shifted by one bit so that swapping start and
  // end usually changes the result, and a range whose start equals its end does not cancel to 0.
  std::size_t range = 0;
  if (visibleRange_) range = std::hash<double>{}(visibleRange_->start) ^ (std::hash<double>{}(visibleRange_->end) << 1);
  return static_cast<std::size_t>(contextType_) ^ static_cast<std::size_t>(timeScope_) ^ range;
}

// ---- the screen

std::shared_ptr<QMSleepRoomViewController> QMSleepRoomViewController::current() { return gCurrentSleepRoom.lock(); }

// dataSource_ is built from the member profile_, because the parameter has already been moved
// from; this relies on profile_ being declared first. An empty type list falls back to a default
// display type.
QMSleepRoomViewController::QMSleepRoomViewController(std::vector<SMDisplayType> displayTypes,
                                                     std::shared_ptr<QMScreenServices> profile, std::optional<double> displayDate,
                                                     const std::string& title, platform::healthui::SMDisplayCategory category)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)),
      displayType_(displayTypes.empty() ? SMDisplayType{} : displayTypes.front()), category_(std::move(category)),
      displayDate_(displayDate), dataSource_(profile_), state_(1, 2, std::nullopt) {
  setTitle(title);
  setupRowsInUse();
}

QMSleepRoomViewController::~QMSleepRoomViewController() = default;

void QMSleepRoomViewController::setupRowsInUse() {
  // sectionTypes_ maps a table position to a section type, and rows_ maps that type to its row
  // kinds in display order. Cells, heights and taps all go through these two tables, so reordering
  // rows here is enough to move them on screen.
  sectionTypes_ = {0, 1, 2};
  rows_ = {{0, {QMSleepRoomRowChart}},
           {1, {QMSleepRoomRowFavorite, QMSleepRoomRowShowAllData, QMSleepRoomRowAccess}},
           {2, {QMSleepRoomRowDescription}}};
}

void QMSleepRoomViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // shared_from_this needs a shared owner, which does not exist yet while the constructor runs, so
  // registration waits until here.
  gCurrentSleepRoom = std::static_pointer_cast<QMSleepRoomViewController>(shared_from_this());
  view()->setAccessibilityIdentifier("sleep-room");
  tableView().estimatedRowHeight = 44;
  chart_ = std::make_shared<QMInteractiveChartSleepViewController>(dataSource_.displayTypesForSelectedContext(), profile_,
                                                                    displayDate_, 0);
  // The observer is added before chartHost_ exists, so a callback arriving while the chart loads
  // must cope with a null host; setDetailView checks for that.
  chart_->addChartViewObserver(std::static_pointer_cast<QMSleepRoomViewController>(shared_from_this()));
  addChildViewController(chart_);
  // The chart's view is loaded first because the next steps read its graph view, its view and its
  // height.
  chart_->loadViewIfNeeded();
  // The night's detail replaces moving through the day: frozen there, from the start too.
  chart_->setDisableXAxisAndInteraction(chart_->graphView() && chart_->graphView()->dateZoom() == kDayScope);
  chartHost_ = std::make_shared<QMSleepRoomChartHostView>(chart_->view(), chart_->minimumHeightForChart());
}

long QMSleepRoomViewController::sectionForTableViewSection(long section) const {
  // The sentinel matches no key in rows_, so an out-of-range section ends up with 0 rows and row
  // type -1 instead of reading past the vector.
  if (section < 0 || section >= static_cast<long>(sectionTypes_.size())) return std::numeric_limits<long>::max();
  return sectionTypes_[static_cast<std::size_t>(section)];
}

long QMSleepRoomViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  auto it = rows_.find(sectionForTableViewSection(section));
  return it == rows_.end() ? 0 : static_cast<long>(it->second.size());
}

long QMSleepRoomViewController::rowTypeAt(ui::NSIndexPath p) const {
  auto it = rows_.find(sectionForTableViewSection(p.section));
  if (it == rows_.end() || p.row < 0 || p.row >= static_cast<long>(it->second.size())) return -1;
  return it->second[static_cast<std::size_t>(p.row)];
}

// The reverse of rowTypeAt, found by scanning in display order. With the rows set up here,
// QMSleepRoomRowAccess gives section 1, row 2; a kind that is not in use gives nothing.
std::optional<ui::NSIndexPath> QMSleepRoomViewController::indexPathForRowType(long rowType) const {
  for (std::size_t s = 0; s < sectionTypes_.size(); ++s) {
    auto it = rows_.find(sectionTypes_[s]);
    if (it == rows_.end()) continue;
    for (std::size_t r = 0; r < it->second.size(); ++r)
      if (it->second[r] == rowType) return ui::NSIndexPath{static_cast<long>(s), static_cast<long>(r)};
  }
  return std::nullopt;
}

std::string QMSleepRoomViewController::description() const {
  // The three strings are joined with nothing between them, so any spacing or line break has to
  // come from the strings themselves.
  return QMRoomString("SLEEP_ROOM_DESCRIPTION_PARAGRAPH_1") + QMRoomString("SLEEP_ROOM_DESCRIPTION_PARAGRAPH_JOINT") +
         QMRoomString("SLEEP_ROOM_DESCRIPTION_PARAGRAPH_2");
}

std::shared_ptr<ui::UITableViewCell> QMSleepRoomViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                               ui::NSIndexPath p) {
  const long row = rowTypeAt(p);
  switch (row) {
    case QMSleepRoomRowChart: {
      auto cell = std::make_shared<QMInteractiveChartTableViewCell>();
      // Each request makes a new cell but hands it the same host view, so the chart and its detail
      // carry over a table reload.
      cell->setHostedView(chartHost_);
      cell->setMarginMode(2);
      cell->setTag(row);
      chart_->didMoveToParentViewController(this);
      return cell;
    }
    case QMSleepRoomRowDescription: {
      auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "DescriptionTableViewCell");
      cell->textLabel()->setText(description());
      cell->textLabel()->setNumberOfLines(0);
      cell->setTag(row);
      return cell;
    }
    case QMSleepRoomRowFavorite: {
      // Made once and reused, so the switch is not rebuilt and configured again at each reload.
      if (!favoriteCell_) {
        auto favorite = std::make_shared<SMFavoriteSwitchTableViewCell>();
        favorite->configure(profile_->favoritesController(), displayType_);
        favorite->textLabel()->setText(QMRoomString("ADD_TO_FAVORITES"));
        favorite->setTag(row);
        favoriteCell_ = favorite;
      }
      return favoriteCell_;
    }
    case QMSleepRoomRowShowAllData:
    case QMSleepRoomRowAccess: {
      auto cell = std::make_shared<ui::UITableViewCell>(
          ui::UITableViewCellStyle::Default, row == QMSleepRoomRowAccess ? "AccessTableViewCell" : "ShowAllDataTableViewCell");
      cell->textLabel()->setText(QMRoomString(row == QMSleepRoomRowAccess ? "SHARE_DATA_TITLE" : "SHOW_ALL_DATA"));
      cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
      cell->setAccessibilityIdentifier(row == QMSleepRoomRowAccess ? "sleep-access" : "sleep-show-all-data");
      cell->setTag(row);
      return cell;
    }
    default: {
      auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMErrorTableViewCell");
      cell->setTag(-1);
      return cell;
    }
  }
}

std::optional<double> QMSleepRoomViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // Must agree with the host view's layout: chart height alone, or chart height plus 96 when a
  // detail is present.
  if (rowTypeAt(p) == QMSleepRoomRowChart)
    return chart_->minimumHeightForChart() + (detail_ ? QMSleepDetailView::kPreferredHeight : 0.0);
  if (rowTypeAt(p) == QMSleepRoomRowDescription) return 88.0;
  return 44.0;
}

bool QMSleepRoomViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const long row = rowTypeAt(p);
  return row == QMSleepRoomRowShowAllData || row == QMSleepRoomRowAccess;
}

void QMSleepRoomViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (rowTypeAt(p) != QMSleepRoomRowShowAllData) return;
  auto list = std::make_shared<QMDataListViewController>(displayType_, profile_, QMListDataProviderForDisplayType(displayType_, profile_));
  // Without a navigation controller the list is simply released and the tap has no further effect.
  if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

// The only callback that changes the time scope. The state is replaced before
// updateContextualViews, which reads the scope and range from it.
void QMSleepRoomViewController::didUpdateFromDateZoom(std::int64_t, std::int64_t to, const SMDateSpan& range) {
  state_ = QMSleepRoomViewControllerState(state_.contextType(), to, range);
  if (chart_) chart_->setDisableXAxisAndInteraction(to == kDayScope);
  updateContextualViews();
}

void QMSleepRoomViewController::didUpdateVisibleValueRange(const SMDateSpan& range, int) {
  state_ = QMSleepRoomViewControllerState(state_.contextType(), state_.timeScope(), range);
  updateContextualViews();
}

void QMSleepRoomViewController::newDataArrivedWithValueRange(const SMDateSpan& range) {
  state_ = QMSleepRoomViewControllerState(state_.contextType(), state_.timeScope(), range);
  updateContextualViews();
}

// detail_ is set before the reload because the chart row's height depends on it. Null removes the
// detail and lets the row shrink back.
void QMSleepRoomViewController::setDetailView(std::shared_ptr<QMSleepDetailView> view) {
  detail_ = std::move(view);
  // The member is typed as a plain view because the host class is local to this source file. The
  // cast holds as long as viewDidLoad is the only place that assigns chartHost_.
  if (chartHost_) static_cast<QMSleepRoomChartHostView&>(*chartHost_).setDetail(detail_);
  if (isViewLoaded()) tableView().reloadData();
}

void QMSleepRoomViewController::updateContextualViews() {
  // Raised on every call, including those that fetch nothing, so leaving the day scope also
  // cancels what is under way. If request 4 is running and a zoom out makes the counter 5, the
  // answer for 4 no longer matches and is dropped.
  const std::size_t generation = ++generation_;
  if (state_.timeScope() != kDayScope || !state_.visibleRange()) {
    nightsPending_ = 0;
    if (detail_) setDetailView(nullptr);
    return;
  }
  ++nightsPending_;
  // The fetch callback holds a raw this. alive_ is owned by the controller alone, so once the
  // controller is destroyed this weak pointer can no longer be locked.
  std::weak_ptr<bool> alive = alive_;
  const SMDateSpan range = *state_.visibleRange();
  platform::healthui::SMFetchSleepDays(
      profile_->healthStore(), range.start, range.end,
      [this, alive, generation](std::vector<SMSleepDay> days, std::optional<platform::Error> e) {
        Queue::main()->async([this, alive, generation, days = std::move(days), e]() mutable {
          // The liveness test has to come first: reading generation_ goes through this, which may
          // be gone.
          if (!alive.lock() || generation != generation_) return;
          // Reset to 0, not decremented, because dropped answers never reach this line. After
          // three quick range changes the count is 3, two answers are ignored, and the last one
          // settles all three. A failure settles it too, so detailSettled does not wait for ever.
          nightsPending_ = 0;
          if (e) {
            sleepLog().error("The nights of sleep were not returned: %{public}@", e->description());
            return;
          }
          setDetailView(QMSleepRoomDataSource::detailViewForSleepAnalysis(SMSleepAnalysis::sleepAnalysisForSleepDays(std::move(days))));
        });
      });
}

// Returns null for every type but one, which tells the caller there is no room to open. An unknown
// category is replaced by a default one.
std::shared_ptr<ui::UIViewController> QMRoomForDisplayType(const SMDisplayType& type, std::shared_ptr<QMScreenServices> profile,
                                                          std::optional<double> displayDate) {
  if (type.identifier != 58) return nullptr;
  auto category = platform::healthui::SMDisplayCategoryController::shared().categoryWithID(type.categoryIdentifier);
  return std::make_shared<QMSleepRoomViewController>(std::vector<SMDisplayType>{type}, std::move(profile), displayDate,
                                                     type.displayName, category ? *category : platform::healthui::SMDisplayCategory{});
}

// Takes seconds since the Unix epoch and formats them in the process's local time zone. Seconds
// are cut off, not rounded, so 22:40:59 gives "22:40". The text needs 6 bytes with its terminator,
// well within the buffer.
std::string QMSleepTimeOfDay(double t) {
  const std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%H:%M", &tm);
  return out;
}

}  // namespace viduva

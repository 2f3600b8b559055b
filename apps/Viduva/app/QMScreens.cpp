/*
 * Shows one table row per stored sample type and, in a second section, the activity ring row. The
 * profile's date range controller supplies the types and its scope controller the week, month or
 * year; both call back here as observers, and the callbacks reload the table and refresh the
 * status label. The row list is derived afresh on each request, while cells are kept per display
 * type and scope, so returning to a scope finds its charts again. Cells report their own updates
 * and renders back to the screen, which then decides whether the scope's charts are complete.
 */
#include "apps/Viduva/app/QMScreens.h"

#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"

#include <cstdio>

#include "platform/bundle/Localization.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/ui/UIButton.h"

#include <cstdio>
#include <functional>
#include <ctime>

#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMDisplayTypeController;

namespace {

// Formats the day in UTC, so a sample near local midnight may show the neighbouring date.
// Fractions of a second are dropped; 0 gives "01 Jan 1970" in the C locale.
std::string dayText(double t) {
  std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%d %b %Y", &tm);
  return out;
}

}  // namespace

namespace {
// Weak, so this global does not keep a closed screen alive. The screen loaded last replaces an
// earlier one, and current() gives null once that screen is gone.
std::weak_ptr<QMStoredTypesViewController> gCurrentDataScreen;
// Indexed by the scope value, not by the segment: scope 0 is Year, while the control shows Year
// last.
const char* const kScopeTitles[] = {"Year", "Month", "Week"};
}  // namespace

QMStoredTypesViewController::QMStoredTypesViewController(std::shared_ptr<QMProfile> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  setTitle("Stored Data");
}

QMStoredTypesViewController::~QMStoredTypesViewController() {
  // Ends the registration made in viewDidLoad. Its handler holds the screen weakly, so a call that
  // still arrives during or after destruction finds no screen.
  if (localeToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(localeToken_);
}

std::shared_ptr<QMStoredTypesViewController> QMStoredTypesViewController::current() { return gCurrentDataScreen.lock(); }

void QMStoredTypesViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // shared_from_this() needs an owning shared pointer, which does not exist yet in the
  // constructor, so the observers are added here.
  auto self = std::static_pointer_cast<QMStoredTypesViewController>(shared_from_this());
  gCurrentDataScreen = self;
  profile_->sampleTypeDateRangeController().addObserver(std::static_pointer_cast<QMDateRangeObserver>(self));
  profile_->selectedTimeScopeController().addObserver(std::static_pointer_cast<QMSelectedTimeScopeObserver>(self));
  // A strong capture would let the registration keep the screen alive, and the destructor that
  // cancels it would then not run.
  std::weak_ptr<QMStoredTypesViewController> weak = self;
  auto registration = platform::notify::registerDispatch(platform::bundle::kCurrentLocaleDidChangeNotification,
                                                         platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                           if (auto screen = weak.lock()) screen->localeDidChange();
                                                         });
  if (registration.ok()) localeToken_ = registration.token;
  auto header = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 60}});
  scopes_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{"Week", "Month", "Year"});
  scopes_->setFrame({{16, 10}, {343, 30}});
  scopes_->setAccessibilityIdentifier("time-scope");
  // Segments left to right: week (2), month (1), year (0).
  scopes_->setSelectedSegmentIndex(2 - profile_->selectedTimeScopeController().selectedTimeScope());
  scopes_->addTarget(this, [this](ui::UIControl&) {
    const long segment = scopes_->selectedSegmentIndex();
    // Mirrors the index back to a scope: segment 0 (Week) stores scope 2. An index outside the
    // three segments, such as -1 for no selection, is ignored. The rows are not touched here;
    // selectedTimeScopeDidChange() does that.
    if (segment >= 0 && segment <= 2) profile_->selectedTimeScopeController().setSelectedTimeScope(2 - segment);
  }, ui::UIControlEventValueChanged);
  header->addSubview(scopes_);
  ready_ = std::make_shared<ui::UILabel>(ui::CGRect{{16, 42}, {343, 16}});
  ready_->setFont(ui::UIFont::systemFontOfSize(10));
  ready_->setTextColor(ui::UIColor::systemGrayColor());
  header->addSubview(ready_);
  tableView().setTableHeaderView(header);
  activityCell_ = QMActivityRingTableViewCell::create("ActivityRingTableViewCell", profile_);
  // The view may have no width yet, and the cell is laid out at once, so 375 stands in.
  const double width = view()->bounds().size.width > 0 ? view()->bounds().size.width : 375;
  activityCell_->setFrame({{0, 0}, {width, QMActivityRingTableViewCell::kPreferredCellHeight}});
  activityCell_->layoutIfNeeded();
  const std::int64_t scope = profile_->selectedTimeScopeController().selectedTimeScope();
  activityCell_->setTimeScope(scope);
  // The row's model reads the profile's one activity provider: a page made again does not
  // read the year again.
  platform::healthui::SMDisplayType activity;
  activity.sampleType = "ActivitySummary";
  activity.displayName = "Activity";
  activityItem_ = QMDashboardChartItem::create(activity, scope, profile_);
  // One item plays all three source roles of the ring cell, so its texts and rings come from the
  // same model.
  activityCell_->setPrimaryValueSource(activityItem_, activityItem_, activityItem_);
}

// Follows the iteration order of the controller's ranges. Index paths are positions in this list,
// and it is rebuilt on each call, so callers check an index against the fresh size.
std::vector<QMStoredTypesViewController::Row> QMStoredTypesViewController::rows() const {
  std::vector<Row> out;
  std::map<long, std::size_t> seen;
  for (const auto& [type, range] : profile_->sampleTypeDateRangeController().ranges()) {
    auto display = SMDisplayTypeController::shared().displayTypeForSampleType(type);
    if (!display) {
      // A type no display type knows has no chart: its row shows its name and range only.
      platform::healthui::SMDisplayType unknown;
      // Known by its name, so its row stays its own when other types come and go.
      unknown.identifier = -static_cast<long>(std::hash<std::string>()(type) % 1000000000) - 1;
      unknown.sampleType = type;
      unknown.displayName = platform::healthui::SMLocalizedNameForSampleType(type);
      out.push_back({unknown, dayText(range.startDate) + " to " + dayText(range.endDate)});
      continue;
    }
    auto found = seen.find(display->identifier);
    // The type met first keeps the row and its date range; the later type's range is not merged
    // in.
    if (found != seen.end()) continue;  // the other member of a correlation
    seen[display->identifier] = out.size();
    out.push_back({*display, dayText(range.startDate) + " to " + dayText(range.endDate)});
  }
  return out;
}

std::shared_ptr<QMDashboardTableViewCell_Harrel> QMStoredTypesViewController::cellFor(const Row& row) {
  const std::int64_t scope = profile_->selectedTimeScopeController().selectedTimeScope();
  // The lookup inserts an empty slot for a new pair. The slot is filled before the callbacks are
  // connected, so a callback that returns here through rowsChanged() finds this cell and does not
  // make a second one.
  auto& cell = cells_[{row.displayType.identifier, scope}];
  if (!cell) {
    auto item = QMDashboardChartItem::create(row.displayType, scope, profile_);
    cell = std::make_shared<QMDashboardTableViewCell_Harrel>(item);
    // The screen owns the cells and the cells own this callback, so a strong pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<UIViewController> weakSelf = weak_from_this();
    auto changed = [weakSelf] {
      if (auto self = std::static_pointer_cast<QMStoredTypesViewController>(weakSelf.lock())) self->rowsChanged();
    };
    cell->observeItem();
    cell->onSourceUpdate = changed;
    if (cell->chart()) cell->chart()->onRender = changed;
    // Laid out at the table's width at once, so a row below the fold has its chart too.
    const double width = isViewLoaded() && view()->bounds().size.width > 0 ? view()->bounds().size.width : 375;
    cell->setFrame({{0, 0}, {width, QMDashboardTableViewCell_Harrel::kHeight}});
    cell->layoutIfNeeded();
  }
  // Set on every call, since a kept cell outlives the range it was made with and new samples can
  // move either date.
  cell->setRangeText(row.rangeText);
  cell->setAccessibilityIdentifier("data-row-" + std::to_string(row.displayType.identifier));
  return cell;
}

void QMStoredTypesViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.section == kActivitySection) return;
  auto all = rows();
  // The list may have shrunk since the table was drawn, so a tap on a stale row does nothing.
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= all.size()) return;
  const double day = platform::healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  auto detail = std::make_shared<QMDisplayTypeDetailStandIn>(profile_, all[static_cast<std::size_t>(p.row)].displayType, day);
  if (auto* nav = navigationController()) nav->pushViewController(detail, true);
}

long QMStoredTypesViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == kActivitySection) return activityCell_ ? 1 : 0;
  return static_cast<long>(rows().size());
}

std::shared_ptr<ui::UITableViewCell> QMStoredTypesViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                 ui::NSIndexPath p) {
  if (p.section == kActivitySection && activityCell_) {
    // Handed over again: a row marked by a locale change redraws its dated texts.
    activityCell_->setPrimaryValueSource(activityItem_, activityItem_, activityItem_);
    return activityCell_;
  }
  auto all = rows();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= all.size())
    return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "empty");
  auto cell = cellFor(all[static_cast<std::size_t>(p.row)]);
  // Refreshes a kept cell before it is shown; this is also where a locale mark set by
  // localeDidChange() is consumed.
  cell->update();
  return cell;
}

// Makes any missing cell of the current scope, including rows not yet scrolled into view, so their
// charts load as well.
std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> QMStoredTypesViewController::summaryCells() {
  std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> out;
  for (const Row& row : rows()) out.push_back(cellFor(row));
  return out;
}

bool QMStoredTypesViewController::chartsSettled() {
  auto cells = summaryCells();
  // Without rows the loop below would report success, so an empty or still unread store counts as
  // not settled.
  if (cells.empty()) return false;
  for (const auto& c : cells)
    if (!c->isSettled()) return false;
  return true;
}

void QMStoredTypesViewController::rowsChanged() {
  // The label is made in viewDidLoad, and an observer may call before that.
  if (!ready_) return;
  const std::int64_t scope = profile_->selectedTimeScopeController().selectedTimeScope();
  const bool settled = chartsSettled();
  // A scope outside 0 to 2 is named "Week", while the identifier below carries the raw number.
  // Scope 1, once settled, gives "Charts of the Month shown" and "charts-ready-1".
  ready_->setText(settled ? std::string("Charts of the ") + kScopeTitles[scope >= 0 && scope < 3 ? scope : 2] + " shown"
                          : "Loading charts...");
  ready_->setAccessibilityIdentifier(settled ? std::string("charts-ready-") + std::to_string(scope) : "charts-loading");
}

// The order of the tests sets the priority: a read error hides everything else, then loading, then
// the set-aside notice, which also takes the place of "No health data". With ranges and nothing to
// report there is no footer.
std::optional<std::string> QMStoredTypesViewController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  if (section == kActivitySection) return std::nullopt;
  const auto& controller = profile_->sampleTypeDateRangeController();
  if (controller.lastError()) return "The health store cannot be read: " + controller.lastError()->localizedDescription();
  if (!controller.hasLoaded()) return "Loading...";
  const std::string setAside =
      controller.storeWasSetAside()
          ? "The earlier health data could not be read and was set aside; what is recorded from now on is kept."
          : "";
  if (controller.ranges().empty()) return setAside.empty() ? "No health data" : setAside;
  if (!setAside.empty()) return setAside;
  return std::nullopt;
}

void QMStoredTypesViewController::dateRangeControllerDidUpdate() {
  if (isViewLoaded()) tableView().reloadData();
  rowsChanged();
}

void QMStoredTypesViewController::localeDidChange() {
  // Rows of the other scopes are marked too: they redraw when the user comes back to them.
  for (auto& [key, cell] : cells_) cell->item()->setLocaleDidChange(true);
  if (activityItem_) activityItem_->setLocaleDidChange(true);
  if (isViewLoaded()) tableView().reloadData();
}

void QMStoredTypesViewController::selectedTimeScopeDidChange(std::int64_t timeScope) {
  // Keeps the control in step when the scope was changed elsewhere: scope 0 selects segment 2.
  if (scopes_) scopes_->setSelectedSegmentIndex(2 - timeScope);
  if (activityCell_) activityCell_->setTimeScope(timeScope);
  if (isViewLoaded()) tableView().reloadData();
  rowsChanged();
}

}  // namespace viduva

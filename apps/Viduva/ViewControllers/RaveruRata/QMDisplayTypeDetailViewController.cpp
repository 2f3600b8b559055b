/*
 * Builds a grouped table for one display type and routes taps on its rows to further screens. The
 * constructor makes the chart, and viewDidLoad registers the observers and turns the type into
 * sections_, a list of sections holding row names. The table callbacks look a row up by name in
 * sections_ and branch on it, so a new kind of row needs a branch in the cell, tap and rowLines
 * code. Only the apps section comes or goes after loading; other changes go through reload(),
 * which redraws the same rows with fresh values. The time scope is shared with other screens
 * through the profile and is matched to the chart on each appearance.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"

#include <limits>

#include <algorithm>
#include <cmath>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDataSourcesTableViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMUnitPreferenceViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/SMFavoriteSwitchTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "platform/dispatch/Queue.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;
using platform::healthui::SMDisplayType;

namespace {
// Set by viewDidLoad, so it refers to the detail screen whose view loaded last. Being weak, it
// does not keep that screen alive: current() gives null before the first load and after that
// screen is destroyed.
std::weak_ptr<QMDisplayTypeDetailViewController> gCurrentDetail;
// The order here is the order of the rows on screen. Each name is also the key handed to the unit
// controller for that distance.
constexpr const char* kDistanceTypes[] = {"DistanceWalkingRunning", "DistanceCycling", "DistanceSwimming"};

// The distance type of a distance unit row, empty for any other row.
std::string distanceTypeOfRow(const std::string& row) {
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // "QMDistanceUnitTableViewCell.DistanceCycling" gives "DistanceCycling", while
  // "QMUnitTableViewCell" gives an empty string.
  const std::string prefix = QMDisplayTypeDetailViewController::kDistanceUnitRowPrefix;
  return row.rfind(prefix, 0) == 0 ? row.substr(prefix.size()) : std::string();
}
}  // namespace

std::shared_ptr<QMDisplayTypeDetailViewController> QMDisplayTypeDetailViewController::current() { return gCurrentDetail.lock(); }

// Registration with observers waits for viewDidLoad, because shared_from_this() cannot be used
// until a shared_ptr owns the object.
QMDisplayTypeDetailViewController::QMDisplayTypeDetailViewController(std::shared_ptr<QMScreenServices> profile, SMDisplayType type, double date)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)), type_(std::move(type)), date_(date) {
  setTitle(type_.displayName);
  // Read once and kept: this list decides whether there is a unit row, whether that row can be
  // opened, and what the unit choice offers.
  units_ = QMAvailableUnits(type_);
  // The chart opens on the day the row was for, at the scope the app last showed.
  chart_ = QMInteractiveChartForDisplayType(type_, profile_, date_ + 43200);
  // The month calendar is presented by this screen rather than by the chart, so both of its
  // closing paths dismiss through this screen.
  chart_->onPresentMonthCalendar = [this](QMInteractiveChartViewController& chart, double at) {
    auto month = std::make_shared<QMTodayMonthViewController>(at);
    std::weak_ptr<ui::UIViewController> weakChart = chart.weak_from_this();
    // The month screen holds the chart weakly; once the chart is gone, each day simply counts as
    // having no samples.
    month->dayHasSamples = [weakChart](double day) {
      auto c = weakChart.lock();
      return c && static_cast<QMInteractiveChartViewController*>(c.get())->dayHasSamples(day);
    };
    month->onSelectDate = [this, weakChart](double day) {
      // Adds the same 43200 as the constructor adds to date_, so a picked day and the opening day
      // place the chart alike.
      if (auto c = weakChart.lock()) static_cast<QMInteractiveChartViewController*>(c.get())->setVisibleRangeUsingDate(day + 43200);
      dismissViewControllerAnimated(true);
    };
    month->onCancel = [this] { dismissViewControllerAnimated(true); };
    presentViewController(std::make_shared<ui::UINavigationController>(month), true);
  };
}

QMDisplayTypeDetailViewController::~QMDisplayTypeDetailViewController() {
  if (profile_) profile_->sourceOrderController().removeObserver(this);
  if (textSizeObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(textSizeObserver_);
  // The tokens stay 0 until viewDidLoad assigns them, so a screen whose view was never loaded has
  // nothing to remove here.
  for (auto token : {appsAvailableObserver_, appsReceivedObserver_, activeObserver_})
    if (token) ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// The reference points into bodyFont_, so it must not be kept past a reset; callers ask again for
// each label.
const ui::UIFont& QMDisplayTypeDetailViewController::bodyFont() {
  if (!bodyFont_) bodyFont_ = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  return *bodyFont_;
}

double QMDisplayTypeDetailViewController::descriptionRowHeight() {
  // A temporary cell does the measuring, so the height follows the same layout as the row shown.
  // Before the table has a width, 375 is used in place of zero.
  const double width = tableView().bounds().size.width;
  return QMDisplayTypeDescriptionTableViewCell(type_).heightForWidth(width > 0 ? width : 375);
}

void QMDisplayTypeDetailViewController::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewController::traitCollectionDidChange(previous);
  // Other trait changes keep the cached font. This only drops it; the redraw comes from the text
  // size notification registered in viewDidLoad.
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) bodyFont_.reset();
}

void QMDisplayTypeDetailViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  auto self = std::static_pointer_cast<QMDisplayTypeDetailViewController>(shared_from_this());
  gCurrentDetail = self;
  profile_->sourceOrderController().addObserver(self);
  profile_->unitController().addObserver(self);
  // The notification closures hold the screen weakly, so that being registered does not keep it
  // alive and the destructor can still run.
  std::weak_ptr<ui::UIViewController> weak = self;
  textSizeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIContentSizeCategoryDidChangeNotification, nullptr, [weak](const ui::NSNotification&) {
        auto me = weak.lock();
        if (!me) return;
        auto* detail = static_cast<QMDisplayTypeDetailViewController*>(me.get());
        // The font must go before the reload, since the cells built by the reload call bodyFont()
        // and would otherwise get the old size again.
        detail->bodyFont_.reset();
        detail->reload();
      });
  // Starts the containment of the chart; didMoveToParentViewController follows later, when the
  // chart's cell is built.
  addChildViewController(chart_);
  // The chart reads its range at once, before its cell is first laid out.
  chart_->loadViewIfNeeded();
  if (QMAllowsManualEntry(type_)) {
    auto add = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, [this](ui::UIBarButtonItem&) { showAddData(); });
    add->accessibilityIdentifier = "add-data";
    navigationItem().setRightBarButtonItem(add);
  }
  auto& center = ui::NSNotificationCenter::defaultCenter();
  // Store data can be fetched now, so this asks for this type's items; their arrival is reported
  // by the next notification.
  appsAvailableObserver_ = center.addObserverForName(QMStoreDataProviderParcelonDataIsAvailableNotification, nullptr,
                                                     [weak](const ui::NSNotification&) {
                                                       auto me = std::static_pointer_cast<QMDisplayTypeDetailViewController>(weak.lock());
                                                       if (me) me->profile_->storeDataProvider().downloadStoreDataForSMDisplayTypeIfNecessary(me->type_);
                                                     });
  // The notification goes out for whichever type received data, so the identifiers are compared
  // and only a match touches the apps section.
  appsReceivedObserver_ = center.addObserverForName(
      QMStoreDataProviderReceivedStoreDataNotification, nullptr, [weak](const ui::NSNotification& n) {
        auto me = std::static_pointer_cast<QMDisplayTypeDetailViewController>(weak.lock());
        if (me && n.userInfo.get(QMStoreDataProviderTypeIdentifierKey).stringValue() ==
                      QMStoreDataProvider::typeIdentifierForSMDisplayType(me->type_).value_or(""))
          me->updateAppsSectionIfNecessary();
      });
  // The policy on installing apps may have changed while the app was in the background, so the
  // apps section is checked again on return.
  activeObserver_ = center.addObserverForName(ui::UIApplicationDidBecomeActiveNotification, nullptr, [weak](const ui::NSNotification&) {
    if (auto me = std::static_pointer_cast<QMDisplayTypeDetailViewController>(weak.lock())) me->updateAppsSectionIfNecessary();
  });
  profile_->storeDataProvider().downloadStoreDataForSMDisplayTypeIfNecessary(type_);
  // Uses the store data held locally at this moment. Data that arrives later adds its section
  // through updateAppsSectionIfNecessary().
  calculateSections();
}

// Needs both local store data and permission to install apps. Only an explicit "no" hides the row:
// a setting with no value counts as allowed.
bool QMDisplayTypeDetailViewController::shouldShowAppsRow() const {
  if (!profile_->storeDataProvider().hasLocalStoreDataForSMDisplayType(type_)) return false;
  return platform::policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureAppInstallationAllowed) != platform::policy::MCBoolNo;
}

// Finds the apps section or, failing that, the description section, before which the apps belong.
// With chart, rows and description the answer is 2, the place to insert. The maximum long means
// neither is there. front() requires that no section is empty, which calculateSections() ensures.
long QMDisplayTypeDetailViewController::findAppsSectionLocation() const {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const std::string& first = sections_[i].front();
    if (first == kAppsRow || first == kDescriptionRow) return static_cast<long>(i);
  }
  return std::numeric_limits<long>::max();
}

// Brings the table in line with shouldShowAppsRow() by adding or removing one section, and does
// nothing when they already agree. Repeated calls are therefore harmless, which matters as several
// notifications lead here.
void QMDisplayTypeDetailViewController::updateAppsSectionIfNecessary() {
  if (!isViewLoaded()) return;
  const bool show = shouldShowAppsRow();
  const long location = findAppsSectionLocation();
  const bool found = location != std::numeric_limits<long>::max();
  // A location alone is not enough, since it may be that of the description; deleting on it would
  // remove the wrong section.
  const bool holdsApps = found && sections_[static_cast<std::size_t>(location)].front() == kAppsRow;
  auto& table = tableView();
  if (show && holdsApps) return;
  if (show) {
    // With neither row present the apps go at the end. With a description at 2, the apps take 2
    // and the description moves to 3.
    const long at = found ? location : static_cast<long>(sections_.size());
    // The table takes its section count from sections_, so the list and the table must change
    // within the same update block.
    table.beginUpdates();
    sections_.insert(sections_.begin() + at, std::vector<std::string>{kAppsRow});
    table.insertSections({at}, ui::UITableViewRowAnimation::Fade);
    table.endUpdates();
    return;
  }
  // Neither row there: nothing to take out.
  if (!holdsApps) return;
  // The location is known to be the apps section here. appsCell_ is kept, so a section that comes
  // back shows the same cell with its items.
  table.beginUpdates();
  sections_.erase(sections_.begin() + location);
  table.deleteSections({location}, ui::UITableViewRowAnimation::Fade);
  table.endUpdates();
}

void QMDisplayTypeDetailViewController::appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell&, std::int64_t storeID) {
  auto page = std::make_shared<platform::storeclient::SKStoreProductViewController>();
  storePage_ = page;
  // This screen is the delegate, so that finishing the store page ends in
  // productViewControllerDidFinish(), which dismisses it.
  page->setDelegate(std::static_pointer_cast<QMDisplayTypeDetailViewController>(shared_from_this()));
  page->setShowsStoreButton(false);
  // No completion handler is given: the page is presented at once, without waiting for the product
  // to load.
  page->loadProductWithParameters(
      Dictionary{{platform::storeclient::SKStoreProductParameterITunesItemIdentifier, Value(storeID)}}, nullptr);
  presentViewController(page, true);
}

void QMDisplayTypeDetailViewController::productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController&) {
  dismissViewControllerAnimated(true);
}

void QMDisplayTypeDetailViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // Another screen may have changed the shared scope meanwhile.
  const std::int64_t shared = profile_->selectedTimeScopeController().selectedTimeScope();
  // Redraws only when the scope really differs, so coming back from a pushed screen does not
  // normally rebuild the table.
  if (chart_->isViewLoaded() && chart_->timeScope() != shared) {
    chart_->selectTimeScope(shared);
    reload();
  }
  // Records the scope under the key that applyChangeActivity() reads, so a replayed activity
  // restores it.
  profile_->userActivityManager().changeActivityForResponder(this, Dictionary{{kQMDetailChangeTimescopeActivityKey, Value(shared)}});
}

// On screen, and on the way the user took: findable by its type's name.
void QMDisplayTypeDetailViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  profile_->userActivityManager().changeActivityForResponder(this, std::nullopt, title());
}

// For identifier 72, with favourites allowed, no unit name, no store data and a summary, this
// gives four sections: the chart; favourite, all data, access and three distances; the two route
// rows; the description.
void QMDisplayTypeDetailViewController::calculateSections() {
  sections_.clear();
  // The chart must stay in section 0, because the header height is chosen by that index.
  sections_.push_back({kChartRow});
  std::vector<std::string> rows;
  if (type_.canBecomeFavorite) rows.push_back(kFavoriteRow);
  if (!type_.isActivitySummary()) rows.push_back(kShowAllDataRow);
  // Added without a condition, so this section always has at least one row and front() can be
  // called on it.
  rows.push_back(kAccessRow);
  if (!units_.empty() && !selectedUnitCellText().empty()) rows.push_back(kUnitRow);
  // Workouts read their distances in the units kept for each distance type.
  if (type_.identifier == 72)
    for (const char* distanceType : kDistanceTypes) rows.push_back(std::string(kDistanceUnitRowPrefix) + distanceType);
  sections_.push_back(rows);
  if (type_.identifier == 72) sections_.push_back({kRouteShowAllDataRow, kRouteAccessRow});
  // The apps must come before the description, the order findAppsSectionLocation() counts on when
  // it looks for the first of the two.
  if (shouldShowAppsRow()) sections_.push_back({kAppsRow});
  if (!QMDisplayTypeSummary(type_).empty()) sections_.push_back({kDescriptionRow});
}

// Sets just the fields below; the others, identifier among them, keep the defaults of
// SMDisplayType. The route list and the route data sources both start from this type.
SMDisplayType QMWorkoutRouteDisplayType() {
  SMDisplayType t;
  t.sampleType = "WorkoutRoute";
  t.displayName = "Workout Routes";
  t.categoryIdentifier = 2;
  t.code = 102;
  t.canBecomeFavorite = false;
  return t;
}

std::optional<double> QMDisplayTypeDetailViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long section) {
  // Points divided by scale: 0.5 point at scale 2, a third of a point at scale 3.
  if (section == 0) return 1.0 / ui::UIScreen::mainScreen().scale();
  return std::nullopt;
}

std::optional<std::string> QMDisplayTypeDetailViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return std::nullopt;
  const std::string& first = sections_[static_cast<std::size_t>(section)].front();
  // A single space rather than no title, so the chart's section has a title that shows no text.
  if (first == kChartRow) return " ";
  if (first == kRouteShowAllDataRow) return "WORKOUT ROUTES";
  return std::nullopt;
}

// An empty result means that no unit is known for the type, and calculateSections() then leaves
// the unit row out.
std::string QMDisplayTypeDetailViewController::selectedUnitCellText() const {
  const std::string unit = profile_->unitController().unitForDisplayType(type_);
  return unit.empty() ? std::string() : QMLongUnitName(unit);
}

const std::string& QMDisplayTypeDetailViewController::rowAt(ui::NSIndexPath p) const {
  // at() throws on a path outside the sections instead of reading past the end. The reference is
  // into sections_, so it does not outlast a change to that list.
  return sections_.at(static_cast<std::size_t>(p.section)).at(static_cast<std::size_t>(p.row));
}

long QMDisplayTypeDetailViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return section >= 0 && section < static_cast<long>(sections_.size()) ? static_cast<long>(sections_[static_cast<std::size_t>(section)].size()) : 0;
}

std::optional<double> QMDisplayTypeDetailViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (rowAt(p) == kChartRow) return chart_->minimumHeightForChart();
  if (rowAt(p) == kDescriptionRow) return descriptionRowHeight();
  // Before the apps cell exists, its height is worked out from the icon size plus 48; afterwards
  // the cell reports its own.
  if (rowAt(p) == kAppsRow) return appsCell_ ? appsCell_->contentHeight() : 48.0 + QMAppCollectionViewCell::heightWithIconSize(QMAppSwooshTableViewCell::iconSize(), 1);
  return std::nullopt;
}

// The favourite and apps cells are made once and reused, since they hold state. The others are
// built anew on each call, which is how a reload picks up a new font or unit.
std::shared_ptr<ui::UITableViewCell> QMDisplayTypeDetailViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const std::string& row = rowAt(p);
  if (row == kChartRow) {
    // The chart cell: it hosts the chart's view across its whole width.
    auto cell = std::make_shared<QMInteractiveChartTableViewCell>();
    // Each reload makes a new cell but hosts the same chart view, so the chart keeps its state.
    cell->setHostedView(chart_->view());
    chart_->didMoveToParentViewController(this);
    return cell;
  }
  if (row == kFavoriteRow) {
    if (!favoriteCell_) {
      auto favorite = std::make_shared<SMFavoriteSwitchTableViewCell>();
      favorite->configure(profile_->favoritesController(), type_);
      favoriteCell_ = favorite;
    }
    // Set on each call, not just at creation, because the cached cell would otherwise keep the
    // font of an earlier text size.
    if (favoriteCell_->textLabel()) favoriteCell_->textLabel()->setFont(bodyFont());
    return favoriteCell_;
  }
  if (row == kUnitRow) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, kUnitRow);
    cell->textLabel()->setText("Unit");
    cell->textLabel()->setFont(bodyFont());
    if (cell->detailTextLabel()) cell->detailTextLabel()->setFont(bodyFont());
    if (cell->detailTextLabel()) cell->detailTextLabel()->setText(selectedUnitCellText());
    // The arrow follows the same test as showUnits(), so a type with a single unit does not look
    // as if it could be opened.
    cell->accessoryType = canSelectUnitsRow() ? ui::UITableViewCellAccessoryType::DisclosureIndicator : ui::UITableViewCellAccessoryType::None;
    cell->setAccessibilityIdentifier("unit-row");
    return cell;
  }
  if (const std::string distanceType = distanceTypeOfRow(row); !distanceType.empty()) {
    // All distance rows share one reuse identifier, the bare prefix, as they are laid out alike;
    // the accessibility identifier tells them apart.
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, kDistanceUnitRowPrefix);
    cell->textLabel()->setText(platform::healthui::SMLocalizedNameForSampleType(distanceType));
    cell->textLabel()->setFont(bodyFont());
    if (cell->detailTextLabel()) {
      cell->detailTextLabel()->setFont(bodyFont());
      cell->detailTextLabel()->setText(QMLongUnitName(profile_->unitController().unitForDistanceType(distanceType)));
    }
    cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
    cell->setAccessibilityIdentifier("distance-unit-" + distanceType);
    return cell;
  }
  if (row == kAppsRow) {
    if (!appsCell_) {
      appsCell_ = std::make_shared<QMAppSwooshTableViewCell>(type_, kAppsRow);
      appsCell_->setAccessibilityIdentifier("detail-apps");
      appsCell_->setDelegate(std::static_pointer_cast<QMDisplayTypeDetailViewController>(shared_from_this()));
      // Held weakly because the answer may come after the screen and its cell are gone. If no
      // items come, the cell is left as it was.
      std::weak_ptr<QMAppSwooshTableViewCell> cell = appsCell_;
      profile_->storeDataProvider().storeDataForSMDisplayType(
          type_, [cell](std::optional<QMStoreItems> items, std::optional<platform::Error>) {
            if (auto row = cell.lock(); row && items) row->setStoreItems(*items);
          });
    }
    return appsCell_;
  }
  if (row == kDescriptionRow) return std::make_shared<QMDisplayTypeDescriptionTableViewCell>(type_, kDescriptionRow);
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, row);
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  cell->textLabel()->setFont(bodyFont());
  if (row == kShowAllDataRow) {
    cell->textLabel()->setText("Show All Data");
    cell->setAccessibilityIdentifier("show-all-data");
  } else if (row == kRouteShowAllDataRow) {
    cell->textLabel()->setText("Show All Workout Routes");
    cell->setAccessibilityIdentifier("route-show-all-data");
  } else if (row == kRouteAccessRow) {
    cell->textLabel()->setText("Workout Route Data Sources & Access");
    cell->setAccessibilityIdentifier("route-data-sources");
  } else {
    // Of the rows that reach this point, only the access row is left for this branch.
    cell->textLabel()->setText("Data Sources & Access");
    cell->setAccessibilityIdentifier("data-sources");
  }
  return cell;
}

// The chart, favourite, apps and description rows match no branch, so tapping them only clears the
// selection.
void QMDisplayTypeDetailViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  const std::string& row = rowAt(p);
  if (row == kShowAllDataRow) showAllData();
  else if (row == kAccessRow) showDataSources();
  else if (row == kUnitRow) showUnits();
  else if (const std::string distanceType = distanceTypeOfRow(row); !distanceType.empty()) showDistanceUnits(distanceType);
  else if (row == kRouteShowAllDataRow) {
    // One copy of the route type serves both the list and its provider, so the two agree on what
    // is shown.
    auto routes = QMWorkoutRouteDisplayType();
    auto list = std::make_shared<QMDataListViewController>(routes, profile_, std::make_shared<QMWorkoutRouteListDataProvider>(routes, profile_));
    if (auto* nav = navigationController()) nav->pushViewController(list, true);
  } else if (row == kRouteAccessRow) {
    auto sources = std::make_shared<QMDisplayTypeDataSourcesTableViewController>(QMWorkoutRouteDisplayType(), profile_);
    if (auto* nav = navigationController()) nav->pushViewController(sources, true);
  }
}

std::vector<std::string> QMDisplayTypeDetailViewController::rowLines() {
  std::vector<std::string> out;
  for (const auto& section : sections_)
    for (const auto& row : section) {
      if (row == kChartRow) out.push_back("Chart: " + (chart_->currentValueView() ? chart_->currentValueView()->text() : std::string()));
      else if (row == kFavoriteRow) out.push_back(std::string("Favourite: ") + (profile_->favoritesController().displayTypeIsFavorited(type_.identifier) ? "on" : "off"));
      else if (row == kShowAllDataRow) out.push_back("Show All Data");
      else if (row == kAccessRow) out.push_back("Data Sources & Access");
      else if (row == kUnitRow) out.push_back("Unit: " + selectedUnitCellText());
      else if (const std::string distanceType = distanceTypeOfRow(row); !distanceType.empty())
        out.push_back(platform::healthui::SMLocalizedNameForSampleType(distanceType) + ": " +
                      QMLongUnitName(profile_->unitController().unitForDistanceType(distanceType)));
      else if (row == kDescriptionRow) out.push_back("About: " + QMDisplayTypeSummary(type_));
      else if (row == kAppsRow) {
        // Titles A and B build "Apps: A; B;", and dropping the last semicolon leaves "Apps: A; B".
        // With no cell yet, or no items, the line stays "Apps:". Items that are not dictionaries
        // are passed over.
        std::string apps = "Apps:";
        for (const auto& item : appsCell_ ? appsCell_->storeItems() : QMStoreItems{})
          if (const auto* d = item.asDictionary()) apps += " " + SMStoreItemTitle(*d) + ";";
        if (!apps.empty() && apps.back() == ';') apps.pop_back();
        out.push_back(apps);
      } else if (row == kRouteShowAllDataRow) out.push_back("Show All Workout Routes");
      else if (row == kRouteAccessRow) out.push_back("Workout Route Data Sources & Access");
    }
  return out;
}

void QMDisplayTypeDetailViewController::showAllData() {
  auto provider = QMListDataProviderForDisplayType(type_, profile_);
  auto list = std::make_shared<QMDataListViewController>(type_, profile_, provider);
  if (auto* nav = navigationController()) nav->pushViewController(list, true);
}

void QMDisplayTypeDetailViewController::showDataSources() {
  auto sources = std::make_shared<QMDisplayTypeDataSourcesTableViewController>(type_, profile_);
  if (auto* nav = navigationController()) nav->pushViewController(sources, true);
}

void QMDisplayTypeDetailViewController::showUnits() {
  // The method is public and the row can be tapped even without an arrow, so the test is needed
  // here too.
  if (!canSelectUnitsRow()) return;
  auto units = std::make_shared<QMUnitPreferenceViewController>(units_, type_, profile_);
  // A unit that needs confirmation is chosen in a presented navigation controller of its own; the
  // return keeps the same screen from also being pushed.
  if (type_.unitPreferencesRequireChangeConfirmation) {
    units->setRequiresChangeConfirmation(true);
    presentViewController(std::make_shared<ui::UINavigationController>(units), true);
    return;
  }
  if (auto* nav = navigationController()) nav->pushViewController(units, true);
}

void QMDisplayTypeDetailViewController::showDistanceUnits(const std::string& distanceType) {
  // Without any units for this distance there is nothing to choose, so no empty screen is opened.
  if (platform::healthui::SMUnitPreferenceController::availableUnitsForDistanceType(distanceType).empty()) return;
  auto units = std::make_shared<QMUnitPreferenceViewController>(distanceType, profile_);
  if (auto* nav = navigationController()) nav->pushViewController(units, true);
}

std::shared_ptr<QMAddDataViewController> QMDisplayTypeDetailViewController::showAddData() {
  // The entry screen is given the current time, not date_, even when this screen was opened for an
  // earlier day.
  auto add = QMAddDataViewControllerForDisplayType(type_, profile_, platform::Date::now().unixTime());
  if (!add) return nullptr;
  presentViewController(std::make_shared<ui::UINavigationController>(add), true);
  return add;
}

void QMDisplayTypeDetailViewController::reload() {
  // Counts requests, including those made before the view is loaded, when no table is redrawn.
  ++reloads_;
  if (isViewLoaded()) tableView().reloadData();
}

void QMDisplayTypeDetailViewController::sourceOrderUpdatedWithOrder(const std::vector<std::string>&, const std::string&) { reload(); }

// The set of changed units is not looked at: a change to any of them redraws the table. The redraw
// is queued on the main queue, and the weak pointer covers a screen that is gone by the time it
// runs.
void QMDisplayTypeDetailViewController::unitPreferencesDidChange(const std::set<std::string>&) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) static_cast<QMDisplayTypeDetailViewController*>(self.get())->reload();
  });
}

void QMDisplayTypeDetailViewController::applyChangeActivity(const Dictionary& change) {
  const Value& scope = change.get(kQMDetailChangeTimescopeActivityKey);
  // A missing or non-integer scope ends here, before any shared state is touched.
  if (!scope.isInteger()) return;
  const std::int64_t s = scope.int64Value();
  // Only 0 to 4 are accepted: 4 is applied, while 5 or -1 is dropped without a redraw.
  if (s < 0 || s > 4) return;
  // The shared scope is set even when the chart's view is not loaded, so other users of the scope
  // still see the change.
  profile_->selectedTimeScopeController().setSelectedTimeScope(s);
  if (chart_->isViewLoaded()) chart_->selectTimeScope(s);
  reload();
}

}  // namespace viduva

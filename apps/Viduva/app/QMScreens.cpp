#include "apps/Viduva/app/QMScreens.h"

#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"

#include <cstdio>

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

std::string dayText(double t) {
  std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%d %b %Y", &tm);
  return out;
}

platform::log::Logger& appLogMedical() { return platform::log::Logger::get("com.orvek.Viduva", "medical-id"); }

std::string QMFormatNumber(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::shared_ptr<ui::UILabel> label(const std::string& text, ui::CGRect frame) {
  auto l = std::make_shared<ui::UILabel>(frame);
  l->setText(text);
  return l;
}

}  // namespace

namespace {
std::weak_ptr<QMStoredTypesViewController> gCurrentDataScreen;
const char* const kScopeTitles[] = {"Year", "Month", "Week"};
}  // namespace

QMStoredTypesViewController::QMStoredTypesViewController(std::shared_ptr<QMProfile> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  setTitle("Stored Data");
}

std::shared_ptr<QMStoredTypesViewController> QMStoredTypesViewController::current() { return gCurrentDataScreen.lock(); }

void QMStoredTypesViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  auto self = std::static_pointer_cast<QMStoredTypesViewController>(shared_from_this());
  gCurrentDataScreen = self;
  profile_->sampleTypeDateRangeController().addObserver(std::static_pointer_cast<QMDateRangeObserver>(self));
  profile_->selectedTimeScopeController().addObserver(std::static_pointer_cast<QMSelectedTimeScopeObserver>(self));
  auto header = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {375, 60}});
  scopes_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{"Week", "Month", "Year"});
  scopes_->setFrame({{16, 10}, {343, 30}});
  scopes_->setAccessibilityIdentifier("time-scope");
  // Segments left to right: week (2), month (1), year (0).
  scopes_->setSelectedSegmentIndex(2 - profile_->selectedTimeScopeController().selectedTimeScope());
  scopes_->addTarget(this, [this](ui::UIControl&) {
    const long segment = scopes_->selectedSegmentIndex();
    if (segment >= 0 && segment <= 2) profile_->selectedTimeScopeController().setSelectedTimeScope(2 - segment);
  }, ui::UIControlEventValueChanged);
  header->addSubview(scopes_);
  ready_ = std::make_shared<ui::UILabel>(ui::CGRect{{16, 42}, {343, 16}});
  ready_->setFont(ui::UIFont::systemFontOfSize(10));
  ready_->setTextColor(ui::UIColor::systemGrayColor());
  header->addSubview(ready_);
  tableView().setTableHeaderView(header);
}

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
      unknown.displayName = type;
      out.push_back({unknown, dayText(range.startDate) + " to " + dayText(range.endDate)});
      continue;
    }
    auto found = seen.find(display->identifier);
    if (found != seen.end()) continue;  // the other member of a correlation
    seen[display->identifier] = out.size();
    out.push_back({*display, dayText(range.startDate) + " to " + dayText(range.endDate)});
  }
  return out;
}

std::shared_ptr<QMDashboardTableViewCell_Harrel> QMStoredTypesViewController::cellFor(const Row& row) {
  const std::int64_t scope = profile_->selectedTimeScopeController().selectedTimeScope();
  auto& cell = cells_[{row.displayType.identifier, scope}];
  if (!cell) {
    auto item = QMDashboardChartItem::create(row.displayType, scope, profile_);
    cell = std::make_shared<QMDashboardTableViewCell_Harrel>(item);
    std::weak_ptr<QMDashboardTableViewCell_Harrel> weakCell = cell;
    std::weak_ptr<UIViewController> weakSelf = weak_from_this();
    auto changed = [weakSelf] {
      if (auto self = std::static_pointer_cast<QMStoredTypesViewController>(weakSelf.lock())) self->rowsChanged();
    };
    item->onChange = [weakCell, changed] {
      if (auto c = weakCell.lock()) c->update();
      changed();
    };
    if (cell->chart()) cell->chart()->onRender = changed;
    // Laid out at the table's width at once, so a row below the fold has its chart too.
    const double width = isViewLoaded() && view()->bounds().size.width > 0 ? view()->bounds().size.width : 375;
    cell->setFrame({{0, 0}, {width, QMDashboardTableViewCell_Harrel::kHeight}});
    cell->layoutIfNeeded();
  }
  cell->setRangeText(row.rangeText);
  cell->setAccessibilityIdentifier("data-row-" + std::to_string(row.displayType.identifier));
  return cell;
}

void QMStoredTypesViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  auto all = rows();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= all.size()) return;
  const double day = platform::healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  auto detail = std::make_shared<QMDisplayTypeDetailStandIn>(profile_, all[static_cast<std::size_t>(p.row)].displayType, day);
  if (auto* nav = navigationController()) nav->pushViewController(detail, true);
}

long QMStoredTypesViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(rows().size());
}

std::shared_ptr<ui::UITableViewCell> QMStoredTypesViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                 ui::NSIndexPath p) {
  auto all = rows();
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= all.size())
    return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "empty");
  auto cell = cellFor(all[static_cast<std::size_t>(p.row)]);
  cell->update();
  return cell;
}

std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> QMStoredTypesViewController::summaryCells() {
  std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> out;
  for (const Row& row : rows()) out.push_back(cellFor(row));
  return out;
}

bool QMStoredTypesViewController::chartsSettled() {
  auto cells = summaryCells();
  if (cells.empty()) return false;
  for (const auto& c : cells)
    if (!c->isSettled()) return false;
  return true;
}

void QMStoredTypesViewController::rowsChanged() {
  if (!ready_) return;
  const std::int64_t scope = profile_->selectedTimeScopeController().selectedTimeScope();
  const bool settled = chartsSettled();
  ready_->setText(settled ? std::string("Charts of the ") + kScopeTitles[scope >= 0 && scope < 3 ? scope : 2] + " shown"
                          : "Loading charts...");
  ready_->setAccessibilityIdentifier(settled ? std::string("charts-ready-") + std::to_string(scope) : "charts-loading");
}

std::optional<std::string> QMStoredTypesViewController::tableViewTitleForFooterInSection(ui::UITableView&, long) {
  const auto& controller = profile_->sampleTypeDateRangeController();
  if (controller.lastError()) return "The health store cannot be read: " + controller.lastError()->localizedDescription();
  if (!controller.hasLoaded()) return "Loading...";
  if (controller.ranges().empty()) return "No health data";
  return std::nullopt;
}

void QMStoredTypesViewController::dateRangeControllerDidUpdate() {
  if (isViewLoaded()) tableView().reloadData();
  rowsChanged();
}

void QMStoredTypesViewController::selectedTimeScopeDidChange(std::int64_t timeScope) {
  if (scopes_) scopes_->setSelectedSegmentIndex(2 - timeScope);
  if (isViewLoaded()) tableView().reloadData();
  rowsChanged();
}

QMMedicalIDViewController::QMMedicalIDViewController(std::shared_ptr<QMProfile> profile) : profile_(std::move(profile)) {
  setTitle("Medical ID");
}

QMMedicalIDViewController::~QMMedicalIDViewController() {
  *alive_ = false;
  if (token_ >= 0) platform::notify::cancel(token_);
}

void QMMedicalIDViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  std::weak_ptr<bool> alive = alive_;
  auto registration = platform::notify::registerDispatch(
      platform::health::kSMMedicalIDDidChangeNotification, platform::dispatch::Queue::main(), [this, alive](int) {
        if (alive.lock() && *alive.lock()) fetch();
      });
  if (registration.ok()) token_ = registration.token;
  fetch();
}

void QMMedicalIDViewController::fetch() {
  if (fetching_) {
    again_ = true;  // the answer under way may predate the change
    return;
  }
  fetching_ = true;
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->fetchMedicalIDData(
      [this, alive](std::optional<platform::health::SMMedicalIDData> record, std::optional<platform::Error> error) {
        platform::dispatch::Queue::main()->async([this, alive, record, error] {
          auto still = alive.lock();
          if (!still || !*still) return;
          fetching_ = false;
          if (again_) {
            again_ = false;
            return fetch();
          }
          show(record, error);
        });
      });
}

void QMMedicalIDViewController::show(const std::optional<platform::health::SMMedicalIDData>& record,
                                     const std::optional<platform::Error>& error) {
  for (auto& v : shown_) v->removeFromSuperview();
  shown_.clear();
  auto add = [this](std::shared_ptr<ui::UIView> v) {
    view()->addSubview(v);
    shown_.push_back(v);
  };
  if (error) {
    state_ = State::Failed;
    appLogMedical().error("The Medical ID could not be read: %{public}@", error->description());
    add(label("The Medical ID could not be read.", {{16, 100}, {343, 30}}));
    return;
  }
  if (!record) {
    state_ = State::Invitation;
    add(label("Medical ID", {{16, 100}, {343, 36}}));
    add(label("Medical ID shows important medical details in an emergency.", {{16, 140}, {343, 44}}));
    auto create = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    create->setTitle("Create Medical ID", ui::UIControlStateNormal);
    create->setFrame({{16, 200}, {343, 44}});
    create->addTarget(this, [this](ui::UIControl&) {
      std::weak_ptr<bool> alive = alive_;
      auto store = profile_->healthStore();
      store->createMedicalIDDataPrefilled([store](platform::health::SMMedicalIDData prefilled, std::optional<platform::Error> e) {
        if (e) return appLogMedical().error("The Medical ID could not be prefilled: %{public}@", e->description());
        prefilled.dateSaved = platform::Date::now().unixTime();
        store->updateMedicalIDData(prefilled, [](std::optional<platform::Error> saved) {
          if (saved) appLogMedical().error("The Medical ID was not saved: %{public}@", saved->description());
        });
      });
    }, ui::UIControlEventTouchUpInside);
    add(create);
    return;
  }
  state_ = State::Viewer;
  appLogMedical().log("Showing the Medical ID of %@", record->name);
  static const char* kBlood[] = {"", "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-"};
  double y = 100;
  auto line = [&](const std::string& text) {
    add(label(text, {{16, y}, {343, 28}}));
    y += 32;
  };
  line(record->name.empty() ? "No name" : record->name);
  if (!record->birthday.empty()) line("Date of birth: " + record->birthday);
  if (record->heightCentimetres) line("Height: " + QMFormatNumber(*record->heightCentimetres) + " cm");
  if (record->weightKilograms) line("Weight: " + QMFormatNumber(*record->weightKilograms) + " kg");
  if (record->bloodType > 0 && record->bloodType <= 8) line(std::string("Blood type: ") + kBlood[record->bloodType]);
  if (!record->allergies.empty()) line("Allergies: " + record->allergies);
  line(record->organDonor == 1 ? "Organ donor: Yes" : record->organDonor == 2 ? "Organ donor: No" : "Organ donor: Not set");
  for (const auto& c : record->emergencyContacts) line("Emergency contact: " + c.name + " (" + c.relationship + ") " + c.phoneNumber);
}

void QMMedicalIDViewController::viewDidAppear(bool animated) {
  ui::UIViewController::viewDidAppear(animated);
  profile_->notificationManager().setEmergencySOSBadgeCountToZero();
}


}  // namespace viduva

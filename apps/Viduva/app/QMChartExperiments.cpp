/*
 * Fills the experiments table with one row, a heartbeat sequence chart, and feeds it recordings.
 * The table section makes the chart as a child of the screen and puts its view into the row's
 * cell; each update parses one irregular and one regular recording into points and adds both to
 * the chart. Which recordings come next is kept in one process-wide state. Set-up has to run
 * before an update, since updates write to the chart that set-up makes.
 */
#include "apps/Viduva/app/QMChartExperiments.h"

#include <cstdlib>
#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "apps/Viduva/app/QMChartExperimentRecordings.h"
#include "platform/base/Value.h"

namespace viduva {

namespace ui = platform::ui;
namespace healthui = platform::healthui;

namespace {

// The next recording of each list and the next overlay switch, for the whole process.
struct QMChartExperimentsState {
  std::size_t a = 0, b = 0;
  bool overlay = true;
};
QMChartExperimentsState& experimentsState() {
  static QMChartExperimentsState s;
  return s;
}

const ui::UIColor kKeyColor = ui::UIColor::colorWithRGBA(1, 0.18, 0.33);

}  // namespace

healthui::SMHeartbeatSequenceChartData QMBuildHeartSequenceDataFromString(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  for (std::string t; in >> t;) tokens.push_back(t);
  healthui::SMHeartbeatSequenceChartData data;
  if (tokens.empty() || tokens.size() % 2 != 0) return data;
  std::size_t section = 0;
  for (std::size_t i = 0; i < tokens.size(); i += 2) {
    std::string time = tokens[i], rate = tokens[i + 1];
    const bool marked = time[0] == '!' || rate[0] == '!';
    // The section goes up before the point is added, so a marked pair is the first of its new
    // section: "0 60 !1 62 2 61" gives section 0 one point and section 1 two.
    if (marked) ++section;
    if (time[0] == '!') time.erase(0, 1);
    if (rate[0] == '!') rate.erase(0, 1);
    // The number at the token's start, 0 when there is none.
    data.addSequencePoint({std::strtod(time.c_str(), nullptr), std::strtod(rate.c_str(), nullptr)}, section);
  }
  return data;
}

void QMChartExperimentsChartSection::setUpWithTableViewController(ui::UITableViewController& table) {
  QMTableViewSection::setUpWithTableViewController(table);
  viewControllers_.clear();
  auto* screen = dynamic_cast<QMChartExperimentsViewController*>(&table);
  if (!screen || !screen->profile()) throw std::logic_error("Null profile");
  heartbeat_ = std::make_shared<healthui::SMHeartbeatSequenceChartViewController>(350, std::floor(platform::Date::now().unixTime()));
  table.addChildViewController(heartbeat_);
  viewControllers_.push_back(heartbeat_);
  table.navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Update Tachogram", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) { updateTachogram(); }));
  // Adds the first pair at once, so the chart does not open empty; heartbeat_ must be set by now.
  updateTachogram();
}

std::shared_ptr<ui::UITableViewCell> QMChartExperimentsChartSection::cellForRow(long row, ui::UITableView&) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "ChartExperimentReuseIdentifier");
  auto hosted = viewControllers_[static_cast<std::size_t>(row)]->view();
  // One chart view serves each new cell the table asks for, so it first leaves the cell that held
  // it before.
  hosted->removeFromSuperview();
  hosted->setFrame(cell->contentView().bounds());
  hosted->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  cell->contentView().addSubview(hosted);
  return cell;
}

void QMChartExperimentsChartSection::updateTachogram() {
  auto& s = experimentsState();
  heartbeat_->addSequenceData(QMBuildHeartSequenceDataFromString(kQMIrregularRecordings[s.a]), kKeyColor, 5, 6, 0, true);
  heartbeat_->addSequenceData(QMBuildHeartSequenceDataFromString(kQMRegularRecordings[s.b]), kKeyColor, 3, 4, 1, false);
  // The divisors must not exceed the lengths of the lists read above. With 8 and 10 the same two
  // recordings meet again after 40 updates.
  s.a = (s.a + 1) % 8;
  s.b = (s.b + 1) % 10;
}

void QMChartExperimentsChartSection::updateHeartRate() {
  auto& s = experimentsState();
  if (heartRateController) {
    if (s.overlay) heartRateController->overlayHeartRateContext(2, ui::UIColor::colorWithRGBA(0, 0.77, 0.18, 1));
    else heartRateController->overlayHeartRateContext(0, ui::UIColor::blackColor());
  }
  // Turned over even when no chart is attached, so the first call after attaching one may be the
  // call that switches the overlay off.
  s.overlay = !s.overlay;
}

QMChartExperimentsViewController::QMChartExperimentsViewController(std::shared_ptr<QMProfile> profile)
    : QMTableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)) {
  // The system item that stands for more tabs.
  setTabBarItem(std::make_shared<ui::UITabBarItem>("More", nullptr, 42));
  setTitle("Experiments");
}

void QMChartExperimentsViewController::viewDidLoad() {
  tableView().setContentInset({20, 0, 0, 0});
  QMTableViewController::viewDidLoad();
}

std::vector<QMTableViewController::Factory> QMChartExperimentsViewController::tableViewSectionFactories() {
  return {[](QMTableViewSectionDelegate* d, std::size_t i) { return std::make_unique<QMChartExperimentsChartSection>(d, i); }};
}

}  // namespace viduva

/*
 * Puts an existing chart controller in the first section of a table and a sample's details in the
 * second. The detail rows are built once, in the constructor, and do not change afterwards. The
 * chart becomes a child controller when the view loads, and its view is placed in a cell when the
 * table asks for section 0.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMFixedChartViewController.h"

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

// Metadata comes from whichever app wrote the session: no control character reaches a row.
std::string printable(const std::string& text) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up, which make up UTF-8 letters, pass the test; as
  // signed values they would be negative and lost. "a\tb" becomes "ab".
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace

QMFixedChartViewController::QMFixedChartViewController(std::shared_ptr<QMInteractiveChartViewController> chart,
                                                       platform::health::SMSample sample, std::shared_ptr<QMScreenServices> profile,
                                                       const std::string& title)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), chart_(std::move(chart)), profile_(std::move(profile)) {
  setTitle(title);
  // Start and end come first, so the details section has at least two rows even without metadata.
  rows_.push_back({"Start", QMFormattedStringForDate(sample.startDate)});
  rows_.push_back({"End", QMFormattedStringForDate(sample.endDate)});
  // Keys of the store's own ("_ActivityType") are the session's kind, named in the title.
  for (const auto& [key, value] : sample.metadata)
    if (!key.empty() && key.front() != '_') rows_.push_back({printable(key), printable(value)});
}

void QMFixedChartViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // The chart is made a child before its view is loaded, so it already has its parent by then.
  addChildViewController(chart_);
  chart_->loadViewIfNeeded();
}

long QMFixedChartViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return section == 1 ? static_cast<long>(rows_.size()) : 1;
}

std::optional<double> QMFixedChartViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (p.section == 0) return chart_->minimumHeightForChart();
  return std::nullopt;
}

std::shared_ptr<ui::UITableViewCell> QMFixedChartViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                            ui::NSIndexPath p) {
  if (p.section == 0) {
    auto cell = std::make_shared<QMInteractiveChartTableViewCell>();
    cell->setHostedView(chart_->view());
    // Completes the containment begun in viewDidLoad(), now that the chart's view sits in a cell.
    chart_->didMoveToParentViewController(this);
    return cell;
  }
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Value1, "Metadata");
  // A row outside the list yields a blank cell instead of reading past the end.
  if (p.row >= 0 && p.row < static_cast<long>(rows_.size())) {
    cell->textLabel()->setText(rows_[static_cast<std::size_t>(p.row)].first);
    if (cell->detailTextLabel()) cell->detailTextLabel()->setText(rows_[static_cast<std::size_t>(p.row)].second);
  }
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  return cell;
}

}  // namespace viduva

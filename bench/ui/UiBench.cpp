// Rendering a screen of a 60-row table to PNG at 3x scale: layout, drawing and encoding.
// The "outside_share" counter is the share of the time spent outside cairo and pango
// (layout, the data source, cell reuse and walking the tree).
#include <benchmark/benchmark.h>

#include "platform/ui/Layout.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace platform::ui;

class Rows : public UITableViewController {
 public:
  Rows() : UITableViewController(UITableViewStyle::Grouped) { setTitle("Sixty rows"); }
  void viewDidLoad() override {
    tableView().registerCellClass("row", [](const std::string& id) {
      return std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, id);
    });
    tableView().rowHeight = 10;  // all sixty rows on the one screen
  }
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 60; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
    auto cell = t.dequeueReusableCellWithIdentifier("row", p);
    cell->textLabel()->setText("Row " + std::to_string(p.row) + " of the device list");
    cell->textLabel()->setFont(UIFont::systemFontOfSize(8));
    cell->detailTextLabel()->setText(p.row % 2 ? "Connected" : "Not nearby");
    cell->accessoryType = UITableViewCellAccessoryType::DisclosureIndicator;
    return cell;
  }
};

void BM_TableScreenToPNG(benchmark::State& state) {
  testing::AppDriver::Options o;
  o.screen = {414, 736};
  o.scale = 3;
  testing::AppDriver d(o);
  auto vc = std::make_shared<Rows>();
  d.showRootViewController(std::make_shared<UINavigationController>(vc));
  d.finishTransitions();
  std::int64_t total = 0, inside = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    detail::resetGraphicsNanoseconds();
    vc->tableView().reloadData();
    auto img = d.window()->snapshot();
    std::string png = img->pngData();
    benchmark::DoNotOptimize(png.data());
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    inside += detail::graphicsNanoseconds();
  }
  state.counters["outside_share"] = total > 0 ? double(total - inside) / double(total) : 0;
  state.counters["visible_rows"] = double(vc->tableView().visibleCells().size());
}
BENCHMARK(BM_TableScreenToPNG)->Unit(benchmark::kMillisecond);

// Laying out again a constrained screen of 40 label rows after one label's text changed:
// the tree's solver is kept, so the layout suggests the label's new size instead of
// solving the screen from nothing.
void BM_RelayoutAfterOneTextChange(benchmark::State& state) {
  testing::AppDriver d;
  auto root = std::make_shared<UIView>(CGRect{0, 0, 414, 1200});
  std::vector<std::shared_ptr<UILabel>> labels;
  UIView* above = nullptr;
  for (int i = 0; i < 40; ++i) {
    auto title = std::make_shared<UILabel>(), value = std::make_shared<UILabel>();
    for (auto& l : {title, value}) {
      l->setTranslatesAutoresizingMaskIntoConstraints(false);
      root->addSubview(l);
    }
    title->setText("Setting " + std::to_string(i));
    value->setText("Off");
    NSLayoutConstraint::activateConstraints({
        title->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor(), 16),
        value->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor(), -16),
        value->leadingAnchor().constraintGreaterThanOrEqualToAnchor(title->trailingAnchor(), 8),
        above ? title->topAnchor().constraintEqualToAnchor(above->bottomAnchor(), 12)
              : title->topAnchor().constraintEqualToAnchor(root->topAnchor(), 12),
        value->firstBaselineAnchor().constraintEqualToAnchor(title->firstBaselineAnchor()),
    });
    above = title.get();
    labels.push_back(value);
  }
  root->layoutIfNeeded();
  int n = 0;
  for (auto _ : state) {
    labels[static_cast<std::size_t>(n % 40)]->setText(n % 2 ? "On" : "Off");
    root->layoutIfNeeded();
    ++n;
  }
  state.counters["constraints"] = double(layoutSolverStats(*root).constraints);
  state.counters["rebuilds"] = double(layoutSolverStats(*root).rebuilds);
}
BENCHMARK(BM_RelayoutAfterOneTextChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

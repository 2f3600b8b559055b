// Rendering a screen of a 60-row table to PNG at 3x scale: layout, drawing and encoding.
// The "outside_share" counter is the share of the time spent outside cairo and pango
// (layout, the data source, cell reuse and walking the tree).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();

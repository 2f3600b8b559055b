// My Watch's root list in the app's complex top-level mode (100 made-up wrist apps) with
// 13 pane-bundle rows, built and drawn, beside a plain settings table of as many rows.
//
// - BM_RootList: a new root list is made, loads its rows (the bundle folder read and
//   checked, the wrist apps filtered, sorted and put in their sections), is shown on the
//   window, its table laid out and the screen drawn.
// - BM_PlainTable: a plain settings list of as many link rows, shown and drawn the same way.
//
// The counters: rows (the root list's rows) and, on the second benchmark,
// ratio_to_plain_table (the root list's median over the plain table's; the goal: at most
// 2). The registry is the app's in-process one with one paired watch.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/base/Files.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/testing/Driver.h"

namespace {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;
using Clock = std::chrono::steady_clock;

std::vector<double> gRoot, gPlain;
std::size_t gRows = 0;
std::size_t gBundleRows = 0;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void writeBundles() {
  const char* names[] = {"Aurel", "Birch", "Cinder", "Dune", "Ember", "Fjord", "Glade",
                         "Heath", "Inlet", "Juniper", "Kestrel", "Lumen", "Marsh"};
  for (const char* name : names) {
    auto dir = platform::files::devicePath(std::string(ps::kPSWatchAppSettingsBundlesFolder) + "/" + name + ".bundle");
    platform::bundle::testing::writePropertyList(
        dir / "Info.plist", Value(platform::Dictionary{{"CFBundleIdentifier", Value(std::string("com.example.") + name)},
                                                       {"CFBundleDisplayName", Value(name)}}));
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "Info.plist").c_str(), 0644);
  }
  // Bundles load only from folders no one else may write, up to the device root.
  for (auto dir = platform::files::devicePath(ps::kPSWatchAppSettingsBundlesFolder); dir != platform::files::deviceRoot();
       dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0755);
  }
}

// A plain list of link rows.
class PlainList : public ps::PSListController {
 public:
  explicit PlainList(std::size_t rows) : rows_(rows) {}

 protected:
  ps::PSSpecifierArray loadSpecifiers() override {
    ps::PSSpecifierArray out{ps::PSSpecifier::emptyGroupSpecifier()};
    for (std::size_t i = 0; i < rows_; ++i) {
      auto row = std::make_shared<ps::PSSpecifier>("Row " + std::to_string(i), ps::PSLinkCell);
      row->setIdentifier("row." + std::to_string(i));
      out.push_back(row);
    }
    return out;
  }

 private:
  std::size_t rows_;
};

struct World {
  std::unique_ptr<ui::testing::AppDriver> driver;
  std::shared_ptr<vazuda::TRVPreferencesAppController> app;
  std::shared_ptr<vazuda::testing::ZRFakeRegistry> registry;
};
World* gWorld = nullptr;

// Shown on the window, laid out and drawn.
void showAndDraw(World& w, const std::shared_ptr<ui::UIViewController>& list) {
  w.driver->showRootViewController(std::make_shared<ui::UINavigationController>(list));
  w.driver->finishTransitions();
  auto image = w.driver->window()->snapshot();
  benchmark::DoNotOptimize(image.get());
}

void BM_RootList(benchmark::State& state) {
  World& w = *gWorld;
  for (auto _ : state) {
    const auto start = Clock::now();
    // A list of its own on the app's registry, with nothing else of the app: its rows' icons
    // are only those drawn here.
    vazuda::TRVAppServices services;
    services.registryClient = [app = w.app] { return app->registry(); };
    auto list = std::make_shared<vazuda::TRVSettingsListController>(services);
    gRows = list->specifiers().size();
    gBundleRows = 0;
    for (const auto& row : list->specifiers()) gBundleRows += row->hasProperty(ps::PSBundlePathKey) ? 1 : 0;
    showAndDraw(w, list);
    gRoot.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["rows"] = double(gRows);
  state.counters["bundle_rows"] = double(gBundleRows);
}
BENCHMARK(BM_RootList)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainTable(benchmark::State& state) {
  World& w = *gWorld;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto list = std::make_shared<PlainList>(gRows > 0 ? gRows - 1 : 0);
    benchmark::DoNotOptimize(list->specifiers().size());
    showAndDraw(w, list);
    gPlain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double plain = median(gPlain);
  state.counters["root_list_us"] = median(gRoot);
  state.counters["plain_table_us"] = plain;
  state.counters["ratio_to_plain_table"] = plain > 0 ? median(gRoot) / plain : 0;
}
BENCHMARK(BM_PlainTable)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return platform::ipc::testing::runOnPrivateBus([] {
    writeBundles();
    World world;
    world.registry = vazuda::testing::ZRFakeRegistry::create();
    world.driver = std::make_unique<ui::testing::AppDriver>();
    // The app runs on a client of the fake, handed as main hands the daemon's.
    vazuda::TRVAppClients clients;
    clients.registry = [client = world.registry->client()] { return client; };
    vazuda::TRVPreferencesAppController::registerClass(clients);
    world.driver->launch(vazuda::kTRVPreferencesAppControllerClass, vazuda::kTRVPreferencesAppControllerClass);
    world.app = vazuda::TRVPreferencesAppController::shared();
    if (!world.app) {
      std::fprintf(stderr, "settings_root_list_bench: the app did not launch\n");
      return 1;
    }
    // The app's own performance mode: the 100 made-up wrist apps, answered at once.
    world.app->testPrep("TopLevelFPSComplex", {});
    world.driver->finishTransitions();
    gWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    gWorld = nullptr;
    world.app.reset();
    world.driver.reset();
    benchmark::Shutdown();
    return 0;
  });
}

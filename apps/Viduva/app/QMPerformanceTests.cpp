// The performance tests that the platform's harness runs on Viduva: each brings the app to
// its tabs, waits for the screens to settle and hands the scrolling to the screen under
// test (a category page of Health Data, Today's current day, an interactive chart).
#include <cstdlib>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMScrollPerformance.h"
#include "platform/log/Log.h"
#include "platform/ui/UIScrollTest.h"

namespace viduva {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& testLog() { return platform::log::Logger::get("com.orvek.Viduva", "testing"); }

// The latest test's name and iterations, kept from runTest until the scheduled test starts.
struct QMTestParameters {
  // Written by runTest and read again only when the delayed block fires, so every log line and
  // scroll call in the blocks takes its name from here.
  std::string name;
  // Stays 0 when the options hold no usable count.
  std::int32_t iterations = 0;
};
// A function-local static, so it is built on first use and lasts as long as the process. runTest
// replaces the whole value at once, so name and count belong to the same test.
QMTestParameters& testParameters() {
  static QMTestParameters p;
  return p;
}

// The distance of one scroll step, shared by all the tests here so that their scrolling is alike.
constexpr std::int32_t kScrollDelta = 30;

// Takes the count as a number or as text: 12 and "12" both give 12, "12 times" gives 12 because
// strtol stops at the first character that is no digit, and null, plain words or another kind of
// value give 0.
std::int32_t integerOf(const Value* v) {
  if (!v) return 0;
  if (v->isNumber()) return static_cast<std::int32_t>(v->int64Value());
  if (const std::string* s = v->asString()) return static_cast<std::int32_t>(std::strtol(s->c_str(), nullptr, 10));
  return 0;
}

// Sets the orientation only when it differs, so a device already turned the right way starts no
// rotation before the measured scrolling.
void rotateIfNeeded(ui::UIDeviceOrientation orientation) {
  auto& device = ui::UIDevice::currentDevice();
  if (device.orientation() != orientation) device.setOrientation(orientation);
}

// A chart's graph panned back and forth by the delta, the test's iterations times.
void performGraphScrollTest(QMInteractiveGraphView& graph, const std::string& name, std::int32_t iterations, std::int32_t delta) {
  auto& app = ui::UIApplication::sharedApplication();
  // The start and finish reports enclose the panning, so nothing but the pans falls between them.
  app.startedTest(name);
  constexpr int kStepsEachWay = 10;
  for (std::int32_t i = 0; i < iterations; ++i) {
    // Ten pans forward, then ten back, so each iteration asks for a net movement of zero. With a
    // delta of 30 that is 300 out and 300 back, and 3 iterations make 60 pans.
    for (int s = 0; s < kStepsEachWay; ++s) graph.panBy(delta);
    for (int s = 0; s < kStepsEachWay; ++s) graph.panBy(-delta);
  }
  // A negative count runs no loop and is reported as 0.
  app.finishedTest(name, Dictionary{{"iterations", Value(static_cast<std::int64_t>(std::max(iterations, 0)))}});
}

}  // namespace

// Checks the options and then picks the test by its type. The scrolling does not happen in this
// call: each test puts it on the main queue with a delay, so true does not mean that the test has
// finished.
bool QMAppDelegate::runTest(const std::string& name, const Dictionary& options) {
  testParameters() = {name, integerOf(options.find("iterations"))};
  const Value* type = options.find("testType");
  if (!type || !type->asString()) {
    testLog().log("Skipping unspecified performance test type for: %{public}@", name);
    return false;
  }
  // Only the exact text NO turns a test off; without the key the test runs.
  if (const Value* enabled = options.find("enabled"); enabled && enabled->asString() && *enabled->asString() == "NO") {
    testLog().log("Skipping disabled performance test: %{public}@", name);
    return false;
  }
  const std::string& testType = *type->asString();
  testLog().log("Running performance test: %{public}@ (%{public}@)", name, testType);
  // The two category tests differ only in the category identifier handed to the list, 2 here and 1
  // below.
  if (testType == "categoryViewScrollTestActivity") return categoryViewScrollTest(2);
  if (testType == "categoryViewScrollTestVitals") return categoryViewScrollTest(1);
  if (testType == "todayViewScrollTest") return todayViewScrollTest();
  if (testType == "landscapeChartAnimationTest") return landscapeChartAnimationTest();
  testLog().log("Unrecognized performance test type: %{public}@", testType);
  return false;
}

// Turns the device and clears what covers the tabs. The callers schedule their scrolling after
// this, and their delay gives the rotation and the dismissals time to end.
void QMAppDelegate::prepareForTest(ui::UIDeviceOrientation orientation) {
  rotateIfNeeded(orientation);
  // The test measures the tabs: neither the onboarding nor what is new stays over them.
  if (guidrelNavigationController_) {
    dismissGuidrel();
  } else {
    (void)QMSplashScreenViewController::markSplashScreenAtVersion(1);
    // Only the splash screen is taken down; another presented screen fails the cast and stays.
    if (std::dynamic_pointer_cast<QMSplashScreenViewController>(tabBarController_->presentedViewController()))
      tabBarController_->dismissViewControllerAnimated(false, [weak = weak_from_this()] {
        // Runs when the dismissal is done, and the weak pointer keeps the callback from prolonging
        // the delegate's life.
        if (auto self = weak.lock()) self->showContactConsolidationAlertIfNecessary();
      });
  }
}

bool QMAppDelegate::categoryViewScrollTest(std::int64_t categoryIdentifier) {
  prepareForTest(ui::UIDeviceOrientation::Portrait);
  platform::dispatch::Queue::main()->after(3, [weak = weak_from_this(), categoryIdentifier] {
    auto self = weak.lock();
    if (!self) return;
    // The tab is chosen by its number through QMIndexForTab, as its place in the bar need not
    // equal that number.
    self->tabBarController_->setSelectedIndex(static_cast<std::size_t>(QMIndexForTab(0)));
    // Back to the root without animation, so that the controller on top in the next line is the
    // list and not a page opened earlier.
    self->dataNavigationController_->popToRootViewControllerAnimated(false);
    auto* data = dynamic_cast<QMRaveruRataViewController*>(self->dataNavigationController_->topViewController());
    if (!data) return testLog().error("No Health Data list to scroll for %{public}@", testParameters().name);
    data->testScrollPerformanceWithTestName(testParameters().name, testParameters().iterations, kScrollDelta,
                                            Dictionary{{platform::healthui::kSMScrollPerformanceOptionCategoryKey, Value(categoryIdentifier)}});
  });
  return true;
}

bool QMAppDelegate::todayViewScrollTest() {
  prepareForTest(ui::UIDeviceOrientation::Portrait);
  // Waits twice as long as the other two tests before it looks for the day page.
  platform::dispatch::Queue::main()->after(6, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->tabBarController_->setSelectedIndex(static_cast<std::size_t>(QMIndexForTab(2)));
    // The page is looked up inside the block, after the tab is selected, since it may not exist
    // when the test is requested.
    auto page = self->todayViewController_ ? self->todayViewController_->dayPage() : nullptr;
    if (!page) return testLog().error("No current day page to scroll for %{public}@", testParameters().name);
    ui::UIPerformScrollTest(page->tableView(), testParameters().name, testParameters().iterations, kScrollDelta);
  });
  return true;
}

bool QMAppDelegate::landscapeChartAnimationTest() {
  prepareForTest(ui::UIDeviceOrientation::LandscapeLeft);
  // The display type of data type code 7 (steps).
  std::optional<platform::healthui::SMDisplayType> type;
  for (const auto& t : platform::healthui::SMDisplayTypeController::shared().allDisplayTypes())
    if (t.code == 7) type = t;
  if (!type) {
    testLog().error("No display type of data type 7 to chart for %{public}@", testParameters().name);
    return true;
  }
  // One group holding one display type, so the chart shows steps alone.
  auto chart = std::make_shared<QMInteractiveChartViewController>(std::vector<std::vector<platform::healthui::SMDisplayType>>{{*type}},
                                                                  profile_, std::nullopt, 0);
  testChart_ = chart;
  // Presented only when nothing else is presented on the root, and without animation.
  if (auto root = window_->rootViewController(); root && !root->presentedViewController()) root->presentViewController(chart, false);
  // The block holds the chart strongly, so the chart outlives the delay whatever happens to
  // testChart_.
  platform::dispatch::Queue::main()->after(3, [weak = weak_from_this(), chart] {
    auto self = weak.lock();
    // Without a graph view there is nothing to pan, and the block ends with no started or finished
    // event.
    if (!self || !chart->graphView()) return;
    performGraphScrollTest(*chart->graphView(), testParameters().name, testParameters().iterations, kScrollDelta);
  });
  return true;
}

// Adds to testEvents_ in order, so a finished run leaves "started" and then "finished", each
// followed by the test's name.
void QMAppDelegate::startedTest(const std::string& name) {
  testLog().log("Started performance test %{public}@", name);
  testEvents_.push_back("started " + name);
}

void QMAppDelegate::finishedTest(const std::string& name, const Dictionary& extraResults) {
  testLog().log("Finished performance test %{public}@ after %{public}lld iterations", name,
                static_cast<long long>(extraResults["iterations"].int64Value()));
  testEvents_.push_back("finished " + name);
}

}  // namespace viduva

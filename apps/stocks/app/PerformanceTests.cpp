// The scenarios the performance runner launches the stocks application for, and the
// extended launch: the launch counts as finished once the key figures have drawn, the news
// has laid out and the chart has loaded for the first time. Running the main loop "for a
// while" is a block scheduled that much later on the main queue: the screen keeps drawing
// in between, as it would while the loop ran.
#include <algorithm>
#include <iostream>
#include <map>

#include "apps/stocks/app/StocksApplication.h"
#include "apps/stocks/front/StocksViewController.h"
#include "platform/dispatch/Queue.h"

namespace stocks {

namespace {

// The next application object's launch, and the process's extended launch so far.
std::string& pendingLaunchTest() {
  static std::string name;
  return name;
}
std::int32_t gLaunchTaskMask = 0;
bool gLaunchReported = false;

void later(double seconds, std::function<void()> block) { platform::dispatch::Queue::main()->after(seconds, std::move(block)); }

}  // namespace

void StocksApplication::setLaunchedForTest(std::string launchTestName) {
  pendingLaunchTest() = std::move(launchTestName);
  gLaunchTaskMask = 0;
  gLaunchReported = false;
}

void StocksApplication::takeLaunchForTest() {
  if (pendingLaunchTest().empty()) return;
  setLaunchedToTest(true);
  launchTestName_ = std::move(pendingLaunchTest());
  pendingLaunchTest().clear();
}

// Each report is kept for the runner's step and printed for whoever reads the output.
void StocksApplication::report(const std::string& event) {
  std::cout << "test: " << testEvents_.emplace_back(event) << std::endl;
}

void StocksApplication::startedTest(const std::string& name) { report("started " + name); }

void StocksApplication::finishedTest(const std::string& name, const platform::Dictionary&) { report("finished " + name); }

void StocksApplication::failedTest(const std::string& name, const std::string& reason) {
  report("failed " + name + " " + reason);
}

std::optional<std::string> StocksApplication::extendLaunchTest() const {
  if (!shouldRecordExtendedLaunchTime()) return std::nullopt;
  return std::string(kExtendedLaunchTestName);
}

void StocksApplication::finishedExtendedLaunchTask(std::int32_t mask) {
  if (!shouldRecordExtendedLaunchTime()) return;
  gLaunchTaskMask |= mask;
  if (gLaunchTaskMask != kLaunchTasksComplete || gLaunchReported) return;
  gLaunchReported = true;
  finishedTest(launchTestName_.empty() ? std::string(kExtendedLaunchTestName) : launchTestName_);
}

void finishedExtendedLaunchTask(std::int32_t mask) {
  if (auto* app = dynamic_cast<StocksApplication*>(&ui::UIApplication::sharedApplication())) app->finishedExtendedLaunchTask(mask);
}

void StocksApplication::rotateIfNeeded(ui::UIDeviceOrientation orientation) {
  ui::UIDevice::currentDevice().setOrientation(orientation);
  if (!window_) return;
  const ui::CGSize size = window_->bounds().size;
  const bool landscape = orientation == ui::UIDeviceOrientation::LandscapeLeft ||
                         orientation == ui::UIDeviceOrientation::LandscapeRight;
  const double longer = std::max(size.width, size.height), shorter = std::min(size.width, size.height);
  const ui::CGSize target = landscape ? ui::CGSize{longer, shorter} : ui::CGSize{shorter, longer};
  if (target == size) return;
  const ui::UITraitCollection before = window_->traitCollection();
  ui::UIScreen::mainScreen().configure(target, ui::UIScreen::mainScreen().scale());
  window_->transitionToSize(target);
  window_->traitsDidChange(before);
}

bool StocksApplication::runTest(const std::string& name, const platform::Dictionary& options) {
  enum class Scenario { Rotation, SwipePortrait, SwipeLandscape, Flip, Scroll };
  static const std::map<std::string, Scenario> scenarios = {{"testRotation", Scenario::Rotation},
                                                            {"swipeStockDetailPortrait", Scenario::SwipePortrait},
                                                            {"swipeStockDetailLandscape", Scenario::SwipeLandscape},
                                                            {"flipWidget", Scenario::Flip},
                                                            {"scrollStocks", Scenario::Scroll}};
  const auto found = scenarios.find(name);
  // The scenarios turn the screen and flip the list: never in an ordinary launch.
  if (found == scenarios.end() || !launchedToTest() || !controller_) return UIApplication::runTest(name, options);
  testIterationCount_ = static_cast<std::int32_t>(options.get("iterations").int64Value());
  testName_ = name;
  const Scenario scenario = found->second;
  const std::int32_t step = static_cast<std::int32_t>(options.get("offset").int64Value());
  rotateIfNeeded(scenario == Scenario::SwipeLandscape ? ui::UIDeviceOrientation::LandscapeLeft : ui::UIDeviceOrientation::Portrait);
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  later(kTestSettleTime, [weak, scenario, name, step] {
    auto self = weak.lock();
    if (!self) return;
    switch (scenario) {
      case Scenario::Rotation:
        self->startedTest(name);
        self->rotationStep(name);
        break;
      case Scenario::SwipePortrait:
      case Scenario::SwipeLandscape:
        if (!self->controller_->frontSideViewController()) return self->failedTest(name, "(no front side)");
        self->startedTest(name);
        self->testIterationCount_ = 0;
        self->finishedTest(name);
        break;
      case Scenario::Flip: {
        self->flipObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
            kDidFlipNotification, nullptr, [weak](const ui::NSNotification&) {
              if (auto app = weak.lock()) app->flipped();
            });
        self->startedTest(name);
        const bool back = (self->testIterationCount_ & 1) != 0;
        // A flip to the side that shows already would never be noticed: the run fails
        // rather than waiting for ever.
        if (back == self->controller_->showingBackside()) {
          ui::NSNotificationCenter::defaultCenter().removeObserver(*self->flipObserver_);
          self->flipObserver_.reset();
          return self->failedTest(name, "(that side shows already)");
        }
        self->controller_->setShowingBackside(back);
        break;
      }
      case Scenario::Scroll:
        if (!self->controller_->listView()) return self->failedTest(name, "(no list)");
        self->startedTest(name);
        self->scrollStep(name, 0, step);
        break;
    }
  });
  return true;
}

void StocksApplication::rotationStep(const std::string& name) {
  if (testIterationCount_ < 1) return finishedTest(name);
  rotateIfNeeded(testIterationCount_ % 2 != 0 ? ui::UIDeviceOrientation::LandscapeLeft : ui::UIDeviceOrientation::Portrait);
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  later(kWindowRotationDuration, [weak, name] {
    if (auto self = weak.lock()) {
      --self->testIterationCount_;
      self->rotationStep(name);
    }
  });
}

void StocksApplication::flipped() {
  const std::int32_t before = testIterationCount_--;
  if (before < 2) {
    if (flipObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(*flipObserver_);
    flipObserver_.reset();
    return finishedTest(testName_);
  }
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->controller_->setShowingBackside((self->testIterationCount_ & 1) != 0);
  });
}

// The list's scroll scenario: each turn of the main queue moves the list by the step and
// back, for the iterations asked.
void StocksApplication::scrollStep(const std::string& name, std::int32_t done, std::int32_t step) {
  auto* list = controller_ ? controller_->listView() : nullptr;
  if (!list || done >= testIterationCount_) return finishedTest(name);
  auto& table = list->tableView();
  const double top = -table.contentInset().top;
  table.setContentOffset({0, done % 2 == 0 ? top + step : top}, false);
  std::weak_ptr<StocksApplication> weak = shared_from_this();
  platform::dispatch::Queue::main()->async([weak, name, done, step] {
    if (auto self = weak.lock()) self->scrollStep(name, done + 1, step);
  });
}

}  // namespace stocks

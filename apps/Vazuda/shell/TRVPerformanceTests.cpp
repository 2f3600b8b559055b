// The application object's side of the toolkit's performance tests. "Running the main run
// loop" for a while is a wait on the main queue here: the next step is scheduled after it.
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;

namespace {

constexpr const char* kWelcomeTest = "WelcomeFPS";
constexpr const char* kTopLevelTest = "TopLevelFPS";
constexpr const char* kTopLevelComplexTest = "TopLevelFPSComplex";
constexpr const char* kDevicePickerTest = "DevicePickerScrolling";

std::int32_t iterationsOf(const platform::Dictionary& options) {
  return static_cast<std::int32_t>(options.get("iterations").int64Value());
}

// Runs `step` on the main queue after `seconds`, while the application object lives.
void later(const std::shared_ptr<TRVPreferencesAppController>& app, double seconds,
           std::function<void(TRVPreferencesAppController&)> step) {
  // Only a weak hold goes into the queue, so a waiting test does not prolong the app's life.
  std::weak_ptr<TRVPreferencesAppController> weak = app;
  platform::dispatch::Queue::main()->after(seconds, [weak, step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

// Null before the settings are made; the scroll test then runs its count without scrolling.
UIScrollView* rootListTable(TRVPreferencesAppController& app) {
  auto root = app.settingsController() ? app.settingsController()->rootListController() : nullptr;
  return root ? root->table() : nullptr;
}

}  // namespace

// Names other than these four go to the toolkit. For these four, true means only that the test was
// taken: its steps are queued on the main queue, and its end is told through finishedTest.
bool TRVPreferencesAppController::runTest(const std::string& name, const platform::Dictionary& options) {
  if (name != kWelcomeTest && name != kTopLevelTest && name != kTopLevelComplexTest && name != kDevicePickerTest) {
    return UIApplication::runTest(name, options);
  }
  testPrep(name, options);
  auto self = shared_from_this();
  if (name == kWelcomeTest) {
    later(self, 1, [](TRVPreferencesAppController& app) {
      app.startedTest(kWelcomeTest);
      later(app.shared_from_this(), 10, [](TRVPreferencesAppController& a) { a.finishedTest(kWelcomeTest); });
    });
  } else if (name == kDevicePickerTest) {
    // options is captured by value because the caller's dictionary may be gone when the steps run.
    later(self, 1, [options](TRVPreferencesAppController& app) {
      app.processURL("root=ActiveWatch", false, false);
      later(app.shared_from_this(), 0.5, [options](TRVPreferencesAppController& a) {
        // The device list the route opened.
        auto* top = a.settingsController() ? a.settingsController()->topViewController() : nullptr;
        UIScrollView* table = nullptr;
        if (auto* list = dynamic_cast<platform::settings::PSListController*>(top)) table = list->table();
        a._testScrollTest(kDevicePickerTest, table, iterationsOf(options), 600);
      });
    });
  } else {
    const bool complex = name == kTopLevelComplexTest;
    later(self, 2, [name, options, complex](TRVPreferencesAppController& app) {
      app._testScrollTest(name, rootListTable(app), iterationsOf(options), complex ? 1500 : 600);
    });
  }
  return true;
}

void TRVPreferencesAppController::testPrep(const std::string& name, const platform::Dictionary&) {
  mgb_vazuda_log().log("Preparing test %@", name);
  // Both flags are set before the reload and the tab refresh, since _viewControllers reads
  // welcomeTest_ in a test launch and the root list can ask for the other through the app's shell.
  welcomeTest_ = name == kWelcomeTest;
  forceComplexTopLevel_ = name == kTopLevelComplexTest;
  if (auto root = settingsController_ ? settingsController_->rootListController() : nullptr) root->reloadSpecifiers();
  refreshTabBar();
}

// Scrolls between offset and the top every half second until iterations scrolls are counted, then
// finishes after one more second. With 3 iterations and offset 600 the targets are 600, 0 and 600;
// the fourth step finds the count at 3 and ends.
void TRVPreferencesAppController::_testScrollTest(const std::string& name, UIScrollView* scrollView,
                                                  std::int32_t iterations, std::int32_t offset) {
  startedTest(name);
  // Each run counts its own scrolls: a counter kept from an earlier run would end a later
  // one before it scrolled at all.
  scrollCount_ = 0;
  // Held weakly: a table that goes away during a run is no longer scrolled, yet the count goes on
  // and the test still finishes.
  std::weak_ptr<UIView> view = scrollView ? scrollView->weak_from_this() : std::weak_ptr<UIView>();
  // The function captures the pointer to itself so that each step can queue the next. That is a
  // cycle, which the last step breaks by emptying the function; the step being run is a queued
  // copy, so the emptying does not destroy it.
  auto step = std::make_shared<std::function<void(TRVPreferencesAppController&)>>();
  *step = [name, view, iterations, offset, step](TRVPreferencesAppController& app) {
    // A negative iteration count is taken as 0 before the cast, which would otherwise turn it into
    // a huge number.
    if (app.scrollCount_ >= static_cast<std::uint64_t>(std::max(iterations, 0))) {
      later(app.shared_from_this(), 1, [name](TRVPreferencesAppController& a) { a.finishedTest(name, {}); });
      *step = nullptr;
      return;
    }
    if (auto scroll = std::dynamic_pointer_cast<UIScrollView>(view.lock())) {
      scroll->setContentOffset({0, app.scrollCount_ % 2 == 1 ? 0.0 : static_cast<double>(offset)}, true);
    }
    ++app.scrollCount_;
    later(app.shared_from_this(), 0.5, *step);
  };
  later(shared_from_this(), 0.5, *step);
}

void TRVPreferencesAppController::startedTest(const std::string& name) {
  mgb_vazuda_log().log("Started %@", name);
  testEvents_.push_back("started " + name);
  UIApplication::startedTest(name);
}

void TRVPreferencesAppController::finishedTest(const std::string& name, const platform::Dictionary& extraResults) {
  mgb_vazuda_log().log("Finished %@", name);
  testEvents_.push_back("finished " + name);
  UIApplication::finishedTest(name, extraResults);
}

}  // namespace vazuda

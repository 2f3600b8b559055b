// The named performance scenarios the test harness asks a set-up Fitness to run. Each drives
// a real screen or a real data load of the app's shared objects and reports when its
// measured work starts (startedTest) and ends (finishedTest, or failedTest with the reason).
#include <cmath>
#include <set>

#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

namespace ui = platform::ui;
using platform::Dictionary;

namespace {
// The name is passed again at each call, so callers need no logger member of their own.
platform::log::Logger& scenarioLog() { return platform::log::Logger::get("com.orvek.Fitness", "scenarios"); }
constexpr double kYear = 365 * 86400.0;
constexpr const char* kNoMonthView = "Failed to navigate to month view";
}  // namespace

// Process-wide: kept from one run to the next, as the harness expects of one process.
struct FitnessAppDelegate::Scenario {
  std::string name;
  std::set<std::string> pending;
  double scrollIncrement = 0, totalScrollDistance = 0, scrolled = 0;
  double percentageIncrement = 0, swipePercent = 0;
  // swipeCount counts the ends reached, so one full open and close adds two, and its parity tells
  // which way the sidebar is moving.
  std::int64_t swipeCount = 0, iterations = 0, settled = 0;
  std::shared_ptr<ui::CADisplayLink> frames;
  std::optional<ui::NSNotificationCenter::Token> settleToken;
  std::shared_ptr<platform::health::SMHealthStore> separateStore;
  std::vector<std::shared_ptr<platform::health::SMActivitySummaryQuery>> queries;
};

void FitnessAppDelegate::startedTest(const std::string& name) {
  scenarioLog().log("Started %{public}@", name);
  testReports_.push_back("started " + name);
}

void FitnessAppDelegate::finishedTest(const std::string& name, const Dictionary&) {
  scenarioLog().log("Finished %{public}@", name);
  testReports_.push_back("finished " + name);
}

// Each caller here reports the start first, so a failure also follows a "started" entry. The
// reason comes after the name, as in "failed monthViewScrolling: Failed to navigate to month
// view".
void FitnessAppDelegate::failedTest(const std::string& name, const std::string& failure) {
  scenarioLog().error("Failed %{public}@: %{public}@", name, failure);
  testReports_.push_back("failed " + name + ": " + failure);
}

// True means that the scenario was launched, not that it has finished: the outcome comes later
// through testReports_. An unlisted name gives false and leaves no report.
bool FitnessAppDelegate::runTest(const std::string& name, const Dictionary& options) {
  scenarioLog().log("Running testName: %{public}@", name);
  if (!scenario_) scenario_ = std::make_shared<Scenario>();
  scenario_->name = name;
  if (name == "oneDayViewDataGathering") return testOneDayViewDataGathering();
  if (name == "weekViewDataGathering") return testWeekViewDataGathering();
  if (name == "monthViewScrolling") {
    scenario_->scrollIncrement = options["scrollIncrement"].doubleValue();
    scenario_->totalScrollDistance = options["totalScrollDistance"].doubleValue();
    return testMonthViewScrolling();
  }
  if (name == "monthViewHorizontalSwiping") {
    scenario_->percentageIncrement = options["percentageIncrement"].doubleValue();
    scenario_->iterations = options["iterations"].int64Value();
    return testMonthViewHorizontalSwiping();
  }
  if (name == "dayViewPaging") {
    scenario_->iterations = options["iterations"].int64Value();
    return testDayViewPaging();
  }
  return false;
}

// Ends a data gathering scenario when its last awaited key arrives. erase returns 0 for a key that
// is not awaited, such as a second answer under the same key, and the call then does nothing. With
// "1" and "2" pending, the calls "2", "2", "1" finish at the third.
void FitnessAppDelegate::blockDidComplete(const std::string& key) {
  auto s = scenario_;
  if (!s || !s->pending.erase(key)) return;
  if (s->pending.empty()) finishedTest(s->name);
}

// One day of data: today's charts at quarter hours and the day's energy with its basal part.
bool FitnessAppDelegate::testOneDayViewDataGathering() {
  const std::string name = scenario_->name;
  if (!setUp_) {
    startedTest(name);
    failedTest(name, "The app is not set up");
    return false;
  }
  // Filled before the fetches go out, because blockDidComplete drops a key it does not find here.
  scenario_->pending = {"CHART_IDENTIFIER", "BMR_IDENTIFIER"};
  startedTest(name);
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  const std::int64_t today = services_->dateCache->todayIndex();
  // Makes a callback that takes any arguments, so it serves both fetches; the data is ignored and
  // its arrival is what counts. The hop to the main queue keeps changes to pending on one queue.
  // The key is held as a bare pointer, which lasts because string literals are passed.
  auto complete = [weak](const char* key) {
    return [weak, key](auto&&...) {
      platform::dispatch::Queue::main()->async([weak, key] {
        if (auto self = weak.lock()) self->blockDidComplete(key);
      });
    };
  };
  services_->model->fetchChartData(today, complete("CHART_IDENTIFIER"));
  services_->model->fetchDayEnergy(today, complete("BMR_IDENTIFIER"));
  return true;
}

// Seven years of summaries, a year a query, each the 365 days before the one after it, on a
// store of its own.
bool FitnessAppDelegate::testWeekViewDataGathering() {
  auto s = scenario_;
  s->pending = {"1", "2", "3", "4", "5", "6", "7"};
  s->separateStore = platform::health::SMHealthStore::create();
  s->queries.clear();
  double t = platform::Date::now().unixTime();
  startedTest(s->name);
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  // Walks a copy, since blockDidComplete erases from pending, which would invalidate an iterator
  // standing on the erased key.
  for (const std::string& key : std::set<std::string>(s->pending)) {
    // Whole days of the UTC Gregorian calendar.
    const auto first = static_cast<std::int64_t>(std::floor((t - kYear) / 86400));
    // With t at day 20000.5, first is 19635 and last is 20000; the next query then gets 19270 and
    // 19635, so neighbouring queries both name the boundary day.
    const auto last = static_cast<std::int64_t>(std::floor(t / 86400));
    auto query = std::make_shared<platform::health::SMActivitySummaryQuery>(
        first, last, "UTC", [weak, key](platform::health::SMActivitySummaryQuery&, std::vector<platform::health::SMActivitySummary>,
                                        std::optional<platform::Error>) {
          platform::dispatch::Queue::main()->async([weak, key] {
            if (auto self = weak.lock()) self->blockDidComplete(key);
          });
        });
    s->queries.push_back(query);
    s->separateStore->executeQuery(query);
    t -= kYear;
  }
  return true;
}

// Pops go without animation, so that the loop can look at the new top at once. The size check
// stops it at the root when month_ is not in the stack, and the final comparison turns that case
// into null.
std::shared_ptr<MonthViewController> FitnessAppDelegate::goToMonthView() {
  if (!setUp_ || !tabBar_ || !history_ || !month_) return nullptr;
  tabBar_->setSelectedIndex(0);
  while (history_->topViewController() && history_->topViewController() != month_.get() &&
         history_->viewControllers().size() > 1)
    history_->popViewControllerAnimated(false);
  return history_->topViewController() == month_.get() ? month_ : nullptr;
}

// Opens the day through the month view's own tap handling. topViewController gives a raw pointer,
// so the stack is searched for the shared pointer to the same object; a top of another class makes
// the cast give null.
std::shared_ptr<DayPagingViewController> FitnessAppDelegate::goToDayView() {
  auto month = goToMonthView();
  if (!month) return nullptr;
  month->tapIndex(services_->dateCache->currentIndex());
  auto* top = history_->topViewController();
  for (const auto& vc : history_->viewControllers())
    if (vc.get() == top) return std::dynamic_pointer_cast<DayPagingViewController>(vc);
  return nullptr;
}

// Two seconds after the month view is shown the measured work starts, and each frame runs
// `step` until it says the scenario is done.
bool FitnessAppDelegate::stepMonthViewFrames(std::function<bool(Scenario&, MonthViewController&)> step) {
  auto s = scenario_;
  auto month = goToMonthView();
  if (!month) {
    startedTest(s->name);
    failedTest(s->name, kNoMonthView);
    return false;
  }
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  // The month view is held strongly for as long as the callback lives. The app delegate is held
  // weakly: it owns the scenario, which owns the link, and a strong pointer back would close a
  // cycle.
  platform::dispatch::Queue::main()->after(2, [weak, month, step = std::move(step)] {
    auto self = weak.lock();
    if (!self) return;
    auto s = self->scenario_;
    self->startedTest(s->name);
    s->frames = ui::CADisplayLink::displayLinkWithTarget([weak, month, step](ui::CADisplayLink&) {
      auto self = weak.lock();
      if (!self) return;
      auto s = self->scenario_;
      if (!step(*s, *month)) return;
      self->finishedTest(s->name);
      s->frames->invalidate();
      // The running callback belongs to this link, so the pointer is dropped in a later turn of
      // the main queue; dropping it here could destroy the closure in mid-call.
      platform::dispatch::Queue::main()->async([s] { s->frames.reset(); });
    });
    s->frames->addToRunLoop();
  });
  return true;
}

// Frames scroll the month calendar by the increment until the distance is covered.
bool FitnessAppDelegate::testMonthViewScrolling() {
  return stepMonthViewFrames([](Scenario& s, MonthViewController& month) {
    // Counted even when the superview is no scroll view, so the scenario still ends. An increment
    // may be negative, hence fabs below: from zero, -50 against a distance of 120 stops in the
    // third frame, at -150.
    s.scrolled += s.scrollIncrement;
    if (auto* scroll = dynamic_cast<ui::UIScrollView*>(month.calendarView()->superview())) {
      const ui::CGPoint at = scroll->contentOffset();
      scroll->setContentOffset({at.x, at.y + s.scrollIncrement});
    }
    return std::fabs(s.scrolled) >= s.totalScrollDistance;
  });
}

// Frames swing the calendar's sidebar from closed to open and back, the iterations' ends.
bool FitnessAppDelegate::testMonthViewHorizontalSwiping() {
  return stepMonthViewFrames([](Scenario& s, MonthViewController& month) {
    // An even count opens, an odd one closes. From zero with an increment of 0.4: 0.4, 0.8, then
    // 1.2 held to 1 ends the first swing; 0.6, 0.2, then 0 ends the second, so two iterations take
    // six frames.
    if (s.swipeCount % 2 == 0) {
      s.swipePercent += s.percentageIncrement;
      if (s.swipePercent >= 1) {
        s.swipePercent = 1;
        ++s.swipeCount;
      }
    } else {
      s.swipePercent -= s.percentageIncrement;
      if (s.swipePercent <= 0) {
        s.swipePercent = 0;
        ++s.swipeCount;
      }
    }
    month.calendarView()->setTransitionPercent(s.swipePercent, false);
    return s.swipeCount == s.iterations;
  });
}

// The day pager moved back a day at a time; each settled page moves the date on twice.
bool FitnessAppDelegate::testDayViewPaging() {
  auto s = scenario_;
  auto pager = goToDayView();
  if (!pager) {
    startedTest(s->name);
    failedTest(s->name, kNoMonthView);
    return false;
  }
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  platform::dispatch::Queue::main()->after(2, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto s = self->scenario_;
    // Registered ahead of the first date change, so that its settling is counted too.
    s->settleToken = ui::NSNotificationCenter::defaultCenter().addObserverForName(
        kDayPagingViewControllerDayDidSettleNotification, nullptr, [weak](const ui::NSNotification&) {
          if (auto self = weak.lock()) self->dayPagingScrollSettled();
        });
    self->startedTest(s->name);
    self->setModelToPreviousDay();
  });
  return true;
}

void FitnessAppDelegate::setModelToPreviousDay() {
  services_->dateCache->setCurrentIndex(services_->dateCache->currentIndex() - 1, this);
}

void FitnessAppDelegate::dayPagingScrollSettled() {
  auto s = scenario_;
  // The last settle reports the finish and moves no date. With three iterations counted from zero,
  // the date goes back once at the start and twice after each of the first two settles, five days
  // in all.
  if (++s->settled == s->iterations) {
    finishedTest(s->name);
    if (s->settleToken) ui::NSNotificationCenter::defaultCenter().removeObserver(*s->settleToken);
    s->settleToken.reset();
    return;
  }
  setModelToPreviousDay();
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  // Left to a later turn of the main queue, so that work already queued there by the first step
  // runs before the second.
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = weak.lock()) self->setModelToPreviousDay();
  });
}

}  // namespace fitness

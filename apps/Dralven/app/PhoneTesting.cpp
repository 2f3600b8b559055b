// The performance tests the platform launches Dralven for, and the harness reports they
// make. A "render commit" is the next turn of the main queue here: the screen is drawn
// between two of its blocks.
#include <cstdio>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/ui/UIScrollView.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Matches anywhere in the name, so one test name can satisfy several of the checks below.
bool has(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

std::int32_t optionOf(const platform::Dictionary& options, const char* key) {
  return static_cast<std::int32_t>(options.get(key).int64Value());
}

// The block runs after the current main queue turn, which lets a started and a finished report
// enclose the drawing in between.
void afterCommit(std::function<void()> block) { platform::dispatch::Queue::main()->async(std::move(block)); }

}  // namespace

// Keeps the event and prints it as one line, such as "test: failed A B" for test A with reason B.
// The flush sends the line out at once, as stdout is often buffered when it is not a terminal.
void DralvenApplication::report(const std::string& event) {
  testEvents_.push_back(event);
  std::printf("test: %s\n", event.c_str());
  std::fflush(stdout);
}

void DralvenApplication::startedTest(const std::string& name) { report("started " + name); }
void DralvenApplication::finishedTest(const std::string& name, const platform::Dictionary&) { report("finished " + name); }
void DralvenApplication::failedTest(const std::string& name, const std::string& reason) { report("failed " + name + " " + reason); }
void DralvenApplication::startedSubTest(const std::string& sub, const std::string& test) { report("started " + sub + " of " + test); }
void DralvenApplication::finishedSubTest(const std::string& sub, const std::string& test) { report("finished " + sub + " of " + test); }

bool DralvenApplication::runTest(const std::string& name, const platform::Dictionary& options) {
  // A test adds and removes favorites and drives the screens: never in an ordinary launch.
  if (!launchedToTest()) {
    PHDefaultLog().error("The test %{public}@ is refused: the application was not launched for a test", name);
    return false;
  }
  // The test methods below start by using root_ and its base controller unchecked, so a launch
  // that lacks either goes to the base class.
  if (!root_ || !root_->baseViewController()) return UIApplication::runTest(name, options);
  testName_ = name;
  testOptions_ = options;
  // Scroll is looked for before Switch, so a name with both runs as a scroll test.
  if (has(name, "Scroll")) {
    startScrollTest();
    return true;
  }
  if (has(name, "Switch")) {
    startSwitchTest(optionOf(options, "iterations"));
    return true;
  }
  if (name == "TestAddUnknownFavorite") {
    testAddUnknownFavorite();
    return true;
  }
  return UIApplication::runTest(name, options);
}

void DralvenApplication::startScrollTest() {
  testOffset_ = optionOf(testOptions_, "offset");
  testIterations_ = optionOf(testOptions_, "iterations");
  auto& tabs = *root_->baseViewController();
  if (has(testName_, "ScrollFavorites")) tabs.switchToTab(DVFavoritesViewController::kTabViewType);
  if (has(testName_, "ScrollRecents")) tabs.switchToTab(DVRecentsTableViewController::kTabViewType);
  if (has(testName_, "ScrollVoicemail")) tabs.switchToTab(PHVoicemailNavigationController::kTabViewType);
  std::weak_ptr<DralvenApplication> weak = shared_from_this();
  // The half second gives the tab switch time to settle. The controller is looked up afterwards,
  // not captured now, and the weak pointer keeps the wait from holding the application alive.
  platform::dispatch::Queue::main()->after(0.5, [weak] {
    auto self = weak.lock();
    if (!self || !self->root_) return;
    auto& tabs = *self->root_->baseViewController();
    ui::UIViewController* controller = nullptr;
    if (has(self->testName_, "ScrollFavorites")) controller = tabs.favorites().get();
    if (has(self->testName_, "ScrollRecents")) controller = tabs.recents().get();
    // Voicemail's table sits inside a navigation controller, so the first controller of its stack
    // is taken. An empty stack leaves controller null, and the cast below then ends the test with
    // a warning, before any started report.
    if (has(self->testName_, "ScrollVoicemail") && tabs.voicemail() && !tabs.voicemail()->viewControllers().empty())
      controller = tabs.voicemail()->viewControllers().front().get();
    auto* table = dynamic_cast<ui::UITableViewController*>(controller);
    if (!table) {
      PHDefaultLog().log("[WARN] Could not perform the scroll test, a scroll view does not exist for view controller (%@).",
                         controller ? controller->className() : std::string("none"));
      return;
    }
    self->scrollView_ = &table->tableView();
    self->startedTest(self->testName_);
    self->scrollStep(0);
  });
}

// Runs one step and queues the next. Even steps go to testOffset_, odd ones to 0: with 3
// iterations and offset 500 the table goes to 500, 0, 500, and the fourth call reports the finish.
// Zero or fewer iterations finish at once.
void DralvenApplication::scrollStep(std::int32_t done) {
  // The scroll view's own test: one step of the offset each turn, down and back.
  if (done >= testIterations_) {
    finishedTest(testName_);
    return;
  }
  if (scrollView_) scrollView_->setContentOffset({0, done % 2 == 0 ? static_cast<double>(testOffset_) : 0.0}, false);
  std::weak_ptr<DralvenApplication> weak = shared_from_this();
  afterCommit([weak, done] {
    if (auto self = weak.lock()) self->scrollStep(done + 1);
  });
}

void DralvenApplication::startSwitchTest(std::int32_t iterations) {
  struct Rule {
    const char* part;
    std::int32_t from, to;
  } rules[] = {{"Favorites", 4, 1}, {"Recents", 4, 2}, {"Voicemail", 4, 5}, {"Keypad", 2, 4}, {"Contacts", 4, 3}};
  // The first rule whose word is in the name wins. Each pair starts on a tab other than its
  // target, which is why Keypad, whose target is 4, starts from 2 where the others start from 4.
  // Without a match the warning is logged and no test event is reported.
  for (const auto& r : rules) {
    if (!has(testName_, r.part)) continue;
    startedTest(testName_);
    runSwitchTabTest(r.from, r.to, iterations);
    return;
  }
  PHDefaultLog().log("[WARN] Could not find a valid view type for test name \"%@\"", testName_);
}

// Counts iterations down by calling itself from the last queued block: 2 gives two SwitchTab
// subtests, then the call with 0 reports the end of the whole test.
void DralvenApplication::runSwitchTabTest(std::int32_t from, std::int32_t to, std::int32_t iterations) {
  if (iterations <= 0) {
    // Finished once what is on screen is drawn.
    std::weak_ptr<DralvenApplication> weak = shared_from_this();
    afterCommit([weak] {
      if (auto self = weak.lock()) self->finishedTest(self->testName_);
    });
    return;
  }
  // Going back to the starting tab takes its own turn, so the subtest covers just the switch to
  // the target.
  root_->baseViewController()->switchToTab(from);
  std::weak_ptr<DralvenApplication> weak = shared_from_this();
  afterCommit([weak, from, to, iterations] {
    auto self = weak.lock();
    if (!self) return;
    self->startedSubTest("SwitchTab", self->testName_);
    self->root_->baseViewController()->switchToTab(to);
    afterCommit([weak, from, to, iterations] {
      auto again = weak.lock();
      if (!again) return;
      again->finishedSubTest("SwitchTab", again->testName_);
      again->runSwitchTabTest(from, to, iterations - 1);
    });
  });
}

void DralvenApplication::testAddUnknownFavorite() {
  const std::string name = "TestAddUnknownFavorite";
  startedTest(name);
  auto& tabs = *root_->baseViewController();
  tabs.switchToTab(DVFavoritesViewController::kTabViewType);
  auto favorites = tabs.favorites();
  platform::contacts::TPFavoritesEntry entry;
  entry.value = kTestAddUnknownFavoriteNumber;
  entry.name = kTestAddUnknownFavoriteNumber;
  entry.actionType = "call";
  // The list's notice of the write, or the time-out: whichever comes first ends the wait.
  struct Wait {
    bool over = false;
    int token = -1;
  };
  // Shared by the copies of conclude, so the first to run sets over and a later one returns at
  // once. Both are delivered on the main queue, so no lock is needed. The token stays -1 when
  // registration fails, and then there is nothing to cancel.
  auto wait = std::make_shared<Wait>();
  std::weak_ptr<DralvenApplication> weak = shared_from_this();
  auto conclude = [weak, wait, entry, name](const char* timeout) {
    auto self = weak.lock();
    if (!self || wait->over) return;
    wait->over = true;
    if (wait->token != -1) (void)platform::notify::cancel(wait->token);
    if (timeout) return self->failedTest(name, timeout);
    auto& t = *self->root_->baseViewController();
    auto list = t.favorites();
    list->reloadFavorites();
    // The list must be what its navigation shows, and hold the entry this test added.
    auto* shown = t.favorites() && t.favorites()->navigationController() ? t.favorites()->navigationController()->visibleViewController() : nullptr;
    std::optional<std::size_t> at;
    if (shown == list.get()) {
      const auto& entries = list->favoritesController().entries();
      // The loop runs on after a hit, so at ends as the last match, the same entry the removal
      // below finds by going backwards.
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].sameTarget(entry)) at = i;
    }
    // With the list on show and three entries of which none match, the reason is
    // IncorrectFavoriteEntry; an empty list or another screen on show gives NoFavorites.
    const std::string reason = at ? "" : (shown == list.get() && !list->favoritesController().entries().empty() ? "IncorrectFavoriteEntry" : "NoFavorites");
    // The test's favorite is no user's: it goes again, whatever the outcome.
    const auto& entries = list->favoritesController().entries();
    // One entry is removed and the loop stops there, since the removal may change the list that
    // entries refers to.
    for (std::size_t i = entries.size(); i-- > 0;) {
      if (entries[i].sameTarget(entry)) {
        (void)list->favoritesController().removeEntriesAtIndexes({i});
        break;
      }
    }
    list->reloadFavorites();
    if (reason.empty()) self->finishedTest(name);
    else self->failedTest(name, reason);
  };
  // Registered before the entry is added, or the notice of that very write could be missed.
  auto observed = platform::notify::registerDispatch(platform::contacts::kTPFavoritesChangedExternallyNotification,
                                                     platform::dispatch::Queue::main(), [conclude](int) { conclude(nullptr); });
  if (observed.ok()) wait->token = observed.token;
  platform::dispatch::Queue::main()->after(30, [conclude] { conclude("TimeoutOccured"); });
  // A failed add is just logged; the wait goes on until a notice or the 30 second time-out ends
  // the test.
  if (auto added = favorites->favoritesController().addEntry(entry); !added) {
    PHDefaultLog().error("The test's favorite was not added: %{public}@", added.error().description());
  }
}

// Subclasses match too, since dynamic_cast accepts them. The keypad is recognised by
// DialerController although its number comes from DVKeypadViewController, and 0 means none of
// these screens.
std::int32_t PHTabViewTypeOfController(const ui::UIViewController& controller) {
  if (dynamic_cast<const DVFavoritesViewController*>(&controller)) return DVFavoritesViewController::kTabViewType;
  if (dynamic_cast<const DVRecentsTableViewController*>(&controller)) return DVRecentsTableViewController::kTabViewType;
  if (dynamic_cast<const PHContactsViewController*>(&controller)) return PHContactsViewController::kTabViewType;
  if (dynamic_cast<const DialerController*>(&controller)) return DVKeypadViewController::kTabViewType;
  if (dynamic_cast<const PHVoicemailNavigationController*>(&controller)) return PHVoicemailNavigationController::kTabViewType;
  return 0;
}

namespace {
// Tests for a prefix: rfind from position 0 can match only at the start, so WarmSwitchRecents
// passes and TestWarmSwitch does not.
bool isSwitchTest(const std::string& name) { return name.rfind("ColdSwitch", 0) == 0 || name.rfind("WarmSwitch", 0) == 0; }
}  // namespace

// The result says whether the name is a switch test, not whether a tab was switched: it is true
// also with no application or root to act on.
bool PHViewControllerRunTest(ui::UIViewController& controller, const std::string& name) {
  if (!isSwitchTest(name)) return false;
  auto app = DralvenApplication::shared();
  if (app && app->rootViewController()) app->rootViewController()->baseViewController()->switchToTab(PHTabViewTypeOfController(controller));
  return true;
}

void PHViewControllerWillStartTest(ui::UIViewController&, const std::string& name) {
  if (!isSwitchTest(name)) return;
  auto app = DralvenApplication::shared();
  if (!app) return;
  app->startedTest(name);
  std::weak_ptr<DralvenApplication> weak = app;
  afterCommit([weak, name] {
    if (auto a = weak.lock()) a->finishedTest(name);
  });
}

}  // namespace dralven

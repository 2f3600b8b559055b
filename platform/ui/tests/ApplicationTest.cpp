// The application object's life cycle, URL intake, background tasks and status; view
// and layer animations on the virtual clock; controls, gestures and the runner's script.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Runner.h"
#include "platform/ui/tests/sample/SampleApp.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// The application object is its own delegate here: tests launch it with the same name for both
// roles. Each delegate call appends one line to a journal, so a test can compare the order of
// calls as a list of strings.
class JournalApp : public UIApplication, public UIApplicationDelegate {
 public:
  // The journal is static because the object is made by the class registry during the launch,
  // before a test could hold it. It therefore outlives each application and has to be emptied
  // between tests.
  static std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
  }
  std::string className() const override { return "JournalApp"; }
  bool applicationWillFinishLaunchingWithOptions(UIApplication&, const Dictionary&) override {
    journal().push_back("willFinish");
    return true;
  }
  bool applicationDidFinishLaunchingWithOptions(UIApplication&, const Dictionary& o) override {
    // Only the presence of the URL key is noted. The URL itself is expected later, through
    // applicationOpenURL.
    journal().push_back(std::string("didFinish") + (o.contains(UIApplicationLaunchOptionsURLKey) ? " with url" : ""));
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { journal().push_back("didBecomeActive"); }
  void applicationWillResignActive(UIApplication&) override { journal().push_back("willResignActive"); }
  void applicationDidEnterBackground(UIApplication&) override { journal().push_back("didEnterBackground"); }
  void applicationWillEnterForeground(UIApplication&) override { journal().push_back("willEnterForeground"); }
  void applicationWillTerminate(UIApplication&) override { journal().push_back("willTerminate"); }
  void applicationWillSuspendForEventsOnly(UIApplication&) override { journal().push_back("suspendEventsOnly"); }
  void applicationDidResumeForEventsOnly(UIApplication&) override { journal().push_back("resumeEventsOnly"); }
  bool applicationOpenURL(UIApplication&, const std::string& url, const Dictionary& o) override {
    // description() puts quotes round a string value, which is why the expected line ends in
    // "com.example.launcher" with its quotes.
    journal().push_back("openURL " + url + " from " + o.get(UIApplicationOpenURLOptionsSourceApplicationKey).description());
    return true;
  }
  bool applicationContinueUserActivity(UIApplication&, const NSUserActivity& a,
                                       std::function<void(const std::vector<std::shared_ptr<UIResponder>>&)>) override {
    journal().push_back("continue " + a.activityType);
    // The answer decides what the application does next: after false it goes on to report the
    // failure, so an unknown activity leaves two lines in the journal and a known one leaves one.
    return a.activityType == "known";
  }
  void applicationDidFailToContinueUserActivityWithType(UIApplication&, const std::string& t, const Error&) override {
    journal().push_back("failed " + t);
  }
  void applicationPerformActionForShortcutItem(UIApplication&, const UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override {
    journal().push_back("shortcut " + item.type);
    // The completion is called before this method returns, so a test may read its result straight
    // after delivering the item.
    completion(true);
  }
};

struct AppFixture : ::testing::Test {
  AppDriver d;
  void SetUp() override {
    JournalApp::journal().clear();
    UIClassRegistry::registerApplicationClass("JournalApp", [] { return std::make_shared<JournalApp>(); });
  }
  // Hands over the journal and leaves it empty, so the next comparison sees only what happened
  // since. Calling it and dropping the result serves to forget the launch.
  std::vector<std::string> take() { return std::exchange(JournalApp::journal(), {}); }
};

TEST_F(AppFixture, LaunchDeliversTheLaunchURLLaterThroughOpenURL) {
  std::vector<std::string> posted;
  for (auto n : {UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification}) {
    // The name is captured by value because the loop variable is gone when the notification comes.
    // The list is captured by reference and is still alive whenever the queue runs in this test.
    NSNotificationCenter::defaultCenter().addObserverForName(n, nullptr, [&, n](const NSNotification&) { posted.push_back(n); });
  }
  Dictionary options{{UIApplicationLaunchOptionsURLKey, Value("bridge://pair?code=1")},
                     {UIApplicationLaunchOptionsSourceApplicationKey, Value("com.example.launcher")}};
  // argv wants writable characters, so the name is an array and not a literal. The pointer list
  // ends in null, as for main, and the count of 1 leaves that null out.
  static char arg0[] = "app";
  char* argv[] = {arg0, nullptr};
  UIApplicationMain(1, argv, "JournalApp", "JournalApp", options);
  // UIApplicationMain returns here once the launch is done. The URL is not in the journal yet, for
  // it is delivered on a later turn of the main queue, which runUntilIdle then runs.
  EXPECT_EQ(take(), (std::vector<std::string>{"willFinish", "didFinish with url", "didBecomeActive"}));
  d.runUntilIdle();
  EXPECT_EQ(take(), (std::vector<std::string>{"openURL bridge://pair?code=1 from \"com.example.launcher\""}));
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(d.application().className(), "JournalApp");
  // The cast goes across from the UIApplication side of the object to its UIApplicationDelegate
  // side, so that the two pointers are of one type and equal only if the application and the
  // delegate are one object.
  EXPECT_EQ(d.application().delegate().get(), dynamic_cast<UIApplicationDelegate*>(&d.application()));
}

TEST_F(AppFixture, LifeCycleStatesCallTheDelegateThenPost) {
  d.launch("JournalApp", "JournalApp");
  // The launch has already made the application active. Its lines are dropped, and the observers
  // are added after it, so both lists start with the first change made below.
  take();
  std::vector<std::string> order;
  for (auto n : {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                 UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                 UIApplicationResumedNotification}) {
    NSNotificationCenter::defaultCenter().addObserverForName(n, nullptr, [&, n](const NSNotification&) {
      // Each line records the last delegate call at the moment of posting. If the resign
      // notification were posted before the delegate was called, its line would not end in "after
      // willResignActive".
      order.push_back(std::string(n) + " after " + JournalApp::journal().back());
    });
  }
  d.application().enterBackground();
  EXPECT_TRUE(d.application().isSuspended());
  EXPECT_EQ(d.application().applicationState(), UIApplicationState::Background);
  d.application().enterForeground();
  EXPECT_EQ(d.application().applicationState(), UIApplicationState::Active);
  d.application().suspendForEventsOnly(true);
  EXPECT_TRUE(d.application().isSuspendedUnderLock());
  d.application().resumeForEventsOnly();
  d.application().terminate();
  // The journal has seven lines and the order list five, since no observer is added for the
  // suspension for events only or for the termination.
  EXPECT_EQ(take(), (std::vector<std::string>{"willResignActive", "didEnterBackground", "willEnterForeground", "didBecomeActive",
                                              "suspendEventsOnly", "resumeEventsOnly", "willTerminate"}));
  EXPECT_EQ(order, (std::vector<std::string>{
                       "UIApplicationWillResignActiveNotification after willResignActive",
                       "UIApplicationDidEnterBackgroundNotification after didEnterBackground",
                       "UIApplicationWillEnterForegroundNotification after willEnterForeground",
                       "UIApplicationDidBecomeActiveNotification after didBecomeActive",
                       "UIApplicationResumedNotification after resumeEventsOnly",
                   }));
}

TEST_F(AppFixture, BackgroundTasksExpireOnTheClockAndCanBeUnavailable) {
  d.launch("JournalApp", "JournalApp");
  auto& app = d.application();
  int expired = 0;
  auto task = app.beginBackgroundTaskWithName("Vazuda-Setup-Flow", [&] { ++expired; });
  EXPECT_NE(task, UIBackgroundTaskInvalid);
  // This handler adds 100 and the other adds 1, so the sum tells which of them ran: 1 means only
  // the task that was left open expired, 101 would mean that the ended one did too.
  auto ended = app.beginBackgroundTask([&] { expired += 100; });
  app.endBackgroundTask(ended);
  app.enterBackground();
  // The clock stops one second short of the limit, where nothing may have expired. The next step
  // of 2 s lands one second past it.
  d.advance(app.backgroundTimeRemaining() - 1);
  EXPECT_EQ(expired, 0);
  d.advance(2);
  EXPECT_EQ(expired, 1);
  // Coming back before the time is up cancels the expiry.
  app.enterForeground();
  app.enterBackground();
  app.enterForeground();
  d.advance(1000);
  EXPECT_EQ(expired, 1);
  app.setBackgroundTasksUnavailable(true);
  // With background tasks turned off no task is begun and the caller gets the invalid identifier.
  // The empty handler is therefore not needed.
  EXPECT_EQ(app.beginBackgroundTaskWithName("x", {}), UIBackgroundTaskInvalid);
}

TEST_F(AppFixture, ActivitiesShortcutsAndTheStatusOfTheApplication) {
  d.launch("JournalApp", "JournalApp");
  take();
  auto& app = d.application();
  EXPECT_TRUE(app.deliverUserActivity({"known", {}, std::nullopt}));
  // The delegate answers false for this type. The application passes that answer on and also makes
  // the failure call, hence "continue unknown" followed by "failed unknown" in the journal.
  EXPECT_FALSE(app.deliverUserActivity({"unknown", {}, std::nullopt}));
  bool handled = false;
  app.deliverShortcutItem({"com.example.pair", "Pair", std::nullopt, "template", {}}, [&](bool ok) { handled = ok; });
  EXPECT_TRUE(handled);
  EXPECT_EQ(take(), (std::vector<std::string>{"continue known", "continue unknown", "failed unknown", "shortcut com.example.pair"}));
  app.applicationIconBadgeNumber = 1;
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(app.isIdleTimerDisabled());
  app.shortcutItems = {{"a", "A", std::nullopt, "icon", {}}};
  EXPECT_EQ(app.statusBarFrame().height(), 20);
  bool opened = false;
  app.openURL("prefs:root=General", {}, [&](bool ok) { opened = ok; });
  // The result of openURL is looked at only after the main queue has run dry, so the test does not
  // depend on the completion being called inside openURL.
  d.runUntilIdle();
  EXPECT_TRUE(opened);
  EXPECT_EQ(app.openedURLs().back(), "prefs:root=General");
}

// Quick actions outlive the process that published them; a record the home screen cannot
// read is set aside, never overwritten, and the application starts with none.
TEST(ShortcutItemsRecord, PublishedItemsComeBackAtTheNextLaunchAndADamagedRecordIsSetAside) {
  // The process id keeps two runs on one machine out of each other's folder. What an earlier run
  // with the same id may have left is removed before the folder is used.
  const auto root = std::filesystem::temp_directory_path() / ("shortcut-items-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  {
    // The block ends the life of this application, so the next one can know the items only from
    // the record on disk. The identifier is set before the items, because the record belongs to an
    // identifier.
    UIApplication first;
    first.setApplicationIdentifier("com.example.quick");
    EXPECT_TRUE(first.shortcutItems.empty());
    Dictionary info;
    info.set("n", Value(std::int64_t{7}));
    // The two items differ in which optional parts they have: one has a subtitle and user info,
    // the other an icon. Between them they show that each part comes back.
    ASSERT_TRUE(first.setShortcutItems({{"com.example.one", "One", std::string("sub"), std::nullopt, info},
                                        {"com.example.two", "Two", std::nullopt, std::string("icon"), {}}}));
  }
  {
    UIApplication again;
    again.setApplicationIdentifier("com.example.quick");
    ASSERT_EQ(again.shortcutItems.size(), 2u);
    EXPECT_EQ(again.shortcutItems[0].localizedSubtitle, "sub");
    EXPECT_EQ(again.shortcutItems[0].userInfo.get("n").asInt64(), 7);
    EXPECT_EQ(again.shortcutItems[1].iconTemplateImageName, "icon");
    // Without an identifier there is no record to write, and this still counts as success.
    UIApplication unnamed;
    EXPECT_TRUE(unnamed.setShortcutItems({}));  // kept in memory only
  }
  const auto path = UIApplication::shortcutItemsPath("com.example.quick");
  // The record is replaced with text that does not parse. The next application must start with no
  // items and move the file aside under the same name with ".damaged" added.
  std::ofstream(path, std::ios::trunc) << "not a property list";
  {
    UIApplication damaged;
    damaged.setApplicationIdentifier("com.example.quick");
    EXPECT_TRUE(damaged.shortcutItems.empty());
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".damaged"));
  }
  // An identifier that would lead out of the records' folder gets an empty path, so callers have
  // to check for an empty path before they use it.
  EXPECT_TRUE(UIApplication::shortcutItemsPath("../escape").empty());
  ::unsetenv("DEVICE_ROOT");
  std::filesystem::remove_all(root);
}

TEST_F(AppFixture, StatusBarStyleComesFromTheTopControllersChosenChild) {
  // The child asks for a style through its own override, so if the query stopped at the navigation
  // controller and did not go on to the child it shows, this answer would not come from there.
  struct Light : UIViewController {
    UIStatusBarStyle preferredStatusBarStyle() const override { return UIStatusBarStyle::LightContent; }
  };
  auto nav = std::make_shared<UINavigationController>(std::make_shared<Light>());
  d.showRootViewController(nav);
  EXPECT_EQ(d.application().preferredStatusBarStyleOfTopController(), UIStatusBarStyle::LightContent);
}

TEST(AnimationTest, ChangesApplyAtOnceAndCompletionsRunAtTheirEndInStartOrder) {
  AppDriver d;
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  std::vector<std::string> done;
  UIView::animateWithDuration(0.25, [&] { v->setAlpha(0); }, [&](bool f) { done.push_back(std::string("fade ") + (f ? "finished" : "cut")); });
  // This one has a delay of 0.15 s and lasts 0.2 s, so it ends at 0.35 s, after the fade at 0.25
  // s. At 0.24 s neither has ended, at 0.26 s only the fade, and at 0.46 s both.
  UIView::animateWithDuration(0.2, 0.15, 0, [&] { v->setFrame({5, 5, 10, 10}); }, [&](bool) { done.push_back("slide"); });
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_EQ(v->frame().minX(), 5);
  d.advance(0.24);
  EXPECT_TRUE(done.empty());
  d.advance(0.02);
  EXPECT_EQ(done, (std::vector<std::string>{"fade finished"}));
  d.advance(0.2);
  EXPECT_EQ(done.size(), 2u);
  // Without animations the completion still comes, on the next turn of the main queue.
  UIView::performWithoutAnimation([&] { UIView::animateWithDuration(3.7, [] {}, [&](bool) { done.push_back("instant"); }); });
  d.runUntilIdle();
  EXPECT_EQ(done.back(), "instant");
  // finishAll ends everything at once, including what completions start.
  UIView::animateWithDuration(10, [] {}, [&](bool) {
    // The inner animation starts only when the outer one's completion runs, so finishTransitions
    // has to go on until nothing is left running. A single pass over the animations would leave
    // this one behind.
    UIView::animateWithDuration(10, [] {}, [&](bool) { done.push_back("chained"); });
  });
  d.finishTransitions();
  EXPECT_EQ(done.back(), "chained");
  EXPECT_EQ(UIViewAnimator::shared().runningCount(), 0u);
}

// A fade is drawn on its way: held at its start through the delay, then evenly to its end,
// picked up from where it is shown by a fade that replaces it, and shown at its end once
// the transitions are finished; an alpha set outside an animation shows at once.
TEST(AnimationTest, AnAlphaSetInAnAnimationFadesOnTheClockAsItIsDrawn) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  vc->view()->setBackgroundColor(UIColor::blackColor());
  auto v = std::make_shared<UIView>(CGRect{0, 0, 40, 40});
  v->setBackgroundColor(UIColor::whiteColor());
  v->setAlpha(0);
  vc->view()->addSubview(v);
  const auto shownGrey = [&] {
    auto image = d.snapshot();
    // pixelAt counts in pixels. With two pixels to a point this is the point (20, 30), inside the
    // 40 by 40 view. When there is no picture, -1 makes the comparison fail instead of reading
    // through an empty pointer.
    return image ? image->pixelAt(40, 60).red : -1.0;
  };
  UIView::animateWithDuration(1.0, 0.5, 0, [&] { v->setAlpha(1); });
  EXPECT_EQ(v->alpha(), 1) << "the model is final at once";
  struct Step {
    double advance;
    double shown;
  };
  // The steps add up. At 0.25 s the fade is still in its delay of 0.5 s and shows 0. At 0.75 s it
  // is 0.25 s into its one second, at 1.25 s it is 0.75 s in, and at 1.5 s it is done.
  for (const Step step : {Step{0.25, 0.0}, Step{0.5, 0.25}, Step{0.5, 0.75}, Step{0.25, 1.0}}) {
    d.advance(step.advance);
    EXPECT_NEAR(v->presentationAlpha(), step.shown, 1e-6) << "after another " << step.advance << " s";
  }
  EXPECT_NEAR(shownGrey(), 1.0, 0.01);

  UIView::animateWithDuration(2.0, [&] { v->setAlpha(0); });
  d.advance(1.0);
  EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-6);
  EXPECT_NEAR(shownGrey(), 0.5, 0.02) << "drawn half way";
  // Replaced half way, the next fade starts where the view is shown, not where it was told.
  UIView::animateWithDuration(1.0, [&] { v->setAlpha(1); });
  EXPECT_NEAR(v->presentationAlpha(), 0.5, 1e-6);
  // Half of the way from 0.5 to 1 is 0.75. Had the new fade started from the model's value of 0,
  // it would show 0.5 here.
  d.advance(0.5);
  EXPECT_NEAR(v->presentationAlpha(), 0.75, 1e-6);
  d.finishTransitions();
  EXPECT_EQ(v->presentationAlpha(), 1);

  UIView::animateWithDuration(5.0, [&] { v->setAlpha(0); });
  // A plain set ends the running fade for this value, so the presented alpha is 0.4 exactly, with
  // no tolerance needed.
  v->setAlpha(0.4);
  EXPECT_EQ(v->presentationAlpha(), 0.4) << "set outside the block, at once";
  // Inside performWithoutAnimation the five seconds count for nothing, and the value is shown at
  // once as with a plain set.
  UIView::performWithoutAnimation([&] { UIView::animateWithDuration(5.0, [&] { v->setAlpha(0.9); }); });
  EXPECT_EQ(v->presentationAlpha(), 0.9);
  d.finishTransitions();
}

// Geometry set in an animation block moves on the clock by the block's curve: the model
// is final at once (layout and touches read it), the drawing shows where the view has got.
TEST(AnimationTest, GeometryMovesOnTheClockByItsCurveAndIsDrawnWhereItIsShown) {
  struct Case {
    const char* name;
    unsigned options;
    double halfway;  // the share of the way done at half the time
  };
  // Ease in and ease out mirror each other, so their shares at half time add up to 1. The two
  // symmetric curves are both at 0.5 there.
  for (const Case c : {Case{"linear", UIViewAnimationOptionCurveLinear, 0.5}, Case{"ease in", UIViewAnimationOptionCurveEaseIn, 0.315357},
                       Case{"ease out", UIViewAnimationOptionCurveEaseOut, 0.684643},
                       Case{"ease in and out", UIViewAnimationOptionCurveEaseInOut, 0.5}}) {
    SCOPED_TRACE(c.name);
    AppDriver d;
    auto v = std::make_shared<UIView>(CGRect{0, 0, 100, 40});
    UIView::animateWithDuration(1.0, 0, c.options, [&] {
      // The frame is set before the transform. It gives the centre (225, 110) and the bounds 50 by
      // 20. Doubling about that centre makes the frame 100 by 40 at (175, 90), the model's frame
      // checked below.
      v->setFrame({200, 100, 50, 20});
      v->setTransform(CGAffineTransform::makeScale(2, 2));
    });
    EXPECT_EQ(v->frame(), (CGRect{175, 90, 100, 40})) << "the model is final at once";
    EXPECT_EQ(v->presentationFrame(), (CGRect{0, 0, 100, 40})) << "drawn where it stood";
    d.advance(0.5);
    const double k = c.halfway;
    // The centre goes from (50, 20) to (225, 110), which is 175 across and 90 down. The width of
    // the bounds goes from 100 to 50 and the scale from 1 to 2. With ease in, x at half time is 50
    // + 175 * 0.315357, about 105.2.
    EXPECT_NEAR(v->presentationCenter().x, 50 + 175 * k, 0.01);
    EXPECT_NEAR(v->presentationCenter().y, 20 + 90 * k, 0.01);
    EXPECT_NEAR(v->presentationBounds().width(), 100 - 50 * k, 0.01);
    EXPECT_NEAR(v->presentationTransform().a, 1 + k, 0.001);
    EXPECT_TRUE(v->isAnimating());
    d.advance(0.5);
    // At the end the values are compared exactly: the view must show the model itself, not a last
    // step that is merely close to it.
    EXPECT_EQ(v->presentationFrame(), v->frame());
    EXPECT_FALSE(v->isAnimating());
  }
  // On screen: a white square sliding right over black is drawn half way at half the time.
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  vc->view()->setBackgroundColor(UIColor::blackColor());
  auto v = std::make_shared<UIView>(CGRect{0, 100, 40, 40});
  v->setBackgroundColor(UIColor::whiteColor());
  vc->view()->addSubview(v);
  // The square covers x from 0 to 40 at the start and from 200 to 240 at the end. Half way it
  // covers 100 to 140, so of the three places looked at, 20, 120 and 220, only the middle one is
  // white.
  UIView::animateWithDuration(1.0, [&] { v->setFrame({200, 100, 40, 40}); });
  d.advance(0.5);
  auto shown = d.snapshot();
  ASSERT_TRUE(shown);
  const double scale = shown->scale();
  // The snapshot is read in pixels, so points are multiplied by its scale. The row 120 runs
  // through the middle of the square, which lies between 100 and 140.
  auto white = [&](double x) { return shown->pixelAt(static_cast<int>(x * scale), static_cast<int>(120 * scale)).red > 0.9; };
  EXPECT_FALSE(white(20)) << "no longer where it started";
  EXPECT_TRUE(white(120)) << "half way";
  EXPECT_FALSE(white(220)) << "not yet where it goes";
  EXPECT_EQ(vc->view()->hitTest({220, 120}), v.get()) << "touches find the model";
  d.finishTransitions();
}

// A completion runs once: true at its end; false when a later animation took every value
// it moved, or when the view's layer dropped its animations; a zero duration, animations
// turned off and an animation that moves nothing change at once and finish on the next turn.
TEST(AnimationTest, ACompletionRunsOnceFinishedAtItsEndOrCutWhenReplaced) {
  AppDriver d;
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  std::vector<std::string> done;
  // Makes a completion that writes its name and how it ended. The name is copied into the
  // completion, because the parameter is gone once this lambda has returned.
  auto note = [&](std::string name) { return [&done, name](bool f) { done.push_back(name + (f ? " finished" : " cut")); }; };

  // The centre moves from 5 to 105, so it is shown at 55 after half the time. The second animation
  // takes it from 55 back to 5 and is at 30 half way.
  UIView::animateWithDuration(1.0, [&] { v->setCenter({105, 5}); }, note("first"));
  d.advance(0.5);
  EXPECT_NEAR(v->presentationCenter().x, 55, 1e-6);
  UIView::animateWithDuration(1.0, [&] { v->setCenter({5, 5}); }, note("second"));
  EXPECT_NEAR(v->presentationCenter().x, 55, 1e-6) << "the next one starts where the view is shown";
  d.runUntilIdle();
  EXPECT_EQ(done, (std::vector<std::string>{"first cut"}));
  d.advance(0.5);
  EXPECT_NEAR(v->presentationCenter().x, 30, 1e-6);
  d.advance(0.5);
  EXPECT_EQ(done, (std::vector<std::string>{"first cut", "second finished"}));
  d.advance(2);
  EXPECT_EQ(done.size(), 2u) << "never twice";

  // Another animation taking only some of its values leaves it to finish at its end.
  done.clear();
  // This animation moves two values and loses only the alpha to the next one. The centre is still
  // its own, so it runs its full second and ends as finished, after the shorter one.
  UIView::animateWithDuration(1.0, [&] {
    v->setCenter({50, 50});
    v->setAlpha(0.5);
  }, note("both"));
  UIView::animateWithDuration(0.5, [&] { v->setAlpha(1); }, note("alpha"));
  d.advance(1.0);
  EXPECT_EQ(done, (std::vector<std::string>{"alpha finished", "both finished"}));

  // The same value again changes nothing and keeps the motion.
  done.clear();
  UIView::animateWithDuration(1.0, [&] { v->setBounds({0, 0, 30, 30}); }, note("grow"));
  // The width grows from 10 to 30 and is still shown at 20 half way. If setting the same bounds
  // counted as a new value, the motion would stop and the width would jump to 30.
  v->setBounds({0, 0, 30, 30});
  d.advance(0.5);
  EXPECT_NEAR(v->presentationBounds().width(), 20, 1e-6);
  // Dropped by the layer: the value shows its end, the completion is told.
  v->layer().removeAllAnimations();
  EXPECT_EQ(v->presentationBounds(), v->bounds());
  d.runUntilIdle();
  EXPECT_EQ(done, (std::vector<std::string>{"grow cut"}));

  done.clear();
  // Three ways to change a view without motion, each with its own note. The second call sets the
  // centre again, so (2, 2) is what remains of the first two.
  UIView::animateWithDuration(0, [&] { v->setCenter({1, 1}); }, note("zero"));
  UIView::performWithoutAnimation([&] { UIView::animateWithDuration(2, [&] { v->setCenter({2, 2}); }, note("without")); });
  UIView::setAnimationsEnabled(false);
  UIView::animateWithDuration(2, [&] { v->setTransform(CGAffineTransform::makeScale(3, 3)); }, note("disabled"));
  // The switch is static and holds for every view, so it is turned on again here. Left off, it
  // would make later animations in this process change at once.
  UIView::setAnimationsEnabled(true);
  EXPECT_EQ(v->presentationCenter(), (CGPoint{2, 2}));
  EXPECT_EQ(v->presentationTransform(), CGAffineTransform::makeScale(3, 3));
  EXPECT_FALSE(v->isAnimating());
  d.runUntilIdle();
  EXPECT_EQ(done, (std::vector<std::string>{"zero finished", "without finished", "disabled finished"}));
  EXPECT_FALSE(UIViewAnimator::shared().isMovingViews());
}

TEST(AnimationTest, LayerAnimationsByKeyAndForever) {
  AppDriver d;
  auto v = std::make_shared<UIView>(CGRect{0, 0, 10, 10});
  auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  spin->toValue = 4 * M_PI;
  spin->duration = 2;
  // The repeat never comes to an end, so after 100 s the key must still be there. The fade lasts
  // half a second, runs its completion and leaves the list of keys by itself.
  spin->repeatCount = INFINITY;
  spin->removedOnCompletion = false;
  v->layer().addAnimation(spin, "TRVRotationAnimationKey");
  auto fade = CABasicAnimation::animationWithKeyPath("opacity");
  fade->duration = 0.5;
  bool faded = false;
  fade->completion = [&](bool f) { faded = f; };
  v->layer().addAnimation(fade, "fade");
  d.advance(100);
  EXPECT_TRUE(faded);
  EXPECT_EQ(v->layer().animationKeys(), (std::vector<std::string>{"TRVRotationAnimationKey"}));
  // An endless animation goes only when it is removed by its key, and afterwards the layer holds
  // none.
  v->layer().removeAnimationForKey("TRVRotationAnimationKey");
  EXPECT_TRUE(v->layer().animationKeys().empty());
}

TEST(ControlTest, TargetActionsFireOnTheirEventsAndCanBeRemoved) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto button = UIButton::buttonWithType(UIButtonType::System);
  button->setTitle("Continue", UIControlStateNormal);
  button->setFrame({20, 100, 120, 30});
  vc->view()->addSubview(button);
  std::vector<std::string> events;
  // The integer is never read or changed. Only its address is used, as an identity for the target.
  int owner = 0;
  button->addTarget(&owner, [&](UIControl&) { events.push_back("down"); }, UIControlEventTouchDown);
  button->addTarget(&owner, [&](UIControl&) { events.push_back("up"); }, UIControlEventTouchUpInside);
  ASSERT_TRUE(d.tap("Continue"));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
  // A null target stands for any target, so the action goes although it was added with an owner.
  // Only the event named is cleared, and "down" stays.
  button->removeTarget(nullptr, UIControlEventTouchUpInside);
  button->addTarget(nullptr, [&](UIControl&) { events.push_back("new up"); }, UIControlEventTouchUpInside);
  events.clear();
  d.tap("Continue");
  EXPECT_EQ(events, (std::vector<std::string>{"down", "new up"}));
  events.clear();
  button->setEnabled(false);
  d.tap("Continue");
  EXPECT_TRUE(events.empty());
  // A drag that leaves the button ends outside.
  button->setEnabled(true);
  button->addTarget(nullptr, [&](UIControl&) { events.push_back("outside"); }, UIControlEventTouchUpOutside);
  // The touch starts in the middle of the button, which covers x from 20 to 140 and y from 100 to
  // 130, and ends far away. So "down" comes first, then "outside", and "new up" does not come.
  d.drag({80, 115}, {300, 600});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "outside"}));
}

TEST(ControlTest, SwitchesSlidersSegmentsSteppersAndPagesChangeValue) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto sw = std::make_shared<UISwitch>(CGRect{20, 40, 0, 0});
  sw->setAccessibilityIdentifier("sw");
  auto slider = std::make_shared<UISlider>(CGRect{20, 100, 300, 31});
  slider->setAccessibilityIdentifier("slider");
  slider->minimumValue = 0, slider->maximumValue = 10;
  auto seg = std::make_shared<UISegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"});
  seg->setFrame({20, 160, 300, 32});
  seg->setSelectedSegmentIndex(0);
  auto stepper = std::make_shared<UIStepper>(CGRect{20, 220, 0, 0});
  stepper->setAccessibilityIdentifier("stepper");
  // With 2 as its maximum, the three taps made below give only two changes. The third tap finds
  // the stepper at its limit and sends nothing.
  stepper->maximumValue = 2;
  auto pages = std::make_shared<UIPageControl>(CGRect{20, 280, 300, 37});
  pages->setNumberOfPages(3);
  pages->setAccessibilityIdentifier("pages");
  std::vector<std::string> changes;
  // One loop serves the five kinds of control, which share the UIControl base. The raw pointers
  // stay valid because the shared pointers above own the controls, and shared_from_this hands the
  // view tree a share in that ownership.
  for (UIControl* c : std::initializer_list<UIControl*>{sw.get(), slider.get(), seg.get(), stepper.get(), pages.get()}) {
    c->addTarget(nullptr, [&](UIControl& x) { changes.push_back(x.className() + " " + x.dumpState()); }, UIControlEventValueChanged);
    vc->view()->addSubview(c->shared_from_this());
  }
  ASSERT_TRUE(d.toggleSwitch("sw"));
  ASSERT_TRUE(d.setSliderValue("slider", 7.5f));
  EXPECT_NEAR(slider->value(), 7.5, 0.05);
  // A null view converts to the window's coordinates, which tapAt takes. Each of the three
  // segments is about 100 points wide, so x = 250 falls in the last one, index 2.
  ASSERT_TRUE(d.tapAt(seg->convertPointToView({250, 16}, nullptr)));
  ASSERT_TRUE(d.tapAt(stepper->convertPointToView({80, 16}, nullptr)));
  d.tapAt(stepper->convertPointToView({80, 16}, nullptr));
  d.tapAt(stepper->convertPointToView({80, 16}, nullptr));
  // The tap is near the right end of the control, yet it moves on by one page only, from 0 to 1,
  // and not to the last page.
  ASSERT_TRUE(d.tapAt(pages->convertPointToView({290, 18}, nullptr)));
  // One change each comes from the switch, the segments and the pages, two from the stepper and at
  // least one from the slider. A slider drag may tell more than one value, so the count has only a
  // lower bound.
  ASSERT_GE(changes.size(), 6u);
  EXPECT_EQ(changes[0], "UISwitch on");
  EXPECT_EQ(seg->selectedSegmentIndex(), 2);
  EXPECT_EQ(stepper->value(), 2);  // stops at the maximum
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](auto& c) { return c.rfind("UIStepper", 0) == 0; }), 2);
  EXPECT_EQ(pages->currentPage(), 1);
}

// A slider tells each value of a touch once: a tap once, a drag each new place, its end
// again only when it moved on; a slider that is not continuous once, at the end.
TEST(ControlTest, ASliderSendsEachValueOfATouchOnce) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto slider = std::make_shared<UISlider>(CGRect{20, 100, 300, 31});
  slider->setAccessibilityIdentifier("slider");
  slider->minimumValue = 0, slider->maximumValue = 10;
  std::vector<float> sent;
  slider->addTarget(nullptr, [&](UIControl&) { sent.push_back(slider->value()); }, UIControlEventValueChanged);
  vc->view()->addSubview(slider);
  // Turns a value into the place on the track where a finger would choose it: 0 is the left end,
  // 10 the right end and 5 the middle. The result is in window coordinates, as touches are.
  auto at = [&](float value) {
    const CGRect t = slider->trackRect();
    return slider->convertPointToView({t.minX() + value / 10 * t.width(), t.midY()}, nullptr);
  };
  auto touch = [&](std::vector<std::pair<UITouchPhase, float>> steps) {
    // The time is static so that it goes on rising from one case to the next. Every touch comes
    // 0.02 s after the one before it, also across cases.
    static double time = 100;
    std::vector<UITouch> touches;
    for (const auto& [phase, value] : steps) touches.push_back({phase, at(value), 1, time += 0.02, nullptr});
    ASSERT_TRUE(d.window());
    d.window()->sendTouchSequence(touches);
    d.runUntilIdle();
  };
  struct Case {
    const char* name;
    bool continuous;
    std::vector<std::pair<UITouchPhase, float>> steps;
    std::vector<float> sent;
  };
  // The cases share one slider, which keeps its value. "dragEndingFurtherOn" begins at 6, where
  // the case before it ended, and 6 is still sent, because it is the first value of a new touch.
  // The move to 6 sends nothing and the end at 8 sends once more.
  const Case cases[] = {
      {"tap", true, {{UITouchPhase::Began, 2}, {UITouchPhase::Ended, 2}}, {2}},
      {"dragEndingWhereItLastMoved", true, {{UITouchPhase::Began, 2}, {UITouchPhase::Moved, 4}, {UITouchPhase::Moved, 6}, {UITouchPhase::Ended, 6}}, {2, 4, 6}},
      {"dragEndingFurtherOn", true, {{UITouchPhase::Began, 6}, {UITouchPhase::Moved, 6}, {UITouchPhase::Ended, 8}}, {6, 8}},
      {"notContinuous", false, {{UITouchPhase::Began, 1}, {UITouchPhase::Moved, 3}, {UITouchPhase::Ended, 5}}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    slider->continuous = c.continuous;
    touch(c.steps);
    // The sizes are asserted before the loop, which reads both lists by one index.
    ASSERT_EQ(sent.size(), c.sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(sent[i], c.sent[i], 0.05) << i;
  }
}

TEST(ControlTest, ProgressActivityAndPickers) {
  AppDriver d;
  UIProgressView progress(UIProgressViewStyle::Bar);
  // A progress above 1 is cut to 1.
  progress.setProgress(1.5f, true);
  EXPECT_EQ(progress.progress(), 1.0f);
  UIActivityIndicatorView spinner(UIActivityIndicatorViewStyle::WhiteLarge);
  // The spinner is hidden unless it is animating, so starting and stopping it is enough to show
  // and hide it.
  EXPECT_TRUE(spinner.isHidden());
  spinner.startAnimating();
  EXPECT_FALSE(spinner.isHidden());
  EXPECT_EQ(spinner.intrinsicContentSize(), (CGSize{37, 37}));
  spinner.stopAnimating();
  EXPECT_TRUE(spinner.isHidden());

  struct Source : UIPickerViewDataSource, UIPickerViewDelegate {
    std::vector<long> picked;
    long numberOfComponentsInPickerView(UIPickerView&) override { return 1; }
    long pickerViewNumberOfRowsInComponent(UIPickerView&, long) override { return 3; }
    std::optional<std::string> pickerViewTitleForRow(UIPickerView&, long row, long) override { return "Row " + std::to_string(row); }
    void pickerViewDidSelectRow(UIPickerView&, long row, long) override { picked.push_back(row); }
  };
  auto src = std::make_shared<Source>();
  UIPickerView picker;
  picker.setDataSource(src);
  picker.setDelegate(src);
  // Row 9 does not exist, so the last of the three rows, index 2, is selected. Selecting from code
  // does not tell the delegate, while pickRow, used below, acts as the user's choice and does.
  picker.selectRow(9, 0);
  EXPECT_EQ(picker.selectedRowInComponent(0), 2);
  EXPECT_TRUE(src->picked.empty());
  picker.pickRow(1, 0);
  EXPECT_EQ(src->picked, (std::vector<long>{1}));
  EXPECT_EQ(picker.visibleText(), "Row 1");
}

TEST(GestureTest, TapsNeedTheirCountAndLongPressesTheirTime) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto target = std::make_shared<UIView>(CGRect{0, 100, 200, 200});
  target->setAccessibilityIdentifier("scanner");
  vc->view()->addSubview(target);
  int doubles = 0, longs = 0, lefts = 0;
  double x = -1;
  auto dbl = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer& g) {
    ++doubles;
    // The place is asked for in the view's own coordinates. The tap lands at the centre of a view
    // 200 wide, which gives 100.
    x = g.locationInView(target.get()).x;
  });
  dbl->numberOfTapsRequired = 2;
  target->addGestureRecognizer(dbl);
  target->addGestureRecognizer(std::make_shared<UILongPressGestureRecognizer>([&](UIGestureRecognizer& g) {
    // The action is called for further states of the same press, so only its beginning is counted.
    // Otherwise one press would count more than once.
    if (g.state() == UIGestureRecognizerState::Began) ++longs;
  }));
  // Three recognizers sit on one view, so each gesture made below also shows that the others leave
  // it alone. A swipe to the right must not count for one that asks for the left.
  auto swipe = std::make_shared<UISwipeGestureRecognizer>([&](UIGestureRecognizer&) { ++lefts; });
  swipe->direction = UISwipeGestureRecognizerDirection::Left;
  target->addGestureRecognizer(swipe);
  d.tap("scanner");
  EXPECT_EQ(doubles, 0);
  d.tap("scanner", 2);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(x, 100);
  // The two presses lie on either side of the time a long press needs: 0.3 s is too short and 0.6
  // s is long enough.
  d.longPress("scanner", 0.3);
  EXPECT_EQ(longs, 0);
  d.longPress("scanner", 0.6);
  EXPECT_EQ(longs, 1);
  d.swipe("scanner", testing::SwipeDirection::Right);
  EXPECT_EQ(lefts, 0);
  d.swipe("scanner", testing::SwipeDirection::Left);
  EXPECT_EQ(lefts, 1);
}

TEST(GestureTest, AMovingLongPressReportsTheDragOnlyOnceHeldAndStopsWhenDisabled) {
  UILongPressGestureRecognizer press;
  press.reportsMovement = true;
  std::vector<std::string> heard;
  bool disableOnChange = false;
  press.addTarget([&](UIGestureRecognizer& g) {
    // The names are looked up by the state's number, so their order has to be that of
    // UIGestureRecognizerState.
    static const char* const kStates[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
    const CGPoint p = g.locationInView(nullptr);
    heard.push_back(std::string(kStates[static_cast<int>(g.state())]) + " " + std::to_string(static_cast<int>(p.y)));
    // Disabling the recognizer from inside its own action stops the reports for the rest of the
    // sequence. The case that does so ends with "changed 150" and hears nothing of the lift at
    // 200.
    if (disableOnChange && g.state() == UIGestureRecognizerState::Changed) press.enabled = false;
  });
  using P = UITouchPhase;
  // Only the height and the time vary. The x stays at 50, so the y in each line heard tells which
  // touch it came from.
  auto touch = [](P phase, double y, double t) { return UITouch{phase, {50, y}, 1, t, nullptr}; };
  // In the first case the hold is known at 0.6 s, with the finger at 102. "began" still gives 100,
  // where the touch started, and "changed 102" follows. The lift at 200 is first told as a change
  // and then as the end. In the cancelled case the finger has not moved when the hold is known, so
  // no change comes between.
  struct Case {
    const char* name;
    std::vector<UITouch> touches;
    bool disable;
    bool recognised;
    std::vector<std::string> heard;
  } const cases[] = {
      {"held, then dragged",
       {touch(P::Began, 100, 0), touch(P::Stationary, 102, 0.6), touch(P::Moved, 150, 0.7), touch(P::Ended, 200, 0.8)},
       false, true, {"began 100", "changed 102", "changed 150", "changed 200", "ended 200"}},
      {"moved away before the hold", {touch(P::Began, 100, 0), touch(P::Moved, 130, 0.2), touch(P::Ended, 200, 0.9)}, false,
       false, {}},
      {"lifted too soon", {touch(P::Began, 100, 0), touch(P::Ended, 100, 0.3)}, false, false, {}},
      {"cancelled by the system", {touch(P::Began, 100, 0), touch(P::Moved, 100, 0.6), touch(P::Cancelled, 140, 0.7)},
       false, true, {"began 100", "changed 140", "cancelled 140"}},
      {"disabled from its action",
       {touch(P::Began, 100, 0), touch(P::Moved, 100, 0.6), touch(P::Moved, 150, 0.7), touch(P::Ended, 200, 0.8)}, true,
       true, {"began 100", "changed 150"}},
  };
  for (const Case& c : cases) {
    heard.clear();
    // The last case leaves the recognizer disabled, so each row turns it on before it feeds its
    // touches.
    press.enabled = true;
    disableOnChange = c.disable;
    EXPECT_EQ(press.recognize(c.touches), c.recognised) << c.name;
    EXPECT_EQ(heard, c.heard) << c.name;
  }
  // A finger left down goes on with the next sequence that starts with a move.
  heard.clear();
  press.enabled = true;
  disableOnChange = false;
  // No touch in this sequence ends, so the press stays held. The next sequence goes on with
  // "changed 180" and has no second "began".
  ASSERT_TRUE(press.recognize({touch(P::Began, 100, 10), touch(P::Stationary, 100, 10.6), touch(P::Moved, 150, 10.7)}));
  EXPECT_TRUE(press.isHeld());
  ASSERT_TRUE(press.recognize({touch(P::Moved, 180, 11), touch(P::Ended, 180, 11.1)}));
  EXPECT_FALSE(press.isHeld());
  EXPECT_EQ(heard, (std::vector<std::string>{"began 100", "changed 150", "changed 180", "ended 180"}));
  // Without reportsMovement a press that moves is none, as before.
  UILongPressGestureRecognizer still;
  // The hold is long enough here, but the finger then moves 50 points. With reportsMovement left
  // at its default, that makes the whole press no long press.
  EXPECT_FALSE(still.recognize({touch(P::Began, 100, 0), touch(P::Moved, 100, 0.6), touch(P::Ended, 150, 0.8)}));
}

TEST(GestureTest, APinchBeginsOnTenPointsOfSpreadReportsItsScaleAndGoesOnAfterAHeldSequence) {
  UIPinchGestureRecognizer pinch;
  std::vector<std::string> heard;
  pinch.addTarget([&](UIGestureRecognizer& g) {
    static const char* const kStates[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
    char line[64];
    // The scale is rounded to two places so that it can be compared as text. The sign of the
    // velocity says whether the fingers are closing or spreading.
    std::snprintf(line, sizeof line, "%s %.2f %s", kStates[static_cast<int>(g.state())], pinch.scale(), pinch.velocity() < 0 ? "in" : "out");
    heard.emplace_back(line);
  });
  using P = UITouchPhase;
  // One UITouch stands for all the fingers: it carries their number and the distance between them,
  // so a pinch is written as a row of spreads over time.
  auto fingers = [](P phase, double spread, double t, std::size_t count = 2) {
    UITouch touch{phase, {100, 100}, 1, t, nullptr};
    touch.fingers = count;
    touch.spread = spread;
    return touch;
  };
  // The scale is the spread divided by the spread at the start. From 200 to 190 is ten points,
  // enough to begin, at 190 / 200 = 0.95, and the lift at 50 gives 0.25. From 100 to 108 is only
  // eight points, so nothing is heard. The one finger case changes by 50 but lacks the second
  // finger.
  struct Case {
    const char* name;
    std::vector<UITouch> touches;
    bool recognised;
    std::vector<std::string> heard;
  } const cases[] = {
      {"closing, then lifted",
       {fingers(P::Began, 200, 0), fingers(P::Moved, 190, 0.1), fingers(P::Moved, 100, 0.2), fingers(P::Ended, 50, 0.3)},
       true, {"began 0.95 in", "changed 0.50 in", "ended 0.25 in"}},
      {"spreading, cancelled", {fingers(P::Began, 100, 0), fingers(P::Moved, 120, 0.1), fingers(P::Cancelled, 150, 0.2)}, true,
       {"began 1.20 out", "cancelled 1.50 out"}},
      {"under ten points", {fingers(P::Began, 100, 0), fingers(P::Moved, 105, 0.1), fingers(P::Ended, 108, 0.2)}, false, {}},
      {"one finger", {fingers(P::Began, 100, 0, 1), fingers(P::Ended, 150, 0.2, 1)}, false, {}},
  };
  for (const Case& c : cases) {
    heard.clear();
    EXPECT_EQ(pinch.recognize(c.touches), c.recognised) << c.name;
    EXPECT_EQ(heard, c.heard) << c.name;
  }
  // Fingers left down go on with the next sequence, without a second beginning.
  heard.clear();
  ASSERT_TRUE(pinch.recognize({fingers(P::Began, 200, 1), fingers(P::Moved, 180, 1.1), fingers(P::Moved, 100, 1.2)}));
  EXPECT_TRUE(pinch.isHeld());
  // The scale still refers to the 200 of the first sequence: 150 / 200 is 0.75 and 160 / 200 is
  // 0.80. The direction is "out" because the spread had come down to 100 before.
  ASSERT_TRUE(pinch.recognize({fingers(P::Moved, 150, 1.3), fingers(P::Ended, 160, 1.4)}));
  EXPECT_FALSE(pinch.isHeld());
  EXPECT_EQ(heard, (std::vector<std::string>{"began 0.90 in", "changed 0.50 in", "changed 0.75 out", "ended 0.80 out"}));
  // A two-finger tap is no pinch, and a pinch no two-finger tap.
  UITapGestureRecognizer tap;
  tap.numberOfTouchesRequired = 2;
  EXPECT_TRUE(tap.recognize({fingers(P::Began, 100, 2), fingers(P::Ended, 104, 2.1)}));
  EXPECT_FALSE(tap.recognize({fingers(P::Began, 100, 3), fingers(P::Ended, 150, 3.1)}));
}

TEST(ScriptTest, ParsesWordsQuotesAndCommentsAndReportsOpenQuotes) {
  auto steps = testing::parseScript("# setup\ntap \"Add device\"\n\ntype id:name Alpha  watch\nwait 1.5 # later\n");
  ASSERT_TRUE(steps.ok());
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0].args, (std::vector<std::string>{"Add device"}));
  EXPECT_EQ((*steps)[1].args, (std::vector<std::string>{"id:name", "Alpha", "watch"}));
  EXPECT_EQ((*steps)[2].line, 5u);
  // A quote that is not closed is an error for the whole script. It does not become a word that
  // runs to the end of the line.
  EXPECT_FALSE(testing::parseScript("tap \"open").ok());
}

TEST(ScriptTest, StepsDriveTheSampleApplication) {
  AppDriver d;
  sample::registerSampleApp();
  sample::actionLog().clear();
  d.launch("SampleApp", "SampleApp");
  // The "finish" after the row lets the change to the next screen end before "expect" looks for
  // its label. The last verb is unknown, and its step must come back as failed without stopping
  // the test.
  auto steps = testing::parseScript("tap greet\nrow \"Gamma watch\"\nfinish\nexpect id:detail.label\nback\nfinish\nnosuchverb\n");
  ASSERT_TRUE(steps.ok());
  std::vector<bool> ok;
  for (auto& s : *steps) ok.push_back(testing::runStep(d, s, "").ok);
  EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true, true, true, false}));
  EXPECT_EQ(sample::actionLog(), (std::vector<std::string>{"greet", "row Gamma watch"}));
  std::string tree = d.dumpTree();
  // The greeting is looked for together with its frame, so this checks where the label stands and
  // not only that its text has changed.
  EXPECT_NE(tree.find("UILabel (160,12,140,40) \"Hello!\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("UISwitch"), std::string::npos);
}

// What another process would answer arrives while the application runs on; its clock goes
// with real time, so its timers fire as they would on the phone.
TEST(ScriptTest, AwaitRunsTheApplicationUntilTheViewShowsOrTheTimeIsUp) {
  AppDriver d;
  auto root = std::make_shared<UIViewController>();
  auto late = std::make_shared<UILabel>(CGRect{20, 100, 200, 40});
  late->setText("Paired");
  late->setAccessibilityIdentifier("late");
  late->setHidden(true);
  root->view()->addSubview(late);
  // A button shows at once but takes touches only later.
  auto go = UIButton::buttonWithType(UIButtonType::System);
  go->setFrame({20, 200, 200, 44});
  go->setTitle("Go", UIControlStateNormal);
  go->setAccessibilityIdentifier("go");
  go->setEnabled(false);
  root->view()->addSubview(go);
  d.showRootViewController(root);
  // Both changes are timers on the main queue, so they happen only if the waiting step itself
  // keeps the application running.
  dispatch::Queue::main()->after(0.2, [late] { late->setHidden(false); });
  dispatch::Queue::main()->after(0.4, [go] { go->setEnabled(true); });

  auto steps = testing::parseScript("await id:late 20\nawait id:go 20\nawait id:never 0.3\n");
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(testing::runStep(d, (*steps)[0], "").text, "await id:late 20 -> ok");
  EXPECT_GE(d.clock().elapsed(), 0.2);
  // The button is in view from the beginning, so this wait is for its being enabled. The clock
  // runs on from the first step and must have reached 0.4 s.
  EXPECT_EQ(testing::runStep(d, (*steps)[1], "").text, "await id:go 20 -> ok");
  EXPECT_GE(d.clock().elapsed(), 0.4);
  // Nothing has this identifier, so the step uses up its 0.3 s and reports a failure in its text.
  EXPECT_EQ(testing::runStep(d, (*steps)[2], "").text, "await id:never 0.3 -> FAILED");
}

// "during" runs its step and shows the tree part way through what the step set moving:
// the frame where the view goes, and where it is drawn then.
TEST(ScriptTest, DuringShowsTheTreeWhileTheStepsAnimationsRun) {
  AppDriver d;
  auto root = std::make_shared<UIViewController>();
  auto box = std::make_shared<UIView>(CGRect{0, 300, 40, 40});
  box->setAccessibilityIdentifier("box");
  root->view()->addSubview(box);
  auto go = UIButton::buttonWithType(UIButtonType::System);
  go->setFrame({20, 200, 200, 44});
  go->setTitle("Go", UIControlStateNormal);
  go->setAccessibilityIdentifier("go");
  go->addTarget(nullptr, [box](UIControl&) { UIView::animateWithDuration(1.0, [box] { box->setFrame({200, 300, 40, 40}); }); },
                UIControlEventTouchUpInside);
  root->view()->addSubview(go);
  d.showRootViewController(root);
  auto steps = testing::parseScript("during 0.5 tap id:go\nduring tap id:go\n");
  ASSERT_TRUE(steps.ok());
  const auto during = testing::runStep(d, (*steps)[0], "");
  EXPECT_TRUE(during.ok);
  // Searching backwards from position 0 finds the text only at the very start, so this checks what
  // the output begins with. The tree comes after that line.
  EXPECT_EQ(during.text.rfind("during 0.5 tap id:go -> ok\n", 0), 0u) << during.text;
  // The box goes from x = 0 to x = 200 in one second. After 0.5 s the tree names the goal, 200,
  // and the place where it is drawn, 100.
  EXPECT_NE(during.text.find("UIView (200,300,40,40) shown at (100,300,40,40) #box"), std::string::npos) << during.text;
  EXPECT_FALSE(testing::runStep(d, (*steps)[1], "").ok) << "no time to let pass";
  d.finishTransitions();
}

// A page that shows what another process sent only at its reload, every 5 s of the
// application's clock: "await" waits for the reload at real time's pace and a limit of 2 s
// of real time ends it first; "awaitahead" moves the clock on to the reload whenever a turn
// brought nothing, so the news shows once it has come, the reloads still 5 s apart.
TEST(ScriptTest, AwaitAheadRunsTheApplicationsTimersOnWhileItWaitsForAnotherProcess) {
  struct Case {
    const char* verb;
    bool shows;
  };
  for (const Case& c : {Case{"await", false}, Case{"awaitahead", true}}) {
    SCOPED_TRACE(c.verb);
    AppDriver d;
    auto root = std::make_shared<UIViewController>();
    auto news = std::make_shared<UILabel>(CGRect{20, 100, 200, 40});
    news->setAccessibilityIdentifier("news");
    news->setHidden(true);
    root->view()->addSubview(news);
    d.showRootViewController(root);
    // The flag is set on the other thread and read in the reload on the main queue, so it is
    // atomic.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto reloads = std::make_shared<int>(0);
    // The function queues itself again, so it holds only a weak pointer to itself: a shared one
    // would keep it alive for good. Once this local goes at the end of a case, the lock fails and
    // a reload still queued starts no other.
    auto reload = std::make_shared<std::function<void()>>();
    *reload = [news, sent, reloads, weak = std::weak_ptr<std::function<void()>>(reload)] {
      ++*reloads;
      if (*sent) news->setHidden(false);
      if (auto again = weak.lock()) dispatch::Queue::main()->after(5, *again);
    };
    dispatch::Queue::main()->after(5, *reload);
    // The other process sends once the step has begun: after the application's first turn,
    // which the step runs.
    struct Turn {
      std::mutex mutex;
      std::condition_variable changed;
      bool begun = false;
      bool over = false;
    };
    auto turn = std::make_shared<Turn>();
    // Takes the member to set as a pointer to it, so one helper marks both the beginning and the
    // end. The flag changes under the mutex, so the waiting thread cannot miss the notification
    // between its check and its sleep.
    const auto mark = [turn](bool Turn::*what) {
      std::lock_guard lock(turn->mutex);
      (*turn).*what = true;
      turn->changed.notify_all();
    };
    auto steps = testing::parseScript(std::string(c.verb) + " id:news 2\n");
    ASSERT_TRUE(steps.ok());
    // Queued before the step is run, this is carried out by the step's own first turn. Only then
    // does the other thread send, so the news cannot be there before the waiting has begun.
    dispatch::Queue::main()->async([mark] { mark(&Turn::begun); });
    std::thread other([sent, turn] {
      std::unique_lock lock(turn->mutex);
      // Waiting for "over" as well lets the thread end even if the application never had a turn.
      // Otherwise the join below would wait for ever.
      turn->changed.wait(lock, [&] { return turn->begun || turn->over; });
      *sent = true;
    });
    const auto step = testing::runStep(d, (*steps)[0], "");
    // This has to come before the join, since it is what lets go of a thread that never saw the
    // beginning.
    mark(&Turn::over);
    other.join();
    EXPECT_EQ(step.text, std::string(c.verb) + " id:news 2 -> " + (c.shows ? "ok" : "FAILED"));
    if (c.shows) {
      EXPECT_GE(d.clock().elapsed(), 5.0);
      // Each reload came at its own time: the clock went from one to the next.
      EXPECT_NEAR(d.clock().elapsed(), *reloads * 5.0, 0.5);
    }
  }
}

// A script held until the test makes a file: the application runs meanwhile, on a clock
// that keeps pace with real time; a file that never comes fails the step at its limit.
TEST(ScriptTest, AwaitFileHoldsTheScriptUntilTheFileExists) {
  AppDriver d;
  d.showRootViewController(std::make_shared<UIViewController>());
  const auto dir = std::filesystem::temp_directory_path() /
                   ("awaitfile-" + std::to_string(static_cast<long long>(::getpid())));
  std::filesystem::create_directories(dir);
  const auto gate = dir / "gate";
  bool ran = false;
  // The file is made by a timer of the application itself, so the step can succeed only if it runs
  // the main queue while it waits.
  dispatch::Queue::main()->after(0.2, [&ran, gate] {
    ran = true;
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(gate) << "go";
  });
  auto steps = testing::parseScript("awaitfile " + gate.string() + " 20\nawaitfile " + (dir / "never").string() + " 0.3\n");
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(testing::runStep(d, (*steps)[0], "").text, "awaitfile " + gate.string() + " 20 -> ok");
  EXPECT_TRUE(ran);
  EXPECT_GE(d.clock().elapsed(), 0.2);
  // This file is never made. The step gives up after 0.3 s and says so in its text.
  EXPECT_EQ(testing::runStep(d, (*steps)[1], "").text, "awaitfile " + (dir / "never").string() + " 0.3 -> FAILED");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

// Lets a test choose the image's name. The name has to be set before the application enters the
// background, as it is read during the suspension.
class SuspendingApp : public UIApplication {
 public:
  std::string imageName;
  std::string nameOfDefaultImageToUpdateAtSuspension() const override { return imageName; }
};

// Going to the background draws the key window into the image the application names, kept
// whole where the home screen finds it; no name, no identity or a name that could leave the
// folder writes nothing.
TEST(SuspensionImage, TheKeyWindowIsKeptUnderTheNamedImageAtEachSuspension) {
  const auto root = std::filesystem::temp_directory_path() / ("suspension-image-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  UIWindow window(CGRect{0, 0, 40, 30});
  window.setBackgroundColor(UIColor::colorWithRGBA(0.2, 0.4, 0.6));
  const auto snapshots = root / "var/mobile/Library/Caches/Snapshots";
  // Counts the regular files at any depth under the snapshots folder. The error code form is used
  // because the folder may not exist, in which case the iterator is at its end at once and the
  // count is 0.
  const auto count = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(snapshots, ec); it != decltype(it)(); ++it) {
      n += it->is_regular_file();
    }
    return n;
  };
  // Only the first row writes. The others each lack one thing: a name, an identifier, a name that
  // stays in the folder, or an identifier that does.
  const struct {
    const char* identifier;
    const char* name;
    bool written;
  } cases[] = {{"com.example.quotes", "Default", true}, {"com.example.quotes", "", false}, {"", "Default", false},
               {"com.example.quotes", "../Default", false}, {"..", "Default", false}};
  for (const auto& c : cases) {
    SuspendingApp app;
    app.setApplicationIdentifier(c.identifier);
    app.imageName = c.name;
    // The application is given a plain pointer to a window it does not own. The window is declared
    // outside the loop and outlives each application, and the pointer is taken back before the
    // application goes.
    app.setKeyWindow(&window);
    app.becomeActive();
    app.enterBackground();
    const auto path = UIApplication::defaultImagePath(c.identifier, c.name);
    // The path may be empty for a refused name, so it is tested before the file is looked for.
    EXPECT_EQ(!path.empty() && std::filesystem::exists(path), c.written) << c.identifier << " " << c.name;
    if (c.written) {
      auto bytes = files::readFile(path);
      ASSERT_TRUE(bytes);
      auto image = UIImage::imageWithPNGData(std::string(bytes->begin(), bytes->end()), 1);
      ASSERT_TRUE(image);
      // The picture is decoded at scale 1, so its width is in pixels: 40 points times the screen's
      // scale, which is 80 on a screen of scale 2.
      EXPECT_EQ(image->size().width, 40 * UIScreen::mainScreen().scale());
    }
    app.setKeyWindow(nullptr);
  }
  // Counted after all the rows, this shows that the refused ones left no file anywhere below the
  // folder and that the one written left no second file beside it.
  EXPECT_EQ(count(), 1u);
  ::unsetenv("DEVICE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

// Records when it is asked to prepare. The list belongs to the test, and its pointer must be set
// before the application enters the background, because it is used without a check.
class PreparingApp : public UIApplication {
 public:
  std::string imageName;
  std::vector<std::string>* events = nullptr;
  std::string nameOfDefaultImageToUpdateAtSuspension() const override { return imageName; }
  void prepareForDefaultImageSnapshotForScreen(UIScreen&) override { events->push_back("prepare"); }
};

// The application makes its screen ready just before the image is drawn, and hears the
// pass end at every suspension, also one that drew nothing.
TEST(SuspensionImage, TheApplicationPreparesBeforeTheDrawingAndHearsThePassEnd) {
  const auto root = std::filesystem::temp_directory_path() / ("suspension-prepare-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  ::setenv("DEVICE_ROOT", root.c_str(), 1);
  UIWindow window(CGRect{0, 0, 40, 30});
  // The order of the names matters. The first pass leaves an image on disk, and the second, which
  // names none, must leave that image where it is.
  for (const char* name : {"Default", ""}) {
    std::vector<std::string> events;
    PreparingApp app;
    app.events = &events;
    app.setApplicationIdentifier("com.example.quotes");
    app.imageName = name;
    app.setKeyWindow(&window);
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplicationDidFinishSuspensionSnapshotNotification, nullptr, [&](const NSNotification&) {
          // The file is looked for while the notification is being delivered, so "finished, drawn"
          // after "prepare" means that the image was already in place when the pass was said to be
          // over.
          const auto path = UIApplication::defaultImagePath("com.example.quotes", "Default");
          events.push_back(std::filesystem::exists(path) ? "finished, drawn" : "finished");
        });
    app.becomeActive();
    app.enterBackground();
    // The observer refers to this round's list, and the notification center outlives the round.
    // Left in place, it would write into a list that is gone at the next suspension.
    NSNotificationCenter::defaultCenter().removeObserver(token);
    app.setKeyWindow(nullptr);
    // The test is on the name's first character, which is zero for the empty name.
    if (*name) EXPECT_EQ(events, (std::vector<std::string>{"prepare", "finished, drawn"}));
    else EXPECT_EQ(events, (std::vector<std::string>{"finished, drawn"}));  // the earlier image stays; nothing prepared
  }
  ::unsetenv("DEVICE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace platform::ui

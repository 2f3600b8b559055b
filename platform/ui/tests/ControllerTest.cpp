// Controller life cycle, presentation, navigation, tabs, split view and alerts, on the
// virtual clock.
#include <gtest/gtest.h>

#include "platform/ui/DrawnImage.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/testing/Driver.h"

namespace platform::ui {
namespace {

using testing::AppDriver;

// Writes every life-cycle call into a shared journal as "<name>.<call>".
struct Journal {
  std::vector<std::string> entries;
  void add(const std::string& e) { entries.push_back(e); }
  // Hands over the entries and leaves the list empty, so two calls never return the same entry.
  // Tests also call it and drop the result, to keep the calls made during set-up out of what they
  // compare.
  std::vector<std::string> take() { return std::exchange(entries, {}); }
};

// The journal is held by reference and shared by the controllers of a test, which is what makes
// the order of calls between two controllers comparable. It has to exist for as long as calls can
// still arrive.
class Recorder : public UIViewController {
 public:
  // The name doubles as the title, so entries that a delegate writes from the title match the ones
  // written here.
  Recorder(std::string name, Journal& j) : name_(std::move(name)), j_(j) { setTitle(name_); }
  std::string className() const override { return "Recorder"; }
  void loadView() override {
    j_.add(name_ + ".loadView");
    // The base class does the actual loading. The entry is written before it, so anything recorded
    // during the loading comes after "loadView".
    UIViewController::loadView();
  }
  void viewDidLoad() override { j_.add(name_ + ".viewDidLoad"); }
  void viewWillAppear(bool) override { j_.add(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { j_.add(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override {
    // The suffix tells a controller that is leaving its parent from one that is merely covered. A
    // popped page writes "next.willDisappear(moving)", while the page under a push writes plain
    // "root.willDisappear".
    j_.add(name_ + ".willDisappear" + (isMovingFromParentViewController() ? "(moving)" : ""));
  }
  void viewDidDisappear(bool) override { j_.add(name_ + ".didDisappear"); }
  void viewWillLayoutSubviews() override { j_.add(name_ + ".willLayout"); }
  void viewDidLayoutSubviews() override { j_.add(name_ + ".didLayout"); }

 private:
  std::string name_;
  Journal& j_;
};

// Works on a copy and drops the entries that contain the part anywhere. With "Layout" it removes
// both "willLayout" and "didLayout", so that the number of layout passes does not matter to a
// check on the order of the other calls.
std::vector<std::string> without(std::vector<std::string> v, const std::string& part) {
  std::erase_if(v, [&](auto& e) { return e.find(part) != std::string::npos; });
  return v;
}

// A toolbar item that comes on once shown answers the next tap, and one that goes off
// stops answering, with nothing else laying the bar out in between.
TEST(ToolbarTest, AnItemEnabledOrDisabledWhileShownAnswersTapsAsItNowIs) {
  AppDriver d;
  auto vc = std::make_shared<UIViewController>();
  d.showRootViewController(vc);
  auto bar = std::make_shared<UIToolbar>(CGRect{0, 400, 320, 44});
  int pressed = 0;
  auto item = std::make_shared<UIBarButtonItem>("Mark as Read", UIBarButtonItemStyle::Plain, [&](UIBarButtonItem&) { ++pressed; });
  item->accessibilityIdentifier = "bar.read";
  // The item is off before the bar first lays it out, so the bar has to pick up the later change
  // to enabled by itself.
  item->setEnabled(false);
  bar->setItems({item, UIBarButtonItem::flexibleSpace()});
  vc->view()->addSubview(bar);
  d.window()->layoutIfNeeded();
  // The result of this tap is not checked, since a disabled item need not be reachable. The count
  // of presses is what matters.
  d.tap("id:bar.read");
  EXPECT_EQ(pressed, 0);
  item->setEnabled(true);
  ASSERT_TRUE(d.tap("id:bar.read"));
  EXPECT_EQ(pressed, 1);
  item->setEnabled(false);
  d.tap("id:bar.read");
  EXPECT_EQ(pressed, 1);
  // Replaced items no longer reach the bar.
  bar->setItems({});
  // The test still owns the item although the bar has dropped it. Nothing is expected afterwards;
  // the change just has to go through without the bar.
  item->setEnabled(true);
}

TEST(ViewControllerTest, ViewLoadsLazilyOnFirstAccessOnly) {
  AppDriver d;
  Journal j;
  auto vc = std::make_shared<Recorder>("a", j);
  // The navigation item can be used before the view exists, and touching it must not load the
  // view, as the two checks that follow confirm.
  vc->navigationItem().setTitle("set before loading");
  EXPECT_FALSE(vc->isViewLoaded());
  EXPECT_TRUE(j.entries.empty());
  // The first access loads the view and the second returns the same object. The journal then holds
  // a single loadView and a single viewDidLoad for both.
  auto* first = vc->view().get();
  EXPECT_EQ(vc->view().get(), first);
  EXPECT_EQ(j.take(), (std::vector<std::string>{"a.loadView", "a.viewDidLoad"}));
}

TEST(ViewControllerTest, AppearanceAndLayoutComeInOrderWhenShown) {
  AppDriver d;
  Journal j;
  auto vc = std::make_shared<Recorder>("root", j);
  d.showRootViewController(vc);
  // The clock is not advanced here: showing a root controller runs the whole sequence within the
  // call, with the layout between willAppear and didAppear.
  EXPECT_EQ(j.take(), (std::vector<std::string>{"root.loadView", "root.viewDidLoad", "root.willAppear", "root.willLayout",
                                                "root.didLayout", "root.didAppear"}));
}

TEST(ViewControllerTest, PresentationCompletionRunsAfterTheTransition) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  j.take();
  auto sheet = std::make_shared<Recorder>("sheet", j);
  bool done = false;
  root->presentViewController(sheet, true, [&] {
    j.add("completion");
    done = true;
  });
  // During the transition: both have a coordinator, the completion has not run.
  ASSERT_NE(sheet->transitionCoordinator(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), root.get());
  // The first argument, the animation, is left out, and only the completion is given. It is
  // expected after "sheet.didAppear" and before the completion passed to presentViewController.
  sheet->transitionCoordinator()->animateAlongsideTransition(nullptr, [&](auto&) { j.add("alongside"); });
  d.advance(kTransitionDuration / 2);
  EXPECT_FALSE(done);
  // Together with the half above this makes one and a half durations, well past the end of the
  // transition.
  d.advance(kTransitionDuration);
  EXPECT_TRUE(done);
  EXPECT_EQ(sheet->transitionCoordinator(), nullptr);
  EXPECT_EQ(without(j.take(), "Layout"),
            (std::vector<std::string>{"sheet.loadView", "sheet.viewDidLoad", "sheet.willAppear", "root.willDisappear",
                                      "root.didDisappear", "sheet.didAppear", "alongside", "completion"}));
}

TEST(ViewControllerTest, DismissalEndsWithNoPresenterAndThenTheCompletion) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  auto sheet = std::make_shared<Recorder>("sheet", j);
  root->presentViewController(sheet, false);
  j.take();
  // A marker that is not null and is never dereferenced. If the completion did not run, the later
  // check for null would fail, which it could not do had the variable started as null.
  UIViewController* presenterInCompletion = reinterpret_cast<UIViewController*>(1);
  sheet->dismissViewControllerAnimated(true, [&] {
    j.add("completion");
    presenterInCompletion = sheet->presentingViewController();
  });
  EXPECT_TRUE(sheet->isBeingDismissed());
  // While the dismissal runs the presenter still reports the sheet. The link is cut before the
  // completion, which already sees no presenter.
  EXPECT_EQ(root->presentedViewController(), sheet);
  d.finishTransitions();
  EXPECT_EQ(presenterInCompletion, nullptr);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // The root writes willAppear and didAppear here because the default presentation had taken it
  // off the screen. Compare the over-full-screen case further down, where it writes nothing.
  EXPECT_EQ(without(j.take(), "Layout"), (std::vector<std::string>{"sheet.willDisappear", "root.willAppear",
                                                                   "sheet.didDisappear", "root.didAppear", "completion"}));
}

// A controller whose content comes later: it holds its presentation from viewDidLoad.
class Delaying : public Recorder {
 public:
  Delaying(Journal& j, double timeout) : Recorder("late", j), j_(j), timeout_(timeout) {}
  void viewDidLoad() override {
    Recorder::viewDidLoad();
    // The callback is for the hold running out: it writes "late.cancelled" when the time is up,
    // and an early release leaves it uncalled. It captures this, so the controller must still
    // exist when it runs.
    beginDelayingPresentation(timeout_, [this] { j_.add("late.cancelled"); });
  }

 private:
  // The reference in Recorder is private, so this class keeps a second one to the same journal for
  // its callback.
  Journal& j_;
  double timeout_;
};

TEST(ViewControllerTest, DelayedPresentationWaitsForReleaseOrTheTimeOut) {
  struct Case {
    const char* name;
    double timeout;
    double releaseAfter;  // < 0: never released
    double shownAt;
    bool cancelled;
  };
  for (const Case& c : {Case{"released early", 3, 1, 1, false}, Case{"timed out", 3, -1, 3, true},
                        Case{"time-out capped at three seconds", 10, -1, 3, true},
                        Case{"released after the time-out", 3, 5, 3, true}}) {
    SCOPED_TRACE(c.name);
    AppDriver d;
    Journal j;
    auto root = std::make_shared<Recorder>("root", j);
    d.showRootViewController(root);
    auto late = std::make_shared<Delaying>(j, c.timeout);
    bool done = false;
    root->presentViewController(late, false, [&] { done = true; });
    EXPECT_EQ(root->presentedViewController(), late);
    EXPECT_TRUE(late->isPresentationHeld());
    // The view has been loaded, since viewDidLoad is what starts the hold, but it has not been put
    // into a view hierarchy yet.
    EXPECT_EQ(late->view()->superview(), nullptr);
    double shownAt = -1;
    // Steps of 0.5 are exact in binary, so t can be compared with == and the moment of showing
    // needs no tolerance. In the first case the hold is released at t = 1 and done is read later
    // in the same step, giving a shownAt of 1.
    for (double t = 0.5; t <= 6; t += 0.5) {
      d.advance(0.5);
      if (c.releaseAfter >= 0 && t == c.releaseAfter) late->endDelayingPresentation();
      if (done && shownAt < 0) shownAt = t;
    }
    EXPECT_EQ(shownAt, c.shownAt);
    EXPECT_TRUE(testing::isShowing(*late->view()));
    auto calls = j.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "late.cancelled"), c.cancelled ? 1 : 0);
    // In the last case the release comes at 5, when the time-out has already shown the controller
    // at 3. It must not make it appear a second time.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "late.didAppear"), 1);
  }
}

TEST(ViewControllerTest, DismissingAHeldPresentationShowsNothing) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  auto late = std::make_shared<Delaying>(j, 3);
  bool presented = false, dismissed = false;
  root->presentViewController(late, true, [&] { presented = true; });
  root->dismissViewControllerAnimated(true, [&] { dismissed = true; });
  // Nothing is on screen to animate away, so the completion has run by the time the call returns,
  // although an animated dismissal was asked for.
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(late->presentingViewController(), nullptr);
  // Five seconds go past the hold's three. A time-out still pending after the dismissal would fire
  // in this stretch and show the controller.
  d.advance(5);
  EXPECT_FALSE(presented);
  EXPECT_EQ(late->view()->superview(), nullptr);
  // The presenter can present again.
  auto next = std::make_shared<Recorder>("next", j);
  root->presentViewController(next, false);
  EXPECT_EQ(root->presentedViewController(), next);
}

// A sheet that closes while it is still sliding in (its work failed at once) must leave
// the screen under it in the window, or nothing can be presented from it again.
TEST(ViewControllerTest, DismissingDuringThePresentationLeavesThePresenterAbleToPresent) {
  struct Case {
    UIModalPresentationStyle style;
    bool animatedDismissal;
  };
  for (auto c : {Case{UIModalPresentationStyle::FullScreen, true}, Case{UIModalPresentationStyle::FullScreen, false},
                 Case{UIModalPresentationStyle::CurrentContext, true},
                 Case{UIModalPresentationStyle::OverFullScreen, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.style)) + (c.animatedDismissal ? " animated" : " at once"));
    AppDriver d;
    Journal j;
    auto root = std::make_shared<Recorder>("root", j);
    d.showRootViewController(root);
    auto sheet = std::make_shared<Recorder>("sheet", j);
    sheet->modalPresentationStyle = c.style;
    std::vector<std::string> order;
    root->presentViewController(sheet, true, [&] { order.push_back("presented"); });
    // A hundredth of the duration leaves the sheet at the very start of its slide, so the
    // dismissal below meets a running presentation.
    d.advance(kTransitionDuration / 100);
    ASSERT_TRUE(sheet->isBeingPresented());
    root->dismissViewControllerAnimated(c.animatedDismissal, [&] { order.push_back("dismissed"); });
    d.advance(kTransitionDuration * 3);
    // Both completions run, and the one for the presentation comes first even though the dismissal
    // cut into it.
    EXPECT_EQ(order, (std::vector<std::string>{"presented", "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->presentingViewController(), nullptr);
    EXPECT_EQ(sheet->view()->superview(), nullptr);
    EXPECT_EQ(sheet->appearance(), UIViewController::Appearance::Disappeared);
    EXPECT_EQ(root->appearance(), UIViewController::Appearance::Appeared);
    // A presenter must be in the window to present, so the rest of the case depends on this and
    // stops here if it fails.
    ASSERT_NE(root->view()->window(), nullptr);

    auto next = std::make_shared<Recorder>("next", j);
    // This style leaves the presenter's view in place, so afterwards both views can be expected in
    // the window, whatever style the first sheet had.
    next->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
    bool shown = false;
    root->presentViewController(next, false, [&] { shown = true; });
    EXPECT_TRUE(shown);
    EXPECT_EQ(root->presentedViewController(), next);
    EXPECT_NE(next->view()->window(), nullptr);
    EXPECT_NE(root->view()->window(), nullptr);
  }
}

TEST(ViewControllerTest, OverFullScreenKeepsThePresenterOnScreen) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  auto over = std::make_shared<Recorder>("over", j);
  over->modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  j.take();
  root->presentViewController(over, false);
  auto calls = without(j.take(), "Layout");
  // Calling rfind with position 0 tests whether the entry starts with "root.". The presenter stays
  // visible under this style, so it must not hear of any appearance change.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& e) { return e.rfind("root.", 0) == 0; }), 0);
  EXPECT_TRUE(root->view()->superview() != nullptr);
}

TEST(ViewControllerTest, PresentingOffScreenOrTwiceIsRefusedWithoutCompletion) {
  AppDriver d;
  Journal j;
  auto loose = std::make_shared<Recorder>("loose", j);
  bool ran = false;
  // The presenter was never shown, so the request is refused: nothing is presented and the
  // completion is dropped rather than called.
  loose->presentViewController(std::make_shared<Recorder>("x", j), false, [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(loose->presentedViewController(), nullptr);

  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  root->presentViewController(std::make_shared<Recorder>("first", j), false);
  // The root already presents "first". The second request is refused and does not replace it, and
  // the flag from the attempt above must still be false.
  root->presentViewController(std::make_shared<Recorder>("second", j), false, [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(root->presentedViewController()->title(), "first");
}

TEST(ViewControllerTest, DismissingFromTheBottomTakesTheWholeStack) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  auto a = std::make_shared<Recorder>("a", j), b = std::make_shared<Recorder>("b", j);
  root->presentViewController(a, false);
  a->presentViewController(b, false);
  // Called on the root, which presents a, which in turn presents b. Both have to go, including b,
  // which the root did not present itself.
  root->dismissViewControllerAnimated(true);
  d.finishTransitions();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(b->presentingViewController(), nullptr);
  EXPECT_EQ(a->appearance(), UIViewController::Appearance::Disappeared);
  EXPECT_EQ(b->appearance(), UIViewController::Appearance::Disappeared);
}

TEST(ViewControllerTest, ChildContainmentCallsMoveHooks) {
  AppDriver d;
  struct Child : UIViewController {
    std::vector<std::string> calls;
    void willMoveToParentViewController(UIViewController* p) override { calls.push_back(p ? "will" : "will-nil"); }
    void didMoveToParentViewController(UIViewController* p) override { calls.push_back(p ? "did" : "did-nil"); }
  };
  auto parent = std::make_shared<UIViewController>();
  auto child = std::make_shared<Child>();
  // Adding a child calls its "will" hook and leaves "did" to the caller; removing it calls "did"
  // with null and leaves "will" to the caller. The two calls made by hand complete the pairs,
  // giving four entries with none doubled.
  parent->addChildViewController(child);
  child->didMoveToParentViewController(parent.get());
  EXPECT_EQ(child->parentViewController(), parent.get());
  EXPECT_TRUE(child->hasAncestor(parent.get()));
  child->willMoveToParentViewController(nullptr);
  child->removeFromParentViewController();
  EXPECT_EQ(child->calls, (std::vector<std::string>{"will", "did", "will-nil", "did-nil"}));
  EXPECT_TRUE(parent->childViewControllers().empty());
}

class NavDelegate : public UINavigationControllerDelegate {
 public:
  explicit NavDelegate(Journal& j) : j_(j) {}
  void navigationControllerWillShowViewController(UINavigationController&, UIViewController& vc, bool) override {
    j_.add("willShow " + vc.title());
  }
  void navigationControllerDidShowViewController(UINavigationController&, UIViewController& vc, bool) override {
    j_.add("didShow " + vc.title());
  }
  Journal& j_;
};

TEST(NavigationControllerTest, PushAndPopRunAppearanceAndDidShowAfterTheTransition) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  auto nav = std::make_shared<UINavigationController>(root);
  auto delegate = std::make_shared<NavDelegate>(j);
  nav->setDelegate(delegate);
  d.showRootViewController(nav);
  j.take();
  auto next = std::make_shared<Recorder>("next", j);
  nav->pushViewController(next, true);
  EXPECT_TRUE(nav->isTransitioning());
  EXPECT_TRUE(next->isMovingToParentViewController());
  EXPECT_EQ(nav->topViewController(), next.get());
  // The delegate's willShow comes at once, after both appearance calls. The matching didShow is
  // missing here because it waits for the end of the transition.
  EXPECT_EQ(without(j.take(), "Layout"),
            (std::vector<std::string>{"next.loadView", "next.viewDidLoad", "root.willDisappear", "next.willAppear", "willShow next"}));
  d.advance(kTransitionDuration);
  EXPECT_FALSE(nav->isTransitioning());
  EXPECT_EQ(without(j.take(), "Layout"), (std::vector<std::string>{"root.didDisappear", "next.didAppear", "didShow next"}));

  // The popped controller is returned at once, while its page is still sliding out. It has lost
  // its parent and its navigation controller once the transition has ended.
  auto popped = nav->popViewControllerAnimated(true);
  EXPECT_EQ(popped, next);
  d.finishTransitions();
  // No delegate call is marked as a push or a pop; willShow and didShow name the page that becomes
  // visible, here the root.
  EXPECT_EQ(without(j.take(), "Layout"), (std::vector<std::string>{"next.willDisappear(moving)", "root.willAppear", "willShow root",
                                                                   "next.didDisappear", "root.didAppear", "didShow root"}));
  EXPECT_EQ(next->parentViewController(), nullptr);
  EXPECT_EQ(next->navigationController(), nullptr);
}

TEST(NavigationControllerTest, StackEditsKeepOneOfEachAndPopToAGivenController) {
  AppDriver d;
  Journal j;
  auto a = std::make_shared<Recorder>("a", j), b = std::make_shared<Recorder>("b", j), c = std::make_shared<Recorder>("c", j);
  auto nav = std::make_shared<UINavigationController>(a);
  d.showRootViewController(nav);
  // The list names b twice. A controller can be on the stack just once, so three of the four
  // entries remain.
  nav->setViewControllers({a, b, b, c}, false);
  ASSERT_EQ(nav->viewControllers().size(), 3u);
  EXPECT_EQ(b->navigationController(), nav.get());
  // Insert at index 1, as a flow that slides a page under the top one does.
  auto x = std::make_shared<Recorder>("x", j);
  auto stack = nav->viewControllers();
  stack.insert(stack.begin() + 1, x);
  nav->setViewControllers(stack, false);
  EXPECT_EQ(nav->viewControllers()[1], x);
  // The stack is a, x, b, c at this point. Popping to x removes b and c and returns them from the
  // bottom up, so b comes first.
  auto popped = nav->popToViewController(x.get(), false);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0], b);
  EXPECT_EQ(nav->topViewController(), x.get());
  EXPECT_EQ(nav->popToRootViewControllerAnimated(false).size(), 1u);
  // Only a is left after the pop to the root. The last controller cannot be popped, and the call
  // returns null.
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);
}

TEST(NavigationControllerTest, APushDuringATransitionEndsTheRunningOneFirst) {
  AppDriver d;
  Journal j;
  auto nav = std::make_shared<UINavigationController>(std::make_shared<Recorder>("root", j));
  auto delegate = std::make_shared<NavDelegate>(j);
  nav->setDelegate(delegate);
  d.showRootViewController(nav);
  nav->pushViewController(std::make_shared<Recorder>("one", j), true);
  // The clock has not moved since the first push, so that transition is still running and has to
  // be completed before this one can start.
  nav->pushViewController(std::make_shared<Recorder>("two", j), true);
  d.finishTransitions();
  auto calls = j.take();
  // Gives the position of an entry in the journal. A missing entry yields the size, which is less
  // than no other position, so an absent "didShow one" fails the comparison below.
  auto at = [&](const std::string& e) { return std::find(calls.begin(), calls.end(), e) - calls.begin(); };
  EXPECT_LT(at("didShow one"), at("willShow two"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "one.didAppear"), 1);
  EXPECT_EQ(nav->viewControllers().size(), 3u);
}

TEST(NavigationControllerTest, ABackItemWithAnActionRunsItInsteadOfPopping) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  auto nav = std::make_shared<UINavigationController>(root);
  d.showRootViewController(nav);
  int pressed = 0;
  // The back item belongs to the page underneath. The one set on the root is what the bar shows
  // while "next" is on top.
  root->navigationItem().setBackBarButtonItem(
      std::make_shared<UIBarButtonItem>("BACK", UIBarButtonItemStyle::Plain, [&](UIBarButtonItem&) { ++pressed; }));
  nav->pushViewController(std::make_shared<Recorder>("next", j), false);
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  EXPECT_EQ(pressed, 1);
  // The tap ran the action and nothing else: the root and "next" are both still on the stack.
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // A plain back item pops.
  root->navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>("BACK", UIBarButtonItemStyle::Plain));
  ASSERT_TRUE(d.tapBack());
  d.finishTransitions();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// The drag from the left edge: the top page follows the finger over the page under it, and
// the lift decides by how far and how fast it went (the screen is 375 wide).
TEST(NavigationControllerTest, AnEdgeDragPopsPastHalfOrOnAFlickAndPutsThePageBackOtherwise) {
  struct Case {
    const char* what;
    double dx, seconds;
    bool pops;
  };
  // Half of 375 is 187.5. A drag of 250 is past it and pops at any speed. A drag of 150 is short
  // of it: in 1 second that is 150 points a second and the page returns, in 0.08 seconds it is
  // 1875 and the page pops. The last drag makes 40 points at 80 a second, which is neither far nor
  // fast.
  const Case cases[] = {
      {"past half, slowly", 250, 1.0, true},
      {"short of half, slowly", 150, 1.0, false},
      {"short of half, flicked", 150, 0.08, true},
      {"a little, slowly", 40, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppDriver d;
    Journal j;
    auto root = std::make_shared<Recorder>("root", j);
    auto nav = std::make_shared<UINavigationController>(root);
    d.showRootViewController(nav);
    auto next = std::make_shared<Recorder>("next", j);
    nav->pushViewController(next, false);
    d.finishTransitions();
    // The push has written its own entries, so they are dropped here and what follows belongs to
    // the drag alone.
    j.take();
    ASSERT_TRUE(d.edgeDrag(c.dx, c.seconds));
    d.finishTransitions();
    EXPECT_EQ(nav->viewControllers().size(), c.pops ? 1u : 2u);
    EXPECT_FALSE(nav->isPoppingInteractively());
    if (c.pops) {
      // A completed drag writes the same calls in the same order as an animated pop, so
      // controllers need not tell the two apart.
      EXPECT_EQ(without(j.take(), "Layout"), (std::vector<std::string>{"next.willDisappear(moving)", "root.willAppear",
                                                                       "next.didDisappear", "root.didAppear"}));
    } else {
      // Back where it was, alone on screen, and nobody heard of a change.
      EXPECT_EQ(next->view()->frame().minX(), 0);
      // During the drag the page underneath was put back into the hierarchy. After a drag that
      // does not pop it has to be taken out again.
      EXPECT_EQ(root->view()->superview(), nullptr);
      EXPECT_EQ(without(j.take(), "Layout"), std::vector<std::string>{});
    }
  }
}

TEST(NavigationControllerTest, AnEdgeDragHeldDownKeepsThePageUnderTheFingerUntilTheLift) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  auto nav = std::make_shared<UINavigationController>(root);
  d.showRootViewController(nav);
  auto next = std::make_shared<Recorder>("next", j);
  nav->pushViewController(next, false);
  d.finishTransitions();
  // The false keeps the finger down after the move, so the state in the middle of the gesture can
  // be looked at.
  ASSERT_TRUE(d.edgeDrag(120, 0.5, false));
  EXPECT_TRUE(nav->isPoppingInteractively());
  EXPECT_EQ(next->view()->frame().minX(), 120);
  // The page underneath is in the hierarchy while the drag lasts, and it stays at 0 as the top
  // page moves over it.
  ASSERT_EQ(root->view()->superview(), nav->view().get());
  EXPECT_EQ(root->view()->frame().minX(), 0);
  // The finger goes on past half and lifts there: the page goes.
  ASSERT_TRUE(d.edgeDrag(100, 0.5, false));
  // The second drag carries on from where the first one stopped: 120 + 100 = 220.
  EXPECT_EQ(next->view()->frame().minX(), 220);
  // This one moves nowhere and lifts. With no speed left, the distance decides, and 220 is more
  // than half of 375.
  ASSERT_TRUE(d.edgeDrag(0, 0.2));
  d.finishTransitions();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->topViewController(), root.get());
}

class RefusingNavDelegate : public UINavigationControllerDelegate {
 public:
  bool navigationControllerShouldUseBuiltinInteractionController(UINavigationController&) override { return false; }
};

// Where the drag may not pop, it is the page's own: here a horizontal scroller at the edge.
TEST(NavigationControllerTest, AnEdgeDragThatMayNotPopGoesToTheViewsUnderIt) {
  // Each value is one reason why the drag may not pop. They are run one by one with a fresh
  // driver, so a single reason is in force at a time.
  enum class Why { Disabled, DelegateRefuses, BackHasAnAction, HiddenBack, RootAlone };
  for (Why why : {Why::Disabled, Why::DelegateRefuses, Why::BackHasAnAction, Why::HiddenBack, Why::RootAlone}) {
    SCOPED_TRACE(static_cast<int>(why));
    AppDriver d;
    Journal j;
    auto root = std::make_shared<Recorder>("root", j);
    auto nav = std::make_shared<UINavigationController>(root);
    auto refusing = std::make_shared<RefusingNavDelegate>();
    d.showRootViewController(nav);
    auto next = std::make_shared<Recorder>("next", j);
    // Without this push the root is the only page, and there is nothing to pop to.
    if (why != Why::RootAlone) nav->pushViewController(next, false);
    d.finishTransitions();
    UIViewController* top = nav->topViewController();
    auto scroller = std::make_shared<UIScrollView>(top->view()->bounds());
    scroller->setContentSize({3 * top->view()->bounds().width(), top->view()->bounds().height()});
    // The scroller starts one screen into content three screens wide, so it has room to move when
    // dragged to the right. From 0 it would have nowhere to go in that direction.
    scroller->setContentOffset({375, 0});
    top->view()->addSubview(scroller);
    if (why == Why::Disabled) nav->interactivePopGestureRecognizer().enabled = false;
    if (why == Why::DelegateRefuses) nav->setDelegate(refusing);
    if (why == Why::BackHasAnAction)
      root->navigationItem().setBackBarButtonItem(
          std::make_shared<UIBarButtonItem>("BACK", UIBarButtonItemStyle::Plain, [](UIBarButtonItem&) {}));
    // This is set on the page on top, whereas the back item in the case before it is set on the
    // page underneath.
    if (why == Why::HiddenBack) next->navigationItem().setHidesBackButton(true);
    ASSERT_TRUE(d.edgeDrag(250, 1.0));
    d.finishTransitions();
    EXPECT_EQ(nav->viewControllers().size(), why == Why::RootAlone ? 1u : 2u);
    EXPECT_FALSE(nav->isPoppingInteractively());
    // A finger moving right lowers the offset, so any value under 375 shows that the scroller
    // received the drag.
    EXPECT_LT(scroller->contentOffset().x, 375);
  }
}

// An item the bar shows already, enabled or retitled later, is shown and tapped as it now is.
TEST(NavigationControllerTest, AShownItemChangedLaterTakesTapsAsItNowIs) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  auto nav = std::make_shared<UINavigationController>(root);
  int pressed = 0;
  auto item = std::make_shared<UIBarButtonItem>("Start", UIBarButtonItemStyle::Plain, [&](UIBarButtonItem&) { ++pressed; });
  // The identifier stays the same while the title changes below, so the item can be found before
  // and after by the same query.
  item->accessibilityIdentifier = "start";
  item->setEnabled(false);
  root->navigationItem().setLeftBarButtonItem(item);
  d.showRootViewController(nav);
  d.finishTransitions();
  d.tap("id:start");
  EXPECT_EQ(pressed, 0);
  item->setEnabled(true);
  item->setTitle("Go");
  // Lets the bar's own pending work run. The test asks for no layout itself, so the new title must
  // come from the item telling the bar.
  d.runUntilIdle();
  ASSERT_TRUE(d.find("id:start"));
  EXPECT_EQ(d.find("id:start")->visibleText(), "Go");
  ASSERT_TRUE(d.tap("id:start"));
  EXPECT_EQ(pressed, 1);
}

// The back button shows the previous page's title while it fits its third of the bar,
// and "Back" when it would be cut; a back item the page set itself is kept as it is.
TEST(NavigationControllerTest, ABackTitleTooLongForItsRoomReadsBack) {
  struct Case {
    std::string previousTitle;
    bool ownBackItem;
    std::string shown;
  };
  const Case cases[] = {
      {"General", false, "General"},
      {"Software Update Preferences of the Watch", false, "Back"},
      {"Software Update Preferences of the Watch", true, "Software Update Preferences of the Watch"},
  };
  for (const auto& c : cases) {
    AppDriver d;
    Journal j;
    // The name of a Recorder is also its title, and the title is what the bar offers as the back
    // button's text.
    auto root = std::make_shared<Recorder>(c.previousTitle, j);
    // The same long title comes back as an item set by the page. This time it must be shown in
    // full rather than replaced by "Back".
    if (c.ownBackItem)
      root->navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>(c.previousTitle, UIBarButtonItemStyle::Plain));
    auto nav = std::make_shared<UINavigationController>(root);
    d.showRootViewController(nav);
    nav->pushViewController(std::make_shared<Recorder>("About This Update", j), false);
    d.finishTransitions();
    d.window()->layoutIfNeeded();
    EXPECT_NE(d.find("text:" + c.shown), nullptr) << c.previousTitle;
    // The title of the current page has to be there as well, in the cases with a short back button
    // and in the one with a long one.
    EXPECT_NE(d.find("text:About This Update"), nullptr) << c.previousTitle;
  }
}

class TabDelegate : public UITabBarControllerDelegate {
 public:
  std::vector<std::string> selected;
  // The answer given when the tab bar asks whether a tapped tab may be selected. Setting it to
  // false refuses the tap.
  bool allow = true;
  bool tabBarControllerShouldSelectViewController(UITabBarController&, UIViewController&) override { return allow; }
  void tabBarControllerDidSelectViewController(UITabBarController&, UIViewController& vc) override {
    selected.push_back(vc.title());
  }
};

TEST(TabBarControllerTest, CodeSelectionIsQuietAndTapsTellTheDelegateEvenForTheCurrentTab) {
  AppDriver d;
  Journal j;
  auto a = std::make_shared<Recorder>("first", j), b = std::make_shared<Recorder>("second", j);
  auto tabs = std::make_shared<UITabBarController>();
  auto delegate = std::make_shared<TabDelegate>();
  tabs->setDelegate(delegate);
  tabs->setViewControllers({a, b});
  d.showRootViewController(tabs);
  EXPECT_EQ(tabs->selectedIndex(), 0u);
  // Just the selected tab loads its view. The other one loads when it is first selected, which is
  // why the next list contains "second.loadView".
  EXPECT_FALSE(b->isViewLoaded());
  j.take();
  // Selecting by code runs the full appearance sequence but does not reach the delegate, whose
  // list stays empty.
  tabs->setSelectedIndex(1);
  EXPECT_TRUE(delegate->selected.empty());
  EXPECT_EQ(without(j.take(), "Layout"), (std::vector<std::string>{"first.willDisappear", "second.loadView", "second.viewDidLoad",
                                                                   "second.willAppear", "first.didDisappear", "second.didAppear"}));
  ASSERT_TRUE(d.selectTab("first"));
  // The first tap moved from "second" to "first", and this one hits the tab already selected. Both
  // are reported, hence two equal entries.
  ASSERT_TRUE(d.selectTab("first"));
  EXPECT_EQ(delegate->selected, (std::vector<std::string>{"first", "first"}));
  delegate->allow = false;
  // The tap itself succeeds, so the driver returns true. The refusal shows only in the index,
  // which stays at 0.
  ASSERT_TRUE(d.selectTab("second"));
  EXPECT_EQ(tabs->selectedIndex(), 0u);
  // Recomposing keeps the shown tab when it stays.
  auto c = std::make_shared<Recorder>("third", j);
  // The first tab moves from index 0 to index 1 and stays selected, so the selection follows the
  // controller and not the position. The tab that was left out loses its parent.
  tabs->setViewControllers({c, a});
  EXPECT_EQ(tabs->selectedViewController(), a.get());
  EXPECT_EQ(b->parentViewController(), nullptr);
}

class SplitDelegate : public UISplitViewControllerDelegate {
 public:
  bool handleCollapse = false;
  int collapses = 0;
  bool splitViewControllerCollapseSecondaryViewController(UISplitViewController&, UIViewController&, UIViewController&) override {
    ++collapses;
    // False leaves the collapse to the split view, which then pushes the secondary itself; true
    // would say that the delegate has dealt with it. The test below runs with false.
    return handleCollapse;
  }
};

TEST(SplitViewControllerTest, CollapsingPushesTheSecondaryOntoThePrimaryUnlessTheDelegateTakesIt) {
  AppDriver d;
  Journal j;
  // The primary is a navigation controller because collapsing needs a stack to push the detail
  // onto.
  auto primary = std::make_shared<UINavigationController>(std::make_shared<Recorder>("list", j));
  auto detail = std::make_shared<Recorder>("detail", j);
  auto split = std::make_shared<UISplitViewController>();
  auto delegate = std::make_shared<SplitDelegate>();
  split->setDelegate(delegate);
  // The override fixes the state before anything is shown, so the result does not depend on the
  // size of the screen.
  split->setCollapsedOverride(false);
  split->setViewControllers({primary, detail});
  d.showRootViewController(split);
  EXPECT_FALSE(split->isCollapsed());
  EXPECT_EQ(split->viewControllers().size(), 2u);
  split->setCollapsedOverride(true);
  EXPECT_EQ(delegate->collapses, 1);
  EXPECT_EQ(primary->topViewController(), detail.get());
  // Expanding undoes the push: the detail leaves the stack of the primary, which is back to its
  // one page, and becomes the second controller of the split view again.
  split->setCollapsedOverride(false);
  EXPECT_EQ(split->viewControllers().size(), 2u);
  EXPECT_EQ(primary->viewControllers().size(), 1u);
}

TEST(AlertControllerTest, PickingAnActionDismissesAndThenRunsItsHandler) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  std::vector<std::string> log;
  auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, "Only a message", UIAlertControllerStyle::Alert);
  alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
  alert->addAction(UIAlertAction::actionWithTitle("Erase", UIAlertActionStyle::Destructive, [&](UIAlertAction& a) {
    // The handler writes down whether the root still presents something at the moment it runs, so
    // its order relative to the end of the dismissal can be read from the log.
    log.push_back(std::string("handler, presented: ") + (root->presentedViewController() ? "yes" : "no") + " " + a.title());
  }));
  root->presentViewController(alert, true);
  d.finishTransitions();
  auto alerts = d.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(alerts[0].title.has_value());
  EXPECT_EQ(alerts[0].message, "Only a message");
  ASSERT_EQ(alerts[0].actions.size(), 2u);
  EXPECT_EQ(alerts[0].actions[1], (std::pair<std::string, UIAlertActionStyle>{"Erase", UIAlertActionStyle::Destructive}));
  // A title that no action has is refused and leaves the alert open, so the next pick still finds
  // it.
  EXPECT_FALSE(d.pickAlertAction("Missing"));
  ASSERT_TRUE(d.pickAlertAction("Erase"));
  // Picking starts the dismissal. The handler waits until that has finished, so nothing is logged
  // before the transitions are run.
  EXPECT_TRUE(log.empty());
  d.finishTransitions();
  EXPECT_EQ(log, (std::vector<std::string>{"handler, presented: no Erase"}));
  EXPECT_TRUE(d.alerts().empty());
}

TEST(AlertControllerTest, AlertButtonsAreTappable) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  int ok = 0;
  auto alert = UIAlertController::alertControllerWithTitle("Title", std::nullopt, UIAlertControllerStyle::ActionSheet);
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default, [&](UIAlertAction&) { ++ok; }));
  root->presentViewController(alert, false);
  // This goes through a touch on the button found by its label, unlike the test above, which picks
  // the action by its title through the driver. No animation was asked for, so the button can be
  // tapped right away.
  ASSERT_TRUE(d.tap("label:OK"));
  d.finishTransitions();
  EXPECT_EQ(ok, 1);
}

// A second alert that arrives while the first is closing, presented either from the screen
// under it or from the closing alert itself (the topmost one at that moment): it shows once
// the first has gone, and closing it leaves nothing dimming the screen.
TEST(AlertControllerTest, ASheetRowShowsItsGlyphAndItsCheckMarkAndIsStillFoundByItsTitle) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  int picked = 0;
  auto sheet = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyle::ActionSheet);
  auto marked = UIAlertAction::actionWithTitle("Kitchen", UIAlertActionStyle::Default, [&](UIAlertAction&) { ++picked; });
  // The drawing is empty, since the test compares the identity of the image and not what it looks
  // like.
  marked->image = drawnImage(10, 10, 1, [](cairo_t*) {});
  marked->checked = true;
  sheet->addAction(marked);
  sheet->addAction(UIAlertAction::actionWithTitle("Garden", UIAlertActionStyle::Default));
  root->presentViewController(sheet, false);
  auto* kitchen = dynamic_cast<UIButton*>(d.find("label:Kitchen"));
  auto* garden = dynamic_cast<UIButton*>(d.find("label:Garden"));
  // The cast gives null when nothing was found or when the view found is not a button, so both
  // pointers are checked before they are used.
  ASSERT_TRUE(kitchen && garden);
  // The check mark is added to the button's title after two spaces, while the label used to find
  // and tap the row stays "Kitchen".
  EXPECT_EQ(kitchen->currentTitle(), "Kitchen  \u2713");
  EXPECT_EQ(kitchen->imageForState(UIControlStateNormal), marked->image);
  EXPECT_EQ(garden->currentTitle(), "Garden");
  EXPECT_FALSE(garden->imageForState(UIControlStateNormal));
  ASSERT_TRUE(d.tap("label:Kitchen"));
  d.finishTransitions();
  EXPECT_EQ(picked, 1);
}

// Rows replaced while the sheet shows: the same sheet and view stay on screen with the new
// rows only, and a new row picks as any other.
TEST(AlertControllerTest, RowsReplacedWhileTheSheetShowsAreRebuiltWhereItStands) {
  AppDriver d;
  Journal j;
  auto root = std::make_shared<Recorder>("root", j);
  d.showRootViewController(root);
  std::vector<std::string> picked;
  // The title is captured by value because the handler runs long after this helper has returned.
  // The list is captured by reference so that every row writes to the same one.
  auto row = [&](const std::string& title, UIAlertActionStyle style = UIAlertActionStyle::Default) {
    return UIAlertAction::actionWithTitle(title, style, [&picked, title](UIAlertAction&) { picked.push_back(title); });
  };
  auto sheet = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, UIAlertControllerStyle::ActionSheet);
  sheet->addAction(row("Attic"));
  sheet->addAction(row("Cellar"));
  sheet->addAction(row("Close", UIAlertActionStyle::Cancel));
  // Index 1 is "Cellar", a row that the replacement below no longer contains.
  sheet->preferredAction = sheet->actions()[1];
  root->presentViewController(sheet, false);
  d.finishTransitions();
  // Kept so that the view can be compared by identity after the change: the sheet has to rebuild
  // its rows inside the same view.
  const auto view = sheet->view();
  auto porch = row("Porch");
  porch->checked = true;
  // Four entries are passed and three remain, because the null one is skipped.
  sheet->setActions({row("Attic"), porch, nullptr, row("Close", UIAlertActionStyle::Cancel)});
  d.runUntilIdle();
  EXPECT_EQ(root->presentedViewController(), sheet);
  EXPECT_EQ(sheet->view(), view);
  EXPECT_EQ(sheet->actions().size(), 3u);
  // The preferred row went with the old rows.
  EXPECT_FALSE(sheet->preferredAction);
  EXPECT_FALSE(d.find("label:Cellar"));
  auto* shown = dynamic_cast<UIButton*>(d.find("label:Porch"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->currentTitle(), "Porch  \u2713");
  // A height above zero shows that the new row has been laid out and not merely added.
  EXPECT_GT(shown->frame().height(), 0);
  ASSERT_EQ(d.alerts().size(), 1u);
  EXPECT_EQ(d.alerts()[0].actions.size(), 3u);
  ASSERT_TRUE(d.tap("label:Porch"));
  d.finishTransitions();
  EXPECT_EQ(picked, (std::vector<std::string>{"Porch"}));
  EXPECT_FALSE(root->presentedViewController());
}

TEST(AlertControllerTest, AnAlertPresentedWhileAnotherClosesShowsAfterItAndLeavesNoDimmingBehind) {
  // Each run builds its own driver and root, so the second starts from a clean screen. A failed
  // ASSERT inside returns from this lambda alone, and the other run still takes place.
  auto run = [](bool fromClosingAlert) {
    SCOPED_TRACE(fromClosingAlert ? "presented from the closing alert" : "presented from the screen under it");
    AppDriver d;
    Journal j;
    auto root = std::make_shared<Recorder>("root", j);
    d.showRootViewController(root);
    auto alert = [](const std::string& title) {
      auto a = UIAlertController::alertControllerWithTitle(title, std::nullopt, UIAlertControllerStyle::Alert);
      a->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Cancel));
      return a;
    };
    auto first = alert("First");
    root->presentViewController(first, true);
    d.finishTransitions();
    ASSERT_TRUE(d.pickAlertAction("OK"));
    // The first alert must still be closing here, as the request below is meant to arrive in the
    // middle of that.
    ASSERT_TRUE(first->isBeingDismissed());
    bool shown = false;
    // The cast gives both branches a common base type, so the reference can bind to either the
    // closing alert or the root.
    UIViewController& from = fromClosingAlert ? static_cast<UIViewController&>(*first) : *root;
    from.presentViewController(alert("Second"), true, [&] { shown = true; });
    // This covers two transitions in a row: the rest of the first alert's closing, then the
    // presentation that was waiting for it.
    d.finishTransitions();
    EXPECT_TRUE(shown);
    auto alerts = d.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Second");
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(d.alerts().empty());
    // Only the root's view is left in the window: no alert's dimming view over it.
    auto* window = d.window();
    ASSERT_NE(window, nullptr);
    // Stops here if the count differs, since the next line reads the first element.
    ASSERT_EQ(window->subviews().size(), 1u);
    EXPECT_EQ(window->subviews()[0].get(), root->view().get());
  };
  run(false);
  run(true);
}

class AlertViewDelegate : public UIAlertViewDelegate {
 public:
  std::vector<std::string> calls;
  void alertViewClickedButtonAtIndex(UIAlertView&, long i) override { calls.push_back("clicked " + std::to_string(i)); }
  void alertViewWillDismissWithButtonIndex(UIAlertView&, long i) override { calls.push_back("will " + std::to_string(i)); }
  void alertViewDidDismissWithButtonIndex(UIAlertView&, long i) override { calls.push_back("did " + std::to_string(i)); }
};

TEST(AlertControllerTest, TheDelegateAlertViewReportsButtonsAndDismissalByCode) {
  AppDriver d;
  Journal j;
  d.showRootViewController(std::make_shared<Recorder>("root", j));
  auto delegate = std::make_shared<AlertViewDelegate>();
  // The buttons are numbered with the cancel button first, so "Cancel" is 0 and "Retry" is 1, the
  // index in the calls expected below.
  auto alert = std::make_shared<UIAlertView>("Busy", "", delegate, "Cancel", std::vector<std::string>{"Retry"});
  alert->show();
  d.finishTransitions();
  ASSERT_TRUE(alert->isVisible());
  ASSERT_TRUE(d.pickAlertAction("Retry"));
  d.finishTransitions();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked 1", "will 1", "did 1"}));
  delegate->calls.clear();
  // The same alert object is shown a second time, so being dismissed must leave it usable.
  alert->show();
  d.finishTransitions();
  // Closing by code has no button behind it, and -1 is an index that no button has. It is passed
  // on to the will and did calls, while the clicked call is left out.
  alert->dismissWithClickedButtonIndex(-1, true);
  d.finishTransitions();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will -1", "did -1"}));
  EXPECT_FALSE(alert->isVisible());
}

class Pages : public UIPageViewControllerDataSource {
 public:
  std::vector<std::shared_ptr<UIViewController>> pages;
  std::shared_ptr<UIViewController> pageViewControllerViewControllerBefore(UIPageViewController&, UIViewController& vc) override {
    // Starts at 1 because the first page has none before it. That page, like one that is not in
    // the list, ends up at the null below.
    for (std::size_t i = 1; i < pages.size(); ++i) {
      if (pages[i].get() == &vc) return pages[i - 1];
    }
    return nullptr;
  }
  std::shared_ptr<UIViewController> pageViewControllerViewControllerAfter(UIPageViewController&, UIViewController& vc) override {
    // Written as i + 1 < size so that an empty list gives no round at all; size - 1 would wrap
    // around to a huge unsigned number. The last page has none after it and gets null.
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
      if (pages[i].get() == &vc) return pages[i + 1];
    }
    return nullptr;
  }
};

TEST(PageViewControllerTest, TurnsPagesThroughTheDataSource) {
  AppDriver d;
  Journal j;
  auto source = std::make_shared<Pages>();
  for (auto n : {"p1", "p2"}) source->pages.push_back(std::make_shared<Recorder>(n, j));
  auto pager = std::make_shared<UIPageViewController>();
  pager->setDataSource(source);
  // The pager is given just the first page. It gets the second from the data source when it turns.
  pager->setViewControllers({source->pages[0]}, UIPageViewControllerNavigationDirection::Forward, false);
  d.showRootViewController(pager);
  EXPECT_TRUE(pager->turnPage(UIPageViewControllerNavigationDirection::Forward));
  d.finishTransitions();
  EXPECT_EQ(pager->viewControllers().front(), source->pages[1]);
  // The second page is the last, so the data source answers null. The turn is refused with false.
  EXPECT_FALSE(pager->turnPage(UIPageViewControllerNavigationDirection::Forward));
  // The page turned away from has to finish its appearance sequence and not just drop out of the
  // list.
  EXPECT_EQ(source->pages[0]->appearance(), UIViewController::Appearance::Disappeared);
}

}  // namespace
}  // namespace platform::ui

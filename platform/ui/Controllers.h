// View controllers: life cycle, containment, presentation with the transition
// coordinator, navigation, tab bar, split view, alerts and page views.
//
// Contract:
// - The view loads on first access of view() (loadView, then viewDidLoad), never before.
// - Appearance calls come in pairs and in order: viewWillAppear before viewDidAppear,
//   viewWillDisappear before viewDidDisappear, never twice in a row for one controller.
//   Containers pass them on to the children they show.
// - A transition (presentation, dismissal, push, pop, replacing a stack) takes
//   kTransitionDuration on the virtual clock when animated and ends within the call when
//   not. While it runs the controllers involved answer transitionCoordinator() with it;
//   at its end the did-appear and did-disappear calls come first, then the blocks handed
//   to the coordinator, then the caller's completion, then the navigation delegate's
//   didShow.
// - A presentation from a controller that is not in a window, or that already presents
//   another, is reported in the log and not done; its completion does not run.
// - A navigation operation asked for while another transition of the same navigation
//   controller runs ends that transition first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Views.h"

namespace platform::ui {

class UIViewController;
class UINavigationController;
class UITabBarController;
class UISplitViewController;

inline constexpr double kTransitionDuration = 0.35;
inline constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);

enum class UIModalPresentationStyle {
  FullScreen = 0, PageSheet = 1, FormSheet = 2, CurrentContext = 3, Custom = 4, OverFullScreen = 5,
  OverCurrentContext = 6, Popover = 7, None = -1, Automatic = -2,
};
enum class UIModalTransitionStyle { CoverVertical = 0, FlipHorizontal, CrossDissolve, PartialCurl };
enum class UIStatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };
enum UIInterfaceOrientationMask : unsigned {
  UIInterfaceOrientationMaskPortrait = 1 << 1,
  UIInterfaceOrientationMaskLandscapeLeft = 1 << 4,
  UIInterfaceOrientationMaskLandscapeRight = 1 << 3,
  UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
  UIInterfaceOrientationMaskAll = 30,
};
enum UIRectEdge : unsigned { UIRectEdgeNone = 0, UIRectEdgeTop = 1, UIRectEdgeLeft = 2, UIRectEdgeBottom = 4, UIRectEdgeRight = 8, UIRectEdgeAll = 15 };

class UIViewControllerTransitionCoordinator {
 public:
  using Block = std::function<void(UIViewControllerTransitionCoordinator&)>;
  UIViewControllerTransitionCoordinator(bool animated, UIModalPresentationStyle style, UIViewController* from,
                                        UIViewController* to)
      : animated_(animated), style_(style), from_(from), to_(to) {}

  bool isAnimated() const { return animated_; }
  bool isInteractive() const { return false; }
  bool isCancelled() const { return false; }
  UIModalPresentationStyle presentationStyle() const { return style_; }
  double transitionDuration() const { return animated_ ? kTransitionDuration : 0; }
  UIViewController* fromViewController() const { return from_; }
  UIViewController* toViewController() const { return to_; }
  // The animation block runs at once (its changes are the end state); the completion at
  // the end of the transition. Always true: there is no transition it cannot join.
  bool animateAlongsideTransition(const Block& animation, Block completion);
  bool hasEnded() const { return ended_; }

 private:
  friend class TransitionRunner;
  friend class UIWindow;
  void end();
  // A size transition: every participant hears of it first, then the animation blocks run
  // (after the window took its new size), then the completions.
  void deferAnimations() { deferring_ = true; }
  void runAnimations();
  bool deferring_ = false;
  std::vector<Block> animations_;
  bool animated_;
  UIModalPresentationStyle style_;
  UIViewController* from_;
  UIViewController* to_;
  std::vector<Block> completions_;
  bool ended_ = false;
};

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController();
  // The nib name and bundle are kept; there are no nibs here, so loadView makes a plain view.
  UIViewController(std::string nibName, std::string bundlePath);
  ~UIViewController() override;
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;
  virtual std::string className() const { return "UIViewController"; }

  // The view, loaded on first access.
  const std::shared_ptr<UIView>& view();
  void setView(std::shared_ptr<UIView> v);
  bool isViewLoaded() const { return view_ != nullptr; }
  std::shared_ptr<UIView> viewIfLoaded() const { return view_; }
  void loadViewIfNeeded() { (void)view(); }

  // Life cycle, called by the toolkit.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}
  virtual void viewDidDisappear(bool) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void viewWillTransitionToSize(CGSize, UIViewControllerTransitionCoordinator&) {}
  // The size a container gives one of its children within its own size: a container
  // hands each child this size when it passes a size transition on. The parent's size by
  // default.
  virtual CGSize sizeForChildContentContainer(const UIViewController&, CGSize parentSize) const { return parentSize; }
  virtual void traitCollectionDidChange(const UITraitCollection&) {}
  virtual void willMoveToParentViewController(UIViewController*) {}
  virtual void didMoveToParentViewController(UIViewController*) {}

  const std::string& title() const { return title_; }
  virtual void setTitle(std::string t);
  UINavigationItem& navigationItem();
  std::shared_ptr<UINavigationItem> navigationItemPointer();
  UITabBarItem& tabBarItem();
  std::shared_ptr<UITabBarItem> tabBarItemPointer();
  void setTabBarItem(std::shared_ptr<UITabBarItem> i);
  std::vector<std::shared_ptr<UIBarButtonItem>> toolbarItems;
  bool hidesBottomBarWhenPushed = false;
  // Recorded: a navigation root that keeps its own bottom bar marks the pages it shows.
  bool suppressesBottomBar = false;

  // Containment.
  UIViewController* parentViewController() const { return parent_; }
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
  // Adds the child (willMoveToParent is called for it); the caller adds its view and calls
  // didMoveToParentViewController.
  void addChildViewController(std::shared_ptr<UIViewController> child);
  // Removes from the parent and calls didMoveToParentViewController(nullptr).
  void removeFromParentViewController();
  bool isMovingToParentViewController() const { return movingTo_; }
  bool isMovingFromParentViewController() const { return movingFrom_; }
  UINavigationController* navigationController() const;
  UITabBarController* tabBarController() const;
  UISplitViewController* splitViewController() const;
  // Whether `ancestor` is this controller or one of its parents.
  bool hasAncestor(const UIViewController* ancestor) const;

  // Presentation.
  // A controller on its way out presents nothing over itself: what it is asked to present goes
  // to the one under it. A presentation asked for while the presenter's own is closing waits
  // until that has gone, then shows.
  void presentViewController(std::shared_ptr<UIViewController> vc, bool animated, std::function<void()> completion = {});
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  UIViewController* presentingViewController() const;
  std::shared_ptr<UIViewController> presentedViewController() const;
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::FullScreen;
  UIModalTransitionStyle modalTransitionStyle = UIModalTransitionStyle::CoverVertical;
  bool definesPresentationContext = false;
  bool providesPresentationContextTransitionStyle = false;
  // The running transition this controller takes part in (its own, a parent's or its
  // presenter's), or nothing.
  std::shared_ptr<UIViewControllerTransitionCoordinator> transitionCoordinator() const;
  // Holding a presentation back until this controller's content is there. While held, a
  // presentation of this controller links presenter and presented but shows nothing and
  // starts no transition; endDelayingPresentation() lets it go on, and so does the
  // time-out (at most kMaxPresentationDelay seconds on the main queue's clock), which
  // first calls the cancellation handler. Usually asked for from viewDidLoad.
  static constexpr double kMaxPresentationDelay = 3.0;
  void beginDelayingPresentation(double timeoutSeconds, std::function<void()> cancellationHandler = {});
  void endDelayingPresentation();
  bool isDelayingPresentation() const { return delaying_; }
  // Whether a presentation of this controller waits for the delay to end.
  bool isPresentationHeld() const { return heldPresentation_ != nullptr; }
  // Runs the block at once; transitions here never defer work.
  static void performWithoutDeferringTransitions(const std::function<void()>& block) {
    if (block) block();
  }

  // Appearance state, and the calls that move it (containers call them on children).
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
  Appearance appearance() const { return appearance_; }
  bool isVisible() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  // The children that appear with this controller (the default: those whose views are in
  // this controller's view).
  virtual std::vector<UIViewController*> appearanceChildren() const;

  // Status bar, orientation and layout preferences.
  virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyle::Default; }
  virtual UIViewController* childViewControllerForStatusBarStyle() const { return nullptr; }
  virtual bool prefersStatusBarHidden() const { return false; }
  void setNeedsStatusBarAppearanceUpdate();
  virtual unsigned supportedInterfaceOrientations() const { return UIInterfaceOrientationMaskPortrait; }
  // Asked of the window's root when the device turns: false keeps the window as it is.
  virtual bool shouldAutorotate() const { return true; }
  bool automaticallyAdjustsScrollViewInsets = true;
  bool extendedLayoutIncludesOpaqueBars = false;
  unsigned edgesForExtendedLayout = UIRectEdgeAll;
  CGSize preferredContentSize;
  UITraitCollection traitCollection() const;

  // Editing.
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  std::shared_ptr<UIBarButtonItem> editButtonItem();

  // Responder chain: the view's superview.
  UIResponder* nextResponder() const override;

  // Containers lay their children's views out here; called from their view's layout.
  virtual void layoutChildViews() {}

 protected:
  friend class TransitionRunner;
  friend class UINavigationController;
  friend class UITabBarController;
  friend class UISplitViewController;
  friend class UIPageViewController;
  friend class UIWindow;
  void setParent(UIViewController* p) { parent_ = p; }
  void setMovingTo(bool m) { movingTo_ = m; }
  void setMovingFrom(bool m) { movingFrom_ = m; }
  void setCoordinator(std::shared_ptr<UIViewControllerTransitionCoordinator> c) { coordinator_ = std::move(c); }
  // The controller whose presentation context this one shares (the top of its
  // containment chain).
  UIViewController* presentationRoot();
  UIWindow* windowOfView() const;
  // The part of a presentation that shows this controller (held while delaying).
  void showPresentation(UIViewController& presenter, bool animated, std::function<void()> completion);
  // Containers replacing their children: those of `old` missing from `next` leave (after
  // `leaving` ran for each), those of `next` that are not children yet join.
  void exchangeChildren(const std::vector<std::shared_ptr<UIViewController>>& old,
                        const std::vector<std::shared_ptr<UIViewController>>& next,
                        const std::function<void(UIViewController&)>& leaving);

 private:
  std::string nibName_, bundlePath_;
  std::shared_ptr<UIView> view_;
  bool loading_ = false;
  std::string title_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  std::shared_ptr<UITabBarItem> tabBarItem_;
  UIViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<UIViewController>> children_;
  bool movingTo_ = false, movingFrom_ = false;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  bool beingPresented_ = false, beingDismissed_ = false;
  // The animator token of this controller's own presentation while it runs.
  std::uint64_t presentationTransition_ = 0;
  std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator_;
  bool delaying_ = false;
  std::uint64_t delayGeneration_ = 0;
  std::function<void()> delayCancellation_;
  std::function<void()> heldPresentation_;
  // Presentations asked for while presented_ was closing, shown once it has gone.
  std::vector<std::function<void()>> afterDismissal_;
  Appearance appearance_ = Appearance::Disappeared;
  bool editing_ = false;
  std::shared_ptr<UIBarButtonItem> editButtonItem_;
};

// A view that lets its controller lay out child views.
class UILayoutContainerView : public UIView {
 public:
  explicit UILayoutContainerView(UIViewController* owner, CGRect frame = {}) : UIView(frame), owner_(owner) {}
  std::string className() const override { return "UILayoutContainerView"; }
  void layoutSubviews() override;
  void forgetOwner() { owner_ = nullptr; }

 private:
  UIViewController* owner_;
};

// ---- navigation

enum class UINavigationControllerOperation { None = 0, Push = 1, Pop = 2 };

// What a custom push or pop animation is handed: the two controllers and the view they meet
// in (the navigation controller's, both views already in it). The transition ends when the
// animator completes it, or at its duration, whichever comes first; an animator that
// completes it later holds the context (shared_from_this), and that late call does nothing.
class UIViewControllerContextTransitioning : public std::enable_shared_from_this<UIViewControllerContextTransitioning> {
 public:
  UIViewControllerContextTransitioning(UIViewController* from, UIViewController* to, UIView* container)
      : from_(from), to_(to), container_(container) {}
  UIViewController* fromViewController() const { return from_; }
  UIViewController* toViewController() const { return to_; }
  UIView* containerView() const { return container_; }
  void completeTransition(bool didComplete);
  bool isCompleted() const { return completed_; }

 private:
  friend class UINavigationController;
  UIViewController* from_;
  UIViewController* to_;
  UIView* container_;
  std::uint64_t token_ = 0;
  bool completed_ = false;
};

class UIViewControllerAnimatedTransitioning {
 public:
  virtual ~UIViewControllerAnimatedTransitioning() = default;
  virtual double transitionDuration(UIViewControllerContextTransitioning& context) = 0;
  virtual void animateTransition(UIViewControllerContextTransitioning& context) = 0;
};

class UINavigationControllerDelegate {
 public:
  virtual ~UINavigationControllerDelegate() = default;
  virtual void navigationControllerWillShowViewController(UINavigationController&, UIViewController&, bool) {}
  virtual void navigationControllerDidShowViewController(UINavigationController&, UIViewController&, bool) {}
  // The animation of an animated push or pop; none: the standard slide.
  virtual std::shared_ptr<UIViewControllerAnimatedTransitioning> navigationControllerAnimationControllerForOperation(
      UINavigationController&, UINavigationControllerOperation, UIViewController& from, UIViewController& to) {
    (void)from, (void)to;
    return nullptr;
  }
  // Whether a drag from the screen's left edge may pop the top controller, following the
  // finger. Asked when such a drag begins; true by default.
  virtual bool navigationControllerShouldUseBuiltinInteractionController(UINavigationController&) { return true; }
};

class UINavigationController : public UIViewController {
 public:
  UINavigationController();
  explicit UINavigationController(std::shared_ptr<UIViewController> root);
  ~UINavigationController() override;
  std::string className() const override { return "UINavigationController"; }

  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  virtual void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated = false);
  virtual void pushViewController(std::shared_ptr<UIViewController> vc, bool animated);
  virtual std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToViewController(const UIViewController* vc, bool animated);
  UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  // The top controller, or what is presented over the navigation controller.
  UIViewController* visibleViewController() const;
  bool isTransitioning() const { return transition_ != 0; }
  // Ends a running transition at once (as if its time had passed).
  void finishTransition();

  UINavigationBar& navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  UIToolbar& toolbar();
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated = false);
  void setDelegate(std::weak_ptr<UINavigationControllerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }

  // The back button: the back item's action when it has one (and no pop), else a pop.
  void backButtonPressed();

  // The drag from the left edge that pops the top controller: the top page follows the
  // finger over the one under it; at the lift it goes when it was past half the width or
  // flicked right (kInteractivePopFlickSpeed), and comes back otherwise. It begins only while
  // there is a page to go back to, no transition runs, the back button shows without an
  // action of its own, and the delegate agrees. Disabled: the drag goes to the views under it.
  UIScreenEdgePanGestureRecognizer& interactivePopGestureRecognizer() { return *popGesture_; }
  static constexpr double kInteractivePopFlickSpeed = 1000;
  bool isPoppingInteractively() const { return popping_; }

  void loadView() override;
  void layoutChildViews() override;
  std::vector<UIViewController*> appearanceChildren() const override;
  UIStatusBarStyle preferredStatusBarStyle() const override;
  UIViewController* childViewControllerForStatusBarStyle() const override { return topViewController(); }

 private:
  enum class Kind { Push, Pop, Replace };
  void transitionTo(std::vector<std::shared_ptr<UIViewController>> next, bool animated, Kind kind,
                    std::function<void()> done = {});
  std::vector<std::shared_ptr<UIViewController>> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  std::shared_ptr<UIToolbar> toolbar_;
  bool barHidden_ = false, toolbarHidden_ = true;
  std::weak_ptr<UINavigationControllerDelegate> delegate_;
  std::uint64_t transition_ = 0;
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator_;
  std::shared_ptr<UIViewControllerContextTransitioning> animatorContext_;
  bool mayPopInteractively();
  void interactivePopMoved(UIScreenEdgePanGestureRecognizer& pan);
  std::shared_ptr<UIScreenEdgePanGestureRecognizer> popGesture_;
  bool popping_ = false;
};

// ---- tab bar

class UITabBarControllerDelegate {
 public:
  virtual ~UITabBarControllerDelegate() = default;
  virtual bool tabBarControllerShouldSelectViewController(UITabBarController&, UIViewController&) { return true; }
  virtual void tabBarControllerDidSelectViewController(UITabBarController&, UIViewController&) {}
};

class UITabBarController : public UIViewController {
 public:
  UITabBarController();
  std::string className() const override { return "UITabBarController"; }
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return tabs_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated = false);
  std::size_t selectedIndex() const { return selected_; }
  // From code: no delegate call.
  void setSelectedIndex(std::size_t i);
  UIViewController* selectedViewController() const;
  void setSelectedViewController(const UIViewController* vc);
  UITabBar& tabBar();
  void setDelegate(std::weak_ptr<UITabBarControllerDelegate> d) { delegate_ = std::move(d); }
  // A user's tap on a tab: should-select, the switch, then did-select (also for the tab
  // already shown).
  void userSelectedTab(std::size_t i);

  void loadView() override;
  void layoutChildViews() override;
  std::vector<UIViewController*> appearanceChildren() const override;
  UIViewController* childViewControllerForStatusBarStyle() const override { return selectedViewController(); }

 private:
  std::vector<std::shared_ptr<UIViewController>> tabs_;
  std::size_t selected_ = NSNotFound;
  std::shared_ptr<UITabBar> tabBar_;
  std::weak_ptr<UITabBarControllerDelegate> delegate_;
};

// ---- split view

enum class UISplitViewControllerDisplayMode { Automatic = 0, PrimaryHidden = 1, AllVisible = 2, PrimaryOverlay = 3 };

class UISplitViewControllerDelegate {
 public:
  virtual ~UISplitViewControllerDelegate() = default;
  // True: the delegate dealt with the secondary (the default would push it on the primary).
  virtual bool splitViewControllerCollapseSecondaryViewController(UISplitViewController&, UIViewController& secondary,
                                                                  UIViewController& primary) {
    (void)secondary, (void)primary;
    return false;
  }
  // The controller to show as the secondary after separating; nothing: the default.
  virtual std::shared_ptr<UIViewController> splitViewControllerSeparateSecondaryViewController(UISplitViewController&,
                                                                                                UIViewController&) {
    return nullptr;
  }
};

class UISplitViewController : public UIViewController {
 public:
  UISplitViewController();
  std::string className() const override { return "UISplitViewController"; }
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return columns_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs);
  UISplitViewControllerDisplayMode preferredDisplayMode = UISplitViewControllerDisplayMode::Automatic;
  UISplitViewControllerDisplayMode displayMode() const;
  double preferredPrimaryColumnWidthFraction = 0.38;
  // Collapsed follows the horizontal size class (compact: collapsed) unless a test or the
  // host forces it.
  bool isCollapsed() const;
  void setCollapsedOverride(std::optional<bool> collapsed);
  void setDelegate(std::weak_ptr<UISplitViewControllerDelegate> d) { delegate_ = std::move(d); }
  void showViewController(std::shared_ptr<UIViewController> vc);
  void showDetailViewController(std::shared_ptr<UIViewController> vc);

  void loadView() override;
  void layoutChildViews() override;
  std::vector<UIViewController*> appearanceChildren() const override;

 private:
  void applyCollapse(bool collapsed);
  std::vector<std::shared_ptr<UIViewController>> columns_;
  std::optional<bool> override_;
  bool collapsedApplied_ = true;
  std::weak_ptr<UISplitViewControllerDelegate> delegate_;
};

// ---- alerts

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class UIAlertAction {
 public:
  using Handler = std::function<void(UIAlertAction&)>;
  UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler = {})
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler h = {}) {
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(h));
  }
  const std::string& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  bool enabled = true;
  // A glyph before the title and a check mark after it, for a sheet of choices.
  std::shared_ptr<UIImage> image;
  bool checked = false;
  void runHandler() {
    if (handler_) handler_(*this);
  }

 private:
  std::string title_;
  UIAlertActionStyle style_;
  Handler handler_;
};

class UIAlertController : public UIViewController {
 public:
  UIAlertController(std::optional<std::string> title, std::optional<std::string> message, UIAlertControllerStyle style);
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                     std::optional<std::string> message,
                                                                     UIAlertControllerStyle style) {
    return std::make_shared<UIAlertController>(std::move(title), std::move(message), style);
  }
  std::string className() const override { return "UIAlertController"; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& alertTitle() const { return alertTitle_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }
  void addAction(std::shared_ptr<UIAlertAction> a);
  // All rows at once; an alert on screen shows the new ones where it stands.
  void setActions(std::vector<std::shared_ptr<UIAlertAction>> actions);
  const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
  std::shared_ptr<UIAlertAction> preferredAction;
  // A user's choice: the alert goes away and the action's handler runs once it has. A
  // disabled action, or one not of this alert, does nothing.
  bool chooseAction(const UIAlertAction& action);
  // Called once with the chosen action's index (or nothing when dismissed by code), when
  // the alert has gone; for the delegate-based alert view.
  std::function<void(std::optional<std::size_t>)> onDismissed;

  void loadView() override;
  void layoutChildViews() override;
  void viewDidDisappear(bool animated) override;

 private:
  std::optional<std::string> alertTitle_, message_;
  UIAlertControllerStyle style_;
  void rebuildBox();
  void fillBox();
  std::vector<std::shared_ptr<UIAlertAction>> actions_;
  std::shared_ptr<UIView> box_;
  bool chosen_ = false;
  std::optional<std::size_t> chosenIndex_;
};

// The older delegate-based alert.
class UIAlertView;
class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(UIAlertView&, long) {}
  virtual void alertViewWillDismissWithButtonIndex(UIAlertView&, long) {}
  virtual void alertViewDidDismissWithButtonIndex(UIAlertView&, long) {}
};

class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
 public:
  UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
  long addButtonWithTitle(std::string title);
  long cancelButtonIndex() const { return cancelIndex_; }
  std::size_t numberOfButtons() const { return buttons_.size(); }
  const std::string& buttonTitleAtIndex(std::size_t i) const { return buttons_.at(i); }
  // Shows over the key window's topmost controller.
  void show();
  bool isVisible() const { return static_cast<bool>(controller_); }
  // Dismissal by code with a button index (-1: none); the delegate hears will- and
  // did-dismiss with that index.
  void dismissWithClickedButtonIndex(long index, bool animated);
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }

 private:
  void finished(long index);
  std::string title_, message_;
  std::weak_ptr<UIAlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  long cancelIndex_ = -1;
  std::shared_ptr<UIAlertController> controller_;
  std::shared_ptr<UIAlertView> keepAlive_;
};

// ---- page views

enum class UIPageViewControllerTransitionStyle { PageCurl = 0, Scroll = 1 };
enum class UIPageViewControllerNavigationOrientation { Horizontal = 0, Vertical = 1 };
enum class UIPageViewControllerNavigationDirection { Forward = 0, Reverse = 1 };

class UIPageViewController;
class UIPageViewControllerDataSource {
 public:
  virtual ~UIPageViewControllerDataSource() = default;
  virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerBefore(UIPageViewController&, UIViewController&) = 0;
  virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerAfter(UIPageViewController&, UIViewController&) = 0;
  virtual long presentationCountForPageViewController(UIPageViewController&) { return 0; }
  virtual long presentationIndexForPageViewController(UIPageViewController&) { return 0; }
};
class UIPageViewControllerDelegate {
 public:
  virtual ~UIPageViewControllerDelegate() = default;
  virtual void pageViewControllerWillTransitionTo(UIPageViewController&, const std::vector<std::shared_ptr<UIViewController>>&) {}
  virtual void pageViewControllerDidFinishAnimating(UIPageViewController&, bool /*finished*/,
                                                    const std::vector<std::shared_ptr<UIViewController>>& /*previous*/,
                                                    bool /*completed*/) {}
};

class UIPageViewController : public UIViewController {
 public:
  UIPageViewController(UIPageViewControllerTransitionStyle style = UIPageViewControllerTransitionStyle::Scroll,
                       UIPageViewControllerNavigationOrientation orientation = UIPageViewControllerNavigationOrientation::Horizontal);
  std::string className() const override { return "UIPageViewController"; }
  void setDataSource(std::weak_ptr<UIPageViewControllerDataSource> d) { dataSource_ = std::move(d); }
  void setDelegate(std::weak_ptr<UIPageViewControllerDelegate> d) { delegate_ = std::move(d); }
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return pages_; }
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, UIPageViewControllerNavigationDirection dir,
                          bool animated, std::function<void(bool)> completion = {});
  UIPageViewControllerTransitionStyle transitionStyle() const { return style_; }
  UIPageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }
  // A user's swipe to the next (forward) or previous page, asking the data source.
  bool turnPage(UIPageViewControllerNavigationDirection dir);

  void loadView() override;
  void layoutChildViews() override;
  std::vector<UIViewController*> appearanceChildren() const override;

 private:
  void show(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated, std::function<void(bool)> done);
  UIPageViewControllerTransitionStyle style_;
  UIPageViewControllerNavigationOrientation orientation_;
  std::weak_ptr<UIPageViewControllerDataSource> dataSource_;
  std::weak_ptr<UIPageViewControllerDelegate> delegate_;
  std::vector<std::shared_ptr<UIViewController>> pages_;
  std::shared_ptr<UIPageControl> pageControl_;
};

// Runs a transition: the coordinator is handed to the controllers that take part, the
// animation takes its time on the virtual clock, and `finish` runs at the end, before
// the coordinator's blocks.
class TransitionRunner {
 public:
  static std::uint64_t run(bool animated, UIModalPresentationStyle style, UIViewController* from, UIViewController* to,
                           std::vector<UIViewController*> participants, std::function<void()> finish,
                           std::function<void()> after = {}, double duration = kTransitionDuration);
};

}  // namespace platform::ui

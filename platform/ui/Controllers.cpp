/*
 * Runs the life of view controllers: loading views, parent and child links, appearance callbacks,
 * modal presentation, and the navigation, tab, split, page and alert controllers built on them.
 * Containers change their child lists and views first, then animated changes go through
 * TransitionRunner, which runs the closing work, the coordinator's completions and the caller's
 * completion in that order, at once when not animated. Appearance calls come in begin and end
 * pairs that pass from a controller to the children it shows. Parent and presenter links are raw
 * pointers that destructors and closing work must clear, while callbacks that outlive a call hold
 * controllers weakly or keep them alive on purpose.
 */
#include "platform/ui/Controllers.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Automation.h"
#include "platform/ui/NavigationPalette.h"

namespace platform::ui {

namespace {
const platform::log::Logger& uiLog() {
  static auto& log = platform::log::Logger::get("platform.ui", "controllers");
  return log;
}
}  // namespace

// ---- coordinator and transitions

bool UIViewControllerTransitionCoordinator::animateAlongsideTransition(const Block& animation, Block completion) {
  // While the coordinator is deferring, animation blocks wait for runAnimations(); otherwise they
  // run here, before this call returns. A completion given after the end also runs at once, so no
  // late caller is left waiting.
  if (animation && deferring_) animations_.push_back(animation);
  else if (animation) animation(*this);
  if (completion) {
    if (ended_) completion(*this);
    else completions_.push_back(std::move(completion));
  }
  return true;
}

void UIViewControllerTransitionCoordinator::runAnimations() {
  // Deferring is switched off before the blocks run, so a block that adds another animation has it
  // run at once. The list is moved out first because the loop must not walk a vector that a block
  // could change.
  deferring_ = false;
  auto blocks = std::move(animations_);
  animations_.clear();
  for (auto& b : blocks) b(*this);
}

void UIViewControllerTransitionCoordinator::end() {
  // Marked as ended before the completions run: one that registers a further completion gets it
  // called directly instead of stored in a list that nobody would read again.
  ended_ = true;
  auto blocks = std::move(completions_);
  completions_.clear();
  for (auto& b : blocks) b(*this);
}

std::uint64_t TransitionRunner::run(bool animated, UIModalPresentationStyle style, UIViewController* from,
                                    UIViewController* to, std::vector<UIViewController*> participants,
                                    std::function<void()> finish, std::function<void()> after, double duration) {
  auto coordinator = std::make_shared<UIViewControllerTransitionCoordinator>(animated, style, from, to);
  std::vector<std::weak_ptr<UIViewController>> weak;
  for (auto* p : participants) {
    if (!p) continue;
    // All participants share one coordinator, so asking any of them for its transition coordinator
    // finds the same object. Null entries are skipped, which lets callers pass an absent side.
    p->setCoordinator(coordinator);
    weak.push_back(p->weak_from_this());
  }
  auto end = [coordinator, weak, finish = std::move(finish), after = std::move(after)](bool) {
    for (auto& w : weak) {
      // A participant may have entered a newer transition by the time this one ends. Its
      // coordinator is cleared only if it is still this one, or the newer transition would lose
      // its own.
      if (auto p = w.lock(); p && p->coordinator_ == coordinator) p->setCoordinator(nullptr);
    }
    // The order matters: `finish` puts views, parents and flags in their final state, the
    // coordinator's completions then see that state, and `after` carries the caller's completion
    // last.
    if (finish) finish();
    coordinator->end();
    if (after) after();
  };
  // Without animation all the closing work is done before run() returns, and 0 tells the caller
  // that there is no running transition to finish or cancel.
  if (!animated) {
    end(true);
    return 0;
  }
  return UIViewAnimator::shared().schedule(duration, std::move(end));
}

void UIViewControllerContextTransitioning::completeTransition(bool didComplete) {
  completed_ = didComplete;
  // The token stays 0 until the navigation controller hands one over, and isRunning() filters out
  // a transition that is already over. A second call therefore changes just the recorded result.
  if (token_ && UIViewAnimator::shared().isRunning(token_)) UIViewAnimator::shared().finish(token_);
}

// ---- view controllers

UIViewController::UIViewController() = default;
UIViewController::UIViewController(std::string nibName, std::string bundlePath)
    : nibName_(std::move(nibName)), bundlePath_(std::move(bundlePath)) {}

// Clears the raw pointers that others hold to this controller: its view's controller link, the
// container view's owner, the children's parent and the presented controller's presenter. The
// view, children and presented controller may be held elsewhere and live on, so a pointer left
// behind would dangle.
UIViewController::~UIViewController() {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  if (auto* c = dynamic_cast<UILayoutContainerView*>(view_.get())) c->forgetOwner();
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  if (UIResponder::currentFirstResponder() == this) setCurrentFirstResponder(nullptr);
}

const std::shared_ptr<UIView>& UIViewController::view() {
  // While loadView() runs, `loading_` makes a nested call return the still empty pointer instead
  // of loading again. The flag is cleared before viewDidLoad(), which finds the finished view
  // through this same method.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // A loadView() override that sets no view still ends with a plain one, so callers can use the
    // result once loading is over.
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> v) {
  // The old view is released only if it still names this controller; it may have been given to
  // another one since.
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(v);
  if (view_) view_->setViewController(this);
}

void UIViewController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  v->setBackgroundColor(UIColor::whiteColor());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(v);
}

// The title is passed on only to items that exist already. Items made later start from `title_`,
// so the order of setting the title and first asking for an item does not matter.
void UIViewController::setTitle(std::string t) {
  title_ = std::move(t);
  if (navigationItem_) navigationItem_->setTitle(title_);
  if (tabBarItem_) tabBarItem_->setTitle(title_);
}

UINavigationItem& UIViewController::navigationItem() { return *navigationItemPointer(); }
std::shared_ptr<UINavigationItem> UIViewController::navigationItemPointer() {
  if (!navigationItem_) navigationItem_ = std::make_shared<UINavigationItem>(title_);
  return navigationItem_;
}
UITabBarItem& UIViewController::tabBarItem() { return *tabBarItemPointer(); }
std::shared_ptr<UITabBarItem> UIViewController::tabBarItemPointer() {
  if (!tabBarItem_) tabBarItem_ = std::make_shared<UITabBarItem>(title_);
  return tabBarItem_;
}
void UIViewController::setTabBarItem(std::shared_ptr<UITabBarItem> i) { tabBarItem_ = std::move(i); }

void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
  // hasAncestor() counts the controller itself, and refusing an ancestor keeps the parent chain
  // free of loops. The many walks up `parent_` in this code end only because of that.
  if (!child || child.get() == this || hasAncestor(child.get())) return;
  if (child->parent_ == this) return;
  // A child moves over from its former parent, which sends it
  // didMoveToParentViewController(nullptr) first. This method then sends the "will move" call; the
  // matching "did move" is left to the caller, once its views are in place.
  if (child->parent_) child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  UIViewController* p = parent_;
  // The parent's list may hold the last reference, so `self` keeps the controller alive through
  // the erase and the callback after it. The caller is expected to have sent
  // willMoveToParentViewController(nullptr) beforehand.
  auto self = shared_from_this();
  parent_ = nullptr;
  std::erase(p->children_, self);
  didMoveToParentViewController(nullptr);
}

bool UIViewController::hasAncestor(const UIViewController* a) const {
  for (const UIViewController* p = this; p; p = p->parent_) {
    if (p == a) return true;
  }
  return false;
}

UINavigationController* UIViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller asked for its navigation
  // controller answers the one around it, not itself. The tab bar and split lookups work the same
  // way.
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* n = dynamic_cast<UINavigationController*>(p)) return n;
  }
  return nullptr;
}
UITabBarController* UIViewController::tabBarController() const {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* t = dynamic_cast<UITabBarController*>(p)) return t;
  }
  return nullptr;
}
UISplitViewController* UIViewController::splitViewController() const {
  for (UIViewController* p = parent_; p; p = p->parent_) {
    if (auto* s = dynamic_cast<UISplitViewController*>(p)) return s;
  }
  return nullptr;
}

// Climbs to the outermost parent, or stops at the first controller that defines a presentation
// context. Presentations hang from this controller, whichever child asked for them.
UIViewController* UIViewController::presentationRoot() {
  UIViewController* r = this;
  while (r->parent_ && !r->definesPresentationContext) r = r->parent_;
  return r;
}

UIWindow* UIViewController::windowOfView() const { return view_ ? view_->window() : nullptr; }

void UIViewController::exchangeChildren(const std::vector<std::shared_ptr<UIViewController>>& old,
                                        const std::vector<std::shared_ptr<UIViewController>>& next,
                                        const std::function<void(UIViewController&)>& leaving) {
  auto before = old;  // `old` may be the member the caller replaces afterwards
  for (auto& o : before) {
    // Controllers in both lists are left alone and get no callbacks. With old A, B and new B, C, A
    // leaves, C joins and B hears nothing. Entries of `next` must not be null, since they are
    // dereferenced below.
    if (std::find(next.begin(), next.end(), o) != next.end()) continue;
    if (leaving) leaving(*o);
    o->willMoveToParentViewController(nullptr);
    o->removeFromParentViewController();
  }
  for (auto& v : next) {
    if (v->parentViewController() != this) {
      addChildViewController(v);
      v->didMoveToParentViewController(this);
    }
  }
}

UIViewController* UIViewController::presentingViewController() const {
  // Looks up the parents as well, so a page inside a presented navigation controller finds the
  // presenter although the link is stored on the container.
  for (const UIViewController* p = this; p; p = p->parent_) {
    if (p->presenting_) return p->presenting_;
  }
  return nullptr;
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  for (const UIViewController* p = this; p; p = p->parent_) {
    if (p->presented_) return p->presented_;
  }
  return nullptr;
}

std::shared_ptr<UIViewControllerTransitionCoordinator> UIViewController::transitionCoordinator() const {
  for (const UIViewController* p = this; p; p = p->parent_) {
    if (p->coordinator_ && !p->coordinator_->hasEnded()) return p->coordinator_;
  }
  // The presenter's coordinator is tried last, for a presented controller that has none of its
  // own. Coordinators that have ended are passed over at each step, since a completion may ask
  // while the old pointer is still stored.
  if (presenting_ && presenting_->coordinator_ && !presenting_->coordinator_->hasEnded()) return presenting_->coordinator_;
  return nullptr;
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> vc, bool animated,
                                             std::function<void()> completion) {
  if (!vc) return;
  UIViewController* presenter = presentationRoot();
  // Presented over a closing controller, the new one would stay on screen once that one has
  // gone, with nothing left presenting it and nothing able to close it.
  while (presenter->beingDismissed_ && presenter->presenting_) presenter = presenter->presenting_->presentationRoot();
  UIWindow* window = presenter->windowOfView();
  if (!window) {
    uiLog().error("Attempt to present %{public}@ on %{public}@ whose view is not in the window hierarchy",
                  vc->className(), className());
    return;
  }
  // The place is taken by a controller on its way out, so the request waits in `afterDismissal_`
  // and is made again when that dismissal ends. The queued block holds the new controller
  // strongly, as nothing else may, and the presenter weakly.
  if (presenter->presented_ && presenter->presented_->beingDismissed_ && vc != presenter->presented_ && !vc->presenting_ &&
      !vc->parent_) {
    auto weakPresenter = presenter->weak_from_this();
    presenter->afterDismissal_.push_back([weakPresenter, vc, animated, completion = std::move(completion)]() mutable {
      if (auto p = weakPresenter.lock()) p->presentViewController(vc, animated, std::move(completion));
    });
    return;
  }
  if (presenter->presented_) {
    uiLog().error("Attempt to present %{public}@ on %{public}@ which is already presenting %{public}@", vc->className(),
                  presenter->className(), presenter->presented_->className());
    return;
  }
  // A controller can have one presenter or one parent at a time. In the refused cases nothing has
  // been linked yet, and the completion is not called.
  if (vc->presenting_ || vc->parent_) {
    uiLog().error("Attempt to present %{public}@, which is already shown elsewhere", vc->className());
    return;
  }
  if (!UIView::areAnimationsEnabled()) animated = false;
  // Both links are set before the view loads, so code in viewDidLoad() already sees who presents
  // it, and a second request made from there finds the place taken.
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  vc->beingPresented_ = true;
  // Loading the view first lets the controller ask for its presentation to be held.
  vc->loadViewIfNeeded();
  auto weakVc = std::weak_ptr<UIViewController>(vc);
  auto weakPresenter = presenter->weak_from_this();
  auto show = [weakVc, weakPresenter, animated, completion = std::move(completion)]() mutable {
    auto c = weakVc.lock();
    auto p = weakPresenter.lock();
    // The block may run much later when the presentation is held. If either side is gone, or a
    // dismissal has cut the link meanwhile, there is nothing left to show.
    if (!c || !p || c->presenting_ != p.get()) return;
    c->showPresentation(*p, animated, std::move(completion));
  };
  // Set when the controller called beginDelayingPresentation(), for example while its view loaded.
  // endDelayingPresentation() runs the stored block; a dismissal before that throws it away.
  if (vc->delaying_) {
    vc->heldPresentation_ = std::move(show);
    return;
  }
  show();
}

void UIViewController::showPresentation(UIViewController& presenterRef, bool animated, std::function<void()> completion) {
  UIViewController* presenter = &presenterRef;
  UIViewController* vc = this;
  UIWindow* window = presenter->windowOfView();
  if (!window) {
    // The presenter left the window while the presentation was held.
    presenter->presented_.reset();
    presenting_ = nullptr;
    beingPresented_ = false;
    return;
  }
  UIModalPresentationStyle style = vc->modalPresentationStyle;
  // Covering styles take the presenter's view out of the window at the end and send it
  // disappearance calls. Other styles leave it in place beneath, and it hears nothing.
  bool covers = style == UIModalPresentationStyle::FullScreen || style == UIModalPresentationStyle::CurrentContext;
  CGRect wb = window->bounds();
  auto& v = vc->view();
  if (style == UIModalPresentationStyle::FormSheet || style == UIModalPresentationStyle::PageSheet) {
    // A sheet on a phone fills the width below the status bar.
    double top = window->windowSafeAreaInsets().top + 10;
    v->setFrame({0, top, wb.width(), wb.height() - top});
  } else {
    v->setFrame(wb);
  }
  window->addSubview(v);
  vc->beginAppearanceTransition(true, animated);
  if (covers) presenter->beginAppearanceTransition(false, animated);
  auto weakVc = weak_from_this();
  auto weakPresenter = presenter->weak_from_this();
  std::uint64_t token = TransitionRunner::run(
      animated, style, presenter, vc, {presenter, vc},
      [weakVc, weakPresenter, covers] {
        auto p = weakPresenter.lock();
        auto c = weakVc.lock();
        // The link is checked again, because removing the presenter's view for a presentation that
        // no longer stands would leave the window without a page.
        if (covers && p && p->view_ && c && c->presenting_ == p.get()) p->view_->removeFromSuperview();
        if (p && covers) p->endAppearanceTransition();
        if (c) {
          c->endAppearanceTransition();
          c->beingPresented_ = false;
          c->presentationTransition_ = 0;
        }
      },
      std::move(completion));
  // Without animation the closing block has already run and cleared `beingPresented_`, so no token
  // is kept. For a running one, the token lets an early dismissal end the presentation first.
  if (beingPresented_) presentationTransition_ = token;
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Dismissing from the presented side dismisses its own presentation; from the
  // presenting side, what it presents (and everything presented over that).
  UIViewController* presenter = nullptr;
  // presentedViewController() also looks at the parents, and this loop walks the same chain to
  // find which of them holds the link. What is presented further out goes before the caller's own
  // presentation is considered.
  if (presentedViewController()) {
    for (UIViewController* p = this; p; p = p->parent_) {
      if (p->presented_) {
        presenter = p;
        break;
      }
    }
  } else if (UIViewController* p = presentingViewController()) {
    presenter = p;
  }
  // With nothing to dismiss the completion still runs, so a caller that continues its work there
  // is not stuck.
  if (!presenter || !presenter->presented_) {
    if (completion) completion();
    return;
  }
  if (auto held = presenter->presented_; held->heldPresentation_) {
    // Never shown: the held presentation is dropped.
    held->heldPresentation_ = nullptr;
    held->beingPresented_ = false;
    held->presenting_ = nullptr;
    presenter->presented_.reset();
    if (completion) completion();
    return;
  }
  if (auto showing = presenter->presented_; showing->presentationTransition_) {
    // Still sliding in: its presentation ends first, so that its end cannot take the
    // presenter's view out of the window after the dismissal has put it back. That end may
    // run code that changes what is presented, so the dismissal starts over from there.
    auto keep = weak_from_this().lock();
    // The token is set to 0 before finish() runs, so the repeated call below does not come back to
    // this branch. `keep` holds this controller alive, since the closing callbacks may drop the
    // last other reference to it.
    UIViewAnimator::shared().finish(std::exchange(showing->presentationTransition_, 0));
    return dismissViewControllerAnimated(animated, std::move(completion));
  }
  if (!UIView::areAnimationsEnabled()) animated = false;
  // Everything stacked over the one to dismiss goes at once, without animation.
  std::vector<std::shared_ptr<UIViewController>> chain;
  // The chain runs from the nearest presented controller outwards. If A presents B, B presents C
  // and C presents D, it holds B, C, D; the loop takes off D and then C, and B is left for the
  // transition below.
  for (auto c = presenter->presented_; c; c = c->presented_) chain.push_back(c);
  for (auto it = chain.rbegin(); it + 1 != chain.rend(); ++it) {
    auto& c = *it;
    c->beginAppearanceTransition(false, false);
    if (c->view_) c->view_->removeFromSuperview();
    c->endAppearanceTransition();
    // The links are cut from the outermost inwards. `chain` keeps the controllers alive when the
    // pointer that owned them is reset.
    if (c->presenting_) c->presenting_->presented_.reset();
    c->presenting_ = nullptr;
  }
  auto vc = presenter->presented_;
  UIWindow* window = presenter->windowOfView();
  // A covering presentation took the presenter's view out of the window, so the window is then
  // found through the view that is leaving.
  if (!window && vc->view_) window = vc->view_->window();
  bool covers = vc->modalPresentationStyle == UIModalPresentationStyle::FullScreen ||
                vc->modalPresentationStyle == UIModalPresentationStyle::CurrentContext;
  vc->beingDismissed_ = true;
  // The covered presenter goes back under the leaving view before the animation, so that something
  // is there to uncover. Its frame is set anew because the window may have changed size while it
  // was out.
  if (covers && window && presenter->isViewLoaded() && !presenter->view_->superview()) {
    UIView* below = vc->view_.get();
    if (below && below->superview() == window) window->insertSubviewBelow(presenter->view_, below);
    else window->insertSubviewAtIndex(presenter->view_, 0);
    presenter->view_->setFrame(window->bounds());
  }
  vc->beginAppearanceTransition(false, animated);
  if (covers) presenter->beginAppearanceTransition(true, animated);
  auto weakVc = std::weak_ptr<UIViewController>(vc);
  auto weakPresenter = presenter->weak_from_this();
  TransitionRunner::run(
      animated, vc->modalPresentationStyle, vc.get(), presenter, {presenter, vc.get()},
      [weakVc, weakPresenter, covers] {
        auto c = weakVc.lock();
        auto p = weakPresenter.lock();
        // The controller's flags and presenter link are cleared after its disappearance has ended,
        // so viewDidDisappear() can still tell that it was being dismissed.
        if (c) {
          if (c->view_) c->view_->removeFromSuperview();
          c->endAppearanceTransition();
          c->beingDismissed_ = false;
          c->presenting_ = nullptr;
        }
        if (p) {
          // The link is reset only if it still names the controller that left, so another one put
          // in its place is kept.
          if (p->presented_ == c) p->presented_.reset();
          if (covers) p->endAppearanceTransition();
          // Waiting presentations run last, when the place is free, or they would be queued again.
          // The list is exchanged for an empty one first, as a block may add to it.
          for (auto& present : std::exchange(p->afterDismissal_, {})) present();
        }
      },
      std::move(completion));
}

void UIViewController::beginDelayingPresentation(double timeoutSeconds, std::function<void()> cancellationHandler) {
  delaying_ = true;
  delayCancellation_ = std::move(cancellationHandler);
  // Each begin takes a new number, and the timer acts only if that number still stands. A timer
  // left from an earlier delay thus cannot cut a later one short.
  std::uint64_t generation = ++delayGeneration_;
  // A negative timeout counts as 0, and a long one is cut to the maximum, so a held presentation
  // cannot wait without limit.
  double wait = std::clamp(timeoutSeconds, 0.0, kMaxPresentationDelay);
  auto weak = weak_from_this();
  dispatch::Queue::main()->after(wait, [weak, generation] {
    auto self = weak.lock();
    if (!self || !self->delaying_ || self->delayGeneration_ != generation) return;
    // The handler is moved out before the call, as ending the delay from inside it clears the
    // member. After the timeout the held presentation goes ahead; the handler is told about it but
    // does not stop it.
    auto cancel = std::move(self->delayCancellation_);
    self->delayCancellation_ = nullptr;
    if (cancel) cancel();
    self->endDelayingPresentation();
  });
}

void UIViewController::endDelayingPresentation() {
  if (!delaying_) return;
  delaying_ = false;
  // Makes the pending timer stale, since it cannot be withdrawn from the queue here. The held
  // block is then moved out and run; with no block stored, ending the delay just clears the state.
  ++delayGeneration_;
  delayCancellation_ = nullptr;
  auto held = std::move(heldPresentation_);
  heldPresentation_ = nullptr;
  if (held) held();
}

std::vector<UIViewController*> UIViewController::appearanceChildren() const {
  std::vector<UIViewController*> out;
  if (!view_) return out;
  for (auto& c : children_) {
    // Only children whose loaded view lies inside this controller's view take part. Containers
    // with their own rule for what they show override this.
    if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c.get());
  }
  return out;
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // Repeated calls in the same direction are ignored, so the callbacks are not doubled. The
    // opposite direction is accepted halfway: a controller that is disappearing can turn back to
    // appearing without an end in between.
    if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
    (void)view();
    appearance_ = Appearance::Appearing;
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(animated);
  }
  // The parent hears first, then the children found after its callback, so a child view added in
  // viewWillAppear() is included.
  for (auto* c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

// Settles whichever direction was begun. If none is under way it returns without reaching the
// children, which makes an unmatched or second end harmless.
void UIViewController::endAppearanceTransition() {
  bool animated = false;
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(animated);
    UIAutomation::shared().controllerDidAppear(*this);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  for (auto* c : appearanceChildren()) c->endAppearanceTransition();
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() { UIApplication::sharedApplication().statusBarAppearanceChanged(); }

UITraitCollection UIViewController::traitCollection() const {
  // The view's own traits come first, as they depend on where it sits. Before loading, the key
  // window stands in, and without one the defaults of a detached view; none of these paths loads
  // the view.
  if (view_) return view_->traitCollection();
  if (UIWindow* w = UIApplication::sharedApplication().keyWindow()) return w->traitCollection();
  return UIView().traitCollection();
}

void UIViewController::setEditing(bool editing, bool) {
  editing_ = editing;
  if (editButtonItem_) editButtonItem_->setTitle(editing ? "Done" : "Edit");
  if (editButtonItem_) editButtonItem_->setStyle(editing ? UIBarButtonItemStyle::Done : UIBarButtonItemStyle::Plain);
}

std::shared_ptr<UIBarButtonItem> UIViewController::editButtonItem() {
  if (!editButtonItem_) {
    // The controller owns the button and the button owns its action, so a strong reference here
    // would keep both alive for good.
    auto weak = weak_from_this();
    editButtonItem_ = std::make_shared<UIBarButtonItem>(editing_ ? "Done" : "Edit", UIBarButtonItemStyle::Plain,
                                                        [weak](UIBarButtonItem&) {
                                                          if (auto self = weak.lock()) self->setEditing(!self->isEditing(), true);
                                                        });
  }
  return editButtonItem_;
}

UIResponder* UIViewController::nextResponder() const {
  // Events travel from the view to its superview. A controller whose view has no superview hands
  // them to its parent instead.
  if (view_ && view_->superview()) return view_->superview();
  return parent_;
}

void UILayoutContainerView::layoutSubviews() {
  UIView::layoutSubviews();
  // The owner is a raw pointer that the controller's destructor clears, so a view outliving its
  // container lays out as a plain view.
  if (owner_) owner_->layoutChildViews();
}

// ---- navigation controller

UINavigationController::UINavigationController() {
  bar_ = std::make_shared<UINavigationBar>();
  // These callbacks hold `this` without owning it. The destructor has to clear them, because the
  // bar and the recogniser may be held by others and outlive the controller.
  bar_->onBack = [this] { backButtonPressed(); };
  toolbar_ = std::make_shared<UIToolbar>();
  // The recogniser lives on the controller's view, which the controller outlives.
  popGesture_ = std::make_shared<UIScreenEdgePanGestureRecognizer>(
      [this](UIGestureRecognizer& g) { interactivePopMoved(static_cast<UIScreenEdgePanGestureRecognizer&>(g)); });
  popGesture_->shouldBegin = [this](UIScreenEdgePanGestureRecognizer&) { return mayPopInteractively(); };
}

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) : UINavigationController() {
  if (root) {
    // The first page is put in by hand, since transitionTo() calls shared_from_this(), which
    // cannot work before a shared pointer owns the object. No appearance calls are due, as nothing
    // is on screen.
    addChildViewController(root);
    stack_.push_back(root);
    bar_->setItems({root->navigationItemPointer()});
    root->didMoveToParentViewController(this);
  }
}

UINavigationController::~UINavigationController() {
  // Cancelled rather than finished: the closing work looks the controller up through a weak
  // pointer, which no longer resolves during destruction.
  if (transition_) UIViewAnimator::shared().cancel(transition_);
  // Someone may still hold the view and its recogniser.
  popGesture_->removeAllTargets();
  popGesture_->shouldBegin = nullptr;
  bar_->onBack = nullptr;
  forgetAttachedPalettes(*this);
}

UINavigationBar& UINavigationController::navigationBar() { return *bar_; }
UIToolbar& UINavigationController::toolbar() { return *toolbar_; }

void UINavigationController::loadView() {
  auto v = std::make_shared<UILayoutContainerView>(this, UIScreen::mainScreen().bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  v->setBackgroundColor(UIColor::whiteColor());
  setView(v);
  // Loading the top's page may push another at once (a page whose detail is ready when it
  // loads): the page that shows is the top once that is done, not the one that pushed.
  if (auto* top = topViewController()) (void)top->view();
  if (auto* top = topViewController()) v->addSubview(top->view());
  // The bars are added after the page so that they lie over it, and take the hidden state that may
  // have been set before the view existed.
  v->addSubview(bar_);
  v->addSubview(toolbar_);
  toolbar_->setHidden(toolbarHidden_);
  bar_->setHidden(barHidden_);
  v->addGestureRecognizer(popGesture_);
}

void UINavigationController::layoutChildViews() {
  if (!isViewLoaded()) return;
  CGRect b = view()->bounds();
  double top = view()->safeAreaInsets().top;
  // Without the bar the page has the whole screen, the status bar over its top.
  double barBottom = 0;
  if (!barHidden_) {
    bar_->setFrame({0, top, b.width(), 44});
    barBottom = top + 44;
  }
  // A palette under the bar pushes the pages down by its height.
  barBottom += layoutAttachedPalettes(*this, barBottom, b.width());
  bool showToolbar = !toolbarHidden_;
  double bottom = b.height();
  if (showToolbar) {
    // The toolbar grows by the bottom inset, so its background reaches the screen edge. With a
    // view 568 high, a top inset of 20, no bottom inset and no palette, the navigation bar ends at
    // 64 and the toolbar starts at 524, leaving the page 460.
    double h = 44 + view()->safeAreaInsets().bottom;
    toolbar_->setFrame({0, b.height() - h, b.width(), h});
    bottom -= h;
    if (auto* t = topViewController()) toolbar_->setItems(t->toolbarItems);
  }
  for (auto& vc : stack_) {
    // During a transition two pages are in the view at once, and those still in the stack get the
    // same frame. A page just popped is no longer in the stack and keeps the frame it had.
    if (!vc->isViewLoaded() || vc->view()->superview() != view().get()) continue;
    vc->view()->setFrame({0, barBottom, b.width(), std::max(0.0, bottom - barBottom)});
  }
  view()->bringSubviewToFront(bar_.get());
  view()->bringSubviewToFront(toolbar_.get());
}

std::vector<UIViewController*> UINavigationController::appearanceChildren() const {
  // Only the top page counts, and only when its view is in place. In a transition the page that
  // leaves is told directly by transitionTo().
  if (auto* t = topViewController(); t && t->isViewLoaded() && viewIfLoaded() && t->viewIfLoaded()->superview() == viewIfLoaded().get()) {
    return {t};
  }
  return {};
}

UIStatusBarStyle UINavigationController::preferredStatusBarStyle() const {
  return bar_->barStyle == UIBarStyle::Default ? UIStatusBarStyle::Default : UIStatusBarStyle::LightContent;
}

UIViewController* UINavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p.get();
  return topViewController();
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  bar_->setHidden(hidden);
  if (isViewLoaded()) view()->setNeedsLayout();
}

void UINavigationController::setToolbarHidden(bool hidden, bool) {
  toolbarHidden_ = hidden;
  toolbar_->setHidden(hidden);
  if (isViewLoaded()) view()->setNeedsLayout();
}

void UINavigationController::finishTransition() {
  // Ends the running transition now, running its closing work, so stack, parents and views agree
  // before the next change. That work may call delegates, so read `stack_` after this call, not
  // before.
  if (transition_) UIViewAnimator::shared().finish(transition_);
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> vc, bool animated) {
  // Pushing a page that is already in the stack does nothing, which also absorbs a double tap.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  if (vc->parent_ && vc->parent_ != this) {
    // The push still goes ahead: addChildViewController() takes the page away from its former
    // parent.
    uiLog().error("Pushing %{public}@, which already has a parent", vc->className());
  }
  auto next = stack_;
  next.push_back(std::move(vc));
  transitionTo(std::move(next), animated, Kind::Push);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  finishTransition();
  if (stack_.size() < 2) return nullptr;
  auto popped = stack_.back();
  auto next = stack_;
  next.pop_back();
  transitionTo(std::move(next), animated, Kind::Pop);
  return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(const UIViewController* vc,
                                                                                            bool animated) {
  finishTransition();
  auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& s) { return s.get() == vc; });
  // Answers an empty list for a controller outside the stack and for the one already on top. From
  // A, B, C, D a pop to B returns C and D.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
  std::vector<std::shared_ptr<UIViewController>> next(stack_.begin(), it + 1);
  transitionTo(std::move(next), animated, Kind::Pop);
  return popped;
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated) {
  // One controller may stand in the stack once.
  std::vector<std::shared_ptr<UIViewController>> unique;
  for (auto& v : vcs) {
    if (v && std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
  }
  Kind kind = Kind::Replace;
  if (!unique.empty() && !stack_.empty() && unique.back() != stack_.back()) {
    bool wasInStack = std::find(stack_.begin(), stack_.end(), unique.back()) != stack_.end();
    // The direction follows from the top page. From A, B, C, the list A, D is a push and A, B a
    // pop; B, C keeps the top, so it is a plain replacement without animation.
    kind = wasInStack ? Kind::Pop : Kind::Push;
  }
  transitionTo(std::move(unique), animated, kind);
}

// All stack changes go through here. Parents, stack, bar and views are brought to the new state at
// once; what has to wait for the end of the animation is put in `finish` and run by
// TransitionRunner.
void UINavigationController::transitionTo(std::vector<std::shared_ptr<UIViewController>> next, bool animated, Kind kind,
                                          std::function<void()> done) {
  finishTransition();
  if (!UIView::areAnimationsEnabled()) animated = false;
  auto oldTop = stack_.empty() ? nullptr : stack_.back();
  auto newTop = next.empty() ? nullptr : next.back();
  std::vector<std::shared_ptr<UIViewController>> removed, added;
  for (auto& v : stack_) {
    if (std::find(next.begin(), next.end(), v) == next.end()) removed.push_back(v);
  }
  for (auto& v : next) {
    if (std::find(stack_.begin(), stack_.end(), v) == stack_.end()) added.push_back(v);
  }
  bool topChanges = oldTop != newTop;
  // With the same page on top there is nothing to slide, so the change completes at once even if
  // animation was asked for.
  if (!topChanges) animated = false;
  bool onScreen = isVisible();
  // Leaving pages hear "will move" now but stay children until the end, because their appearance
  // calls and animation still need the parent. New pages become children here and hear "did move"
  // at the end.
  for (auto& v : removed) {
    v->setMovingFrom(true);
    v->willMoveToParentViewController(nullptr);
  }
  for (auto& v : added) {
    v->setMovingTo(true);
    addChildViewController(v);
  }
  // From here on the top page is the new one, even while the old one is still sliding away.
  // Callbacks below that ask for the stack get the new state.
  stack_ = next;
  std::vector<std::shared_ptr<UINavigationItem>> items;
  for (auto& v : stack_) items.push_back(v->navigationItemPointer());
  bar_->setItems(items, animated);
  if (isViewLoaded() && newTop && topChanges) {
    auto& nv = newTop->view();
    if (oldTop && oldTop->isViewLoaded() && oldTop->view()->superview() == view().get()) {
      // A popped page slides off and uncovers the one beneath, so the new view goes under it; a
      // pushed page comes in over the old one.
      if (kind == Kind::Pop) view()->insertSubviewBelow(nv, oldTop->view().get());
      else view()->insertSubviewAbove(nv, oldTop->view().get());
    } else {
      // With no old page in the view the new one goes to the bottom, which keeps the bars above
      // it.
      view()->insertSubviewAtIndex(nv, 0);
    }
    view()->setNeedsLayout();
    // Laid out at once, so the new page has its frame before viewWillAppear() and before any
    // animator starts.
    layoutChildViews();
  }
  if (topChanges && onScreen) {
    if (oldTop) oldTop->beginAppearanceTransition(false, animated);
    if (newTop) newTop->beginAppearanceTransition(true, animated);
  }
  if (topChanges && newTop) {
    if (auto d = delegate()) d->navigationControllerWillShowViewController(*this, *newTop, animated);
  }
  std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
  std::shared_ptr<UIViewControllerContextTransitioning> context;
  if (animated && oldTop && newTop && kind != Kind::Replace && isViewLoaded()) {
    if (auto d = delegate()) {
      animator = d->navigationControllerAnimationControllerForOperation(
          *this, kind == Kind::Push ? UINavigationControllerOperation::Push : UINavigationControllerOperation::Pop, *oldTop, *newTop);
    }
    if (animator) context = std::make_shared<UIViewControllerContextTransitioning>(oldTop.get(), newTop.get(), view().get());
  }
  // The closing work holds the controller weakly but the pages strongly: a popped page has left
  // the stack and must last until its view is gone and its callbacks are sent.
  auto weakSelf = std::weak_ptr<UIViewController>(shared_from_this());
  auto finish = [weakSelf, oldTop, newTop, removed, added, topChanges, onScreen, animated]() {
    auto selfp = std::static_pointer_cast<UINavigationController>(weakSelf.lock());
    if (!selfp) return;
    // Cleared before any callback below, so one that pushes or pops does not try to finish a
    // transition that is already over.
    selfp->transition_ = 0;
    selfp->animator_.reset();
    selfp->animatorContext_.reset();
    // The old page's view goes out in both cases: here when the page stays in the stack below a
    // pushed one, and in the next test when it was popped.
    if (topChanges && oldTop && oldTop->isViewLoaded() &&
        std::find(selfp->stack_.begin(), selfp->stack_.end(), oldTop) != selfp->stack_.end()) {
      oldTop->view()->removeFromSuperview();
    }
    if (topChanges && oldTop && oldTop->isViewLoaded() && std::find(removed.begin(), removed.end(), oldTop) != removed.end()) {
      oldTop->view()->removeFromSuperview();
    }
    // Uses the visibility noted at the start, so that the end calls match the begin calls even if
    // the container has gone off screen since.
    if (topChanges && onScreen) {
      if (oldTop) oldTop->endAppearanceTransition();
      if (newTop) newTop->endAppearanceTransition();
    }
    for (auto& v : removed) {
      v->removeFromParentViewController();
      v->setMovingFrom(false);
    }
    for (auto& v : added) {
      v->didMoveToParentViewController(selfp.get());
      v->setMovingTo(false);
    }
    (void)animated;
  };
  auto after = [weakSelf, newTop, topChanges, animated, done = std::move(done)]() {
    auto selfp = std::static_pointer_cast<UINavigationController>(weakSelf.lock());
    // The delegate hears of the shown page after the coordinator's completions and before `done`,
    // and only when the top page really changed.
    if (selfp && topChanges && newTop) {
      if (auto d = selfp->delegate()) d->navigationControllerDidShowViewController(*selfp, *newTop, animated);
    }
    if (done) done();
  };
  // The container takes part too, so other children can find the coordinator by looking up their
  // parents.
  std::vector<UIViewController*> participants{this};
  if (oldTop) participants.push_back(oldTop.get());
  if (newTop) participants.push_back(newTop.get());
  const double duration = animator ? animator->transitionDuration(*context) : kTransitionDuration;
  transition_ = TransitionRunner::run(animated, UIModalPresentationStyle::None, oldTop.get(), newTop.get(), participants,
                                      std::move(finish), std::move(after), duration);
  if (animator && transition_) {
    // Held until the transition ends; the animator may end it early with completeTransition.
    context->token_ = transition_;
    // Both are stored before the animation starts, because the animator may call
    // completeTransition() from inside animateTransition(), and the closing work resets these
    // members.
    animator_ = animator;
    animatorContext_ = context;
    animator->animateTransition(*context);
  }
}

bool UINavigationController::mayPopInteractively() {
  // Refused with a single page, during another transition and during a drag already under way,
  // since each of these would move the pages out of step with the stack.
  if (stack_.size() < 2 || transition_ || popping_ || !isViewLoaded()) return false;
  UIViewController* top = stack_.back().get();
  UIViewController* under = stack_[stack_.size() - 2].get();
  if (!top->isViewLoaded() || top->view()->superview() != view().get()) return false;
  if (top->navigationItem().hidesBackButton()) return false;
  // A back button with an action of its own decides itself what going back means.
  if (auto back = under->navigationItem().backBarButtonItem(); back && back->hasAction()) return false;
  // The delegate is asked last, once the controller's own conditions hold, and its answer then
  // decides.
  if (auto d = delegate()) return d->navigationControllerShouldUseBuiltinInteractionController(*this);
  return true;
}

void UINavigationController::interactivePopMoved(UIScreenEdgePanGestureRecognizer& pan) {
  if (pan.state() == UIGestureRecognizerState::Began) {
    if (stack_.size() < 2) return;
    popping_ = true;
    // The page under comes in beneath the top one; it hears of its appearance once the pop
    // is decided at the lift.
    auto& top = stack_.back();
    auto& under = stack_[stack_.size() - 2];
    view()->insertSubviewBelow(under->view(), top->view().get());
    layoutChildViews();
    return;
  }
  if (!popping_ || stack_.size() < 2) return;
  auto top = stack_.back();
  auto under = stack_[stack_.size() - 2];
  const double width = view()->bounds().width();
  // The page follows the finger only to the right, between 0 and the full width; a drag back past
  // the start leaves it at 0.
  const double x = std::clamp(pan.translationInView(view().get()).x, 0.0, width);
  CGRect f = top->view()->frame();
  if (pan.state() == UIGestureRecognizerState::Changed) {
    top->view()->setFrame({x, f.minY(), f.width(), f.height()});
    return;
  }
  popping_ = false;
  const double speed = pan.velocityInView(view().get()).x;
  // On a view 320 wide, a slow lift at 170 pops because it is past 160, and a fast flick to the
  // right pops even at 40. A fast flick back to the left keeps the page even at 200, and so does a
  // cancelled gesture.
  const bool goes = pan.state() == UIGestureRecognizerState::Ended &&
                    (speed > kInteractivePopFlickSpeed || (x > width / 2 && speed > -kInteractivePopFlickSpeed));
  if (goes) {
    // The page leaves from where the finger let it go.
    popViewControllerAnimated(true);
    return;
  }
  // The stack was not touched during the drag, so undoing it means taking the lower view out and
  // moving the top page back to the edge.
  under->view()->removeFromSuperview();
  top->view()->setFrame({0, f.minY(), f.width(), f.height()});
  layoutChildViews();
}

void UINavigationController::backButtonPressed() {
  if (stack_.size() < 2) return;
  auto& previous = stack_[stack_.size() - 2];
  auto back = previous->navigationItem().backBarButtonItem();
  // The back button belongs to the page underneath. An action set on its item replaces the pop,
  // and that action must pop itself if it wants to.
  if (back && back->hasAction()) {
    back->press();
    return;
  }
  popViewControllerAnimated(true);
}

// ---- tab bar controller

UITabBarController::UITabBarController() {
  tabBar_ = std::make_shared<UITabBar>();
  tabBar_->onSelect = [this](std::size_t i) { userSelectedTab(i); };
}

UITabBar& UITabBarController::tabBar() { return *tabBar_; }

UIViewController* UITabBarController::selectedViewController() const {
  return selected_ < tabs_.size() ? tabs_[selected_].get() : nullptr;
}

void UITabBarController::loadView() {
  auto v = std::make_shared<UILayoutContainerView>(this, UIScreen::mainScreen().bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  v->setBackgroundColor(UIColor::whiteColor());
  setView(v);
  // Only the selected tab's view is loaded; the others load when first chosen. The tab bar is
  // added afterwards so that it lies on top.
  if (auto* s = selectedViewController()) v->addSubview(s->view());
  v->addSubview(tabBar_);
}

void UITabBarController::layoutChildViews() {
  if (!isViewLoaded()) return;
  CGRect b = view()->bounds();
  // The bar is 49 plus the bottom inset. With a view 568 high and no inset it starts at 519, and
  // the page gets the 519 above it.
  double h = 49 + view()->safeAreaInsets().bottom;
  tabBar_->setFrame({0, b.height() - h, b.width(), h});
  if (auto* s = selectedViewController(); s && s->isViewLoaded() && s->view()->superview() == view().get()) {
    s->view()->setFrame({0, 0, b.width(), b.height() - h});
  }
  view()->bringSubviewToFront(tabBar_.get());
}

std::vector<UIViewController*> UITabBarController::appearanceChildren() const {
  auto* s = selectedViewController();
  if (s && s->isViewLoaded() && viewIfLoaded() && s->viewIfLoaded()->superview() == viewIfLoaded().get()) return {s};
  return {};
}

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs, bool) {
  UIViewController* previous = selectedViewController();
  // Holds the selected page through the exchange, so the search below does not compare against a
  // destroyed object.
  std::shared_ptr<UIViewController> keep = previous ? previous->shared_from_this() : nullptr;
  bool onScreen = isVisible();
  exchangeChildren(tabs_, vcs, [&](UIViewController& old) {
    // The begin and end calls surround the removal of the view, so a selected page that is dropped
    // while on screen hears both halves. Other dropped tabs were not showing and hear none.
    if (&old == previous && onScreen) old.beginAppearanceTransition(false, false);
    if (old.isViewLoaded() && isViewLoaded() && old.view()->superview() == view().get()) old.view()->removeFromSuperview();
    if (&old == previous && onScreen) old.endAppearanceTransition();
  });
  tabs_ = std::move(vcs);
  std::vector<std::shared_ptr<UITabBarItem>> items;
  for (auto& t : tabs_) items.push_back(t->tabBarItemPointer());
  tabBar_->setItems(items);
  auto it = std::find(tabs_.begin(), tabs_.end(), keep);
  // A page that stays selected is found at its new place: with B selected in A, B, C, the list B,
  // D gives index 0 and leaves the screen as it is.
  std::size_t index = it != tabs_.end() ? static_cast<std::size_t>(it - tabs_.begin()) : (tabs_.empty() ? NSNotFound : 0);
  // No selection is recorded first, because setSelectedIndex(0) would otherwise return early when
  // the old index was also 0, and the new first page would not be shown.
  selected_ = NSNotFound;
  if (it != tabs_.end()) selected_ = index;  // still shown: nothing changes on screen
  else setSelectedIndex(index);
  if (selected_ < tabs_.size()) tabBar_->setSelectedItem(tabs_[selected_]->tabBarItemPointer());
}

void UITabBarController::setSelectedIndex(std::size_t i) {
  if (i >= tabs_.size() || i == selected_) {
    // Choosing the current tab again only restores the bar's mark. An index out of range,
    // including NSNotFound for an empty list, changes nothing.
    if (i < tabs_.size()) tabBar_->setSelectedItem(tabs_[i]->tabBarItemPointer());
    return;
  }
  UIViewController* old = selectedViewController();
  auto next = tabs_[i];
  bool onScreen = isVisible();
  // The old page hears "will disappear" while its view is still in place. The views are then
  // swapped, the new page hears "will appear", and the two end calls follow, the old page's first.
  if (onScreen && old) old->beginAppearanceTransition(false, false);
  selected_ = i;
  tabBar_->setSelectedItem(next->tabBarItemPointer());
  if (isViewLoaded()) {
    if (old && old->isViewLoaded() && old->view()->superview() == view().get()) old->view()->removeFromSuperview();
    view()->insertSubviewBelow(next->view(), tabBar_.get());
    view()->setNeedsLayout();
    layoutChildViews();
  }
  if (onScreen) next->beginAppearanceTransition(true, false);
  if (onScreen && old) old->endAppearanceTransition();
  if (onScreen) next->endAppearanceTransition();
}

void UITabBarController::setSelectedViewController(const UIViewController* vc) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].get() == vc) return setSelectedIndex(i);
  }
}

void UITabBarController::userSelectedTab(std::size_t i) {
  if (i >= tabs_.size()) return;
  auto vc = tabs_[i];
  auto d = delegate_.lock();
  // A tap asks the delegate before switching and reports afterwards, while setSelectedIndex()
  // called from code does neither. A tap on the current tab is reported too.
  if (d && !d->tabBarControllerShouldSelectViewController(*this, *vc)) return;
  setSelectedIndex(i);
  if (d) d->tabBarControllerDidSelectViewController(*this, *vc);
}

// ---- split view controller

UISplitViewController::UISplitViewController() = default;

void UISplitViewController::loadView() {
  auto v = std::make_shared<UILayoutContainerView>(this, UIScreen::mainScreen().bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  v->setBackgroundColor(UIColor::blackColor());
  setView(v);
  // Records which form the views were built in, so that applyCollapse() acts only when the form
  // changes later.
  collapsedApplied_ = isCollapsed();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i == 0 || !collapsedApplied_) v->addSubview(columns_[i]->view());
  }
}

bool UISplitViewController::isCollapsed() const {
  // A set override decides alone. Otherwise only a regular width shows two columns.
  if (override_) return *override_;
  return traitCollection().horizontalSizeClass != UIUserInterfaceSizeClass::Regular;
}

UISplitViewControllerDisplayMode UISplitViewController::displayMode() const {
  if (isCollapsed()) return UISplitViewControllerDisplayMode::PrimaryHidden;
  return preferredDisplayMode == UISplitViewControllerDisplayMode::Automatic ? UISplitViewControllerDisplayMode::AllVisible
                                                                            : preferredDisplayMode;
}

void UISplitViewController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs) {
  exchangeChildren(columns_, vcs, [](UIViewController& old) {
    if (old.isViewLoaded()) old.view()->removeFromSuperview();
  });
  columns_ = std::move(vcs);
  if (isViewLoaded()) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // The second column's view is neither loaded nor added while collapsed; the first one is
      // shown in both forms.
      bool show = i == 0 || !isCollapsed();
      if (show && columns_[i]->view()->superview() != view().get()) view()->addSubview(columns_[i]->view());
    }
    view()->setNeedsLayout();
  }
}

void UISplitViewController::setCollapsedOverride(std::optional<bool> c) {
  override_ = c;
  applyCollapse(isCollapsed());
}

void UISplitViewController::applyCollapse(bool collapsed) {
  if (collapsed == collapsedApplied_) return;
  // Recorded before the work, so a layout pass set off by it finds nothing more to apply.
  collapsedApplied_ = collapsed;
  if (columns_.empty()) return;
  auto primary = columns_[0];
  auto* nav = dynamic_cast<UINavigationController*>(primary.get());
  auto d = delegate_.lock();
  if (collapsed) {
    if (columns_.size() < 2) return;
    auto secondary = columns_[1];
    // A true answer means that the delegate has dealt with the second page. If not, it is pushed
    // on the primary navigation controller, after being taken out of this parent because a push
    // expects a page without one.
    bool handled = d && d->splitViewControllerCollapseSecondaryViewController(*this, *secondary, *primary);
    if (secondary->isViewLoaded()) secondary->view()->removeFromSuperview();
    secondary->willMoveToParentViewController(nullptr);
    secondary->removeFromParentViewController();
    columns_.resize(1);
    if (!handled && nav) nav->pushViewController(secondary, false);
  } else {
    std::shared_ptr<UIViewController> secondary = d ? d->splitViewControllerSeparateSecondaryViewController(*this, *primary) : nullptr;
    // The reverse of collapsing: without a page from the delegate, the top of the primary stack
    // becomes the second column. The stack must hold more than one page, so its root stays.
    if (!secondary && nav && nav->viewControllers().size() > 1) secondary = nav->popViewControllerAnimated(false);
    if (secondary) {
      // The delegate may hand back a page that still has a parent, which has to be left before the
      // page joins this one.
      if (secondary->parentViewController()) {
        secondary->willMoveToParentViewController(nullptr);
        secondary->removeFromParentViewController();
      }
      addChildViewController(secondary);
      secondary->didMoveToParentViewController(this);
      columns_.resize(1);
      columns_.push_back(secondary);
      if (isViewLoaded()) view()->addSubview(secondary->view());
    }
  }
  if (isViewLoaded()) view()->setNeedsLayout();
}

void UISplitViewController::layoutChildViews() {
  // Size class changes take effect here, at the next layout, so the columns are rearranged before
  // they are measured.
  applyCollapse(isCollapsed());
  if (!isViewLoaded() || columns_.empty()) return;
  CGRect b = view()->bounds();
  if (isCollapsed() || columns_.size() < 2) {
    columns_[0]->view()->setHidden(false);
    columns_[0]->view()->setFrame(b);
    return;
  }
  // At least 320 and at most half the width: on 1024, a fraction of 0.25 gives 320 instead of 256,
  // and 0.4 gives 409. The second column then starts at 409.5, and the half point between lets the
  // dark background show as a line.
  double pw = std::floor(std::clamp(b.width() * preferredPrimaryColumnWidthFraction, 320.0, b.width() / 2));
  // With the primary column asked away, it waits off the leading edge and the secondary
  // takes the whole width.
  const bool primaryHidden = displayMode() == UISplitViewControllerDisplayMode::PrimaryHidden;
  columns_[0]->view()->setHidden(primaryHidden);
  columns_[0]->view()->setFrame({primaryHidden ? -pw : 0, 0, pw, b.height()});
  if (primaryHidden) columns_[1]->view()->setFrame(b);
  else columns_[1]->view()->setFrame({pw + 0.5, 0, b.width() - pw - 0.5, b.height()});
}

std::vector<UIViewController*> UISplitViewController::appearanceChildren() const {
  std::vector<UIViewController*> out;
  for (auto& c : columns_) {
    if (c->isViewLoaded() && viewIfLoaded() && c->viewIfLoaded()->superview() == viewIfLoaded().get()) out.push_back(c.get());
  }
  return out;
}

void UISplitViewController::showViewController(std::shared_ptr<UIViewController> vc) {
  if (!vc || columns_.empty()) return;
  // Works only with a navigation controller as the primary column; with another kind the call does
  // nothing.
  if (auto* nav = dynamic_cast<UINavigationController*>(columns_[0].get())) nav->pushViewController(vc, true);
}

void UISplitViewController::showDetailViewController(std::shared_ptr<UIViewController> vc) {
  if (!vc || columns_.empty()) return;
  if (isCollapsed()) {
    showViewController(vc);
    return;
  }
  // A changed copy is passed on, because setViewControllers() compares the new list with
  // `columns_` to see who leaves and who joins.
  auto cols = columns_;
  if (cols.size() < 2) cols.push_back(vc);
  else cols[1] = vc;
  bool visible = isVisible();
  if (visible && columns_.size() > 1) columns_[1]->beginAppearanceTransition(false, false);
  setViewControllers(cols);
  if (visible) {
    vc->beginAppearanceTransition(true, false);
    vc->endAppearanceTransition();
  }
}

// ---- alerts

namespace {
class AlertBoxView : public UIView {
 public:
  std::string className() const override { return "UIAlertControllerView"; }
};
}  // namespace

UIAlertController::UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                                     UIAlertControllerStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {
  // This style does not cover, so the presenter's view stays in the window and shows through the
  // dimmed background.
  modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
  if (alertTitle_) setTitle(*alertTitle_);
}

void UIAlertController::addAction(std::shared_ptr<UIAlertAction> a) {
  if (!a) return;
  actions_.push_back(std::move(a));
  rebuildBox();
}

void UIAlertController::setActions(std::vector<std::shared_ptr<UIAlertAction>> actions) {
  std::erase(actions, nullptr);
  actions_ = std::move(actions);
  // A preferred action that is no longer in the list is dropped; otherwise no button would be
  // bold, since the cancel action is bold only when none is preferred.
  if (preferredAction && std::find(actions_.begin(), actions_.end(), preferredAction) == actions_.end()) preferredAction = nullptr;
  rebuildBox();
}

void UIAlertController::rebuildBox() {
  // In place: an alert on screen keeps its view (the window holds it) and shows the new rows.
  if (!box_) return;
  fillBox();
  if (isViewLoaded()) view()->setNeedsLayout();
}

void UIAlertController::loadView() {
  auto v = std::make_shared<UILayoutContainerView>(this, UIScreen::mainScreen().bounds());
  v->setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  setView(v);
  box_ = std::make_shared<AlertBoxView>();
  box_->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  box_->layer().cornerRadius = 13;
  box_->setClipsToBounds(true);
  v->addSubview(box_);
  fillBox();
}

void UIAlertController::fillBox() {
  while (!box_->subviews().empty()) box_->subviews().back()->removeFromSuperview();
  auto addLabel = [&](const std::string& text, UIFont font, const std::string& id) {
    auto l = std::make_shared<UILabel>();
    l->setText(text);
    l->setFont(font);
    l->setNumberOfLines(0);
    l->setTextAlignment(NSTextAlignment::Center);
    l->setAccessibilityIdentifier(id);
    box_->addSubview(l);
  };
  if (alertTitle_) addLabel(*alertTitle_, UIFont::systemFontOfSize(17, UIFontWeight::Semibold), "alert.title");
  if (message_) addLabel(*message_, UIFont::systemFontOfSize(13), "alert.message");
  // Buttons are added in the order of `actions_`, after the labels. layoutChildViews() relies on
  // this order to tell which button belongs to which action.
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    auto a = actions_[i];
    auto b = std::make_shared<UIButton>(UIButtonType::System);
    b->setTitle(a->checked ? a->title() + "  \u2713" : a->title(), UIControlStateNormal);
    if (a->image) b->setImage(a->image, UIControlStateNormal);
    bool bold = a == preferredAction || (!preferredAction && a->style() == UIAlertActionStyle::Cancel);
    b->titleLabel().setFont(UIFont::systemFontOfSize(17, bold ? UIFontWeight::Semibold : UIFontWeight::Regular));
    if (a->style() == UIAlertActionStyle::Destructive) b->setTitleColor(UIColor::systemRedColor(), UIControlStateNormal);
    b->setEnabled(a->enabled);
    // The label keeps the plain title, without the check mark added to the visible text.
    b->setAccessibilityLabel(a->title());
    std::weak_ptr<UIAlertAction> wa = a;
    // Held weakly, so a button left from an older set of actions does nothing once its action is
    // gone; chooseAction() also refuses one that has left the list.
    b->addTarget(this, [this, wa](UIControl&) {
      if (auto act = wa.lock()) chooseAction(*act);
    }, UIControlEventTouchUpInside);
    box_->addSubview(b);
  }
}

void UIAlertController::layoutChildViews() {
  if (!box_) return;
  CGRect b = view()->bounds();
  // An action sheet leaves 8 points on each side of the view.
  double width = style_ == UIAlertControllerStyle::Alert ? 270 : b.width() - 16;
  double y = 20;
  std::vector<std::shared_ptr<UIView>> buttons;
  for (auto& s : box_->subviews()) {
    if (auto* l = dynamic_cast<UILabel*>(s.get())) {
      // For an alert with a title 20 high and a message 16 high, y goes from 20 to 44 to 64, and
      // the gap below makes it 80. Two buttons end at 124, which is the box height; in a 320 by
      // 568 view the box stands at 25, 222.
      CGSize size = l->sizeThatFits({width - 32, 0});
      l->setFrame({16, y, width - 32, size.height});
      y += size.height + 4;
    } else {
      buttons.push_back(s);
    }
  }
  y += 16;
  // Two actions of an alert sit side by side, the cancel one first; otherwise they
  // stack, with the cancel one last.
  std::vector<std::shared_ptr<UIView>> ordered = buttons;
  auto isCancel = [&](const std::shared_ptr<UIView>& v) {
    for (std::size_t i = 0; i < actions_.size() && i < buttons.size(); ++i) {
      if (buttons[i] == v) return actions_[i]->style() == UIAlertActionStyle::Cancel;
    }
    return false;
  };
  bool sideBySide = style_ == UIAlertControllerStyle::Alert && buttons.size() == 2;
  // The partition is stable, so the other actions keep their order: Cancel, Save, Delete stacks as
  // Save, Delete, Cancel, while OK, Cancel side by side becomes Cancel, OK.
  std::stable_partition(ordered.begin(), ordered.end(), [&](auto& v) { return sideBySide ? isCancel(v) : !isCancel(v); });
  if (sideBySide) {
    ordered[0]->setFrame({0, y, width / 2, 44});
    ordered[1]->setFrame({width / 2, y, width / 2, 44});
    y += 44;
  } else {
    for (auto& v : ordered) {
      v->setFrame({0, y, width, 44});
      y += 44;
    }
  }
  double top = style_ == UIAlertControllerStyle::Alert ? std::floor((b.height() - y) / 2)
                                                       : b.height() - y - 8 - view()->safeAreaInsets().bottom;
  box_->setFrame({std::floor((b.width() - width) / 2), top, width, y});
}

bool UIAlertController::chooseAction(const UIAlertAction& action) {
  // One choice per alert. A second tap while it closes is refused, so two handlers cannot run.
  if (chosen_ || !action.enabled) return false;
  auto it = std::find_if(actions_.begin(), actions_.end(), [&](auto& a) { return a.get() == &action; });
  if (it == actions_.end()) return false;
  chosen_ = true;
  // Stored before the dismissal, because viewDidDisappear() passes it to `onDismissed`. It stays
  // empty when the alert closes without a choice.
  chosenIndex_ = static_cast<std::size_t>(it - actions_.begin());
  auto chosen = *it;
  auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
  // The handler runs after the alert has gone, so it can present something itself. The block holds
  // the alert and the action until then, and `onDismissed` has been called by that time.
  dismissViewControllerAnimated(true, [chosen, self] { chosen->runHandler(); });
  return true;
}

void UIAlertController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  if (onDismissed) {
    // Moved out before the call, so it is told once, even if the callback replaces it or the view
    // disappears again.
    auto cb = std::move(onDismissed);
    onDismissed = nullptr;
    cb(chosenIndex_);
  }
}

UIAlertView::UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancel, std::vector<std::string> others)
    : title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
  if (cancel) {
    cancelIndex_ = 0;
    // The cancel title takes index 0 and the others follow; without one the others start at 0.
    // These indexes are the ones the delegate receives.
    buttons_.push_back(*cancel);
  }
  for (auto& o : others) buttons_.push_back(o);
}

long UIAlertView::addButtonWithTitle(std::string t) {
  buttons_.push_back(std::move(t));
  return static_cast<long>(buttons_.size()) - 1;
}

void UIAlertView::show() {
  if (controller_) return;
  UIWindow* w = UIApplication::sharedApplication().keyWindow();
  UIViewController* top = w ? w->rootViewController().get() : nullptr;
  while (top && top->presentedViewController()) top = top->presentedViewController().get();
  if (!top) {
    uiLog().error("An alert view has no window to show in");
    return;
  }
  controller_ = UIAlertController::alertControllerWithTitle(title_, message_, UIAlertControllerStyle::Alert);
  std::weak_ptr<UIAlertView> weak = weak_from_this();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    auto style = static_cast<long>(i) == cancelIndex_ ? UIAlertActionStyle::Cancel : UIAlertActionStyle::Default;
    // The handlers are empty because the choice is reported by index through `onDismissed`.
    // Actions are added in button order, so both indexes agree.
    controller_->addAction(UIAlertAction::actionWithTitle(buttons_[i], style, [](UIAlertAction&) {}));
  }
  controller_->onDismissed = [weak](std::optional<std::size_t> index) {
    // An alert closed without a choice is reported as -1.
    if (auto self = weak.lock()) self->finished(index ? static_cast<long>(*index) : -1);
  };
  // The alert holds itself while it shows, as callers often keep no reference. Each way of closing
  // has to release this, or the object would stay for good.
  keepAlive_ = shared_from_this();
  top->presentViewController(controller_, true);
  // Without a presenter link the alert was not shown, so no dismissal will come to release it.
  // Letting go here also allows a later show().
  if (!controller_->presentingViewController()) {
    controller_.reset();
    keepAlive_.reset();
  }
}

void UIAlertView::dismissWithClickedButtonIndex(long index, bool animated) {
  if (!controller_) return;
  auto c = controller_;
  // Cleared first, so that finished() does not also report this close. Closing from code sends the
  // will and did calls, but no click.
  c->onDismissed = nullptr;
  if (auto d = delegate_.lock()) d->alertViewWillDismissWithButtonIndex(*this, index);
  std::weak_ptr<UIAlertView> weak = weak_from_this();
  c->dismissViewControllerAnimated(animated, [weak, index] {
    auto self = weak.lock();
    if (!self) return;
    self->controller_.reset();
    if (auto d = self->delegate_.lock()) d->alertViewDidDismissWithButtonIndex(*self, index);
    self->keepAlive_.reset();
  });
}

void UIAlertView::finished(long index) {
  // Keeps the object alive to the end of the method, since the delegate may drop its reference and
  // the last line releases the alert's own.
  auto keep = keepAlive_;
  controller_.reset();
  if (auto d = delegate_.lock()) {
    d->alertViewClickedButtonAtIndex(*this, index);
    d->alertViewWillDismissWithButtonIndex(*this, index);
    d->alertViewDidDismissWithButtonIndex(*this, index);
  }
  keepAlive_.reset();
}

// ---- page view controller

UIPageViewController::UIPageViewController(UIPageViewControllerTransitionStyle style,
                                           UIPageViewControllerNavigationOrientation orientation)
    : style_(style), orientation_(orientation) {}

void UIPageViewController::loadView() {
  auto v = std::make_shared<UILayoutContainerView>(this, UIScreen::mainScreen().bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(v);
  for (auto& p : pages_) v->addSubview(p->view());
}

void UIPageViewController::layoutChildViews() {
  if (!isViewLoaded()) return;
  CGRect b = view()->bounds();
  auto ds = dataSource_.lock();
  long count = ds ? ds->presentationCountForPageViewController(*this) : 0;
  // The dots take 37 points at the bottom when the data source reports pages: a view 568 high
  // leaves 531 for the page. Without a data source the page fills the view.
  double dotsHeight = count > 0 ? 37 : 0;
  if (count > 0) {
    if (!pageControl_) {
      pageControl_ = std::make_shared<UIPageControl>();
      view()->addSubview(pageControl_);
    }
    pageControl_->setNumberOfPages(count);
    pageControl_->setCurrentPage(ds->presentationIndexForPageViewController(*this));
    pageControl_->setFrame({0, b.height() - dotsHeight, b.width(), dotsHeight});
  }
  for (auto& p : pages_) {
    if (p->isViewLoaded()) p->view()->setFrame({0, 0, b.width(), b.height() - dotsHeight});
  }
}

std::vector<UIViewController*> UIPageViewController::appearanceChildren() const {
  std::vector<UIViewController*> out;
  // All current pages count, with no test of their views, because show() puts each of them in the
  // view.
  for (auto& p : pages_) out.push_back(p.get());
  return out;
}

void UIPageViewController::show(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated,
                                std::function<void(bool)> done) {
  auto previous = pages_;
  bool onScreen = isVisible();
  for (auto& p : previous) {
    // Pages in both lists stay in place and get no appearance calls. The same test is repeated in
    // the closing work, so begin and end calls match.
    if (std::find(vcs.begin(), vcs.end(), p) != vcs.end()) continue;
    if (onScreen) p->beginAppearanceTransition(false, animated);
  }
  for (auto& v : vcs) {
    if (v->parentViewController() != this) addChildViewController(v);
    if (isViewLoaded()) view()->addSubview(v->view());
    if (onScreen && std::find(previous.begin(), previous.end(), v) == previous.end()) v->beginAppearanceTransition(true, animated);
  }
  pages_ = vcs;
  if (isViewLoaded()) view()->setNeedsLayout();
  auto weak = weak_from_this();
  // Only this controller receives the coordinator; the pages find it by looking up their parents.
  // If the controller is gone by the end, its closing work is skipped but `done` is still called.
  TransitionRunner::run(animated && UIView::areAnimationsEnabled(), UIModalPresentationStyle::None, nullptr, nullptr, {this},
                        [weak, previous, vcs, onScreen] {
                          auto self = weak.lock();
                          if (!self) return;
                          for (auto& p : previous) {
                            if (std::find(vcs.begin(), vcs.end(), p) != vcs.end()) continue;
                            if (p->isViewLoaded()) p->view()->removeFromSuperview();
                            if (onScreen) p->endAppearanceTransition();
                            // The "will move" call is sent here, right before the removal, and not
                            // at the start as the navigation controller does.
                            p->willMoveToParentViewController(nullptr);
                            p->removeFromParentViewController();
                          }
                          for (auto& v : vcs) {
                            if (onScreen && std::find(previous.begin(), previous.end(), v) == previous.end()) v->endAppearanceTransition();
                            // Sent to all pages now shown, including those that were already
                            // there.
                            v->didMoveToParentViewController(self.get());
                          }
                        },
                        [done] {
                          if (done) done(true);
                        });
}

void UIPageViewController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> vcs,
                                              UIPageViewControllerNavigationDirection, bool animated,
                                              std::function<void(bool)> completion) {
  show(std::move(vcs), animated, std::move(completion));
}

bool UIPageViewController::turnPage(UIPageViewControllerNavigationDirection dir) {
  auto ds = dataSource_.lock();
  if (!ds || pages_.empty()) return false;
  auto next = dir == UIPageViewControllerNavigationDirection::Forward
                  ? ds->pageViewControllerViewControllerAfter(*this, *pages_.front())
                  : ds->pageViewControllerViewControllerBefore(*this, *pages_.front());
  // None from the data source means the first or last page: nothing changes, and the delegate is
  // not told.
  if (!next) return false;
  auto previous = pages_;
  if (auto d = delegate_.lock()) d->pageViewControllerWillTransitionTo(*this, {next});
  std::weak_ptr<UIPageViewControllerDelegate> wd = delegate_;
  auto weak = weak_from_this();
  // The former pages are captured by value for the report, since `pages_` holds the new ones by
  // then. The delegate is looked up again at the end because it may have gone during the
  // animation.
  show({next}, true, [wd, weak, previous](bool finished) {
    auto self = std::static_pointer_cast<UIPageViewController>(weak.lock());
    if (auto d = wd.lock(); d && self) d->pageViewControllerDidFinishAnimating(*self, finished, previous, true);
  });
  return true;
}

}  // namespace platform::ui

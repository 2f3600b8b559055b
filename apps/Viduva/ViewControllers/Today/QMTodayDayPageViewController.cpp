/*
 * Turns day pages on swipes, passes the pager's appearance events to its delegate and manages the
 * profile item in its navigation bar. The delegate and the profile item are held weakly, so each
 * use locks them first and does nothing once they are gone.
 */
#include "apps/Viduva/ViewControllers/Today/QMTodayDayPageViewController.h"

#include <utility>

#include "platform/healthui/SMNavigationController.h"

namespace viduva {

namespace ui = platform::ui;

QMTodayDayPageViewController::QMTodayDayPageViewController(ui::UIPageViewControllerTransitionStyle style,
                                                           ui::UIPageViewControllerNavigationOrientation orientation)
    : ui::UIPageViewController(style, orientation) {}

void QMTodayDayPageViewController::setDayPageDelegate(const std::shared_ptr<QMTodayDayPageViewControllerDelegate>& delegate) {
  delegate_ = delegate;
  // The same object serves the base class too; setting both here keeps the two references in step.
  setDelegate(std::weak_ptr<ui::UIPageViewControllerDelegate>(delegate));
}

void QMTodayDayPageViewController::viewDidLoad() {
  ui::UIPageViewController::viewDidLoad();
  // A swipe anywhere on the page, its rows included, turns it.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  for (auto [direction, turn] : {std::pair{ui::UISwipeGestureRecognizerDirection::Left, ui::UIPageViewControllerNavigationDirection::Forward},
                                 std::pair{ui::UISwipeGestureRecognizerDirection::Right, ui::UIPageViewControllerNavigationDirection::Reverse}}) {
    // A plain copy, because C++17 does not let a lambda capture a structured binding.
    const auto to = turn;
    auto swipe = std::make_shared<ui::UISwipeGestureRecognizer>([weak, to](ui::UIGestureRecognizer& g) {
      if (g.state() != ui::UIGestureRecognizerState::Ended) return;
      // The view holds the recognizer and its handler, so a strong capture would keep the
      // controller alive through its own view. The static cast holds because the pointer came from
      // this object.
      if (auto self = std::static_pointer_cast<QMTodayDayPageViewController>(weak.lock())) self->turnPage(to);
    });
    swipe->direction = direction;
    view()->addGestureRecognizer(swipe);
  }
}

void QMTodayDayPageViewController::viewWillAppear(bool animated) {
  ui::UIPageViewController::viewWillAppear(animated);
  if (auto d = delegate_.lock()) d->dayPageViewControllerViewWillAppear(*this, animated);
}

void QMTodayDayPageViewController::viewWillDisappear(bool animated) {
  ui::UIPageViewController::viewWillDisappear(animated);
  if (auto d = delegate_.lock()) d->dayPageViewControllerViewWillDisappear(*this, animated);
}

void QMTodayDayPageViewController::viewDidAppear(bool animated) {
  ui::UIPageViewController::viewDidAppear(animated);
  if (auto d = delegate_.lock()) d->dayPageViewControllerViewDidAppear(*this, animated);
}

void QMTodayDayPageViewController::didMoveToParentViewController(ui::UIViewController* parent) {
  ui::UIPageViewController::didMoveToParentViewController(parent);
  // A null parent, as on removal, also fails this cast and reaches the clean-up below.
  if (auto* nav = dynamic_cast<platform::healthui::SMNavigationController*>(parent)) {
    const auto& item = nav->commonProfileBarButtonItem();
    navigationItem().setRightBarButtonItem(item);
    profileItem_ = item;
    return;
  }
  auto mine = profileItem_.lock();
  // Compared by identity, so the bar is cleared only while it still shows the item set here.
  if (mine && navigationItem().rightBarButtonItem() == mine) navigationItem().setRightBarButtonItem(nullptr);
  profileItem_.reset();
}

}  // namespace viduva

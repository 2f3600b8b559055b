// The horizontal pager of the Today tab's day pages. A swipe to the left asks its data
// source for the page after the one shown, a swipe to the right for the page before.
//
// Contract:
// - Its day-page delegate is also its page-view delegate, and hears of the pager's own
//   appearance after the base has handled it (will appear, will disappear, did appear).
// - Moved into a health navigation controller, its navigation bar's right item is that
//   controller's shared profile item; moved anywhere else, a profile item it put there
//   goes (an item somebody else put there stays).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controllers.h"

namespace viduva {

class QMTodayDayPageViewController;
class QMTodayDayPageViewControllerDelegate : public platform::ui::UIPageViewControllerDelegate {
 public:
  virtual void dayPageViewControllerViewWillAppear(QMTodayDayPageViewController&, bool /*animated*/) {}
  virtual void dayPageViewControllerViewWillDisappear(QMTodayDayPageViewController&, bool /*animated*/) {}
  virtual void dayPageViewControllerViewDidAppear(QMTodayDayPageViewController&, bool /*animated*/) {}
};

class QMTodayDayPageViewController : public platform::ui::UIPageViewController {
 public:
  QMTodayDayPageViewController(platform::ui::UIPageViewControllerTransitionStyle style,
                               platform::ui::UIPageViewControllerNavigationOrientation orientation);
  std::string className() const override { return "QMTodayDayPageViewController"; }

  void setDayPageDelegate(const std::shared_ptr<QMTodayDayPageViewControllerDelegate>& delegate);
  std::shared_ptr<QMTodayDayPageViewControllerDelegate> dayPageDelegate() const { return delegate_.lock(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void didMoveToParentViewController(platform::ui::UIViewController* parent) override;

 private:
  std::weak_ptr<QMTodayDayPageViewControllerDelegate> delegate_;
  // The profile item this pager put in its navigation bar, to take it out again.
  std::weak_ptr<platform::ui::UIBarButtonItem> profileItem_;
};

}  // namespace viduva

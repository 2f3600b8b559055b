// A scroll view and its delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Layout.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/View.h"

namespace platform::ui {

class UIScrollView;
class UIRefreshControl;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView&) {}
  virtual void scrollViewWillBeginDragging(UIScrollView&) {}
  // As a drag lets go: the delegate may move where the content comes to rest.
  virtual void scrollViewWillEndDragging(UIScrollView&, CGPoint /*velocity*/, CGPoint* /*targetContentOffset*/) {}
  virtual void scrollViewDidEndDragging(UIScrollView&, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(UIScrollView&) {}
  virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) {}
};

enum class UIScrollViewIndicatorStyle { Default = 0, Black = 1, White = 2 };
enum class UIScrollViewContentInsetAdjustmentBehavior { Automatic, ScrollableAxes, Never, Always };

class UIScrollView : public UIView {
 public:
  explicit UIScrollView(CGRect frame = {});
  std::string className() const override { return "UIScrollView"; }

  // Constraints to the frame guide place the scroll view itself (it follows the bounds'
  // size at the bounds' origin); constraints to the content guide place the content, and
  // the size they give it becomes the content size.
  UILayoutGuide& frameLayoutGuide() const { return *frameGuide_; }
  UILayoutGuide& contentLayoutGuide() const { return *contentGuide_; }
  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize s) { contentSize_ = s; }
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint p, bool animated = false);
  const UIEdgeInsets& contentInset() const { return contentInset_; }
  void setContentInset(const UIEdgeInsets& i);
  UIEdgeInsets scrollIndicatorInsets;
  UIScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior = UIScrollViewContentInsetAdjustmentBehavior::Never;
  bool bounces = true, alwaysBounceVertical = false, alwaysBounceHorizontal = false;
  bool scrollEnabled = true, pagingEnabled = false;
  bool showsVerticalScrollIndicator = true, showsHorizontalScrollIndicator = true;
  UIScrollViewIndicatorStyle indicatorStyle = UIScrollViewIndicatorStyle::Default;
  double decelerationRate = 0.998;
  void flashScrollIndicators() { ++flashCount_; }
  std::size_t flashCount() const { return flashCount_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return false; }
  bool isTracking() const { return dragging_; }
  void setDelegate(std::weak_ptr<UIScrollViewDelegate> d) { scrollDelegate_ = std::move(d); }
  std::shared_ptr<UIScrollViewDelegate> scrollDelegate() const { return scrollDelegate_.lock(); }
  void setRefreshControl(std::shared_ptr<UIRefreshControl> r);
  const std::shared_ptr<UIRefreshControl>& refreshControl() const { return refreshControl_; }
  // The offsets the content can rest at.
  CGPoint minimumContentOffset() const;
  CGPoint maximumContentOffset() const;
  void scrollRectToVisible(const CGRect& r, bool animated);

  // A finger drag by (dx, dy) points of content movement (positive dy scrolls towards
  // the end): the delegate sees begin-dragging, scrolls and end-dragging; a pull down
  // past the top by 60 points or more starts the refresh control.
  void dragBy(double dx, double dy);
  // The same drag let go at `velocity` points per second of content movement (the same
  // signs as dx, dy): the delegate's end-dragging gets it, and with `decelerates` the
  // target offset it is offered is where that speed would carry the content, within its
  // bounds.
  void dragBy(double dx, double dy, CGPoint velocity);
  // Whether a drag's speed carries the content on past where the finger let go. Off, a
  // drag ends where it was let go whatever its speed.
  bool decelerates = false;
  // The speed of the last drag as it was let go (zero for one made without times).
  CGPoint lastDragVelocity() const { return lastVelocity_; }
  // Where a speed carries the content from `offset` at the deceleration rate, unbounded.
  CGPoint projectedContentOffset(CGPoint offset, CGPoint velocity) const;

  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  virtual void didScroll();
  // Whether the touch that ends here moved far enough from where it began to be a drag.
  bool isDragTouch(const UITouch& t) const;
  // Where a drag let go at `velocity` is to rest instead of `proposed` (where its speed
  // carries the content, within its bounds): asked before the delegate, which sees the
  // answer kept within the bounds. A view placed by a layout asks the layout.
  virtual CGPoint targetContentOffsetForEndOfDrag(CGPoint proposed, CGPoint /*velocity*/) { return proposed; }

 private:
  std::shared_ptr<UILayoutGuide> frameGuide_, contentGuide_;
  CGSize contentSize_;
  UIEdgeInsets contentInset_;
  std::size_t flashCount_ = 0;
  bool dragging_ = false;
  CGPoint dragStart_, dragOffset_;
  // The finger's place and time at its latest move, for the speed it is let go at.
  CGPoint lastMove_;
  double lastMoveTime_ = 0;
  bool moved_ = false;
  CGPoint lastVelocity_;
  std::weak_ptr<UIScrollViewDelegate> scrollDelegate_;
  std::shared_ptr<UIRefreshControl> refreshControl_;
};

}  // namespace platform::ui

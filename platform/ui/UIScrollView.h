// A scroll view and its delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  virtual void didScroll();
  // Whether the touch that ends here moved far enough from where it began to be a drag.
  bool isDragTouch(const UITouch& t) const;

 private:
  CGSize contentSize_;
  UIEdgeInsets contentInset_;
  std::size_t flashCount_ = 0;
  bool dragging_ = false;
  CGPoint dragStart_, dragOffset_;
  std::weak_ptr<UIScrollViewDelegate> scrollDelegate_;
  std::shared_ptr<UIRefreshControl> refreshControl_;
};

}  // namespace platform::ui

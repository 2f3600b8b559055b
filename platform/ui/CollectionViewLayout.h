// How a collection view places its elements: a layout object asked for the content size
// and for the attributes (frame, alpha, hidden, z order) of the elements in a rectangle or
// of one item, prepared again after each invalidation, and swapped with a transition that
// a progress value drives.
//
// Contract:
// - A layout is installed in one host at a time (a collection view, or any scroll view
//   that places its own element views and implements UICollectionViewLayoutHost); the
//   host supplies the bounds and the item counts the layout measures.
// - invalidateLayout() marks the layout; the next query prepares it again
//   (prepareIfNeeded) and the host lays out anew. Nothing is prepared without a host.
// - Attributes are values: a layout may keep and reuse its own, callers get copies.
// - A transition layout answers the attributes of both its layouts mixed by its progress
//   (0 = the current layout, 1 = the next one); each element's frame and alpha move in a
//   straight line, an element that only one layout places keeps that layout's attributes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/IndexPath.h"

namespace platform::ui {

class UICollectionViewLayout;

struct UICollectionViewLayoutAttributes {
  enum class Category { Cell, SupplementaryView };
  Category representedElementCategory = Category::Cell;
  std::string representedElementKind;  // the supplementary kind; empty for a cell
  NSIndexPath indexPath;
  CGRect frame;
  double alpha = 1;
  long zIndex = 0;
  bool hidden = false;

  static UICollectionViewLayoutAttributes forCell(NSIndexPath p) {
    UICollectionViewLayoutAttributes a;
    a.indexPath = p;
    return a;
  }
  static UICollectionViewLayoutAttributes forSupplementaryView(const std::string& kind, NSIndexPath p) {
    UICollectionViewLayoutAttributes a;
    a.representedElementCategory = Category::SupplementaryView;
    a.representedElementKind = kind;
    a.indexPath = p;
    return a;
  }
  bool isCell() const { return representedElementCategory == Category::Cell; }
  // The same element (not the same placement).
  bool sameElement(const UICollectionViewLayoutAttributes& o) const {
    return representedElementCategory == o.representedElementCategory && representedElementKind == o.representedElementKind &&
           indexPath == o.indexPath;
  }
};

// What a layout measures: the host's frame and bounds (its origin is the content offset)
// and its sections' item counts.
class UICollectionViewLayoutHost {
 public:
  virtual ~UICollectionViewLayoutHost() = default;
  virtual CGRect layoutHostFrame() const = 0;
  virtual CGRect layoutHostBounds() const = 0;
  virtual long layoutHostNumberOfSections() const = 0;
  virtual long layoutHostNumberOfItemsInSection(long section) const = 0;
  // The installed layout was invalidated: lay out again.
  virtual void layoutHostLayoutInvalidated() {}
};

class UICollectionViewLayout {
 public:
  virtual ~UICollectionViewLayout();
  // The host the layout is installed in, or none.
  UICollectionViewLayoutHost* host() const { return host_; }
  // Installs in `host` (none detaches); the layout is then prepared afresh.
  void setHost(UICollectionViewLayoutHost* host);

  virtual void prepareLayout() {}
  virtual CGSize collectionViewContentSize() = 0;
  virtual std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) = 0;
  virtual std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath p) = 0;
  virtual std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string&, NSIndexPath) {
    return std::nullopt;
  }
  // Where a deleted item goes as it leaves; by default where it stood.
  virtual std::optional<UICollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(NSIndexPath p) {
    return layoutAttributesForItemAtIndexPath(p);
  }
  // Where a scroll (or a newly installed layout) is to rest instead of `proposed`.
  virtual CGPoint targetContentOffsetForProposedContentOffset(CGPoint proposed) { return proposed; }
  virtual CGPoint targetContentOffsetForProposedContentOffsetWithScrollingVelocity(CGPoint proposed, CGPoint /*velocity*/) {
    return targetContentOffsetForProposedContentOffset(proposed);
  }
  // A new bounds size re-measures; a scroll alone does not.
  virtual bool shouldInvalidateLayoutForBoundsChange(CGRect newBounds) const;

  void invalidateLayout();
  bool isPrepared() const { return prepared_; }
  // Prepares once after each invalidation, only while installed.
  void prepareIfNeeded();

 private:
  UICollectionViewLayoutHost* host_ = nullptr;
  bool prepared_ = false;
  CGSize preparedSize_;
};

// The frames and alpha of `from` moved `progress` of the way to `to`.
UICollectionViewLayoutAttributes interpolateLayoutAttributes(const UICollectionViewLayoutAttributes& from,
                                                             const UICollectionViewLayoutAttributes& to, double progress);

// The layout a collection view shows while it moves from one layout to another. Both
// layouts are measured against the transition's host.
class UICollectionViewTransitionLayout : public UICollectionViewLayout {
 public:
  UICollectionViewTransitionLayout(std::shared_ptr<UICollectionViewLayout> currentLayout,
                                   std::shared_ptr<UICollectionViewLayout> nextLayout);
  ~UICollectionViewTransitionLayout() override;
  const std::shared_ptr<UICollectionViewLayout>& currentLayout() const { return current_; }
  const std::shared_ptr<UICollectionViewLayout>& nextLayout() const { return next_; }
  double transitionProgress() const { return progress_; }
  // Invalidates the layout: the host lays out at the new progress.
  void setTransitionProgress(double progress);

  void prepareLayout() override;
  CGSize collectionViewContentSize() override;
  std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) override;
  std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath p) override;
  std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind, NSIndexPath p) override;

 private:
  std::optional<UICollectionViewLayoutAttributes> mix(std::optional<UICollectionViewLayoutAttributes> a,
                                                      std::optional<UICollectionViewLayoutAttributes> b) const;
  std::shared_ptr<UICollectionViewLayout> current_, next_;
  double progress_ = 0;
};

}  // namespace platform::ui

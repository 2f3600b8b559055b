/*
 * Keeps a layout prepared for its host and blends two layouts into one during a transition.
 * Queries on the transition layout go through prepareIfNeeded(), which hands both inner layouts
 * the transition's own host and prepares them, so all measure the same bounds and item counts.
 * Their answers are then mixed by the progress value. Invalidation clears a flag and tells the
 * host, and the next query does the measuring.
 */
#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>

namespace platform::ui {

UICollectionViewLayout::~UICollectionViewLayout() = default;

void UICollectionViewLayout::setHost(UICollectionViewLayoutHost* host) {
  // Setting the same host again keeps what was prepared; a different host, or none, drops it
  // because the measurements belonged to the old bounds and counts.
  if (host == host_) return;
  host_ = host;
  prepared_ = false;
}

bool UICollectionViewLayout::shouldInvalidateLayoutForBoundsChange(CGRect) const { return false; }

void UICollectionViewLayout::invalidateLayout() {
  prepared_ = false;
  if (host_) host_->layoutHostLayoutInvalidated();
}

void UICollectionViewLayout::prepareIfNeeded() {
  if (!host_) return;
  // The bounds question is put only to a layout that is already prepared. An unprepared one is
  // about to measure the current bounds anyway.
  if (prepared_ && shouldInvalidateLayoutForBoundsChange(host_->layoutHostBounds())) prepared_ = false;
  if (prepared_) return;
  // Marked first: a layout that asks for its own attributes while preparing is not
  // prepared a second time.
  prepared_ = true;
  prepareLayout();
}

UICollectionViewLayoutAttributes interpolateLayoutAttributes(const UICollectionViewLayoutAttributes& from,
                                                             const UICollectionViewLayoutAttributes& to, double progress) {
  auto mix = [progress](double a, double b) { return a + (b - a) * progress; };
  // Kind, index path, z order and hidden cannot be mixed, so they stay those of `from` until
  // progress reaches 1. At 0.25 an x going from 0 to 100 is 25 while the z order is still the old
  // one. Progress is not clamped: 1.2 gives 120.
  UICollectionViewLayoutAttributes out = progress < 1 ? from : to;
  out.frame = {mix(from.frame.minX(), to.frame.minX()), mix(from.frame.minY(), to.frame.minY()),
               mix(from.frame.width(), to.frame.width()), mix(from.frame.height(), to.frame.height())};
  out.alpha = mix(from.alpha, to.alpha);
  return out;
}

UICollectionViewTransitionLayout::UICollectionViewTransitionLayout(std::shared_ptr<UICollectionViewLayout> currentLayout,
                                                                   std::shared_ptr<UICollectionViewLayout> nextLayout)
    : current_(std::move(currentLayout)), next_(std::move(nextLayout)) {}

UICollectionViewTransitionLayout::~UICollectionViewTransitionLayout() = default;

void UICollectionViewTransitionLayout::setTransitionProgress(double progress) {
  progress_ = progress;
  // Only the mix changes: both layouts keep what they measured.
  if (host()) host()->layoutHostLayoutInvalidated();
}

void UICollectionViewTransitionLayout::prepareLayout() {
  for (auto* layout : {current_.get(), next_.get()}) {
    if (!layout) continue;
    // setHost() does nothing when the host is unchanged, so repeated preparation does not make the
    // inner layouts measure again.
    layout->setHost(host());
    layout->prepareIfNeeded();
  }
}

CGSize UICollectionViewTransitionLayout::collectionViewContentSize() {
  prepareIfNeeded();
  const CGSize a = current_ ? current_->collectionViewContentSize() : CGSize{};
  const CGSize b = next_ ? next_->collectionViewContentSize() : CGSize{};
  return {a.width + (b.width - a.width) * progress_, a.height + (b.height - a.height) * progress_};
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewTransitionLayout::mix(
    std::optional<UICollectionViewLayoutAttributes> a, std::optional<UICollectionViewLayoutAttributes> b) const {
  if (a && b) return interpolateLayoutAttributes(*a, *b, progress_);
  // With one side missing the other is used unmixed; with both missing the answer is none.
  return a ? a : b;
}

std::vector<UICollectionViewLayoutAttributes> UICollectionViewTransitionLayout::layoutAttributesForElementsInRect(CGRect rect) {
  prepareIfNeeded();
  // Every element either layout shows in the rectangle, each placed by both; an element
  // that ends up outside the rectangle is left out.
  std::vector<UICollectionViewLayoutAttributes> seen;
  auto note = [&seen](const UICollectionViewLayoutAttributes& a) {
    if (std::none_of(seen.begin(), seen.end(), [&](const auto& s) { return s.sameElement(a); })) seen.push_back(a);
  };
  if (current_) for (const auto& a : current_->layoutAttributesForElementsInRect(rect)) note(a);
  if (next_) for (const auto& a : next_->layoutAttributesForElementsInRect(rect)) note(a);
  std::vector<UICollectionViewLayoutAttributes> out;
  for (const auto& a : seen) {
    auto placed = a.isCell() ? layoutAttributesForItemAtIndexPath(a.indexPath)
                             : layoutAttributesForSupplementaryViewOfKind(a.representedElementKind, a.indexPath);
    // The test is on the mixed frame. A cell at y 0 in one layout and y 400 in the other sits at
    // 200 halfway, so a query for the top 100 points drops it.
    if (placed && placed->frame.intersects(rect)) out.push_back(*placed);
  }
  return out;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewTransitionLayout::layoutAttributesForItemAtIndexPath(NSIndexPath p) {
  prepareIfNeeded();
  return mix(current_ ? current_->layoutAttributesForItemAtIndexPath(p) : std::nullopt,
             next_ ? next_->layoutAttributesForItemAtIndexPath(p) : std::nullopt);
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewTransitionLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, NSIndexPath p) {
  prepareIfNeeded();
  return mix(current_ ? current_->layoutAttributesForSupplementaryViewOfKind(kind, p) : std::nullopt,
             next_ ? next_->layoutAttributesForSupplementaryViewOfKind(kind, p) : std::nullopt);
}

}  // namespace platform::ui

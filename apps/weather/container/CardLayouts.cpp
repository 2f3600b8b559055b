/*
 * Measures the cards once per preparation and answers the list's queries from the result.
 * prepareLayout asks the host for its width and item count, fills itemFrames_ through the virtual
 * frameForItem and adds the footer to contentSize_; the attribute queries prepare first if needed
 * and then read those numbers. Because the frames come through a virtual call, a subclass reshapes
 * the whole measurement by overriding that one method. The drag state stands apart from this and
 * changes no frame.
 */
#include "apps/weather/container/CardLayouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/weather/pages/CityView.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/Table.h"

namespace weather {

namespace {
const platform::log::Logger& layoutLog() { return platform::log::Logger::get("com.orvek.weather", "0"); }
}  // namespace

bool WACardLayout::shouldScale() { return CityView::cardTextScales(); }

double WACardLayout::viewTextTopMargin() {
  auto& app = ui::UIApplication::sharedApplication();
  return app.statusBarHidden ? 0 : app.statusBarFrame().height();
}

void WACardLayout::setShouldStackCityView(bool stack) {
  // layoutCards passes this flag in on each layout pass, so an unchanged value has to leave the
  // measured frames alone.
  if (stack == stack_) return;
  stack_ = stack;
  invalidateLayout();
}

void WACardLayout::setFooterReferenceSize(ui::CGSize size) {
  if (size == footerSize_) return;
  footerSize_ = size;
  invalidateLayout();
}

// Scrolling moves the bounds but keeps their width, so it costs no new measurement. Without a host
// preparedWidth_ is -1, which no real width equals.
bool WACardLayout::shouldInvalidateLayoutForBoundsChange(ui::CGRect b) const { return b.width() != preparedWidth_; }

void WACardLayout::prepareLayout() {
  cachedAttributes_.clear();
  made_ = 0;
  auto* host = this->host();
  const double width = host ? host->layoutHostFrame().width() : 0;
  preparedWidth_ = host ? host->layoutHostBounds().width() : -1;
  // Cards keep one height: the time line and the name line, and the temperature's line
  // when it stands under the name.
  itemSize_ = {width, CityView::cardHeight(stack_)};
  margin_ = viewTextTopMargin();
  const long count = host && host->layoutHostNumberOfSections() > 0 ? std::max(0L, host->layoutHostNumberOfItemsInSection(0)) : 0;
  numOfItems_ = static_cast<std::uint64_t>(count);
  // The vector only grows. Entries from numOfItems_ on may be left from a longer list, so readers
  // have to stop at numOfItems_.
  if (itemFrames_.size() < numOfItems_) itemFrames_.resize(numOfItems_);
  // With a 20-point margin, three cards of 100 take 320: the first spans 0 to 120, the others
  // start at 120 and 220. The footer's height is added once the frames are done; an empty list is
  // as high as its footer.
  contentSize_ = {width, numOfItems_ > 0 ? numOfItems_ * itemSize_.height + margin_ : 0};
  for (std::uint64_t i = 0; i < numOfItems_; ++i) itemFrames_[i] = frameForItem(static_cast<std::int64_t>(i));
  contentSize_.height += footerSize_.height;
}

ui::CGRect WACardLayout::frameForItem(std::int64_t i) const {
  const double h = itemSize_.height;
  if (i == 0) return {0, 0, itemSize_.width, h + margin_};
  return {0, static_cast<double>(i) * h + margin_, itemSize_.width, h};
}

ui::CGSize WACardLayout::collectionViewContentSize() {
  prepareIfNeeded();
  return contentSize_;
}

std::optional<ui::UICollectionViewLayoutAttributes> WACardLayout::layoutAttributesForItemAtIndexPath(ui::NSIndexPath p) {
  prepareIfNeeded();
  if (p.section != 0 || p.row < 0 || static_cast<std::uint64_t>(p.row) >= numOfItems_) return std::nullopt;
  auto it = cachedAttributes_.find(p);
  if (it == cachedAttributes_.end()) {
    it = cachedAttributes_.emplace(p, ui::UICollectionViewLayoutAttributes::forCell(p)).first;
    ++made_;
  }
  // Written on each request, so a cached entry carries the current frame. The caller gets a copy
  // and cannot disturb the cache.
  it->second.frame = itemFrames_[static_cast<std::size_t>(p.row)];
  return it->second;
}

std::optional<ui::UICollectionViewLayoutAttributes> WACardLayout::layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                                           ui::NSIndexPath p) {
  prepareIfNeeded();
  if (kind != ui::UICollectionElementKindSectionFooter || p.section != 0) return std::nullopt;
  auto a = ui::UICollectionViewLayoutAttributes::forSupplementaryView(kind, p);
  // contentSize_ already includes the footer, so its top is found by stepping back from the end.
  a.frame = {std::floor((contentSize_.width - footerSize_.width) / 2), contentSize_.height - footerSize_.height, footerSize_.width,
             footerSize_.height};
  return a;
}

std::vector<ui::UICollectionViewLayoutAttributes> WACardLayout::layoutAttributesForElementsInRect(ui::CGRect rect) {
  prepareIfNeeded();
  visibleAttributes_.clear();
  const auto n = static_cast<std::int64_t>(numOfItems_);
  if (n > 0) {
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = 0; i < n; ++i) {
      if (!itemFrames_[static_cast<std::size_t>(i)].intersects(rect)) continue;
      if (first < 0) first = i;
      last = i;
    }
    // The hook lets a subclass start earlier than the first hit; the clamp keeps whatever it
    // returns a valid row, which the dereference in the loop below relies on.
    const std::int64_t start = std::clamp<std::int64_t>(targetIndexForProposedStartIndex(first < 0 ? 0 : first, rect), 0, n - 1);
    const std::int64_t end = std::min(std::max(last, start), n - 1);
    for (std::int64_t i = start; i <= end; ++i) visibleAttributes_.push_back(*layoutAttributesForItemAtIndexPath({0, i}));
    // The footer follows the last card only.
    if (end < n - 1) return visibleAttributes_;
  }
  if (footerSize_.height > 0) {
    visibleAttributes_.push_back(*layoutAttributesForSupplementaryViewOfKind(ui::UICollectionElementKindSectionFooter, {0, 0}));
  }
  return visibleAttributes_;
}

double WACardLayout::cityViewPanOffsetForCell(const ui::CGRect& cellFrame, ui::NSIndexPath p, ui::CGPoint offset) {
  // Cards after the first begin to pan while their top is still the status bar's height away from
  // the view's top. With a bar of 20 and a card at 120, an offset of 110 gives 20 - 10 = 10.
  // Before that point, or once the card has passed, the result is 0.
  const double m = viewTextTopMargin(), t = p.row == 0 ? m : 0;
  const double value = (m - t) + (offset.y - cellFrame.minY());
  return value < 0 || value > m + cellFrame.height() ? 0 : value;
}

std::string WACardLayout::description() const {
  std::string out = "<WACardLayout>\nNumber of items:" + std::to_string(numOfItems_) + "\n";
  for (std::uint64_t i = 0; i < numOfItems_; ++i) {
    const auto& f = itemFrames_[i];
    char line[128];
    std::snprintf(line, sizeof line, "{{%g, %g}, {%g, %g}}\n", f.minX(), f.minY(), f.width(), f.height());
    out += line;
  }
  return out;
}

// Reordering.

void WAReorderableCardLayout::beginReorderingWithInitialDragIndex(std::int64_t index) {
  if (!feedbackBehavior_) {
    std::weak_ptr<ui::UIView> space;
    // Held weakly: the generator does not keep the list alive. Without a host that is a view the
    // pointer stays empty.
    if (auto* view = dynamic_cast<ui::UIView*>(host())) space = view->weak_from_this();
    feedbackBehavior_ = std::make_shared<ui::UIImpactFeedbackGenerator>(
        ui::UIImpactFeedbackGeneratorConfiguration::defaultConfiguration().tweakedCopyForUsage("reorder"), space);
  }
  // The lift is felt once the feedback is ready.
  std::weak_ptr<ui::UIImpactFeedbackGenerator> feedback = feedbackBehavior_;
  feedbackBehavior_->activateWithCompletion([feedback] {
    if (auto f = feedback.lock()) f->impactOccurred();
  });
  if (reordering_) layoutLog().error("begining reordering while still in reorder mode");
  initialDragIndex_ = currentDragIndex_ = index;
  reordering_ = true;
}

void WAReorderableCardLayout::endReordering() {
  reordering_ = false;
  if (feedbackBehavior_) feedbackBehavior_->deactivate();
}

std::int64_t WAReorderableCardLayout::indexForItemAtPoint(ui::CGPoint p) const {
  // The misuse is only logged; the search still runs, over the frames of the last preparation.
  if (!reordering_) layoutLog().error("Do not call this method when it's not reordering");
  for (std::uint64_t i = 0; i < numOfItems_; ++i) {
    if (frameForItem(static_cast<std::int64_t>(i)).contains(p)) return static_cast<std::int64_t>(i);
  }
  return kCardLayoutNotFound;
}

std::optional<ui::UICollectionViewLayoutAttributes> WAReorderableCardLayout::finalLayoutAttributesForDisappearingItemAtIndexPath(
    ui::NSIndexPath p) {
  auto a = WACardLayout::layoutAttributesForItemAtIndexPath(p);
  if (!a && deleteIndexPath == p) {
    // Asked after the list lost the item: it leaves from the slot it had.
    a = ui::UICollectionViewLayoutAttributes::forCell(p);
    a->frame = frameForItem(p.row);
  }
  if (a && deleteIndexPath == p) {
    // The card keeps its height and row and ends just outside the left edge: 320 wide, it goes to
    // x = -320.
    a->frame = {-a->frame.width(), a->frame.minY(), a->frame.width(), a->frame.height()};
    // Forgetting the path makes this a single answer; asking again gives the ordinary slot.
    deleteIndexPath.reset();
  }
  return a;
}

ui::CGPoint WAReorderableCardLayout::targetContentOffsetForProposedContentOffset(ui::CGPoint proposed) {
  if (!pivotIndexPath) return proposed;
  prepareIfNeeded();
  const double h = itemSize_.height;
  // Cards of 100, a margin of 20 and row 3 put the pivot's top at 320; in a 400-point view
  // centring takes off 150, giving 170. The limit of 0 is applied last, so content shorter than
  // the view rests at the top.
  const double y0 = pivotIndexPath->row * h + (pivotIndexPath->row >= 1 ? margin_ : 0);
  const double boundsHeight = host() ? host()->layoutHostBounds().height() : 0;
  return {0, std::max(0.0, std::min(y0 - (boundsHeight / 2 - h / 2), contentSize_.height - boundsHeight))};
}

std::int64_t WAReorderableCardLayout::targetIndexForProposedStartIndex(std::int64_t index, ui::CGRect rect) const {
  if (index < 1) return 0;
  return frameForItem(index).minY() > rect.minY() ? index - 1 : index;
}

// The switch between cards and pages.

void WATransitionCardLayout::prepareLayout() {
  // Has to be set before the base class prepares, because that calls the overridden frameForItem,
  // which reads it.
  pivotHeight_ = host() ? host()->layoutHostFrame().height() : 0;
  WACardLayout::prepareLayout();
  if (numOfItems_ > 0 && pivotIndexPath) contentSize_.height += pivotHeight_ - itemSize_.height;
}

ui::CGRect WATransitionCardLayout::frameForItem(std::int64_t i) const {
  ui::CGRect f = WACardLayout::frameForItem(i);
  if (!pivotIndexPath) return f;
  const std::int64_t pivot = pivotIndexPath->row;
  const double grow = pivotHeight_ - itemSize_.height;
  // The first card already includes the margin, so growing it pushes the rest by that much less.
  // With cards of 100, a margin of 20 and a pivot height of 600, row 1 moves from 120 by 480 to
  // 600, right under the pivot.
  if (pivot < i) f = {f.minX(), f.minY() + (pivot == 0 ? grow - margin_ : grow), f.width(), f.height()};
  if (pivot == i) f = {f.minX(), f.minY(), f.width(), pivotHeight_};
  return f;
}

ui::CGPoint WATransitionCardLayout::targetContentOffsetForProposedContentOffset(ui::CGPoint proposed) {
  if (!pivotIndexPath) return proposed;
  prepareIfNeeded();
  const std::int64_t pivot = pivotIndexPath->row;
  // This is the pivot's own top edge, with no centring and no limit at the content's end.
  return {0, pivot * itemSize_.height + (pivot >= 1 ? margin_ : 0)};
}

}  // namespace weather

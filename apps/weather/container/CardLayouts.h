// The card list's geometry: full-width cards of one height stacked from the top, the
// first taller by the status bar it reaches under, and the footer after the last card.
// WACardLayout measures and caches it; WAReorderableCardLayout, the list's own, adds the
// drag state, the slide-out of a deleted card and the centring of a pivot card;
// WATransitionCardLayout grows the pivot card to the list's full height, the size of a
// page, for the switch between the cards and the pages.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class UIImpactFeedbackGenerator;
}

namespace weather {

namespace ui = platform::ui;

// How far a city view inside a cell of the layout scrolls with the list.
class WACollectionViewLayoutProtocol {
 public:
  virtual ~WACollectionViewLayoutProtocol() = default;
  virtual double cityViewPanOffsetForCell(const ui::CGRect& cellFrame, ui::NSIndexPath indexPath, ui::CGPoint contentOffset) = 0;
};

inline constexpr std::int64_t kCardLayoutNotFound = std::numeric_limits<std::int64_t>::max();

class WACardLayout : public ui::UICollectionViewLayout, public WACollectionViewLayoutProtocol {
 public:
  WACardLayout() = default;
  // The cards' text grows with the user's text size above the large one.
  static bool shouldScale();
  // The status bar's height, or 0 while it is hidden.
  static double viewTextTopMargin();
  // The first card keeps its text clear of the status bar; the others start at their top.
  double textTopMarginForItemAtIndexPath(ui::NSIndexPath p) const { return p.row == 0 ? margin_ : 0; }
  virtual ui::CGRect frameForItem(std::int64_t item) const;
  double cardHeight() const { return itemSize_.height; }
  ui::CGSize itemSize() const { return itemSize_; }
  std::uint64_t numOfItems() const { return numOfItems_; }

  bool shouldStackCityView() const { return stack_; }
  void setShouldStackCityView(bool stack);
  ui::CGSize footerReferenceSize() const { return footerSize_; }
  // Invalidates only when the size changes.
  void setFooterReferenceSize(ui::CGSize size);

  void prepareLayout() override;
  ui::CGSize collectionViewContentSize() override;
  std::vector<ui::UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(ui::CGRect rect) override;
  std::optional<ui::UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(ui::NSIndexPath p) override;
  std::optional<ui::UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind,
                                                                                                 ui::NSIndexPath p) override;
  bool shouldInvalidateLayoutForBoundsChange(ui::CGRect newBounds) const override;
  // The first item the visible range starts from when `index` is the first one inside `rect`.
  virtual std::int64_t targetIndexForProposedStartIndex(std::int64_t index, ui::CGRect rect) const { return (void)rect, index; }
  double cityViewPanOffsetForCell(const ui::CGRect& cellFrame, ui::NSIndexPath indexPath, ui::CGPoint contentOffset) override;
  std::string description() const;
  // How many item attributes were made afresh since the last preparation: a query that
  // finds them cached makes none.
  std::size_t attributesMade() const { return made_; }

 protected:
  ui::CGSize contentSize_;
  ui::CGSize itemSize_;
  std::uint64_t numOfItems_ = 0;
  double margin_ = 0;

 private:
  std::vector<ui::CGRect> itemFrames_;
  std::map<ui::NSIndexPath, ui::UICollectionViewLayoutAttributes> cachedAttributes_;
  std::vector<ui::UICollectionViewLayoutAttributes> visibleAttributes_;
  ui::CGSize footerSize_;
  bool stack_ = false;
  double preparedWidth_ = -1;
  std::size_t made_ = 0;
};

class WAReorderableCardLayout : public WACardLayout {
 public:
  bool isReordering() const { return reordering_; }
  // A card lifted at `index`; a second start without an end restarts the drag state.
  void beginReorderingWithInitialDragIndex(std::int64_t index);
  void endReordering();
  std::int64_t initialDragIndex() const { return initialDragIndex_; }
  std::int64_t currentDragIndex() const { return currentDragIndex_; }
  void setCurrentDragIndex(std::int64_t index) { currentDragIndex_ = index; }
  // The first item whose frame holds the point, else kCardLayoutNotFound.
  std::int64_t indexForItemAtPoint(ui::CGPoint p) const;
  // The card being deleted leaves to the left; forgotten once its way out is asked for.
  std::optional<ui::NSIndexPath> deleteIndexPath;
  // The card to centre in the visible area.
  std::optional<ui::NSIndexPath> pivotIndexPath;
  std::optional<ui::UICollectionViewLayoutAttributes> finalLayoutAttributesForDisappearingItemAtIndexPath(ui::NSIndexPath p) override;
  ui::CGPoint targetContentOffsetForProposedContentOffset(ui::CGPoint proposed) override;
  // A card partly above the rectangle's top still counts: it is drawn from its top.
  std::int64_t targetIndexForProposedStartIndex(std::int64_t index, ui::CGRect rect) const override;

 private:
  bool reordering_ = false;
  std::shared_ptr<ui::UIImpactFeedbackGenerator> feedbackBehavior_;
  std::int64_t initialDragIndex_ = kCardLayoutNotFound, currentDragIndex_ = kCardLayoutNotFound;
};

class WATransitionCardLayout : public WACardLayout {
 public:
  std::optional<ui::NSIndexPath> pivotIndexPath;
  double pivotHeight() const { return pivotHeight_; }
  void prepareLayout() override;
  ui::CGRect frameForItem(std::int64_t item) const override;
  // The pivot card's top at the top of the view: it fills it as a page does.
  ui::CGPoint targetContentOffsetForProposedContentOffset(ui::CGPoint proposed) override;

 private:
  double pivotHeight_ = 0;
};

}  // namespace weather

// A table cell whose content is a vertical stack of view layouts: the main layout at the
// top, always shown, and layouts pushed below it and popped again with the row's height
// changing with them (how a recording's row opens to show its playback controls).
//
// Contract:
// - A push or a pop takes 0.4 s when the cell is in a window and animations are on, and
//   finishes at once otherwise; while it runs the cell clips its content and the whole
//   application ignores touches, which come back however the change ends.
// - Each caller's completion runs exactly once, after its change is finished.
// - Popping the main layout is refused (logged); it always stays.
// - The content's bottom follows the last visible layout at priority 999; while a pop runs
//   it follows the layout above the popped one at 51, so the row shrinks while the popped
//   block slides out below the cell's edge.
// - The estimated row height of a cell class is measured once per text size with a cell
//   of its own (60 when none can be made), and forgotten on every text-size change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "apps/Recordel/views/RCViewLayout.h"
#include "platform/ui/Table.h"

namespace recordel {

inline constexpr double kRCViewLayoutTransitionDuration = 0.4;
inline constexpr double kRCFallbackEstimatedRowHeight = 60;

class RCViewLayoutTableViewCell : public ui::UITableViewCell {
 public:
  RCViewLayoutTableViewCell(std::shared_ptr<RCViewLayout> mainContentViewLayout, std::string reuseIdentifier);
  ~RCViewLayoutTableViewCell() override;
  std::string className() const override { return "RCViewLayoutTableViewCell"; }

  RCViewLayout& mainContentViewLayout() const { return *main_; }
  const std::shared_ptr<RCViewLayout>& mainContentViewLayoutPointer() const { return main_; }
  std::vector<std::shared_ptr<RCViewLayout>> visibleContentViewLayouts() const;
  std::size_t viewLayoutCount() const { return layouts_.size(); }

  void pushExpandedContentViewLayout(std::shared_ptr<RCViewLayout> layout, std::function<void()> completion = {});
  void popExpandedContentViewLayoutWithCompletionBlock(std::function<void()> completion = {});

  double horizontalContentMargin() const { return margin_; }
  void setHorizontalContentMargin(double margin);
  bool separatorInsetsDrawEndToEnd() const { return endToEnd_; }
  void setSeparatorInsetsDrawEndToEnd(bool endToEnd);
  const RCConstraints& constraintsForStackingViews() const { return stacking_; }
  const RCConstraints& constraintsForPinningContentBottom() const { return pinning_; }

  // Where the recordings table puts this row when asked to scroll to it at `position`;
  // the base takes the position as asked.
  virtual ui::UITableViewScrollPosition tableViewScrollPositionForScrollPosition(ui::UITableViewScrollPosition position) const {
    return position;
  }
  // Sample content for measuring the estimate; the base puts none.
  virtual void prepareForEstimatingRowHeight() {}
  void prepareForReuse() override;

  // The estimate of the cell class `Cell`, measured on first need after each text-size change.
  template <typename Cell>
  static double estimatedTableRowHeight() {
    return estimatedTableRowHeightLoadingIfNecessary(typeid(Cell), [] { return std::make_shared<Cell>(ui::UITableViewCellStyle::Default, ""); },
                                                     true);
  }
  // The cached estimate without measuring: −1 when there is none.
  template <typename Cell>
  static double cachedEstimatedTableRowHeight() {
    return estimatedTableRowHeightLoadingIfNecessary(typeid(Cell), {}, false);
  }
  // The margin of the main screen's height: 16 on the 812-point screen, else 20.
  static double defaultHorizontalContentMargin();

 protected:
  static double estimatedTableRowHeightLoadingIfNecessary(std::type_index cls,
                                                          const std::function<std::shared_ptr<RCViewLayoutTableViewCell>()>& make,
                                                          bool measure);

 private:
  void transition(double fromAlpha, double toAlpha, const std::function<void()>& setup, std::function<void()> completion);
  bool canAnimate() const;
  RCConstraints stackingConstraints() const;
  RCConstraints pinningConstraints(RCViewLayout& layout, ui::UILayoutPriority priority) const;
  void setConstraintsForStackingViews(RCConstraints constraints);
  void setConstraintsForPinningContentBottom(RCConstraints constraints);
  void updateConstraintsAndLayoutSubtree();

  std::shared_ptr<RCViewLayout> main_;
  std::vector<std::shared_ptr<RCViewLayout>> layouts_, removing_;
  double margin_;
  bool endToEnd_ = false;
  RCConstraints stacking_, pinning_, edges_;
};

// The table of both recordings lists: a row asked to scroll into view chooses where
// (a row whose title is being renamed goes to the top); a row out of sight is only made
// visible.
class RCRecordingsTableView : public ui::UITableView {
 public:
  using ui::UITableView::UITableView;
  std::string className() const override { return "RCRecordingsTableView"; }
  // The lists scroll through this one (the toolkit's is not virtual): the visible row at
  // `path` chooses the position, a row out of sight is only made visible.
  void scrollToRowAtIndexPath(ui::NSIndexPath path, ui::UITableViewScrollPosition position, bool animated);
  // A recordings table as the controller's view, the controller its data source and delegate.
  static void installInController(ui::UITableViewController& controller);
};

// An update of a table's rows that animates while the table can (in a window, animations
// on): the block's changes, the rows' new heights and the cells' new contents go together,
// in one animation. A table that cannot animate takes the same changes at once. No row is
// loaded again (rows inserted or deleted in the block take an update of their own).
inline constexpr double kRCTableUpdateAnimationDuration = 0.2;
void RCPerformAnimatedTableUpdates(ui::UITableView& table, const std::function<void()>& block);
// The same with no changes of its own: the rows take the heights their cells now have.
void RCAnimateTableChanges(ui::UITableView& table);

}  // namespace recordel

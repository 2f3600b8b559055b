// Lists: table views with their cells, headers and footers, the table view controller,
// and collection views with a flow layout.
//
// Contract:
// - A table asks its data source for the number of sections and rows on reloadData and
//   on its first layout, and for a cell only for the rows it shows; cells that scroll
//   out go to the reuse pool of their identifier and come back from
//   dequeueReusableCellWithIdentifier (after prepareForReuse).
// - Inserts, deletes, moves and reloads are recorded (recordedUpdates()) with their
//   animation. After a batch the data source's counts must match the counts before plus
//   the inserts less the deletes; when they do not, the table reports it in the log,
//   records the inconsistency and reloads everything instead of showing a wrong list.
// - A user's tap on a row: should-highlight, did-highlight and did-unhighlight, will-select
//   (which may redirect or refuse), then did-deselect of the row that was selected (single
//   selection) and did-select.
//   Selection from code calls no delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Views.h"

namespace platform::ui {

inline constexpr double UITableViewAutomaticDimension = -1;

enum class UITableViewStyle { Plain = 0, Grouped = 1, InsetGrouped = 2 };
enum class UITableViewCellStyle { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class UITableViewCellAccessoryType { None = 0, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class UITableViewCellSelectionStyle { None = 0, Blue, Gray, Default };
enum class UITableViewCellEditingStyle { None = 0, Delete, Insert };
enum class UITableViewCellSeparatorStyle { None = 0, SingleLine, SingleLineEtched };
enum class UITableViewRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle, Automatic = 100 };
enum class UITableViewScrollPosition { None = 0, Top, Middle, Bottom };

class UITableViewCell : public UIView {
 public:
  explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default, std::string reuseIdentifier = "");
  std::string className() const override { return "UITableViewCell"; }

  UITableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  UIView& contentView() const { return *contentView_; }
  std::shared_ptr<UIView> contentViewPointer() const { return contentView_; }
  // Made on first use, as the style allows (no detail label for the default style).
  UILabel* textLabel();
  UILabel* detailTextLabel();
  UIImageView* imageView();

  UITableViewCellAccessoryType accessoryType = UITableViewCellAccessoryType::None;
  std::shared_ptr<UIView> accessoryView;
  UITableViewCellAccessoryType editingAccessoryType = UITableViewCellAccessoryType::None;
  UITableViewCellSelectionStyle selectionStyle = UITableViewCellSelectionStyle::Default;
  void setSelectedBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& selectedBackgroundView() const { return selectedBackground_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& backgroundView() const { return background_; }
  UIEdgeInsets separatorInset{0, 15, 0, 0};
  // The cell's own: None leaves its line out whatever the table's style; unset follows the table.
  std::optional<UITableViewCellSeparatorStyle> separatorStyle;
  long indentationLevel = 0;
  bool showsReorderControl = false;
  bool shouldIndentWhileEditing = true;

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false);
  virtual void prepareForReuse();

  void layoutSubviews() override;
  UIView* hitTest(CGPoint p) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;
  CGSize sizeThatFits(CGSize size) const override;

  // The editing style the table gave the cell while editing.
  UITableViewCellEditingStyle editingStyle = UITableViewCellEditingStyle::None;

 private:
  std::weak_ptr<UIView> shownAccessoryView_;
  UITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
  std::shared_ptr<UIImageView> imageView_;
  std::shared_ptr<UIView> selectedBackground_, background_;
  bool selected_ = false, highlighted_ = false, editing_ = false;
};

class UITableViewHeaderFooterView : public UIView {
 public:
  explicit UITableViewHeaderFooterView(std::string reuseIdentifier = "");
  std::string className() const override { return "UITableViewHeaderFooterView"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  UIView& contentView() const { return *contentView_; }
  UILabel* textLabel();
  UILabel* detailTextLabel();
  virtual void prepareForReuse() {}
  void layoutSubviews() override;
  // Grouped tables draw section titles in small capitals of grey.
  bool grouped = false;
  bool footer = false;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_, detailTextLabel_;
};

class UITableView;

class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual long numberOfSectionsInTableView(UITableView&) { return 1; }
  virtual long tableViewNumberOfRowsInSection(UITableView& table, long section) = 0;
  virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) = 0;
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long) { return std::nullopt; }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView&, long) { return std::nullopt; }
  virtual bool tableViewCanEditRowAtIndexPath(UITableView&, NSIndexPath) { return true; }
  virtual bool tableViewCanMoveRowAtIndexPath(UITableView&, NSIndexPath) { return false; }
  virtual void tableViewCommitEditingStyle(UITableView&, UITableViewCellEditingStyle, NSIndexPath) {}
  virtual void tableViewMoveRowAtIndexPath(UITableView&, NSIndexPath, NSIndexPath) {}
};

class UITableViewDelegate : public UIScrollViewDelegate {
 public:
  // Heights: nothing means the table's own value.
  virtual std::optional<double> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) { return std::nullopt; }
  virtual std::optional<double> tableViewHeightForHeaderInSection(UITableView&, long) { return std::nullopt; }
  virtual std::optional<double> tableViewHeightForFooterInSection(UITableView&, long) { return std::nullopt; }
  virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, long) { return nullptr; }
  virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView&, long) { return nullptr; }
  // A grouped table draws a hairline over each section's first row unless this says no.
  virtual bool tableViewShouldDrawTopSeparatorForSection(UITableView&, long) { return true; }
  virtual void tableViewWillDisplayCell(UITableView&, UITableViewCell&, NSIndexPath) {}
  virtual bool tableViewShouldHighlightRowAtIndexPath(UITableView&, NSIndexPath) { return true; }
  // Around a user's tap of a row it lets highlight: the row is highlighted, then no longer.
  virtual void tableViewDidHighlightRowAtIndexPath(UITableView&, NSIndexPath) {}
  virtual void tableViewDidUnhighlightRowAtIndexPath(UITableView&, NSIndexPath) {}
  // The row to select instead, or nothing to refuse.
  virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView&, NSIndexPath p) { return p; }
  virtual void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath) {}
  virtual std::optional<NSIndexPath> tableViewWillDeselectRowAtIndexPath(UITableView&, NSIndexPath p) { return p; }
  virtual void tableViewDidDeselectRowAtIndexPath(UITableView&, NSIndexPath) {}
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView&, NSIndexPath) {}
  virtual std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(UITableView&, NSIndexPath) {
    return std::nullopt;
  }
  virtual std::optional<std::string> tableViewTitleForDeleteConfirmationButton(UITableView&, NSIndexPath) { return std::nullopt; }
  virtual bool tableViewShouldIndentWhileEditingRowAtIndexPath(UITableView&, NSIndexPath) { return true; }
};

class UITableView : public UIScrollView {
 public:
  explicit UITableView(CGRect frame = {}, UITableViewStyle style = UITableViewStyle::Plain);
  std::string className() const override { return "UITableView"; }
  UITableViewStyle style() const { return style_; }

  void setDataSource(std::weak_ptr<UITableViewDataSource> d);
  std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDelegate(std::weak_ptr<UITableViewDelegate> d);
  std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }

  double rowHeight = 44;
  double estimatedRowHeight = 0, estimatedSectionHeaderHeight = 0, estimatedSectionFooterHeight = 0;
  double sectionHeaderHeight, sectionFooterHeight;
  UITableViewCellSeparatorStyle separatorStyle = UITableViewCellSeparatorStyle::SingleLine;
  std::optional<UIColor> separatorColor;
  // Separators drawn through a vibrancy: its colour (content, else backdrop) over separatorColor.
  std::optional<UIVibrancyEffect> separatorEffect;
  // Whether the hairline over the section's first row is drawn (grouped tables only; the
  // delegate may turn it off).
  bool drawsTopSeparatorForSection(long section);
  UIColor separatorDrawingColor() const;
  UIEdgeInsets separatorInset{0, 15, 0, 0};
  bool allowsSelection = true, allowsSelectionDuringEditing = false, allowsMultipleSelection = false;
  bool cellLayoutMarginsFollowReadableWidth = false;
  void setTableHeaderView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& tableHeaderView() const { return header_; }
  void setTableFooterView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& tableFooterView() const { return footer_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }

  // Cells and header/footer views by reuse identifier.
  using CellFactory = std::function<std::shared_ptr<UITableViewCell>(const std::string& reuseIdentifier)>;
  void registerCellClass(const std::string& reuseIdentifier, CellFactory factory);
  template <typename Cell>
  void registerClass(const std::string& reuseIdentifier) {
    registerCellClass(reuseIdentifier, [](const std::string& id) {
      return std::make_shared<Cell>(UITableViewCellStyle::Default, id);
    });
  }
  // A cell from the pool, or a new one from the registered class; nothing when the pool
  // is empty and no class is registered.
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier);
  // As above, but always a cell: a new plain one when nothing is registered (reported).
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier, NSIndexPath);
  using HeaderFooterFactory = std::function<std::shared_ptr<UITableViewHeaderFooterView>(const std::string&)>;
  void registerHeaderFooterClass(const std::string& reuseIdentifier, HeaderFooterFactory factory);
  std::shared_ptr<UITableViewHeaderFooterView> dequeueReusableHeaderFooterViewWithIdentifier(const std::string& id);
  // How many cells the table made new (for tests of reuse).
  std::size_t cellsCreated() const { return cellsCreated_; }

  // Data.
  void reloadData();
  long numberOfSections() const;
  long numberOfRowsInSection(long section) const;
  void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
  void moveRowAtIndexPath(NSIndexPath from, NSIndexPath to);
  void insertSections(const std::vector<long>& sections, UITableViewRowAnimation animation);
  void deleteSections(const std::vector<long>& sections, UITableViewRowAnimation animation);
  void reloadSections(const std::vector<long>& sections, UITableViewRowAnimation animation);
  void beginUpdates();
  // Ends an update: its row and section changes apply, and every row is loaded again.
  void endUpdates();
  // The rows take the heights their cells need now, with no row loaded again: from then
  // until the rows are loaded again, the cells on screen are measured as they stand (a
  // title being typed makes its row grow), the others as the data source makes them.
  void invalidateRowHeights();
  void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});

  struct Update {
    enum Kind { InsertRows, DeleteRows, ReloadRows, MoveRow, InsertSections, DeleteSections, ReloadSections } kind;
    std::vector<NSIndexPath> indexPaths;  // for a move: from, to
    std::vector<long> sections;
    UITableViewRowAnimation animation = UITableViewRowAnimation::None;
  };
  const std::vector<Update>& recordedUpdates() const { return updates_; }
  void clearRecordedUpdates() { updates_.clear(); }
  std::size_t inconsistencyCount() const { return inconsistencies_; }

  // Geometry and lookup.
  CGRect rectForRowAtIndexPath(NSIndexPath p) const;
  CGRect rectForHeaderInSection(long s) const;
  CGRect rectForFooterInSection(long s) const;
  std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint p) const;
  std::optional<NSIndexPath> indexPathForCell(const UITableViewCell& cell) const;
  // The visible cell of the row, or nothing when the row is not on screen.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath p) const;
  std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleRows() const;
  std::shared_ptr<UIView> headerViewForSection(long s) const;
  std::shared_ptr<UIView> footerViewForSection(long s) const;
  void scrollToRowAtIndexPath(NSIndexPath p, UITableViewScrollPosition pos, bool animated);

  // Selection.
  std::optional<NSIndexPath> indexPathForSelectedRow() const;
  std::vector<NSIndexPath> indexPathsForSelectedRows() const;
  void selectRowAtIndexPath(std::optional<NSIndexPath> p, bool animated, UITableViewScrollPosition pos);
  void deselectRowAtIndexPath(NSIndexPath p, bool animated);
  // What a user's tap on the row does (highlight, will-select, did-select).
  bool userTappedRow(NSIndexPath p);
  // The accessory button of the row.
  void userTappedAccessory(NSIndexPath p);

  // Editing.
  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);
  // A user's commit of the row's editing style (the delete or insert control).
  void userCommitEditing(NSIndexPath p);
  // A user's drag of a row to another place.
  bool userMovedRow(NSIndexPath from, NSIndexPath to);
  std::string deleteConfirmationTitle(NSIndexPath p);

  void layoutSubviews() override;
  void touchesEnded(const UITouch& t) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  struct SectionLayout {
    double headerTop = 0, headerHeight = 0;
    std::vector<double> rowTops, rowHeights;
    double footerTop = 0, footerHeight = 0;
  };
  void ensureCounts() const;
  void computeLayout();
  double rowHeightFor(NSIndexPath p, bool* automatic);
  std::shared_ptr<UITableViewCell> makeCell(NSIndexPath p);
  void enqueue(std::shared_ptr<UITableViewCell> cell);
  void updateVisible();
  void checkConsistency();
  void applyCellState(UITableViewCell& cell, NSIndexPath p);
  std::shared_ptr<UIView> sectionView(long s, bool header);

  UITableViewStyle style_;
  std::weak_ptr<UITableViewDataSource> dataSource_;
  std::weak_ptr<UITableViewDelegate> delegate_;
  std::shared_ptr<UIView> header_, footer_, backgroundView_;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, HeaderFooterFactory> headerFactories_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewHeaderFooterView>>> headerPool_;
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
  std::map<long, std::shared_ptr<UIView>> headerViews_, footerViews_;
  mutable std::vector<long> counts_;
  mutable bool countsValid_ = false;
  std::vector<SectionLayout> layout_;
  bool layoutValid_ = false;
  bool measureShownCells_ = false;
  std::vector<NSIndexPath> selected_;
  bool editing_ = false;
  std::vector<Update> updates_;
  int batchDepth_ = 0;
  std::vector<long> countsBeforeBatch_;
  std::vector<Update> batch_;
  std::size_t inconsistencies_ = 0;
  std::size_t cellsCreated_ = 0;
  bool dataLoaded_ = false;
};

class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  explicit UITableViewController(UITableViewStyle style = UITableViewStyle::Plain);
  std::string className() const override { return "UITableViewController"; }
  UITableView& tableView();
  std::shared_ptr<UITableView> tableViewPointer();
  void setTableView(std::shared_ptr<UITableView> t);
  bool clearsSelectionOnViewWillAppear = true;
  void setRefreshControl(std::shared_ptr<UIRefreshControl> r) { tableView().setRefreshControl(std::move(r)); }

  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 0; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) override;

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void setEditing(bool editing, bool animated) override;

 private:
  UITableViewStyle tableStyle_;
};

// ---- collection views

class UICollectionViewCell : public UIView {
 public:
  explicit UICollectionViewCell(CGRect frame = {}, std::string reuseIdentifier = "");
  std::string className() const override { return "UICollectionViewCell"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  UIView& contentView() const { return *contentView_; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  virtual void prepareForReuse() {}
  // The collection view places the cell by its layout's attributes: frame, alpha and hidden.
  virtual void applyLayoutAttributes(const UICollectionViewLayoutAttributes& attributes);
  std::shared_ptr<UIView> selectedBackgroundView;
  UIView* hitTest(CGPoint p) override;
  std::string dumpState() const override;

 private:
  friend class UICollectionView;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  bool selected_ = false, highlighted_ = false;
};

enum class UICollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// The kinds of a flow layout's supplementary views.
inline constexpr const char* UICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* UICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

class UICollectionView;
class UICollectionViewDelegateFlowLayout;

class UICollectionViewFlowLayout : public UICollectionViewLayout {
 public:
  UICollectionViewScrollDirection scrollDirection = UICollectionViewScrollDirection::Vertical;
  CGSize itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  UIEdgeInsets sectionInset;
  CGSize headerReferenceSize, footerReferenceSize;

  // Frames of every item, section by section, each section's header and footer (empty
  // without one), and the content size. The delegate may give each section its own inset,
  // header size and footer size; a vertical layout's header and footer span the width.
  struct Result {
    std::vector<std::vector<CGRect>> items;
    std::vector<CGRect> headers, footers;
    CGSize contentSize;
  };
  Result layout(UICollectionView& view, const std::vector<long>& counts) const;

  // Measured against the collection view it is installed in.
  void prepareLayout() override;
  CGSize collectionViewContentSize() override;
  std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) override;
  std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(NSIndexPath p) override;
  std::optional<UICollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(const std::string& kind, NSIndexPath p) override;

 private:
  Result prepared_;
};

class UICollectionViewDataSource {
 public:
  virtual ~UICollectionViewDataSource() = default;
  virtual long numberOfSectionsInCollectionView(UICollectionView&) { return 1; }
  virtual long collectionViewNumberOfItemsInSection(UICollectionView&, long) = 0;
  virtual std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView&, NSIndexPath) = 0;
  // A section's header or footer view (the index path's item is 0), asked once it is to be
  // shown and kept until the next reload; none shows nothing there.
  virtual std::shared_ptr<UIView> collectionViewViewForSupplementaryElementOfKind(UICollectionView&, const std::string& /*kind*/,
                                                                                  NSIndexPath) {
    return nullptr;
  }
};

class UICollectionViewDelegate : public UIScrollViewDelegate {
 public:
  virtual bool collectionViewShouldHighlightItemAtIndexPath(UICollectionView&, NSIndexPath) { return true; }
  virtual bool collectionViewShouldSelectItemAtIndexPath(UICollectionView&, NSIndexPath) { return true; }
  // The finger went down on an item the delegate lets highlight, and came up or moved away
  // (before the selection, when it is a tap).
  virtual void collectionViewDidHighlightItemAtIndexPath(UICollectionView&, NSIndexPath) {}
  virtual void collectionViewDidUnhighlightItemAtIndexPath(UICollectionView&, NSIndexPath) {}
  virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView&, NSIndexPath) {}
  virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView&, NSIndexPath) {}
  virtual void collectionViewWillDisplayCell(UICollectionView&, UICollectionViewCell&, NSIndexPath) {}
  // Flow layout: a size per item, or nothing for the layout's item size.
  virtual std::optional<CGSize> collectionViewSizeForItemAtIndexPath(UICollectionView&, NSIndexPath) { return std::nullopt; }
  // Flow layout, by section: nothing for the layout's own value.
  virtual std::optional<UIEdgeInsets> collectionViewInsetForSectionAtIndex(UICollectionView&, long) { return std::nullopt; }
  virtual std::optional<CGSize> collectionViewReferenceSizeForHeaderInSection(UICollectionView&, long) { return std::nullopt; }
  virtual std::optional<CGSize> collectionViewReferenceSizeForFooterInSection(UICollectionView&, long) { return std::nullopt; }
  // The layout shown while the view moves from `from` to `to`; none for a plain one.
  virtual std::shared_ptr<UICollectionViewTransitionLayout> collectionViewTransitionLayoutForOldLayout(
      UICollectionView&, std::shared_ptr<UICollectionViewLayout> /*from*/, std::shared_ptr<UICollectionViewLayout> /*to*/) {
    return nullptr;
  }
};

class UICollectionView : public UIScrollView, public UICollectionViewLayoutHost {
 public:
  // Without a layout the view makes a flow layout of its own.
  UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
  ~UICollectionView() override;
  std::string className() const override { return "UICollectionView"; }
  UICollectionViewLayout& collectionViewLayout() const { return *layout_; }
  std::shared_ptr<UICollectionViewLayout> collectionViewLayoutPointer() const { return layout_; }
  // The installed layout when it is a flow layout.
  UICollectionViewFlowLayout* flowLayout() const { return dynamic_cast<UICollectionViewFlowLayout*>(layout_.get()); }
  // Installs `layout`; the content offset goes where the new layout wants it. Animated,
  // the elements move there over 0.3 s through a transition layout; `completion` is told
  // whether the layout was installed (false when another change replaced it first).
  void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout, bool animated,
                               std::function<void(bool)> completion = {});
  // A transition to `layout` whose progress the caller drives (setTransitionProgress on the
  // answer) and then ends with finish (the new layout stays) or cancel (the old one comes
  // back); `completion` is told which. None while another transition runs.
  std::shared_ptr<UICollectionViewTransitionLayout> startInteractiveTransitionToCollectionViewLayout(
      std::shared_ptr<UICollectionViewLayout> layout, std::function<void(bool completed)> completion);
  // Animated, the progress runs on to 1 (or back to 0) over the rest of 0.3 s first.
  void finishInteractiveTransition(bool animated = true);
  void cancelInteractiveTransition(bool animated = true);
  bool isInteractivelyTransitioning() const { return transition_ != nullptr; }

  CGRect layoutHostFrame() const override { return frame(); }
  CGRect layoutHostBounds() const override { return bounds(); }
  long layoutHostNumberOfSections() const override { return numberOfSections(); }
  long layoutHostNumberOfItemsInSection(long section) const override { return numberOfItemsInSection(section); }
  void layoutHostLayoutInvalidated() override;
  void setDataSource(std::weak_ptr<UICollectionViewDataSource> d) { dataSource_ = std::move(d); reloadData(); }
  void setDelegate(std::weak_ptr<UICollectionViewDelegate> d);
  std::shared_ptr<UICollectionViewDelegate> delegate() const { return delegate_.lock(); }

  using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>(const std::string&)>;
  void registerCellClass(const std::string& reuseIdentifier, CellFactory factory) { factories_[reuseIdentifier] = std::move(factory); }
  std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& id, NSIndexPath p);

  void reloadData();
  long numberOfSections() const;
  long numberOfItemsInSection(long s) const;
  void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
  void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
  void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
  struct Update {
    enum Kind { Insert, Delete, Reload } kind;
    std::vector<NSIndexPath> indexPaths;
  };
  const std::vector<Update>& recordedUpdates() const { return updates_; }

  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath p) const;
  std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells() const;
  std::vector<NSIndexPath> indexPathsForVisibleItems() const;
  std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint p) const;
  CGRect frameForItemAtIndexPath(NSIndexPath p);
  // The section's header or footer: its frame (empty without one) and its view while shown.
  CGRect frameForSupplementaryElementOfKind(const std::string& kind, long section);
  std::shared_ptr<UIView> supplementaryViewForElementKind(const std::string& kind, long section) const;
  std::vector<NSIndexPath> indexPathsForSelectedItems() const { return selected_; }
  void selectItemAtIndexPath(std::optional<NSIndexPath> p, bool animated);
  void deselectItemAtIndexPath(NSIndexPath p, bool animated);
  bool allowsSelection = true, allowsMultipleSelection = false;
  bool userTappedItem(NSIndexPath p);
  void scrollToItemAtIndexPath(NSIndexPath p, bool animated);

  void layoutSubviews() override;
  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void touchesCancelled(const UITouch& t) override;

 protected:
  // A drag rests where the layout wants it.
  CGPoint targetContentOffsetForEndOfDrag(CGPoint proposed, CGPoint velocity) override;

 private:
  void ensureLayout();
  void unhighlight();
  void install(std::shared_ptr<UICollectionViewLayout> layout);
  void endTransition(bool finish, bool animated);
  // The installed layout measured, the offset where it wants it, the cells placed.
  void settleInstalledLayout();
  // Runs the transition's progress to `target` over `seconds` on the main queue's clock.
  void driveTransition(double target, double seconds, std::function<void()> done);
  std::optional<NSIndexPath> highlighted_;
  std::shared_ptr<UICollectionViewLayout> layout_;
  std::shared_ptr<UICollectionViewTransitionLayout> transition_;
  std::function<void(bool)> transitionCompletion_;
  std::vector<std::shared_ptr<void>> transitionTimers_;
  std::uint64_t layoutGeneration_ = 0;
  bool inLayout_ = false;
  // Deleted cells on their way out, held until their animation ends.
  std::vector<std::shared_ptr<UICollectionViewCell>> disappearing_;
  std::weak_ptr<UICollectionViewDataSource> dataSource_;
  std::weak_ptr<UICollectionViewDelegate> delegate_;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> pool_;
  std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> visible_;
  std::map<std::pair<std::string, long>, std::shared_ptr<UIView>> supplementary_;
  std::vector<long> counts_;
  std::vector<NSIndexPath> selected_;
  std::vector<Update> updates_;
};

}  // namespace platform::ui

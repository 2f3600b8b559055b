/*
 * Lays out, draws and drives scrolling lists and grids: a table view with its cells and
 * controller, and a collection view with its flow layout. The table caches row counts from its
 * data source, turns them and the delegate's heights into offsets, and keeps cells for the rows
 * that cross its bounds, recycling them through pools keyed by reuse identifier. Row and section
 * changes are batched, checked against fresh counts and followed by a full reload, so the model
 * must have changed before the outermost batch ends. The collection view takes its geometry from a
 * replaceable layout object, which a main-queue timer can blend into another.
 */
#include "platform/ui/Table.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"

namespace platform::ui {

namespace {
const platform::log::Logger& tableLog() {
  // The logger is looked up on the first call and the reference kept, so later messages skip the
  // lookup.
  static auto& log = platform::log::Logger::get("platform.ui", "lists");
  return log;
}
std::string pathText(NSIndexPath p) { return "[" + std::to_string(p.section) + ", " + std::to_string(p.row) + "]"; }
}  // namespace

// ---- cells

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView({0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  // Starts at 320 by 44 with a content view of the same size that stretches with the cell. Labels
  // and the image go into the content view, so layoutSubviews can make room for editing controls
  // and accessories by moving that one view.
  setBackgroundColor(UIColor::whiteColor());
  contentView_ = std::make_shared<UIView>(CGRect{0, 0, 320, 44});
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

// Creates the label on first use, so a cell that shows no text carries none. Code that only wants
// to know whether there is a label tests textLabel_ instead, because calling this would add one.
UILabel* UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    textLabel_->setFont(UIFont::systemFontOfSize(17));
    contentView_->addSubview(textLabel_);
  }
  return textLabel_.get();
}

UILabel* UITableViewCell::detailTextLabel() {
  // The default style has no second label, so callers must be ready for null here.
  if (style_ == UITableViewCellStyle::Default) return nullptr;
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<UILabel>();
    // Font and colour are fixed by the style when the label is made: 12 points under a subtitle
    // and 17 beside the title, grey for Value1, blue for Value2 and black for Subtitle.
    detailTextLabel_->setFont(UIFont::systemFontOfSize(style_ == UITableViewCellStyle::Subtitle ? 12 : 17));
    detailTextLabel_->setTextColor(style_ == UITableViewCellStyle::Value1 ? UIColor::systemGrayColor()
                                   : style_ == UITableViewCellStyle::Value2 ? UIColor::systemBlueColor()
                                                                            : UIColor::blackColor());
    contentView_->addSubview(detailTextLabel_);
  }
  return detailTextLabel_.get();
}

UIImageView* UITableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<UIImageView>();
    imageView_->setContentMode(UIViewContentMode::Center);
    // Goes in at the bottom of the content view, so labels that exist already stay in front of it.
    contentView_->insertSubviewAtIndex(imageView_, 0);
  }
  return imageView_.get();
}

// Only takes the old view out and stores the new one. layoutSubviews inserts it when the cell is
// selected or highlighted, so an unselected cell holds the view outside the view tree.
void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> v) {
  if (selectedBackground_) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(v);
  setNeedsLayout();
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  // Index 0 keeps the background behind the content view. layoutSubviews relies on this when it
  // inserts the selected background at index 1, just in front of this one.
  if (background_) insertSubviewAtIndex(background_, 0);
  setNeedsLayout();
}

// Lays out at once instead of waiting for the next pass, because the selected background and the
// labels' highlighted state are both applied in layoutSubviews. The animation flag is ignored.
void UITableViewCell::setSelected(bool s, bool) {
  selected_ = s;
  setNeedsLayout();
  layoutIfNeeded();
}

void UITableViewCell::setHighlighted(bool h, bool) {
  highlighted_ = h;
  setNeedsLayout();
  layoutIfNeeded();
}

void UITableViewCell::setEditing(bool e, bool) {
  editing_ = e;
  setNeedsLayout();
}

// Clears what the last row left behind. The table's dequeue method calls this on a pooled cell
// before handing it out; text, images and accessories stay as they were, so the data source has to
// set them again.
void UITableViewCell::prepareForReuse() {
  setSelected(false);
  setHighlighted(false);
}

// Places everything from the outside in: selection and background over the whole cell, then the
// accessory, then the content view in what is left, and last the image and labels inside it.
// Right-to-left layouts compute the same left-to-right positions and mirror them when frames are
// set.
void UITableViewCell::layoutSubviews() {
  UIView::layoutSubviews();
  CGRect b = bounds();
  bool showSelection = (selected_ || highlighted_) && selectionStyle != UITableViewCellSelectionStyle::None;
  const bool editingControl = editing_ && editingStyle != UITableViewCellEditingStyle::None;
  const bool rtlControl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  // The default grey ground is made on the first selection. During editing it starts after the
  // 38-point control column, so in a 320-point cell it covers 38 to 320, or 0 to 282 when
  // mirrored.
  if (showSelection) {
    if (!selectedBackground_) {
      selectedBackground_ = std::make_shared<UIView>();
      selectedBackground_->setBackgroundColor(UIColor::colorWithWhite(0.85));
    }
    // The editing control is drawn by the cell itself: a selected row's ground leaves it uncovered.
    selectedBackground_->setFrame(editingControl ? CGRect{rtlControl ? 0.0 : 38.0, 0, std::max(0.0, b.width() - 38), b.height()} : b);
    // Index 1 puts it over the cell's own background but under the content view; without a
    // background it takes index 0. A view that is already in place is not inserted again.
    if (selectedBackground_->superview() != this) insertSubviewAtIndex(selectedBackground_, background_ ? 1 : 0);
  } else if (selectedBackground_ && selectedBackground_->superview() == this) {
    selectedBackground_->removeFromSuperview();
  }
  if (background_) background_->setFrame(b);
  for (UILabel* l : {textLabel_.get(), detailTextLabel_.get()}) {
    if (l) l->setHighlighted(showSelection);
  }
  // Space taken from the leading and trailing sides. A 320-point cell in editing mode with a
  // delete control and a disclosure indicator gives 38 and 33, which leaves a content view 249
  // points wide.
  double left = editing_ && editingStyle != UITableViewCellEditingStyle::None ? 38 : 0;
  double right = 0;
  UITableViewCellAccessoryType acc = editing_ ? editingAccessoryType : accessoryType;
  // An accessory view that was replaced since the last layout goes with it.
  if (auto shown = shownAccessoryView_.lock(); shown && shown != accessoryView && shown->superview() == this) {
    shown->removeFromSuperview();
  }
  // Remembers which accessory this pass dealt with, so the next one can tell that the field was
  // assigned a different view in between. It is held weakly, so the cell does not keep a replaced
  // view alive.
  shownAccessoryView_ = accessoryView;
  if (accessoryView && !editing_) {
    CGSize s = accessoryView->frame().size;
    // An accessory without a width yet is measured; one with a width keeps its size. A 51-point
    // switch in a 320-point cell sits at 254 and reserves 66 points, which includes the 15-point
    // margin.
    if (s.width == 0) s = accessoryView->sizeThatFits({});
    right = s.width + 15;
    bool rtlAccessory = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
    accessoryView->setFrame({rtlAccessory ? 15 : b.width() - 15 - s.width, std::floor((b.height() - s.height) / 2), s.width, s.height});
    if (accessoryView->superview() != this) addSubview(accessoryView);
  } else {
    // In editing mode the custom view gives way to the type in editingAccessoryType, which
    // drawRect paints. The widths reserved here must stay large enough for those drawings: the
    // detail and disclosure pair reaches about 57 points in from the edge, and 67 are set aside.
    if (accessoryView && accessoryView->superview() == this) accessoryView->removeFromSuperview();
    if (acc != UITableViewCellAccessoryType::None) right = acc == UITableViewCellAccessoryType::DetailDisclosureButton ? 67 : 33;
  }
  bool rtl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  // When mirrored, the trailing space lies on the left, so the content view starts at that width.
  // The clamp keeps the width at zero when controls need more than the cell has.
  contentView_->setFrame({rtl ? right : left, 0, std::max(0.0, b.width() - left - right), b.height()});
  CGRect c = contentView_->bounds();
  // Text starts 15 points in, plus 10 for each indentation level. A 29-point image at level 0
  // moves it to 59, so in a content view 320 wide the labels get 246 points, with 15 left at the
  // end.
  double x = 15 + static_cast<double>(indentationLevel) * 10;
  if (imageView_ && imageView_->image()) {
    CGSize s = imageView_->image()->size();
    imageView_->setFrame({rtl ? c.width() - x - s.width : x, std::floor((c.height() - s.height) / 2), s.width, s.height});
    x += s.width + 15;
  }
  double avail = std::max(0.0, c.width() - x - 15);
  // Takes left-to-right coordinates and flips them for right-to-left layouts: a label at 15 with
  // width 100 in a content view 320 wide lands at 205. A missing label is skipped, so callers may
  // pass null.
  auto place = [&](UILabel* l, double lx, double y, double w, double h) {
    if (!l) return;
    l->setFrame({rtl ? c.width() - lx - w : lx, y, w, h});
  };
  UILabel* t = textLabel_.get();
  UILabel* d = detailTextLabel_.get();
  switch (style_) {
    case UITableViewCellStyle::Default:
      if (t) {
        double h = t->sizeThatFits({avail, 0}).height;
        place(t, x, std::floor((c.height() - h) / 2), avail, h);
      }
      break;
    case UITableViewCellStyle::Subtitle: {
      // An empty label counts as height 0, so a lone title is centred by itself. With heights 20
      // and 15 in a 44-point cell the pair starts at 4, and the subtitle at 24.
      double th = t && !t->text().empty() ? t->sizeThatFits({avail, 0}).height : 0;
      double dh = d && !d->text().empty() ? d->sizeThatFits({avail, 0}).height : 0;
      double y = std::floor((c.height() - th - dh) / 2);
      place(t, x, y, avail, th);
      place(d, x, y + th, avail, dh);
      break;
    }
    case UITableViewCellStyle::Value1: {
      // The detail gets its natural width first and the title what remains, less an 8-point gap
      // when there is a detail. With 290 points available and a 60-point detail, the title is 222
      // wide from 15 and the detail starts at 245.
      double dw = d && !d->text().empty() ? std::min(avail, d->sizeThatFits({}).width) : 0;
      double tw = std::max(0.0, avail - dw - (dw > 0 ? 8 : 0));
      if (t) {
        double h = t->sizeThatFits({tw, 0}).height;
        place(t, x, std::floor((c.height() - h) / 2), tw, h);
      }
      if (d) {
        double h = d->sizeThatFits({}).height;
        place(d, x + avail - dw, std::floor((c.height() - h) / 2), dw, h);
        d->setTextAlignment(rtl ? NSTextAlignment::Left : NSTextAlignment::Right);
      }
      break;
    }
    case UITableViewCellStyle::Value2: {
      // The title gets three tenths of the width, aligned towards the detail, with a 6-point gap
      // between them. Of 290 points it takes 87, and the detail runs from 108 for 197 points.
      double tw = std::floor(avail * 0.3);
      if (t) {
        double h = t->sizeThatFits({tw, 0}).height;
        place(t, x, std::floor((c.height() - h) / 2), tw, h);
        t->setTextAlignment(rtl ? NSTextAlignment::Left : NSTextAlignment::Right);
      }
      if (d) {
        double h = d->sizeThatFits({avail - tw - 6, 0}).height;
        place(d, x + tw + 6, std::floor((c.height() - h) / 2), avail - tw - 6, h);
      }
      break;
    }
  }
}

// Walks up from the deepest view hit to see whether a control owns the touch. A label or image
// therefore yields the cell itself, while a miss stays null so that views behind the cell can be
// asked.
UIView* UITableViewCell::hitTest(CGPoint p) {
  UIView* hit = UIView::hitTest(p);
  // Controls in the cell take their touches; everything else makes the row the target.
  for (UIView* v = hit; v && v != this; v = v->superview()) {
    if (dynamic_cast<UIControl*>(v)) return hit;
  }
  return hit ? this : nullptr;
}

// Paints the parts that are not views: the round insert or delete control and the standard
// accessory marks. Offsets along the row are multiplied by dir, so one set of numbers serves both
// reading directions.
void UITableViewCell::drawRect(CGContext& ctx, const CGRect& r) {
  UITableViewCellAccessoryType acc = editing_ ? editingAccessoryType : accessoryType;
  cairo_t* cr = ctx.cairo();
  bool rtl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  double cy = r.midY();
  if (editing_ && editingStyle != UITableViewCellEditingStyle::None) {
    // The centre at 19 is the middle of the 38-point column that layoutSubviews leaves free, so
    // the 22-point circle spans 8 to 30. The white horizontal bar alone makes a minus; the
    // vertical one turns it into a plus for insertion.
    double cx = rtl ? r.maxX() - 19 : r.minX() + 19;
    bool del = editingStyle == UITableViewCellEditingStyle::Delete;
    ctx.setFillColor(del ? UIColor::systemRedColor() : UIColor::systemGreenColor());
    ctx.fillEllipseInRect({cx - 11, cy - 11, 22, 22});
    ctx.setFillColor(UIColor::whiteColor());
    ctx.fillRect({cx - 6, cy - 1, 12, 2});
    if (!del) ctx.fillRect({cx - 1, cy - 6, 2, 12});
  }
  // A custom accessory view occupies the place of the standard mark, so nothing is drawn under it.
  // In editing mode that view has been removed and the mark is drawn.
  if (accessoryView && !editing_) return;
  double x = rtl ? r.minX() + 15 : r.maxX() - 15;
  double dir = rtl ? -1 : 1;
  // The point given is the arrow's tip. In a 320-point row the tip lies at 305 and both arms start
  // at 300, 6 points above and below the middle.
  auto chevron = [&](double at) {
    setSourceColor(cr, UIColor::colorWithWhite(0.78));
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, at - 5 * dir, cy - 6);
    cairo_line_to(cr, at, cy);
    cairo_line_to(cr, at - 5 * dir, cy + 6);
    cairo_stroke(cr);
  };
  auto detail = [&](double at) {
    setSourceColor(cr, tintColor());
    cairo_set_line_width(cr, 1);
    // Starts a fresh sub-path so that cairo does not join the circle to an earlier current point
    // with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, at - 11 * dir, cy, 11, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_rectangle(cr, at - 11 * dir - 1, cy - 3, 2, 8);
    cairo_rectangle(cr, at - 11 * dir - 1, cy - 7, 2, 2);
    cairo_fill(cr);
  };
  switch (acc) {
    case UITableViewCellAccessoryType::DisclosureIndicator: chevron(x); break;
    case UITableViewCellAccessoryType::Checkmark:
      setSourceColor(cr, tintColor());
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, x - 14 * dir, cy);
      cairo_line_to(cr, x - 9 * dir, cy + 5);
      cairo_line_to(cr, x, cy - 6);
      cairo_stroke(cr);
      break;
    case UITableViewCellAccessoryType::DetailButton: detail(x); break;
    case UITableViewCellAccessoryType::DetailDisclosureButton:
      chevron(x);
      // The circle is shifted 20 points inwards to clear the chevron. In a 320-point row its
      // centre is at 274 and its edge at 263, still outside the content view, which ends at 253.
      detail(x - 20 * dir);
      break;
    case UITableViewCellAccessoryType::None: break;
  }
}

std::string UITableViewCell::dumpState() const {
  std::string s;
  if (selected_) s += "selected";
  if (highlighted_) s += s.empty() ? "highlighted" : " highlighted";
  if (editing_) s += s.empty() ? "editing" : " editing";
  // Indexed by the enumeration's integer value, so these strings must follow the order of the
  // accessory types; a type added to the enumeration needs an entry here as well.
  static const char* acc[] = {"", "disclosure", "detail-disclosure", "checkmark", "detail"};
  if (accessoryType != UITableViewCellAccessoryType::None) {
    s += (s.empty() ? "" : " ") + std::string(acc[static_cast<int>(accessoryType)]);
  }
  return s;
}

// Gives self-sizing rows their height. A content view with constraints decides by itself, with no
// 44-point minimum; otherwise the label heights are added up with 22 points of padding. Labels of
// 40 points give 62, while a single 20-point line gives 42 and is raised to 44.
CGSize UITableViewCell::sizeThatFits(CGSize size) const {
  double w = size.width > 0 ? size.width : bounds().width();
  if (!contentView_->constraints().empty()) {
    CGSize s = contentView_->systemLayoutSizeFittingSize({w, 0});
    return {w, std::ceil(s.height)};
  }
  double h = 0;
  for (auto* l : {textLabel_.get(), detailTextLabel_.get()}) {
    // The width is the row's less 15 points on both sides, the same margins layoutSubviews uses.
    // The image, accessory and indentation are not taken off here.
    if (l && !l->text().empty()) h += l->sizeThatFits({w - 30, 0}).height;
  }
  return {w, std::max(44.0, std::ceil(h + 22))};
}

UITableViewHeaderFooterView::UITableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = std::make_shared<UIView>();
  addSubview(contentView_);
}

UILabel* UITableViewHeaderFooterView::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    // Font and colour are chosen from `grouped` when the label is first made, so the flag has to
    // be set before the first call. sectionView keeps to that order.
    textLabel_->setFont(UIFont::systemFontOfSize(grouped ? 13 : 17, grouped ? UIFontWeight::Regular : UIFontWeight::Semibold));
    textLabel_->setTextColor(grouped ? UIColor::colorWithWhite(0.43) : UIColor::blackColor());
    textLabel_->setNumberOfLines(0);
    contentView_->addSubview(textLabel_);
  }
  return textLabel_.get();
}

UILabel* UITableViewHeaderFooterView::detailTextLabel() {
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<UILabel>();
    detailTextLabel_->setFont(UIFont::systemFontOfSize(13));
    contentView_->addSubview(detailTextLabel_);
  }
  return detailTextLabel_.get();
}

void UITableViewHeaderFooterView::layoutSubviews() {
  UIView::layoutSubviews();
  contentView_->setFrame(bounds());
  if (textLabel_) {
    double w = std::max(0.0, bounds().width() - 30);
    double h = textLabel_->sizeThatFits({w, 0}).height;
    // Text hugs the rows it belongs to: a footer's starts 7 points below its top, a header's ends
    // 7 points above its bottom. A 16-point line in a 35-point header starts at 12. Text taller
    // than the view starts at 0.
    double y = footer ? 7 : bounds().height() - h - 7;
    textLabel_->setFrame({15, std::max(0.0, y), w, h});
  }
}

// ---- table views

UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame), sectionHeaderHeight(style == UITableViewStyle::Plain ? 28 : 35),
      sectionFooterHeight(style == UITableViewStyle::Plain ? 28 : 17), style_(style) {
  // The style also sets the default section heights in the initialiser list: 28 and 28 for a plain
  // table, 35 for headers and 17 for footers in the grouped ones. Callers can change those fields
  // afterwards.
  setBackgroundColor(style == UITableViewStyle::Plain ? UIColor::whiteColor() : UIColor::groupTableViewBackgroundColor());
  alwaysBounceVertical = true;
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> d) {
  dataSource_ = std::move(d);
  // Both caches came from the old source. Without dropping them the table would keep asking the
  // new one for rows by the old counts.
  countsValid_ = false;
  layoutValid_ = false;
  setNeedsLayout();
}

void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> d) {
  delegate_ = d;
  // The scroll view keeps its own delegate pointer, so the same object is passed on to receive
  // scrolling callbacks. Row and header heights may come from the delegate, hence the new layout.
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
  layoutValid_ = false;
  setNeedsLayout();
}

// The view's own height is kept and its width replaced by the table's when the layout is computed.
// To resize it later, set it again: that is what invalidates the layout here.
void UITableView::setTableHeaderView(std::shared_ptr<UIView> v) {
  if (header_) header_->removeFromSuperview();
  header_ = std::move(v);
  if (header_) addSubview(header_);
  layoutValid_ = false;
  setNeedsLayout();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> v) {
  if (footer_) footer_->removeFromSuperview();
  footer_ = std::move(v);
  if (footer_) addSubview(footer_);
  layoutValid_ = false;
  setNeedsLayout();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
}

void UITableView::registerCellClass(const std::string& id, CellFactory f) { factories_[id] = std::move(f); }

// Hands out a pooled cell, cleaned by prepareForReuse, before making one with the registered
// factory. Returns null when there is neither, which lets a data source create the cell itself.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& id) {
  auto& pool = pool_[id];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto it = factories_.find(id);
  if (it == factories_.end()) return nullptr;
  auto cell = it->second(id);
  if (cell) ++cellsCreated_;
  return cell;
}

// Unlike the form without a row, this one always yields a cell: when nothing is registered, or the
// factory returned nothing, it logs the row and makes a default cell carrying the identifier, so
// that cell can be pooled later.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& id, NSIndexPath p) {
  if (auto cell = dequeueReusableCellWithIdentifier(id)) return cell;
  tableLog().error("No cell class registered for reuse identifier %{public}@ (row %{public}@)", id, pathText(p));
  ++cellsCreated_;
  return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
}

void UITableView::registerHeaderFooterClass(const std::string& id, HeaderFooterFactory f) { headerFactories_[id] = std::move(f); }

std::shared_ptr<UITableViewHeaderFooterView> UITableView::dequeueReusableHeaderFooterViewWithIdentifier(const std::string& id) {
  auto& pool = headerPool_[id];
  if (!pool.empty()) {
    auto v = pool.back();
    pool.pop_back();
    v->prepareForReuse();
    return v;
  }
  auto it = headerFactories_.find(id);
  return it == headerFactories_.end() ? nullptr : it->second(id);
}

// Asks the data source once for all counts and keeps them until countsValid_ is cleared. Negative
// answers count as zero, and a data source that is gone gives a table without sections. The
// const_cast is there because data source methods take a mutable table.
void UITableView::ensureCounts() const {
  if (countsValid_) return;
  counts_.clear();
  auto ds = dataSource_.lock();
  if (ds) {
    auto& self = const_cast<UITableView&>(*this);
    long sections = std::max(0L, ds->numberOfSectionsInTableView(self));
    for (long s = 0; s < sections; ++s) counts_.push_back(std::max(0L, ds->tableViewNumberOfRowsInSection(self, s)));
  }
  countsValid_ = true;
}

long UITableView::numberOfSections() const {
  ensureCounts();
  return static_cast<long>(counts_.size());
}

long UITableView::numberOfRowsInSection(long s) const {
  ensureCounts();
  // An unknown section has no rows. Bounds checks elsewhere lean on this, so a path into a missing
  // section fails them without reading past counts_.
  return s >= 0 && s < static_cast<long>(counts_.size()) ? counts_[static_cast<std::size_t>(s)] : 0;
}

// Takes a cell off the screen and stores it under its identifier. A cell without an identifier
// cannot be asked for again, so it is dropped. The pointer is taken by value, so the cell survives
// the caller erasing its own entry.
void UITableView::enqueue(std::shared_ptr<UITableViewCell> cell) {
  if (!cell) return;
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(std::move(cell));
}

// Returns everything on screen to the pools and marks counts and layout as stale; the new cells
// are made in the next layout pass. Setting dataLoaded_ stops that pass from loading a second
// time.
void UITableView::reloadData() {
  countsValid_ = false;
  layoutValid_ = false;
  // After a reload the rows may show other content, so heights must come from newly configured
  // cells and not from those that were on screen.
  measureShownCells_ = false;
  dataLoaded_ = true;
  for (auto& [p, cell] : visible_) enqueue(cell);
  visible_.clear();
  for (auto& [s, v] : headerViews_) {
    // Section views are stored in a pool only when they are of the header and footer class and
    // carry an identifier; other views, such as a delegate's own, are just removed.
    v->removeFromSuperview();
    if (auto h = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(v); h && !h->reuseIdentifier().empty()) headerPool_[h->reuseIdentifier()].push_back(h);
  }
  for (auto& [s, v] : footerViews_) {
    v->removeFromSuperview();
    if (auto h = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(v); h && !h->reuseIdentifier().empty()) headerPool_[h->reuseIdentifier()].push_back(h);
  }
  headerViews_.clear();
  footerViews_.clear();
  // Selections that no longer exist go.
  ensureCounts();
  // The counts must be fresh at this point, since the check reads them. With 3 rows left in
  // section 0, a selection at row 3 is removed and one at row 2 stays.
  std::erase_if(selected_, [&](NSIndexPath p) { return p.section >= numberOfSections() || p.row >= numberOfRowsInSection(p.section); });
  setNeedsLayout();
}

// Used both for rows coming on screen and for measuring self-sizing ones, so the data source can
// be asked for a cell that is never displayed.
std::shared_ptr<UITableViewCell> UITableView::makeCell(NSIndexPath p) {
  auto ds = dataSource_.lock();
  std::shared_ptr<UITableViewCell> cell = ds ? ds->tableViewCellForRowAtIndexPath(*this, p) : nullptr;
  if (!cell) {
    // A data source that gives no cell would leave a hole: a blank cell stands in.
    tableLog().error("The data source returned no cell for row %{public}@", pathText(p));
    cell = std::make_shared<UITableViewCell>();
  }
  return cell;
}

// The delegate's answer comes before the table's rowHeight. A negative height or the automatic
// constant sets `automatic`, and the 44 returned then is a placeholder that computeLayout replaces
// with a measured height. The pointer must not be null.
double UITableView::rowHeightFor(NSIndexPath p, bool* automatic) {
  std::optional<double> h;
  if (auto d = delegate_.lock()) h = d->tableViewHeightForRowAtIndexPath(*this, p);
  double v = h ? *h : rowHeight;
  *automatic = v == UITableViewAutomaticDimension || v < 0;
  return *automatic ? 44 : v;
}

// A view from the delegate comes before a title from the data source; null means the section has
// neither. computeLayout calls this merely to measure and lets the result go, while updateVisible
// keeps the view it gets for the screen.
std::shared_ptr<UIView> UITableView::sectionView(long s, bool header) {
  auto d = delegate_.lock();
  std::shared_ptr<UIView> v;
  if (d) v = header ? d->tableViewViewForHeaderInSection(*this, s) : d->tableViewViewForFooterInSection(*this, s);
  if (v) return v;
  auto ds = dataSource_.lock();
  std::optional<std::string> title;
  if (ds) title = header ? ds->tableViewTitleForHeaderInSection(*this, s) : ds->tableViewTitleForFooterInSection(*this, s);
  if (!title) return nullptr;
  auto hv = std::make_shared<UITableViewHeaderFooterView>();
  // These flags are set before the first textLabel() call because that call reads `grouped` to
  // choose the font.
  hv->grouped = style_ != UITableViewStyle::Plain;
  hv->footer = !header;
  hv->textLabel()->setText(hv->grouped && header ? *title : *title);
  if (!hv->grouped) hv->setBackgroundColor(UIColor::colorWithWhite(0.97));
  return hv;
}

// Stacks everything from top to bottom with one running y and records where each part begins. A
// grouped table with default section heights, no titles and two 44-point rows gives a header at 0,
// rows at 35 and 79, a footer at 123 and a content height of 140.
void UITableView::computeLayout() {
  ensureCounts();
  layout_.assign(counts_.size(), {});
  double w = bounds().width();
  double y = 0;
  if (header_) {
    CGSize s = header_->frame().size;
    header_->setFrame({0, 0, w, s.height});
    y = s.height;
  }
  auto d = delegate_.lock();
  auto ds = dataSource_.lock();
  bool grouped = style_ != UITableViewStyle::Plain;
  for (std::size_t si = 0; si < counts_.size(); ++si) {
    long s = static_cast<long>(si);
    SectionLayout& L = layout_[si];
    std::optional<double> hh = d ? d->tableViewHeightForHeaderInSection(*this, s) : std::nullopt;
    bool hasHeaderContent = (ds && ds->tableViewTitleForHeaderInSection(*this, s)) || (d && d->tableViewViewForHeaderInSection(*this, s));
    // A delegate height of zero or more is final, so 0 hides a header even when it has a title. A
    // negative one means no answer, and the content decides.
    if (hh && *hh >= 0) L.headerHeight = *hh;
    else if (hasHeaderContent) {
      auto v = sectionView(s, true);
      double fit = v ? v->sizeThatFits({w, 0}).height : 0;
      L.headerHeight = std::max(sectionHeaderHeight, v && fit != v->bounds().height() ? fit : 0.0);
      if (auto hv = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(v)) {
        // The title is measured inside 15-point margins and padded. In a grouped table a 16-point
        // line needs 37 points, more than the default 35, so the header grows; in a plain one it
        // needs 24 and the default 28 stands.
        L.headerHeight = std::max(sectionHeaderHeight, hv->textLabel()->sizeThatFits({w - 30, 0}).height + (grouped ? 21 : 8));
      }
    } else L.headerHeight = grouped ? sectionHeaderHeight : 0;
    L.headerTop = y;
    y += L.headerHeight;
    for (long r = 0; r < counts_[si]; ++r) {
      bool automatic = false;
      double h = rowHeightFor({s, r}, &automatic);
      // Unless shown cells may be measured, each automatic row costs a call to the data source
      // here, on screen or not, since the offsets of later rows depend on its height.
      if (automatic) {
        // A self-sizing row is as tall as its cell's content needs at the table's width.
        if (auto shown = visible_.find({s, r}); measureShownCells_ && shown != visible_.end()) {
          // After invalidateRowHeights the cell on screen is measured as it is, so changes made
          // directly to it count. The minimum of 1 keeps an empty cell from becoming a zero-height
          // row, which updateVisible would never show.
          h = std::max(1.0, shown->second->sizeThatFits({w, 0}).height);
        } else {
          auto cell = makeCell({s, r});
          cell->setFrame({0, 0, w, 44});
          h = std::max(1.0, cell->sizeThatFits({w, 0}).height);
          // The measuring cell goes straight to the pool, so the following rows and the visible
          // pass can reuse it.
          enqueue(cell);
        }
      }
      L.rowTops.push_back(y);
      L.rowHeights.push_back(h);
      y += h;
    }
    std::optional<double> fh = d ? d->tableViewHeightForFooterInSection(*this, s) : std::nullopt;
    bool hasFooterContent = (ds && ds->tableViewTitleForFooterInSection(*this, s)) || (d && d->tableViewViewForFooterInSection(*this, s));
    if (fh && *fh >= 0) L.footerHeight = *fh;
    else if (hasFooterContent) {
      auto v = sectionView(s, false);
      L.footerHeight = sectionFooterHeight;
      if (auto hv = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(v)) {
        L.footerHeight = std::max(sectionFooterHeight, hv->textLabel()->sizeThatFits({w - 30, 0}).height + 14);
      } else if (v) {
        L.footerHeight = std::max(sectionFooterHeight, v->sizeThatFits({w, 0}).height);
      }
    } else L.footerHeight = grouped ? sectionFooterHeight : 0;
    L.footerTop = y;
    y += L.footerHeight;
  }
  if (footer_) {
    CGSize s = footer_->frame().size;
    footer_->setFrame({0, y, w, s.height});
    y += s.height;
  }
  // The scroll limits depend on this size, so layoutSubviews corrects the offset only after this
  // method has run.
  setContentSize({w, y});
  layoutValid_ = true;
}

// Brings a cell in line with the table's selection and editing state, which live in the table
// because cells are recycled. Setters are called only on a difference, as setSelected lays the
// cell out at once.
void UITableView::applyCellState(UITableViewCell& cell, NSIndexPath p) {
  bool sel = std::find(selected_.begin(), selected_.end(), p) != selected_.end();
  if (cell.isSelected() != sel) cell.setSelected(sel);
  UITableViewCellEditingStyle style = UITableViewCellEditingStyle::None;
  if (editing_) {
    auto ds = dataSource_.lock();
    // Without a data source every row may be edited, and without an answer from the delegate the
    // style is Delete. A row that may not be edited gets None, so its content is not indented for
    // a control.
    bool can = !ds || ds->tableViewCanEditRowAtIndexPath(*this, p);
    if (can) {
      auto d = delegate_.lock();
      auto st = d ? d->tableViewEditingStyleForRowAtIndexPath(*this, p) : std::nullopt;
      style = st.value_or(UITableViewCellEditingStyle::Delete);
    }
  }
  cell.editingStyle = style;
  if (cell.isEditing() != editing_) cell.setEditing(editing_);
}

// Brings the subviews in line with the bounds: cells that left go to the pool, those that stay
// move into `keep` with new frames, and missing ones are made. It needs a current layout_, so
// layoutSubviews computes that first.
void UITableView::updateVisible() {
  CGRect b = bounds();
  double top = b.minY(), bottom = b.maxY();
  double w = b.width();
  std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> keep;
  auto d = delegate_.lock();
  // Cells that scrolled out go back to the pool first, so the rows coming in reuse them.
  for (auto it = visible_.begin(); it != visible_.end();) {
    // A row that is no longer in the layout gets an empty rectangle, which the next test treats as
    // off screen.
    CGRect r = it->first.section < static_cast<long>(layout_.size()) &&
                       it->first.row < static_cast<long>(layout_[static_cast<std::size_t>(it->first.section)].rowTops.size())
                   ? CGRect{0, layout_[static_cast<std::size_t>(it->first.section)].rowTops[static_cast<std::size_t>(it->first.row)], w,
                            layout_[static_cast<std::size_t>(it->first.section)].rowHeights[static_cast<std::size_t>(it->first.row)]}
                   : CGRect{};
    // A row that merely touches the edge is out: with a top at 44, a row from 0 to 44 is pooled
    // and one from 44 to 88 stays.
    if (r.isEmpty() || r.minY() >= bottom || r.maxY() <= top) {
      enqueue(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t si = 0; si < layout_.size(); ++si) {
    const SectionLayout& L = layout_[si];
    long s = static_cast<long>(si);
    for (std::size_t ri = 0; ri < L.rowTops.size(); ++ri) {
      double y = L.rowTops[ri], h = L.rowHeights[ri];
      NSIndexPath p{s, static_cast<long>(ri)};
      bool onScreen = y < bottom && y + h > top && h > 0;
      auto it = visible_.find(p);
      if (!onScreen) continue;
      std::shared_ptr<UITableViewCell> cell;
      if (it != visible_.end()) {
        cell = it->second;
        visible_.erase(it);
      } else {
        cell = makeCell(p);
        // State is applied before the delegate sees a new cell, so its display callback finds the
        // right selection and editing style. It is applied again below, which covers kept cells
        // and anything the callback changed.
        applyCellState(*cell, p);
        if (d) d->tableViewWillDisplayCell(*this, *cell, p);
      }
      applyCellState(*cell, p);
      cell->setFrame({0, y, w, h});
      if (cell->superview() != this) addSubview(cell);
      keep[p] = cell;
    }
    // Does for a section's header or footer what the row loop does for cells, with the views kept
    // by section number. A zero height means there is none, and a view that scrolls out is let go,
    // not pooled.
    auto placeSection = [&](std::map<long, std::shared_ptr<UIView>>& views, bool header, double y, double h) {
      bool onScreen = h > 0 && y < bottom && y + h > top;
      auto it = views.find(s);
      if (!onScreen) {
        if (it != views.end()) {
          it->second->removeFromSuperview();
          views.erase(it);
        }
        return;
      }
      if (it == views.end()) {
        auto v = sectionView(s, header);
        if (!v) return;
        it = views.emplace(s, v).first;
      }
      it->second->setFrame({0, y, w, h});
      if (it->second->superview() != this) addSubview(it->second);
    };
    placeSection(headerViews_, true, L.headerTop, L.headerHeight);
    placeSection(footerViews_, false, L.footerTop, L.footerHeight);
  }
  // What is still in visible_ was not claimed by any row of the layout, so it goes back to the
  // pool before the new map takes its place.
  for (auto& [p, cell] : visible_) enqueue(cell);
  visible_ = std::move(keep);
  // Cells are added in front of older subviews, so the refresh control is lifted over them again
  // after each pass.
  if (refreshControl()) bringSubviewToFront(refreshControl().get());
}

void UITableView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  // The first pass loads the data by itself, so a table works without an explicit reload. After
  // that counts are refreshed only when something invalidates them.
  if (!dataLoaded_) reloadData();
  if (!layoutValid_) {
    computeLayout();
    // Content that shrank (a list emptied while scrolled to its end) would leave the view
    // past its end, an empty page: it comes back to the content's last screen. A finger
    // that holds the content keeps it where it pulls.
    const CGPoint offset = contentOffset(), last = maximumContentOffset();
    if (!isDragging() && offset.y > last.y) setContentOffset({offset.x, last.y});
  }
  updateVisible();
}

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath p) const {
  // A caller may ask for a rectangle before the next layout pass, so a stale layout is computed on
  // the spot. An unknown row gives an empty rectangle, which scrollToRowAtIndexPath takes as
  // nothing to scroll to.
  if (!layoutValid_) const_cast<UITableView*>(this)->computeLayout();
  if (p.section < 0 || p.section >= static_cast<long>(layout_.size())) return {};
  const auto& L = layout_[static_cast<std::size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<long>(L.rowTops.size())) return {};
  return {0, L.rowTops[static_cast<std::size_t>(p.row)], bounds().width(), L.rowHeights[static_cast<std::size_t>(p.row)]};
}

CGRect UITableView::rectForHeaderInSection(long s) const {
  if (!layoutValid_) const_cast<UITableView*>(this)->computeLayout();
  if (s < 0 || s >= static_cast<long>(layout_.size())) return {};
  const auto& L = layout_[static_cast<std::size_t>(s)];
  return {0, L.headerTop, bounds().width(), L.headerHeight};
}

CGRect UITableView::rectForFooterInSection(long s) const {
  if (!layoutValid_) const_cast<UITableView*>(this)->computeLayout();
  if (s < 0 || s >= static_cast<long>(layout_.size())) return {};
  const auto& L = layout_[static_cast<std::size_t>(s)];
  return {0, L.footerTop, bounds().width(), L.footerHeight};
}

// Only the vertical position matters. A row owns its top edge but not its bottom one, so with two
// 44-point rows from 0 the point at 44 belongs to the second. Headers, footers and the space below
// the rows give nothing.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint p) const {
  if (!layoutValid_) const_cast<UITableView*>(this)->computeLayout();
  for (std::size_t si = 0; si < layout_.size(); ++si) {
    const auto& L = layout_[si];
    for (std::size_t ri = 0; ri < L.rowTops.size(); ++ri) {
      if (p.y >= L.rowTops[ri] && p.y < L.rowTops[ri] + L.rowHeights[ri]) return NSIndexPath{static_cast<long>(si), static_cast<long>(ri)};
    }
  }
  return std::nullopt;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) const {
  for (auto& [p, c] : visible_) {
    if (c.get() == &cell) return p;
  }
  return std::nullopt;
}

// Returns only cells that are on screen; a row scrolled out gives null even though it exists.
// Callers here therefore test the result and rely on applyCellState to set up the cell when it
// comes in.
std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const {
  std::vector<std::shared_ptr<UITableViewCell>> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
  std::vector<NSIndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(long s) const {
  auto it = headerViews_.find(s);
  return it == headerViews_.end() ? nullptr : it->second;
}
std::shared_ptr<UIView> UITableView::footerViewForSection(long s) const {
  auto it = footerViews_.find(s);
  return it == footerViews_.end() ? nullptr : it->second;
}

// Works out the offset for the wanted position and keeps it within the scroll limits. For a row at
// 440 to 484 in a 480-point view, Top gives 440, Middle 222 and Bottom 4. None moves no further
// than needed to show the row.
void UITableView::scrollToRowAtIndexPath(NSIndexPath p, UITableViewScrollPosition pos, bool animated) {
  CGRect r = rectForRowAtIndexPath(p);
  if (r.isEmpty()) return;
  CGPoint min = minimumContentOffset(), max = maximumContentOffset();
  double y = contentOffset().y;
  switch (pos) {
    case UITableViewScrollPosition::Top: y = r.minY(); break;
    case UITableViewScrollPosition::Middle: y = r.midY() - bounds().height() / 2; break;
    case UITableViewScrollPosition::Bottom: y = r.maxY() - bounds().height(); break;
    case UITableViewScrollPosition::None:
      scrollRectToVisible(r, animated);
      return;
  }
  setContentOffset({contentOffset().x, std::clamp(y, min.y, max.y)}, animated);
}

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // selected_ is in the order of selection, so the topmost row is looked for and not simply the
  // first entry.
  return *std::min_element(selected_.begin(), selected_.end());
}

std::vector<NSIndexPath> UITableView::indexPathsForSelectedRows() const {
  auto out = selected_;
  std::sort(out.begin(), out.end());
  return out;
}

// Selection from code: the delegate is not asked or told, which is left to userTappedRow. In
// single selection, or without a path, the old selection is cleared first; a path that does not
// exist then leaves nothing selected.
void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> p, bool animated, UITableViewScrollPosition pos) {
  if (!allowsMultipleSelection || !p) {
    for (auto& old : selected_) {
      if (auto c = cellForRowAtIndexPath(old)) c->setSelected(false, animated);
    }
    selected_.clear();
  }
  if (!p) return;
  if (p->section >= numberOfSections() || p->row >= numberOfRowsInSection(p->section) || p->row < 0) return;
  if (std::find(selected_.begin(), selected_.end(), *p) == selected_.end()) selected_.push_back(*p);
  if (auto c = cellForRowAtIndexPath(*p)) c->setSelected(true, animated);
  if (pos != UITableViewScrollPosition::None) scrollToRowAtIndexPath(*p, pos, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath p, bool animated) {
  std::erase(selected_, p);
  if (auto c = cellForRowAtIndexPath(p)) c->setSelected(false, animated);
}

// Runs a tap through the delegate: may it highlight, will it select, then did it select. Returns
// false when the tap was refused. Cells are looked up again after the callbacks, because a
// delegate may reload the table in between.
bool UITableView::userTappedRow(NSIndexPath p) {
  if (p.section >= numberOfSections() || p.row >= numberOfRowsInSection(p.section)) return false;
  if (editing_ ? !allowsSelectionDuringEditing : !allowsSelection) return false;
  auto d = delegate_.lock();
  if (d && !d->tableViewShouldHighlightRowAtIndexPath(*this, p)) return false;
  if (auto c = cellForRowAtIndexPath(p)) c->setHighlighted(true);
  if (d) d->tableViewDidHighlightRowAtIndexPath(*this, p);
  if (auto c = cellForRowAtIndexPath(p)) c->setHighlighted(false);
  if (d) d->tableViewDidUnhighlightRowAtIndexPath(*this, p);
  // The delegate may answer with another row, which is then the one selected, or with nothing,
  // which ends the tap with the selection unchanged.
  std::optional<NSIndexPath> target = d ? d->tableViewWillSelectRowAtIndexPath(*this, p) : p;
  if (!target) return false;
  bool already = std::find(selected_.begin(), selected_.end(), *target) != selected_.end();
  // In multiple selection a second tap takes the row out again. The delegate can veto this or name
  // a different row, and the tap still counts as handled.
  if (allowsMultipleSelection && already) {
    auto go = d ? d->tableViewWillDeselectRowAtIndexPath(*this, *target) : target;
    if (go) {
      deselectRowAtIndexPath(*go, false);
      if (d) d->tableViewDidDeselectRowAtIndexPath(*this, *go);
    }
    return true;
  }
  if (!allowsMultipleSelection) {
    // A copy, because deselecting changes selected_ during the loop. A row the delegate refuses to
    // deselect stays selected next to the new one.
    auto others = selected_;
    for (auto& o : others) {
      if (o == *target) continue;
      auto go = d ? d->tableViewWillDeselectRowAtIndexPath(*this, o) : std::optional(o);
      if (!go) continue;
      deselectRowAtIndexPath(*go, false);
      if (d) d->tableViewDidDeselectRowAtIndexPath(*this, *go);
    }
  }
  // A row that was selected already is not added twice, but its delegate callback still runs, so
  // tapping it again can act again.
  if (!already) selected_.push_back(*target);
  if (auto c = cellForRowAtIndexPath(*target)) c->setSelected(true);
  if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
  return true;
}

void UITableView::userTappedAccessory(NSIndexPath p) {
  if (auto d = delegate_.lock()) d->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, p);
}

void UITableView::setEditing(bool e, bool) {
  if (editing_ == e) return;
  editing_ = e;
  // Only cells on screen need the change now; rows that come in later get the state from
  // updateVisible.
  for (auto& [p, c] : visible_) applyCellState(*c, p);
  setNeedsLayout();
}

std::string UITableView::deleteConfirmationTitle(NSIndexPath p) {
  auto d = delegate_.lock();
  auto t = d ? d->tableViewTitleForDeleteConfirmationButton(*this, p) : std::nullopt;
  return t.value_or("Delete");
}

// Carries out the delete or insert the user confirmed by asking the data source to do it. The
// table itself changes nothing here: the data source updates its model and then calls the matching
// row method.
void UITableView::userCommitEditing(NSIndexPath p) {
  auto ds = dataSource_.lock();
  if (!ds || !ds->tableViewCanEditRowAtIndexPath(*this, p)) return;
  auto d = delegate_.lock();
  auto st = d ? d->tableViewEditingStyleForRowAtIndexPath(*this, p) : std::nullopt;
  UITableViewCellEditingStyle style = st.value_or(UITableViewCellEditingStyle::Delete);
  if (style == UITableViewCellEditingStyle::None) return;
  ds->tableViewCommitEditingStyle(*this, style, p);
}

bool UITableView::userMovedRow(NSIndexPath from, NSIndexPath to) {
  auto ds = dataSource_.lock();
  if (!ds || !ds->tableViewCanMoveRowAtIndexPath(*this, from)) return false;
  ds->tableViewMoveRowAtIndexPath(*this, from, to);
  // The model moved its row already: the table follows without asking for a check.
  countsValid_ = false;
  // The move is recorded in updates_ directly and not through a batch, so checkConsistency does
  // not run. The selection mark goes along with the moved row.
  updates_.push_back({Update::MoveRow, {from, to}, {}, UITableViewRowAnimation::None});
  for (auto& s : selected_) {
    if (s == from) s = to;
  }
  reloadData();
  return true;
}

// Batches nest, and only the outermost one takes the snapshot. ensureCounts asks the data source
// only when nothing is cached, so with valid counts the snapshot shows the state before the change
// even if the model has already been updated.
void UITableView::beginUpdates() {
  if (batchDepth_++ == 0) {
    ensureCounts();
    countsBeforeBatch_ = counts_;
    batch_.clear();
  }
}

void UITableView::endUpdates() {
  // An end without a beginning is ignored, which keeps the depth from going negative. Inner ends
  // only count down; the check and the reload wait for the outermost one.
  if (batchDepth_ == 0) return;
  if (--batchDepth_ > 0) return;
  checkConsistency();
}

// For cells whose content changed in place. The counts and the cells stay, unlike in reloadData,
// and the next pass measures automatic rows from the cells already shown.
void UITableView::invalidateRowHeights() {
  layoutValid_ = false;
  measureShownCells_ = true;
  setNeedsLayout();
}

void UITableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  beginUpdates();
  if (updates) updates();
  endUpdates();
  // The table has been reloaded by now; the delay only makes the completion arrive when an
  // animation of 0.3 seconds would be over. With animations off it is scheduled without delay.
  UIViewAnimator::shared().schedule(UIView::areAnimationsEnabled() ? 0.3 : 0, std::move(completion));
}

namespace {
// Shifts a selected row for a change at `at` (+1 insert, -1 delete).
void shiftRows(std::vector<NSIndexPath>& rows, NSIndexPath at, int delta) {
  // For an insertion at row 2, a selected row 2 becomes 3 and row 1 stays. Other sections are not
  // affected.
  for (auto& r : rows) {
    if (r.section == at.section && r.row >= at.row) r.row += delta;
  }
}
}  // namespace

// Compares the counts before the batch plus the recorded changes with what the data source says
// now. A section with 5 rows, 2 inserted and 1 deleted, must report 6. A mismatch is logged and
// counted; the table reloads either way, but only a matching batch carries the selection over.
void UITableView::checkConsistency() {
  auto before = countsBeforeBatch_;
  // The changes are moved out before the data source is called, so a batch that starts from there
  // begins with an empty list.
  auto changes = std::move(batch_);
  batch_.clear();
  countsValid_ = false;
  ensureCounts();
  // Where each old section went, and which new sections are inserted.
  std::vector<long> deletedSections, insertedSections;
  for (auto& u : changes) {
    if (u.kind == Update::DeleteSections) deletedSections.insert(deletedSections.end(), u.sections.begin(), u.sections.end());
    if (u.kind == Update::InsertSections) insertedSections.insert(insertedSections.end(), u.sections.begin(), u.sections.end());
  }
  long expectedSections = static_cast<long>(before.size()) - static_cast<long>(deletedSections.size()) +
                          static_cast<long>(insertedSections.size());
  bool ok = expectedSections == static_cast<long>(counts_.size());
  std::string why;
  if (!ok) why = "sections " + std::to_string(counts_.size()) + ", expected " + std::to_string(expectedSections);
  if (ok) {
    // Old sections that were not deleted fill the new positions that were not inserted, in order.
    // With three sections, deleting 0 and inserting 2 pairs old 1 with new 0 and old 2 with new 1.
    std::vector<long> survivors;
    for (long s = 0; s < static_cast<long>(before.size()); ++s) {
      if (std::find(deletedSections.begin(), deletedSections.end(), s) == deletedSections.end()) survivors.push_back(s);
    }
    std::size_t next = 0;
    for (long ns = 0; ns < static_cast<long>(counts_.size()) && ok; ++ns) {
      // An inserted section has no earlier count to compare with, so whatever the data source
      // reports for it is accepted.
      if (std::find(insertedSections.begin(), insertedSections.end(), ns) != insertedSections.end()) continue;
      // The totals can agree while the pairing runs out, for instance when a section is listed
      // twice: one section with 1 and 1 inserted expects three, but only one old section is there
      // for new positions 0 and 2.
      if (next >= survivors.size()) {
        ok = false;
        break;
      }
      long os = survivors[next++];
      long expected = before[static_cast<std::size_t>(os)];
      for (auto& u : changes) {
        for (std::size_t i = 0; i < u.indexPaths.size(); ++i) {
          const NSIndexPath& p = u.indexPaths[i];
          // Deleted rows and the start of a move use section numbers from before the batch;
          // inserted rows and the end of a move use those from after it. Hence the comparison with
          // `os` in one case and `ns` in the other.
          if (u.kind == Update::InsertRows && p.section == ns) ++expected;
          if (u.kind == Update::DeleteRows && p.section == os) --expected;
          if (u.kind == Update::MoveRow && i == 0 && p.section == os) --expected;
          if (u.kind == Update::MoveRow && i == 1 && p.section == ns) ++expected;
        }
      }
      if (expected != counts_[static_cast<std::size_t>(ns)]) {
        ok = false;
        why = "section " + std::to_string(ns) + " has " + std::to_string(counts_[static_cast<std::size_t>(ns)]) +
              " rows, expected " + std::to_string(expected);
      }
    }
  }
  if (!ok) {
    ++inconsistencies_;
    tableLog().error("Invalid table update: %{public}@; reloading the whole table", why);
  } else {
    for (auto& u : changes) {
      if (u.kind == Update::DeleteRows) {
        // Selections on deleted rows are dropped first, then later ones move up. Going from the
        // highest row down keeps the old numbers valid: with rows 1 and 3 deleted, a selected row
        // 5 becomes 4 and then 3.
        for (auto& p : u.indexPaths) std::erase(selected_, p);
        auto sorted = u.indexPaths;
        std::sort(sorted.rbegin(), sorted.rend());
        for (auto& p : sorted) shiftRows(selected_, {p.section, p.row + 1}, -1);
      }
    }
    // Insertions come after all deletions, since their rows are numbered in the final table, and
    // in rising order for the same reason. A selected row 1 with insertions at 0 and 2 becomes 2,
    // then 3; the opposite order would end at 2.
    for (auto& u : changes) {
      if (u.kind == Update::InsertRows) {
        auto sorted = u.indexPaths;
        std::sort(sorted.begin(), sorted.end());
        for (auto& p : sorted) shiftRows(selected_, p, +1);
      }
    }
  }
  updates_.insert(updates_.end(), changes.begin(), changes.end());
  reloadData();
}

// Adds one change to the running batch, or wraps it in a batch of its own when none is open.
// Outside a batch the check runs before the call returns, so the data source must report the new
// counts by then. The do and while make it behave as a single statement.
#define RECORD(kindValue, paths, sects, anim)                                  \
  do {                                                                         \
    bool outer = batchDepth_ == 0;                                             \
    if (outer) beginUpdates();                                                 \
    batch_.push_back({Update::kindValue, paths, sects, anim});                 \
    if (outer) endUpdates();                                                   \
  } while (0)

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
  RECORD(InsertRows, paths, {}, a);
}
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
  RECORD(DeleteRows, paths, {}, a);
}
void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation a) {
  RECORD(ReloadRows, paths, {}, a);
}
void UITableView::moveRowAtIndexPath(NSIndexPath from, NSIndexPath to) {
  // The extra parentheses keep the comma between the two paths from splitting the macro's
  // arguments. checkConsistency relies on the order: index 0 is the start and index 1 the
  // destination.
  RECORD(MoveRow, (std::vector<NSIndexPath>{from, to}), {}, UITableViewRowAnimation::None);
}
void UITableView::insertSections(const std::vector<long>& s, UITableViewRowAnimation a) { RECORD(InsertSections, {}, s, a); }
void UITableView::deleteSections(const std::vector<long>& s, UITableViewRowAnimation a) { RECORD(DeleteSections, {}, s, a); }
void UITableView::reloadSections(const std::vector<long>& s, UITableViewRowAnimation a) { RECORD(ReloadSections, {}, s, a); }
#undef RECORD

// Turns the end of a touch into a tap on an accessory, an editing control or the row, tested in
// that order. The position and the drag flag are read before the scroll view handles the touch, so
// the decision rests on the state in which it ended.
void UITableView::touchesEnded(const UITouch& t) {
  CGPoint p = t.locationInView(this);
  bool drag = isDragTouch(t);
  UIScrollView::touchesEnded(t);
  if (drag) return;
  auto path = indexPathForRowAtPoint(p);
  if (!path) return;
  auto cell = cellForRowAtIndexPath(*path);
  // The accessory area is the last 44 points, so from 276 on in a 320-point table, and it counts
  // only for the two types with a detail button. A plain disclosure indicator lets the tap select
  // the row.
  bool accessory = cell && (cell->accessoryType == UITableViewCellAccessoryType::DetailButton ||
                            cell->accessoryType == UITableViewCellAccessoryType::DetailDisclosureButton) &&
                   p.x >= bounds().width() - 44;
  if (accessory) userTappedAccessory(*path);
  else if (editing_ && cell && cell->editingStyle != UITableViewCellEditingStyle::None && p.x < 38) userCommitEditing(*path);
  else userTappedRow(*path);
}

UIColor UITableView::separatorDrawingColor() const {
  // An effect's content colour comes first, then its backdrop, then the table's own colour, and
  // the system's separator colour when none is set.
  if (separatorEffect && separatorEffect->content) return *separatorEffect->content;
  if (separatorEffect && separatorEffect->backdrop) return *separatorEffect->backdrop;
  return separatorColor.value_or(UIColor::separatorColor());
}

// A plain table has no line above its sections. Other styles draw one unless the delegate says no.
bool UITableView::drawsTopSeparatorForSection(long section) {
  if (style_ == UITableViewStyle::Plain) return false;
  auto d = delegate();
  return !d || d->tableViewShouldDrawTopSeparatorForSection(*this, section);
}

void UITableView::drawRect(CGContext& ctx, const CGRect&) {
  if (separatorStyle == UITableViewCellSeparatorStyle::None) return;
  ctx.setFillColor(separatorDrawingColor());
  double w = bounds().width();
  for (auto& [p, c] : visible_) {
    if (c && c->separatorStyle == UITableViewCellSeparatorStyle::None) continue;
    // The row's place is read without a bounds check, so visible_ must hold only rows that are in
    // the current layout.
    const auto& L = layout_[static_cast<std::size_t>(p.section)];
    bool last = p.row + 1 == static_cast<long>(L.rowTops.size());
    double y = L.rowTops[static_cast<std::size_t>(p.row)] + L.rowHeights[static_cast<std::size_t>(p.row)];
    // Lines between rows start at the inset, while the last row of a section in a grouped table
    // gets a line from the edge that closes the group. Each line fills the last half point of its
    // row: for a row ending at 44 it runs from 43.5.
    double inset = last && style_ != UITableViewStyle::Plain ? 0 : separatorInset.left;
    ctx.fillRect({inset, y - 0.5, w - inset - separatorInset.right, 0.5});
    if (p.row == 0 && drawsTopSeparatorForSection(p.section)) ctx.fillRect({0, L.rowTops[0], w, 0.5});
  }
}

std::string UITableView::dumpState() const {
  std::string s = UIScrollView::dumpState();
  if (editing_) s += s.empty() ? "editing" : " editing";
  return s;
}

// ---- table view controller

UITableViewController::UITableViewController(UITableViewStyle style) : tableStyle_(style) {}

// Makes the table and connects the controller to it as data source and delegate. shared_from_this
// requires the controller to be owned by a shared pointer already; the table holds it weakly, so
// the two do not keep each other alive.
void UITableViewController::loadView() {
  auto t = std::make_shared<UITableView>(UIScreen::mainScreen().bounds(), tableStyle_);
  t->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(t);
  auto self = shared_from_this();
  t->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(self));
  t->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(self));
}

UITableView& UITableViewController::tableView() { return *tableViewPointer(); }
std::shared_ptr<UITableView> UITableViewController::tableViewPointer() {
  // The cast is unchecked, so the controller's view must be a table. A subclass that overrides
  // loadView has to install one.
  return std::static_pointer_cast<UITableView>(view());
}
// Replaces the view only. The data source and delegate are connected in loadView, so a table given
// here needs its own set by the caller.
void UITableViewController::setTableView(std::shared_ptr<UITableView> t) { setView(std::move(t)); }

std::shared_ptr<UITableViewCell> UITableViewController::tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath) {
  return std::make_shared<UITableViewCell>();
}

void UITableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (clearsSelectionOnViewWillAppear) {
    // The list of selected rows is a sorted copy, so deselecting inside the loop does not disturb
    // it.
    for (auto& p : tableView().indexPathsForSelectedRows()) tableView().deselectRowAtIndexPath(p, animated);
  }
}

void UITableViewController::setEditing(bool editing, bool animated) {
  UIViewController::setEditing(editing, animated);
  tableView().setEditing(editing, animated);
}

// ---- collection views

UICollectionViewCell::UICollectionViewCell(CGRect frame, std::string reuseIdentifier)
    : UIView(frame), reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = std::make_shared<UIView>(CGRect{0, 0, frame.width(), frame.height()});
  contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(contentView_);
}

// Same rule as for table cells: a control keeps its touch, and any other hit inside goes to the
// cell.
UIView* UICollectionViewCell::hitTest(CGPoint p) {
  UIView* hit = UIView::hitTest(p);
  for (UIView* v = hit; v && v != this; v = v->superview()) {
    if (dynamic_cast<UIControl*>(v)) return hit;
  }
  return hit ? this : nullptr;
}

std::string UICollectionViewCell::dumpState() const {
  std::string s = selected_ ? "selected" : "";
  if (highlighted_) s += s.empty() ? "highlighted" : " highlighted";
  return s;
}

// Places items in lines across the scroll direction and stacks lines and sections along it, with
// `pos` running along and `cross` across. Four items of 100 by 50 in a width of 320 with spacings
// of 10 and no insets put three on the first line and the fourth at 60, for a content height of
// 110.
UICollectionViewFlowLayout::Result UICollectionViewFlowLayout::layout(UICollectionView& view,
                                                                      const std::vector<long>& counts) const {
  Result r;
  bool horizontal = scrollDirection == UICollectionViewScrollDirection::Horizontal;
  CGRect b = view.bounds();
  UIEdgeInsets ci = view.contentInset();
  double extent = horizontal ? b.height() - ci.top - ci.bottom : b.width() - ci.left - ci.right;
  auto d = view.delegate();
  double pos = 0;  // along the scroll direction
  for (std::size_t s = 0; s < counts.size(); ++s) {
    std::vector<CGRect> frames;
    const long section = static_cast<long>(s);
    // Delegate answers for one section come before the layout's own values, which serve as
    // defaults when there is no delegate or no answer.
    const UIEdgeInsets inset = d ? d->collectionViewInsetForSectionAtIndex(view, section).value_or(sectionInset) : sectionInset;
    const CGSize header = d ? d->collectionViewReferenceSizeForHeaderInSection(view, section).value_or(headerReferenceSize) : headerReferenceSize;
    const CGSize footer = d ? d->collectionViewReferenceSizeForFooterInSection(view, section).value_or(footerReferenceSize) : footerReferenceSize;
    const double headerAlong = horizontal ? header.width : header.height;
    // A section without a header still adds an empty rectangle, so that the lists stay indexed by
    // section number. Headers and footers span the full extent and ignore the section's insets.
    r.headers.push_back(headerAlong > 0 ? (horizontal ? CGRect{pos, 0, headerAlong, extent} : CGRect{0, pos, extent, headerAlong}) : CGRect{});
    pos += headerAlong;
    pos += horizontal ? inset.left : inset.top;
    double lineStart = horizontal ? inset.top : inset.left;
    double lineEnd = extent - (horizontal ? inset.bottom : inset.right);
    double cross = lineStart, lineThickness = 0;
    for (long i = 0; i < counts[s]; ++i) {
      CGSize size = itemSize;
      if (d) size = d->collectionViewSizeForItemAtIndexPath(view, {static_cast<long>(s), i}).value_or(itemSize);
      double along = horizontal ? size.width : size.height;
      double across = horizontal ? size.height : size.width;
      // Wraps when the item would pass the end of the line. The first item of a line is placed
      // even if it is too wide, as a new line would not help it. The small tolerance keeps
      // rounding in summed widths from pushing out an item that just fits: 220 plus 100 in 320
      // stays.
      if (cross > lineStart && cross + across > lineEnd + 1e-9) {
        pos += lineThickness + minimumLineSpacing;
        cross = lineStart;
        lineThickness = 0;
      }
      frames.push_back(horizontal ? CGRect{pos, cross, size.width, size.height} : CGRect{cross, pos, size.width, size.height});
      cross += across + minimumInteritemSpacing;
      // A line is as thick as its largest item, and the next one starts after that. Smaller items
      // sit at the line's start edge and are not centred.
      lineThickness = std::max(lineThickness, along);
    }
    // Adds the last line, which no wrap has accounted for. In a section without items the
    // thickness is zero and the insets alone take up space.
    pos += lineThickness + (horizontal ? inset.right : inset.bottom);
    const double footerAlong = horizontal ? footer.width : footer.height;
    r.footers.push_back(footerAlong > 0 ? (horizontal ? CGRect{pos, 0, footerAlong, extent} : CGRect{0, pos, extent, footerAlong}) : CGRect{});
    pos += footerAlong;
    r.items.push_back(std::move(frames));
  }
  r.contentSize = horizontal ? CGSize{pos, extent} : CGSize{extent, pos};
  return r;
}

void UICollectionViewCell::applyLayoutAttributes(const UICollectionViewLayoutAttributes& a) {
  setFrame(a.frame);
  setAlpha(a.alpha);
  setHidden(a.hidden);
}

void UICollectionViewFlowLayout::prepareLayout() {
  auto* view = dynamic_cast<UICollectionView*>(host());
  // Cleared first, so a layout without a collection view as its host reports no items and an empty
  // content size, not the geometry of an earlier host.
  prepared_ = {};
  if (!view) return;
  std::vector<long> counts;
  for (long s = 0; s < view->numberOfSections(); ++s) counts.push_back(view->numberOfItemsInSection(s));
  prepared_ = layout(*view, counts);
}

CGSize UICollectionViewFlowLayout::collectionViewContentSize() {
  prepareIfNeeded();
  return prepared_.contentSize;
}

// Goes through the stored frames and returns those that meet the rectangle, section by section
// with header, items and footer in that order. The collection view's stable sort keeps this order
// for items with equal z order.
std::vector<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) {
  prepareIfNeeded();
  std::vector<UICollectionViewLayoutAttributes> out;
  for (std::size_t s = 0; s < prepared_.items.size(); ++s) {
    const long section = static_cast<long>(s);
    auto supplementary = [&](const char* kind, const std::vector<CGRect>& frames) {
      if (s >= frames.size() || frames[s].isEmpty() || !frames[s].intersects(rect)) return;
      auto a = UICollectionViewLayoutAttributes::forSupplementaryView(kind, {section, 0});
      a.frame = frames[s];
      out.push_back(a);
    };
    supplementary(UICollectionElementKindSectionHeader, prepared_.headers);
    for (std::size_t i = 0; i < prepared_.items[s].size(); ++i) {
      if (!prepared_.items[s][i].intersects(rect)) continue;
      auto a = UICollectionViewLayoutAttributes::forCell({section, static_cast<long>(i)});
      a.frame = prepared_.items[s][i];
      out.push_back(a);
    }
    supplementary(UICollectionElementKindSectionFooter, prepared_.footers);
  }
  return out;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(NSIndexPath p) {
  prepareIfNeeded();
  if (p.section < 0 || p.section >= static_cast<long>(prepared_.items.size())) return std::nullopt;
  const auto& items = prepared_.items[static_cast<std::size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<long>(items.size())) return std::nullopt;
  auto a = UICollectionViewLayoutAttributes::forCell(p);
  a.frame = items[static_cast<std::size_t>(p.row)];
  return a;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, NSIndexPath p) {
  prepareIfNeeded();
  // An unknown kind selects an empty list and so ends in no result. Because one branch is a
  // temporary, the expression yields a copy, and binding it to a const reference keeps that copy
  // alive until the method returns.
  const auto& frames = kind == UICollectionElementKindSectionHeader ? prepared_.headers
                       : kind == UICollectionElementKindSectionFooter ? prepared_.footers
                                                                     : std::vector<CGRect>{};
  if (p.section < 0 || p.section >= static_cast<long>(frames.size()) || frames[static_cast<std::size_t>(p.section)].isEmpty()) {
    return std::nullopt;
  }
  auto a = UICollectionViewLayoutAttributes::forSupplementaryView(kind, p);
  a.frame = frames[static_cast<std::size_t>(p.section)];
  return a;
}

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout) : UIScrollView(frame) {
  // Without a layout a flow layout is installed, and setCollectionViewLayout refuses null, so
  // other methods use layout_ without testing it.
  install(layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>());
}

UICollectionView::~UICollectionView() {
  // Timers and layouts can outlive the view, and layouts refer back to it as their host. Timers
  // are cancelled and the host cleared so that neither calls into a destroyed view; a layout that
  // already belongs to another host is left alone.
  for (auto& t : transitionTimers_) std::static_pointer_cast<dispatch::TimerSource>(t)->cancel();
  if (transition_) {
    for (auto* l : {transition_->currentLayout().get(), transition_->nextLayout().get()})
      if (l && l->host() == this) l->setHost(nullptr);
  }
  if (layout_ && layout_->host() == this) layout_->setHost(nullptr);
}

// The one place where layout_ changes. The old layout is released unless it has another host, and
// the generation goes up, which lets an animated change see at its end that another layout was
// installed meanwhile.
void UICollectionView::install(std::shared_ptr<UICollectionViewLayout> layout) {
  if (layout_ && layout_ != layout && layout_->host() == this) layout_->setHost(nullptr);
  layout_ = std::move(layout);
  layout_->setHost(this);
  ++layoutGeneration_;
  setNeedsLayout();
}

void UICollectionView::layoutHostLayoutInvalidated() {
  // Asked again on the next pass; a layout invalidated while this one runs is placed by it.
  if (!inLayout_) setNeedsLayout();
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> d) {
  delegate_ = d;
  UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
  // Item sizes, insets and header sizes may come from the delegate, so geometry prepared with the
  // old one no longer holds.
  layout_->invalidateLayout();
  setNeedsLayout();
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& id, NSIndexPath p) {
  auto& pool = pool_[id];
  if (!pool.empty()) {
    auto c = pool.back();
    pool.pop_back();
    c->prepareForReuse();
    return c;
  }
  auto it = factories_.find(id);
  if (it == factories_.end()) {
    tableLog().error("No cell class registered for reuse identifier %{public}@ (item %{public}@)", id, pathText(p));
    return std::make_shared<UICollectionViewCell>(CGRect{}, id);
  }
  return it->second(id);
}

// Unlike the table, this reads all counts straight away; the cells follow in the next layout pass.
// Shown cells go to the pool, while headers and footers are dropped and asked for again.
void UICollectionView::reloadData() {
  counts_.clear();
  if (auto ds = dataSource_.lock()) {
    long n = std::max(0L, ds->numberOfSectionsInCollectionView(*this));
    for (long s = 0; s < n; ++s) counts_.push_back(std::max(0L, ds->collectionViewNumberOfItemsInSection(*this, s)));
  }
  for (auto& [p, c] : visible_) {
    c->removeFromSuperview();
    pool_[c->reuseIdentifier()].push_back(c);
  }
  visible_.clear();
  for (auto& [key, v] : supplementary_) v->removeFromSuperview();
  supplementary_.clear();
  std::erase_if(selected_, [&](NSIndexPath p) { return p.section >= numberOfSections() || p.row >= numberOfItemsInSection(p.section); });
  layout_->invalidateLayout();
  setNeedsLayout();
}

long UICollectionView::numberOfSections() const { return static_cast<long>(counts_.size()); }
long UICollectionView::numberOfItemsInSection(long s) const {
  return s >= 0 && s < numberOfSections() ? counts_[static_cast<std::size_t>(s)] : 0;
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
  updates_.push_back({Update::Insert, p});
  reloadData();
}
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
  updates_.push_back({Update::Delete, p});
  // Each deleted cell on screen leaves for where the layout sends it, then goes.
  std::vector<std::pair<std::shared_ptr<UICollectionViewCell>, UICollectionViewLayoutAttributes>> leaving;
  // Makes the present geometry available before reloadData invalidates it, since the layout is
  // then asked where each deleted item should go.
  ensureLayout();
  for (const auto& path : p) {
    auto it = visible_.find(path);
    if (it == visible_.end()) continue;
    // A departing cell is kept in `leaving` and out of visible_, so reloadData does not pool it.
    // Otherwise the next layout pass could reuse it for another item in the middle of its
    // animation.
    if (auto final = layout_->finalLayoutAttributesForDisappearingItemAtIndexPath(path)) leaving.emplace_back(it->second, *final);
    visible_.erase(it);
  }
  reloadData();
  for (auto& [cell, final] : leaving) {
    addSubview(cell);
    disappearing_.push_back(cell);
    // The completion may run after the view is gone, which the weak pointer detects. The raw
    // pointer is only compared, to find the cell in disappearing_; that list keeps it alive until
    // it can be pooled.
    std::weak_ptr<UIView> weak = weak_from_this();
    auto* raw = cell.get();
    UIView::animateWithDuration(0.3, [cell = cell, final = final] { cell->applyLayoutAttributes(final); }, [this, weak, raw](bool) {
      if (weak.expired()) return;
      auto it = std::find_if(disappearing_.begin(), disappearing_.end(), [raw](const auto& c) { return c.get() == raw; });
      if (it == disappearing_.end()) return;
      (*it)->removeFromSuperview();
      pool_[(*it)->reuseIdentifier()].push_back(*it);
      disappearing_.erase(it);
    });
  }
}
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
  updates_.push_back({Update::Reload, p});
  reloadData();
}

void UICollectionView::ensureLayout() {
  // Scrolling changes the bounds, so the layout is asked whether its geometry depends on them; one
  // that says no keeps what it prepared. The content size is read only after preparing.
  if (layout_->shouldInvalidateLayoutForBoundsChange(bounds()) && layout_->isPrepared()) layout_->invalidateLayout();
  layout_->prepareIfNeeded();
  setContentSize(layout_->collectionViewContentSize());
}

CGRect UICollectionView::frameForSupplementaryElementOfKind(const std::string& kind, long section) {
  ensureLayout();
  auto a = layout_->layoutAttributesForSupplementaryViewOfKind(kind, {section, 0});
  return a ? a->frame : CGRect{};
}

std::shared_ptr<UIView> UICollectionView::supplementaryViewForElementKind(const std::string& kind, long section) const {
  auto it = supplementary_.find({kind, section});
  return it == supplementary_.end() ? nullptr : it->second;
}

CGRect UICollectionView::frameForItemAtIndexPath(NSIndexPath p) {
  ensureLayout();
  auto a = layout_->layoutAttributesForItemAtIndexPath(p);
  return a ? a->frame : CGRect{};
}

// Asks the layout for what lies in the bounds and matches the subviews to it. Views still wanted
// move from the old maps to the new ones, missing ones come from the data source, and whatever
// remains in the old maps is taken off.
void UICollectionView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  // Loads by itself on the first pass. A data source that reports no sections leaves counts_
  // empty, so it is asked again on each pass.
  if (counts_.empty() && !dataSource_.expired()) reloadData();
  // While this is set, invalidations from the layout do not request another pass; preparing a
  // layout from inside layout could otherwise keep the view laying out.
  inLayout_ = true;
  ensureLayout();
  const CGRect visibleRect = bounds();
  auto shown = layout_->layoutAttributesForElementsInRect(visibleRect);
  inLayout_ = false;
  // Cells back to front by z order (equal ones keep the layout's order), then every
  // header, then every footer.
  auto rank = [](const UICollectionViewLayoutAttributes& a) {
    return a.isCell() ? 0 : a.representedElementKind == UICollectionElementKindSectionHeader ? 1 : 2;
  };
  std::stable_sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a.zIndex < b.zIndex;
  });
  std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> keep;
  std::map<std::pair<std::string, long>, std::shared_ptr<UIView>> keepSupplementary;
  auto ds = dataSource_.lock();
  auto d = delegate_.lock();
  for (const auto& a : shown) {
    const NSIndexPath p = a.indexPath;
    if (!a.isCell()) {
      // Headers and footers that come into view are asked for once; those that leave it go.
      const std::pair<std::string, long> key{a.representedElementKind, p.section};
      if (keepSupplementary.count(key) || a.frame.isEmpty()) continue;
      auto it = supplementary_.find(key);
      std::shared_ptr<UIView> v = it != supplementary_.end() ? it->second : nullptr;
      if (it != supplementary_.end()) supplementary_.erase(it);
      // The data source is asked only when no view for this kind and section was on screen in the
      // last pass. Without one from it, the place stays empty.
      if (!v && ds) v = ds->collectionViewViewForSupplementaryElementOfKind(*this, a.representedElementKind, {p.section, 0});
      if (!v) continue;
      v->setFrame(a.frame);
      if (v->superview() != this) addSubview(v);
      else if (a.zIndex > 0) bringSubviewToFront(v.get());
      keepSupplementary[key] = v;
      continue;
    }
    // A custom layout may describe items that the counts do not include, or the same one twice;
    // both are skipped, so the data source is not asked for an item that does not exist.
    if (p.section >= numberOfSections() || p.row >= numberOfItemsInSection(p.section) || keep.count(p)) continue;
    std::shared_ptr<UICollectionViewCell> cell;
    if (auto it = visible_.find(p); it != visible_.end()) {
      cell = it->second;
      visible_.erase(it);
    } else if (ds) {
      cell = ds->collectionViewCellForItemAtIndexPath(*this, p);
      if (!cell) cell = std::make_shared<UICollectionViewCell>();
      if (d) d->collectionViewWillDisplayCell(*this, *cell, p);
    }
    if (!cell) continue;
    // Selection lives in selected_ and is set on each pass, since a recycled cell may carry the
    // state of another item.
    cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
    cell->applyLayoutAttributes(a);
    if (cell->superview() != this) addSubview(cell);
    else if (a.zIndex > 0) bringSubviewToFront(cell.get());
    keep[p] = cell;
  }
  for (auto& [p, c] : visible_) {
    c->removeFromSuperview();
    pool_[c->reuseIdentifier()].push_back(c);
  }
  visible_ = std::move(keep);
  for (auto& [key, v] : supplementary_) v->removeFromSuperview();
  supplementary_ = std::move(keepSupplementary);
}

// Without animation the layout is swapped and settled before the call returns. With it a
// transition layout between old and new is installed for 0.3 seconds and the new layout takes over
// at the end. The completion gets false when another layout change came in between.
void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout, bool animated,
                                               std::function<void(bool)> completion) {
  if (!layout) return;
  // A running transition is ended first, at once and back to its starting layout, so that `from`
  // below is a real layout and not a mixture.
  if (transition_) endTransition(false, false);
  if (!animated || !UIView::areAnimationsEnabled()) {
    install(layout);
    settleInstalledLayout();
    if (completion) completion(true);
    return;
  }
  auto from = layout_;
  auto mixed = std::make_shared<UICollectionViewTransitionLayout>(from, layout);
  install(mixed);
  transition_ = mixed;
  // Read after the mixture is installed, so it stands for this very transition; any later install
  // makes the numbers differ.
  const auto mixGeneration = layoutGeneration_;
  driveTransition(1, 0.3, [this, from, layout, mixGeneration, completion] {
    // Another change came first: it installed its own layout.
    if (mixGeneration != layoutGeneration_) {
      if (completion) completion(false);
      return;
    }
    transition_.reset();
    if (from && from->host() == this) from->setHost(nullptr);
    install(layout);
    settleInstalledLayout();
    if (completion) completion(true);
  });
}

CGPoint UICollectionView::targetContentOffsetForEndOfDrag(CGPoint proposed, CGPoint velocity) {
  layout_->prepareIfNeeded();
  return layout_->targetContentOffsetForProposedContentOffsetWithScrollingVelocity(proposed, velocity);
}

// Moves the content to where the new layout wants it, within its limits, and lays out at once.
// With 1000 points of content in a 480-point view and no insets, an offset of 700 becomes 520;
// content shorter than the view goes to the top.
void UICollectionView::settleInstalledLayout() {
  layout_->prepareIfNeeded();
  const CGSize content = layout_->collectionViewContentSize();
  CGPoint offset = layout_->targetContentOffsetForProposedContentOffset(contentOffset());
  offset.x = std::clamp(offset.x, 0.0, std::max(0.0, content.width - bounds().width()));
  offset.y = std::clamp(offset.y, -contentInset().top,
                        std::max(-contentInset().top, content.height - bounds().height() + contentInset().bottom));
  // The size is set before the offset, so that the scroll view already has the new extent when the
  // position changes.
  setContentSize(content);
  setContentOffset(offset);
  setNeedsLayout();
  layoutIfNeeded();
}

// Puts a transition layout in place and leaves its progress to the caller, until it is finished or
// cancelled. Returns null when no layout is given or a transition is already running; the
// completion is then not kept. The delegate may supply its own transition layout.
std::shared_ptr<UICollectionViewTransitionLayout> UICollectionView::startInteractiveTransitionToCollectionViewLayout(
    std::shared_ptr<UICollectionViewLayout> layout, std::function<void(bool)> completion) {
  if (!layout || transition_) return nullptr;
  auto from = layout_;
  std::shared_ptr<UICollectionViewTransitionLayout> mixed;
  if (auto d = delegate_.lock()) mixed = d->collectionViewTransitionLayoutForOldLayout(*this, from, layout);
  if (!mixed) mixed = std::make_shared<UICollectionViewTransitionLayout>(from, layout);
  transition_ = mixed;
  transitionCompletion_ = std::move(completion);
  install(mixed);
  layoutIfNeeded();
  return mixed;
}

void UICollectionView::finishInteractiveTransition(bool animated) { endTransition(true, animated); }
void UICollectionView::cancelInteractiveTransition(bool animated) { endTransition(false, animated); }

void UICollectionView::endTransition(bool finish, bool animated) {
  if (!transition_) return;
  auto mixed = transition_;
  // Shared by the immediate and the animated ending. It does nothing if transition_ has changed,
  // so a transition ended twice completes once.
  auto done = [this, mixed, finish] {
    if (transition_ != mixed) return;
    transition_.reset();
    // Taken out of the member before it is called, so the completion can start another transition
    // and store its own without the two mixing.
    auto completion = std::move(transitionCompletion_);
    transitionCompletion_ = nullptr;
    auto final = finish ? mixed->nextLayout() : mixed->currentLayout();
    auto other = finish ? mixed->currentLayout() : mixed->nextLayout();
    if (other && other != final && other->host() == this) other->setHost(nullptr);
    install(final);
    final->invalidateLayout();
    settleInstalledLayout();
    if (completion) completion(finish);
  };
  const double target = finish ? 1 : 0;
  // The time is in proportion to the way still to go: from a progress of 0.6, finishing takes 0.12
  // seconds and cancelling 0.18. With nothing left, the end is reached without a timer.
  const double left = std::fabs(target - mixed->transitionProgress());
  if (!animated || !UIView::areAnimationsEnabled() || left <= 0) {
    mixed->setTransitionProgress(target);
    return done();
  }
  driveTransition(target, 0.3 * left, done);
}

// Moves the progress in a straight line from its present value to the target, about 60 times a
// second, and calls `done` once at the end. Going from 0.25 to 1, half the time gives 0.625.
void UICollectionView::driveTransition(double target, double seconds, std::function<void()> done) {
  auto mixed = transition_;
  // An earlier drive runs on to its end, which then finds its layout replaced.
  auto timer = dispatch::TimerSource::create(dispatch::Queue::main());
  transitionTimers_.push_back(timer);
  const double from = mixed ? mixed->transitionProgress() : 0;
  const std::int64_t begin = dispatch::nowNanoseconds();
  // At least one nanosecond, because the handler divides by it.
  const std::int64_t length = std::max<std::int64_t>(1, dispatch::secondsToNanoseconds(seconds));
  std::weak_ptr<UIView> weak = weak_from_this();
  // The handler refers to its timer weakly, as a strong pointer would make the timer own itself.
  // The list in transitionTimers_ is what keeps it running.
  std::weak_ptr<dispatch::TimerSource> weakTimer = timer;
  timer->setEventHandler([this, weak, weakTimer, mixed, from, target, begin, length, done] {
    if (weak.expired()) return;
    // Based on the clock and not on a count of ticks, so late ticks skip ahead and the duration
    // holds. The limit of 1 makes the last step land on the target.
    const double t = std::min(1.0, static_cast<double>(dispatch::nowNanoseconds() - begin) / static_cast<double>(length));
    if (mixed) mixed->setTransitionProgress(from + (target - from) * t);
    layoutIfNeeded();
    if (t < 1) return;
    // The timer (and this handler with it) may go with the erase: only locals after it.
    auto finish = done;
    auto* view = this;
    if (auto me = weakTimer.lock()) {
      me->cancel();
      std::erase(view->transitionTimers_, std::static_pointer_cast<void>(me));
    }
    finish();
  });
  timer->scheduleRepeating(1.0 / 60, 1.0 / 60);
  timer->start();
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(NSIndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() const {
  std::vector<std::shared_ptr<UICollectionViewCell>> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const {
  std::vector<NSIndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

// Asks the layout about a one-point square around the position and then tests the exact point. The
// result is an item even when its cell has not been made yet, since only geometry is used; hidden
// items are passed over.
std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint p) const {
  layout_->prepareIfNeeded();
  std::optional<NSIndexPath> found;
  long z = 0;
  // The frontmost item there: the highest z order, the layout's last among equals.
  for (const auto& a : layout_->layoutAttributesForElementsInRect({p.x - 0.5, p.y - 0.5, 1, 1})) {
    if (!a.isCell() || a.hidden || !a.frame.contains(p)) continue;
    if (found && a.zIndex < z) continue;
    found = a.indexPath;
    z = a.zIndex;
  }
  return found;
}

// Selection from code, which does not involve the delegate. Cells on screen change at once, the
// others when the next layout pass brings them in.
void UICollectionView::selectItemAtIndexPath(std::optional<NSIndexPath> p, bool) {
  if (!allowsMultipleSelection || !p) {
    for (auto& s : selected_) {
      if (auto c = cellForItemAtIndexPath(s)) c->setSelected(false);
    }
    selected_.clear();
  }
  if (!p) return;
  if (std::find(selected_.begin(), selected_.end(), *p) == selected_.end()) selected_.push_back(*p);
  if (auto c = cellForItemAtIndexPath(*p)) c->setSelected(true);
}

void UICollectionView::deselectItemAtIndexPath(NSIndexPath p, bool) {
  std::erase(selected_, p);
  if (auto c = cellForItemAtIndexPath(p)) c->setSelected(false);
}

// Answers a tap on an item: both delegate questions must be passed, then other items are
// deselected in single selection, then this one is selected and the delegate told. Returns false
// when the tap was refused.
bool UICollectionView::userTappedItem(NSIndexPath p) {
  if (!allowsSelection || p.section >= numberOfSections() || p.row >= numberOfItemsInSection(p.section)) return false;
  auto d = delegate_.lock();
  if (d && !d->collectionViewShouldHighlightItemAtIndexPath(*this, p)) return false;
  if (d && !d->collectionViewShouldSelectItemAtIndexPath(*this, p)) return false;
  if (!allowsMultipleSelection) {
    // A copy, since deselectItemAtIndexPath removes entries from selected_ while the loop runs.
    auto others = selected_;
    for (auto& o : others) {
      if (o == p) continue;
      deselectItemAtIndexPath(o, false);
      if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, o);
    }
  }
  selectItemAtIndexPath(p, false);
  if (d) d->collectionViewDidSelectItemAtIndexPath(*this, p);
  return true;
}

void UICollectionView::scrollToItemAtIndexPath(NSIndexPath p, bool animated) {
  CGRect f = frameForItemAtIndexPath(p);
  if (!f.isEmpty()) scrollRectToVisible(f, animated);
}

void UICollectionView::touchesBegan(const UITouch& t) {
  UIScrollView::touchesBegan(t);
  // Ends the highlight of an earlier touch first, so that one item at most is highlighted and the
  // delegate gets its callbacks in pairs.
  unhighlight();
  auto path = allowsSelection ? indexPathForItemAtPoint(t.locationInView(this)) : std::nullopt;
  if (!path) return;
  auto d = delegate_.lock();
  if (d && !d->collectionViewShouldHighlightItemAtIndexPath(*this, *path)) return;
  highlighted_ = path;
  if (auto c = cellForItemAtIndexPath(*path)) c->setHighlighted(true);
  if (d) d->collectionViewDidHighlightItemAtIndexPath(*this, *path);
}

void UICollectionView::touchesMoved(const UITouch& t) {
  UIScrollView::touchesMoved(t);
  // Once the finger scrolls, the touch can no longer become a tap, so the highlight goes.
  if (isDragTouch(t)) unhighlight();
}

void UICollectionView::touchesCancelled(const UITouch& t) {
  UIScrollView::touchesCancelled(t);
  unhighlight();
}

void UICollectionView::unhighlight() {
  if (!highlighted_) return;
  // The path is copied and the member cleared before the delegate is called, so a call back into
  // this method finds nothing left to do.
  const NSIndexPath path = *highlighted_;
  highlighted_.reset();
  if (auto c = cellForItemAtIndexPath(path)) c->setHighlighted(false);
  if (auto d = delegate_.lock()) d->collectionViewDidUnhighlightItemAtIndexPath(*this, path);
}

void UICollectionView::touchesEnded(const UITouch& t) {
  CGPoint p = t.locationInView(this);
  bool drag = isDragTouch(t);
  UIScrollView::touchesEnded(t);
  // The highlight ends before the tap is handled, so the delegate hears of it before any
  // selection. A drag ends here without selecting.
  unhighlight();
  if (!drag) {
    if (auto path = indexPathForItemAtPoint(p)) userTappedItem(*path);
  }
}

}  // namespace platform::ui

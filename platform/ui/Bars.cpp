/*
 * Builds and draws navigation bars, tab bars and toolbars from item objects that hold the titles,
 * images and actions. A change to an item calls its onChange, which marks the bar for layout;
 * layoutSubviews then discards the views made last time and makes new ones, so lasting state
 * belongs in the items and not in the views. Taps travel the other way: a bar button calls its
 * item's press, the back button calls onBack or pops, and a tab button reports its index through
 * onSelect. An item has a single onChange slot, so the last bar to set it is the one that hears of
 * changes.
 */
#include "platform/ui/Bars.h"

#include <cairo.h>

#include <algorithm>

namespace platform::ui {

namespace {
const char* systemItemTitle(UIBarButtonSystemItem i) {
  switch (i) {
    case UIBarButtonSystemItem::Done: return "Done";
    case UIBarButtonSystemItem::Cancel: return "Cancel";
    case UIBarButtonSystemItem::Edit: return "Edit";
    case UIBarButtonSystemItem::Save: return "Save";
    case UIBarButtonSystemItem::Add: return "+";
    case UIBarButtonSystemItem::Undo: return "Undo";
    case UIBarButtonSystemItem::Redo: return "Redo";
    case UIBarButtonSystemItem::Search: return "Search";
    case UIBarButtonSystemItem::Refresh: return "Refresh";
    case UIBarButtonSystemItem::Trash: return "Delete";
    // The space items land here too: they have no title.
    default: return "";
  }
}
}  // namespace

UIBarButtonItem::UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}
UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, Action action)
    : style_(style), image_(std::move(image)), action_(std::move(action)) {}
UIBarButtonItem::UIBarButtonItem(UIBarButtonSystemItem item, Action action)
    : title_(systemItemTitle(item)), system_(item), action_(std::move(action)) {
  // The Done style is what makes UIBarButtonView pick the semibold font.
  if (item == UIBarButtonSystemItem::Done || item == UIBarButtonSystemItem::Save) style_ = UIBarButtonItemStyle::Done;
}
UIBarButtonItem::UIBarButtonItem(std::shared_ptr<UIView> customView) : customView_(std::move(customView)) {}

// The width is the gap itself: a toolbar makes no view for this item and only moves its position
// on by that much.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::fixedSpace(double w) {
  auto i = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FixedSpace);
  i->width = w;
  return i;
}

void UIBarButtonItem::setTitle(std::string t) {
  title_ = std::move(t);
  changed();
}

// Looks for exactly this state and does not fall back to the normal one; nullopt means nothing was
// set for it.
std::optional<NSTextAttributes> UIBarButtonItem::titleTextAttributesForState(unsigned s) const {
  auto it = attributes_.find(s);
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}

// The enabled check is made here as well as in the button, so calling press directly on a disabled
// item does nothing either.
void UIBarButtonItem::press() {
  if (enabled_ && action_) action_(*this);
}

// Copies the item's title, image, tint, font and enabled state once, at construction. A later
// change to the item does not reach this view; the bar has to make a new one.
UIBarButtonView::UIBarButtonView(std::shared_ptr<UIBarButtonItem> item, bool back)
    : UIButton(UIButtonType::System), item_(std::move(item)), back_(back) {
  std::string title = item_->title();
  if (back_) title = title.empty() ? "Back" : title;
  setTitle(title, UIControlStateNormal);
  if (item_->image()) setImage(item_->image(), UIControlStateNormal);
  if (item_->tintColor) setTintColor(item_->tintColor);
  UIFont f = UIFont::systemFontOfSize(17, item_->style() == UIBarButtonItemStyle::Done ? UIFontWeight::Semibold
                                                                                         : UIFontWeight::Regular);
  // Fonts are settled in rising order of precedence: the style's system font, then the item's own
  // normal-state font, then the titleFont registered with UIAppearance, which overrides both.
  if (auto a = item_->titleTextAttributesForState(UIControlStateNormal); a && a->font) f = *a->font;
  if (auto v = UIAppearance::get("UIBarButtonItem", "titleFont"); v && std::holds_alternative<UIFont>(*v)) {
    f = std::get<UIFont>(*v);
  }
  titleLabel().setFont(f);
  setEnabled(item_->isEnabled());
  setAccessibilityIdentifier(item_->accessibilityIdentifier);
  // The Add item's title is only a plus sign, so it is given a word as its label.
  setAccessibilityLabel(item_->systemItem() == UIBarButtonSystemItem::Add ? "Add" : title);
  // A back button has the wider inset to leave room for the chevron that drawRect puts beside the
  // title.
  contentEdgeInsets = {0, back_ ? 18.0 : 8.0, 0, 8};
  auto weak = std::weak_ptr<UIBarButtonItem>(item_);
  // A back button never runs its item's action: the navigation bar adds its own target after
  // making it. The handler for other buttons holds the item weakly, so it does not itself keep the
  // item alive.
  if (!back_) {
    addTarget(this, [weak](UIControl&) {
      if (auto i = weak.lock()) i->press();
    }, UIControlEventTouchUpInside);
  }
}

void UIBarButtonView::drawRect(CGContext& ctx, const CGRect& rect) {
  UIButton::drawRect(ctx, rect);
  if (!back_) return;
  // The back chevron.
  cairo_t* cr = ctx.cairo();
  setSourceColor(cr, tintColor());
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  bool rtl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  // x is the chevron's tip and dx points from the tip towards the open side. From left to right
  // with minX 0, the tip is at 8 and the arms end at 15; in a bar laid out from right to left the
  // shape is mirrored about the other edge.
  double x = rtl ? rect.maxX() - 8 : rect.minX() + 8, dx = rtl ? -1 : 1;
  cairo_move_to(cr, x + 7 * dx, rect.midY() - 9);
  cairo_line_to(cr, x, rect.midY());
  cairo_line_to(cr, x + 7 * dx, rect.midY() + 9);
  cairo_stroke(cr);
}

// ---- navigation items

namespace {
const std::shared_ptr<UIBarButtonItem>& firstOrNull(const std::vector<std::shared_ptr<UIBarButtonItem>>& v) {
  // The callers return a reference, so the null pointer for an empty list must outlive the call.
  static const std::shared_ptr<UIBarButtonItem> none;
  return v.empty() ? none : v.front();
}
}  // namespace

const std::shared_ptr<UIBarButtonItem>& UINavigationItem::leftBarButtonItem() const { return firstOrNull(left_); }
const std::shared_ptr<UIBarButtonItem>& UINavigationItem::rightBarButtonItem() const { return firstOrNull(right_); }

void UINavigationItem::setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> i, bool) {
  left_.clear();
  // Passing null empties the list instead of storing a null item, which layoutBarItems would
  // dereference.
  if (i) left_.push_back(std::move(i));
  changed();
}
void UINavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  left_ = std::move(items);
  changed();
}
void UINavigationItem::setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> i, bool) {
  right_.clear();
  if (i) right_.push_back(std::move(i));
  changed();
}
void UINavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  right_ = std::move(items);
  changed();
}
void UINavigationItem::setHidesBackButton(bool h, bool) {
  hidesBack_ = h;
  changed();
}
void UINavigationItem::changed() {
  if (onChange) onChange();
}

// ---- bar item rows

std::vector<std::shared_ptr<UIView>> layoutBarItems(UIView& bar, const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
                                                    double x, double height, bool rightAligned, double rightEdge) {
  // Makes or reuses one view per item, sizes them all, then places them in a row and adds them to
  // the bar. The caller keeps the returned views so that it can remove them at the next layout.
  std::vector<std::shared_ptr<UIView>> views;
  std::vector<double> widths;
  for (auto& item : items) {
    std::shared_ptr<UIView> v = item->customView();
    if (!v) v = std::make_shared<UIBarButtonView>(item);
    CGSize s = v->frame().size;
    // A custom view keeps the size its frame already has and is measured only when its width is 0;
    // a button made here has no frame yet, so it is always measured.
    if (!item->customView() || s.width == 0) s = v->sizeThatFits({});
    // An explicit width on the item beats both the measured and the custom size.
    if (item->width > 0) s.width = item->width;
    widths.push_back(s.width);
    // Height is capped at the bar's and the view centred: in a bar 44 high, a view 30 high gets y
    // = 7, and one 60 high is cut to 44 at y = 0.
    v->setFrame({0, (height - std::min(s.height, height)) / 2, s.width, std::min(s.height, height)});
    views.push_back(v);
  }
  if (rightAligned) {
    // Works inwards from the right, so the first item ends up outermost: with rightEdge 312 and
    // widths 40 and 50, the views start at 272 and 222.
    double pos = rightEdge;
    for (std::size_t i = 0; i < views.size(); ++i) {
      CGRect f = views[i]->frame();
      pos -= widths[i];
      views[i]->setFrame({pos, f.minY(), widths[i], f.height()});
    }
  } else {
    double pos = x;
    for (std::size_t i = 0; i < views.size(); ++i) {
      CGRect f = views[i]->frame();
      views[i]->setFrame({pos, f.minY(), widths[i], f.height()});
      pos += widths[i];
    }
  }
  for (auto& v : views) bar.addSubview(v);
  return views;
}

// ---- navigation bars

UINavigationBar::UINavigationBar(CGRect frame) : UIView(frame) {
  titleLabel_ = std::make_shared<UILabel>();
  titleLabel_->setFont(UIFont::systemFontOfSize(17, UIFontWeight::Semibold));
  titleLabel_->setTextAlignment(NSTextAlignment::Center);
  setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
}

UINavigationBar::~UINavigationBar() {
  // Navigation items are shared and may outlive the bar, while the callback set by watch holds a
  // plain pointer to it; leaving it in place would let a later change call into a destroyed bar.
  for (auto& i : items_) i->onChange = nullptr;
}

void UINavigationBar::watch(const std::shared_ptr<UINavigationItem>& item) {
  if (!item) return;
  item->onChange = [this] { setNeedsLayout(); };
}

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool) {
  // The old items are released before the new ones are watched. In the opposite order, an item
  // present in both lists would lose its callback.
  for (auto& i : items_) i->onChange = nullptr;
  items_ = std::move(items);
  for (auto& i : items_) watch(i);
  setNeedsLayout();
}

void UINavigationBar::pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool) {
  if (!item) return;
  watch(item);
  items_.push_back(std::move(item));
  setNeedsLayout();
}

std::shared_ptr<UINavigationItem> UINavigationBar::popNavigationItem(bool) {
  if (items_.empty()) return nullptr;
  auto top = items_.back();
  // The popped item goes back to the caller and must no longer trigger layouts here.
  top->onChange = nullptr;
  items_.pop_back();
  setNeedsLayout();
  return top;
}

std::shared_ptr<UIImage> UINavigationBar::backgroundImageForBarMetrics(UIBarMetrics m) const {
  auto it = backgrounds_.find(m);
  return it == backgrounds_.end() ? nullptr : it->second;
}

// Remakes the bar's contents from the top item on each layout pass. The back button and side items
// are placed first, because the space they leave decides where the title goes and how wide it may
// be. With no top item the bar is left empty.
void UINavigationBar::rebuild() {
  for (auto& v : shown_) v->removeFromSuperview();
  shown_.clear();
  backButton_.reset();
  titleLabel_->removeFromSuperview();
  auto top = topItem();
  if (!top) return;
  double h = bounds().height(), w = bounds().width();
  bool rtl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  double leftEdge = 8, rightEdge = w - 8;
  std::vector<std::shared_ptr<UIView>> leftViews, rightViews;
  auto back = backItem();
  // Left items take the back button's place unless the top item says they stand alongside it.
  bool showBack = back && !top->hidesBackButton() && (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton);
  if (showBack) {
    auto item = back->backBarButtonItem();
    if (!item) {
      // The text comes from the previous item: its backButtonTitle if set, else its title, else
      // "Back".
      std::string t = back->backButtonTitle.value_or(back->title().empty() ? "Back" : back->title());
      item = std::make_shared<UIBarButtonItem>(t, UIBarButtonItemStyle::Plain);
    }
    backButton_ = std::make_shared<UIBarButtonView>(item, true);
    // A previous title too long for the button's third of the bar reads "Back" rather
    // than a word cut in half, and leaves the page's own title its room.
    if (!back->backBarButtonItem() && item->title() != "Back" && backButton_->sizeThatFits({}).width > w / 3) {
      // Applies only to text derived from the previous title; a back item supplied by the
      // application keeps its wording. In a bar 320 wide the limit is about 106.7 points.
      item = std::make_shared<UIBarButtonItem>("Back", UIBarButtonItemStyle::Plain);
      backButton_ = std::make_shared<UIBarButtonView>(item, true);
    }
    // An owner that sets onBack takes over the whole step, and the bar then pops nothing itself.
    // The target is added after the possible replacement above, so it belongs to the button that
    // is shown.
    backButton_->addTarget(this, [this](UIControl&) {
      if (onBack) onBack();
      else popNavigationItem(true);
    }, UIControlEventTouchUpInside);
    CGSize s = backButton_->sizeThatFits({});
    // Even "Back" or a supplied title is held to a third of the bar, in case its measured width is
    // greater.
    s.width = std::min(s.width, w / 3);
    backButton_->setFrame({rtl ? w - s.width : 0, 0, s.width, h});
    addSubview(backButton_);
    shown_.push_back(backButton_);
    // Side items must start beyond the back button, so the edge on its side moves in to where it
    // ends.
    if (rtl) rightEdge = w - s.width;
    else leftEdge = s.width;
  }
  auto leftItems = top->leftBarButtonItems(), rightItems = top->rightBarButtonItems();
  // An item shown here that changes (enabled, title) is shown again as it now is.
  std::weak_ptr<UIView> weak = weak_from_this();
  for (const auto* items : {&leftItems, &rightItems})
    for (const auto& i : *items) i->onChange = [weak] {
      // The destructor clears only the navigation items' callbacks, not those of these bar button
      // items, so they hold the bar weakly and do nothing once it is gone.
      if (auto self = weak.lock()) self->setNeedsLayout();
    };
  // These are local copies, so swapping them mirrors the row without changing the navigation item.
  // The left items then run inwards from the right edge.
  if (rtl) std::swap(leftItems, rightItems);
  leftViews = layoutBarItems(*this, leftItems, leftEdge, h, false, 0);
  rightViews = layoutBarItems(*this, rightItems, 0, h, true, rightEdge);
  for (auto& v : leftViews) {
    // The edges only ever move inwards; with no items on a side, the edge stays at the margin or
    // the back button.
    leftEdge = std::max(leftEdge, v->frame().maxX());
    shown_.push_back(v);
  }
  for (auto& v : rightViews) {
    rightEdge = std::min(rightEdge, v->frame().minX());
    shown_.push_back(v);
  }
  // The title is centred on the bar, narrowed to stay clear of the items.
  double room = std::max(0.0, std::min(w / 2 - leftEdge, rightEdge - w / 2) * 2 - 8);
  // A custom title view is narrowed to the centred room but keeps its own height, and the label is
  // then left out.
  if (top->titleView()) {
    auto tv = top->titleView();
    CGSize s = tv->frame().size;
    tv->setFrame({(w - std::min(s.width, room)) / 2, (h - s.height) / 2, std::min(s.width, room), s.height});
    addSubview(tv);
    shown_.push_back(tv);
  } else {
    titleLabel_->setText(top->title());
    if (titleTextAttributes.font) titleLabel_->setFont(*titleTextAttributes.font);
    titleLabel_->setTextColor(titleTextAttributes.foregroundColor.value_or(
        barStyle == UIBarStyle::Default ? UIColor::blackColor() : UIColor::whiteColor()));
    CGSize s = titleLabel_->sizeThatFits({});
    double tw = std::min(s.width, room);
    double x = (w - tw) / 2;
    // A title too wide for the centre moves towards the side with room, between the items,
    // and is cut only where it does not fit there either.
    if (s.width > room) {
      // For example, with w = 320, leftEdge = 100 and rightEdge = 300, room is min(60, 140) * 2 -
      // 8 = 112. A title 150 wide does not fit that, but between is 192, so it keeps its 150
      // points, and x moves from the centred 85 to 104.
      const double between = std::max(0.0, rightEdge - leftEdge - 8);
      tw = std::min(s.width, between);
      x = std::clamp((w - tw) / 2, leftEdge + 4, rightEdge - 4 - tw);
    }
    titleLabel_->setFrame({x, (h - s.height) / 2, tw, s.height});
    addSubview(titleLabel_);
  }
}

void UINavigationBar::layoutSubviews() {
  UIView::layoutSubviews();
  rebuild();
}

void UINavigationBar::drawRect(CGContext& ctx, const CGRect& r) {
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  // Everything below is drawn into a group and painted once with the opacity, so that the
  // background and the shadow line over it fade as one picture.
  if (backgroundOpacity < 1) cairo_push_group(cr);
  if (auto bg = backgroundImageForBarMetrics(UIBarMetrics::Default)) {
    // The bar shows under the status bar too, so its background reaches up to the top.
    bg->drawInRect(cr, {r.minX(), r.minY() - frame().minY(), r.width(), r.height() + frame().minY()});
  } else {
    UIColor c = barTintColor.value_or(barStyle == UIBarStyle::Default ? UIColor::colorWithWhite(0.97, translucent ? 0.94 : 1)
                                                                     : UIColor::colorWithWhite(0.11, translucent ? 0.94 : 1));
    ctx.setFillColor(c);
    // For a bar placed at y = 20 and 44 high, this fills from -20 for 64 points, which covers the
    // strip above the bar.
    ctx.fillRect({r.minX(), r.minY() - frame().minY(), r.width(), r.height() + frame().minY()});
  }
  bool shadow = !shadowHidden && !(shadowImage && shadowImage->pixelWidth() == 0);
  // A shadow image with pixels replaces the default hairline and is drawn just below the bar's
  // bottom edge; one with no pixels leaves no line at all.
  if (shadowImage && shadowImage->pixelWidth() > 0) shadow = false, shadowImage->drawInRect(cr, {r.minX(), r.maxY(), r.width(), 1});
  if (shadow) {
    ctx.setFillColor(UIColor::colorWithWhite(0, 0.3));
    ctx.fillRect({r.minX(), r.maxY() - 0.5, r.width(), 0.5});
  }
  if (backgroundOpacity < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, backgroundOpacity);
  }
  cairo_restore(cr);
}

std::string UINavigationBar::visibleText() const {
  auto top = topItem();
  // Gives the top item's title even when a title view is shown in place of the label.
  return top ? top->title() : "";
}

// ---- tab bars

namespace {
// An item's 30-point icon box and its title below it, from the item's top.
constexpr double kIconTop = 3;
constexpr double kTitleTop = 32;

// One tab's button. Selection and colours are fixed at construction, while title, image and badge
// are read from the item at each drawing; a change of selection or tint therefore needs a new
// button from UITabBar::layoutSubviews.
class TabBarButton : public UIControl {
 public:
  TabBarButton(std::shared_ptr<UITabBarItem> item, bool selected, UIColor tint, UIColor unselected)
      : item_(std::move(item)), selected_(selected), tint_(tint), unselected_(unselected) {}
  std::string className() const override { return "UITabBarButton"; }
  std::string visibleText() const override { return item_->title(); }
  std::string dumpState() const override {
    std::string s = selected_ ? "selected" : "";
    // A selected tab with badge 3 reads "selected badge=3"; an unselected one reads "badge=3",
    // with no leading space.
    if (item_->badgeValue()) s += (s.empty() ? "badge=" : " badge=") + *item_->badgeValue();
    return s;
  }
  void drawRect(CGContext& ctx, const CGRect& r) override {
    UIColor c = selected_ ? tint_ : unselected_;
    // A selected tab without a selected image falls back to its ordinary one.
    auto img = selected_ && item_->selectedImage() ? item_->selectedImage() : item_->image();
    if (img) {
      CGSize s = img->size();
      // Shrinks the image to fit the 30-point box but never enlarges it: 60 by 40 gives k = 0.5,
      // so 30 by 20. The inner max calls keep an image of zero size from dividing by zero.
      double k = std::min(1.0, std::min(30 / std::max(1.0, s.width), 30 / std::max(1.0, s.height)));
      CGRect ir{r.midX() - s.width * k / 2, r.minY() + kIconTop + (30 - s.height * k) / 2, s.width * k, s.height * k};
      // An image marked AlwaysOriginal keeps its own colours; others are passed the tab's colour.
      img->drawInRect(ctx.cairo(), ir, img->renderingMode() == UIImageRenderingMode::AlwaysOriginal ? std::nullopt : std::optional(c));
    }
    TextLayoutParams p;
    p.text = NSAttributedString(item_->title());
    p.font = UIFont::systemFontOfSize(10, UIFontWeight::Medium);
    p.color = c;
    p.width = r.width();
    p.numberOfLines = 1;
    p.alignment = NSTextAlignment::Center;
    // Under the icon, clear of the bar's bottom edge; a title alone stands in the middle.
    const double height = measureText(p).size.height;
    drawText(ctx.cairo(), p, {r.minX(), img ? r.minY() + kTitleTop : r.minY() + (r.height() - height) / 2});
    if (item_->badgeValue()) {
      TextLayoutParams b;
      b.text = NSAttributedString(*item_->badgeValue());
      b.font = UIFont::systemFontOfSize(13);
      b.color = UIColor::whiteColor();
      TextMetrics m = measureText(b);
      // The minimum equals the badge's height, so with a corner radius of 9 a short value sits in
      // a circle and a longer one in a pill: text 20 wide gives 30.
      double bw = std::max(18.0, m.size.width + 10);
      CGRect br{r.midX() + 6, r.minY() + 2, bw, 18};
      ctx.setFillColor(UIColor::systemRedColor());
      UIBezierPath::bezierPathWithRoundedRect(br, 9).fillInContext(ctx);
      drawText(ctx.cairo(), b, {br.midX() - m.size.width / 2, br.midY() - m.size.height / 2});
    }
  }

 private:
  std::shared_ptr<UITabBarItem> item_;
  bool selected_;
  UIColor tint_, unselected_;
};
}  // namespace

UITabBar::UITabBar() { setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin); }

UITabBar::~UITabBar() {
  // The callbacks hold a plain pointer to this bar, and the items may outlive it.
  for (auto& i : items_) i->onChange = nullptr;
}

void UITabBar::setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool) {
  for (auto& i : items_) i->onChange = nullptr;
  items_ = std::move(items);
  for (auto& i : items_) i->onChange = [this] { setNeedsLayout(); };
  // The selection survives a new list only if the same item object is in it; otherwise no tab is
  // selected until one is set again.
  if (selected_ && std::find(items_.begin(), items_.end(), selected_) == items_.end()) selected_.reset();
  setNeedsLayout();
}

void UITabBar::setBackgroundView(std::shared_ptr<UIView> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  // Index 0 puts it behind the tab buttons.
  if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
  setNeedsLayout();
}

// Replaces all the buttons, which is how a changed title, badge, selection or tint becomes
// visible. The background view is resized before the early return, so it fills the bar even when
// there are no items.
void UITabBar::layoutSubviews() {
  UIView::layoutSubviews();
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  if (backgroundView_) backgroundView_->setFrame(bounds());
  if (items_.empty()) return;
  double w = bounds().width() / static_cast<double>(items_.size());
  bool rtl = effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto b = std::make_shared<TabBarButton>(items_[i], items_[i] == selected_, tintColor(),
                                            unselectedItemTintColor.value_or(UIColor::systemGrayColor()));
    // Tabs share the width equally. With four tabs in 320 points each is 80 wide, and the first
    // starts at 0, or at 240 when laid out from right to left.
    double x = rtl ? bounds().width() - w * static_cast<double>(i + 1) : w * static_cast<double>(i);
    b->setFrame({x, 0, w, 49});
    b->setEnabled(items_[i]->enabled);
    // The index is the position in items_, whichever way the tabs run. The tap only reports it:
    // selected_ is not changed here, so the highlight moves when the selection is set.
    b->addTarget(this, [this, i](UIControl&) {
      if (onSelect) onSelect(i);
    }, UIControlEventTouchUpInside);
    addSubview(b);
    buttons_.push_back(b);
  }
}

void UITabBar::drawRect(CGContext& ctx, const CGRect& r) {
  // A background view replaces all drawing here, the hairline along the top included.
  if (backgroundView_) return;
  if (backgroundImage) {
    backgroundImage->drawInRect(ctx.cairo(), r);
  } else {
    ctx.setFillColor(barTintColor.value_or(barStyle == UIBarStyle::Default ? UIColor::colorWithWhite(0.97, translucent ? 0.94 : 1)
                                                                          : UIColor::colorWithWhite(0.11, translucent ? 0.94 : 1)));
    ctx.fillRect(r);
  }
  // A shadow image of no pixels hides the line, as on the navigation bar.
  if (shadowImage && shadowImage->pixelWidth() == 0) return;
  ctx.setFillColor(UIColor::colorWithWhite(0, 0.3));
  ctx.fillRect({r.minX(), r.minY(), r.width(), 0.5});
}

// ---- toolbars

UIToolbar::UIToolbar(CGRect frame) : UIView(frame) {}

UIToolbar::~UIToolbar() {
  // As in the other bars, the callbacks would otherwise keep pointing at a destroyed toolbar.
  for (auto& i : items_) i->onChange = nullptr;
}

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
  // Must come before the new callbacks are set, or an item kept from the old list would end up
  // without one.
  for (auto& i : items_) i->onChange = nullptr;
  items_ = std::move(items);
  // The buttons are made from the items: an item enabled, retitled or restyled once shown
  // gets a new button, or a tap on it would meet the old, disabled one.
  for (auto& i : items_) i->onChange = [this] { setNeedsLayout(); };
  setNeedsLayout();
}

// Works in two passes: the first makes and measures the views and adds up the fixed widths, the
// second places them from left to right once the size of a flexible space is known.
void UIToolbar::layoutSubviews() {
  UIView::layoutSubviews();
  for (auto& v : shown_) v->removeFromSuperview();
  shown_.clear();
  // Fixed items first, then the flexible spaces share what is left.
  std::vector<std::shared_ptr<UIBarButtonItem>> real;
  double fixed = 0;
  std::size_t flexible = 0;
  // Runs parallel to items_; the slots of space items stay null, and the second pass must test for
  // them before using a view.
  std::vector<std::shared_ptr<UIView>> views(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto& it = items_[i];
    if (it->systemItem() == UIBarButtonSystemItem::FlexibleSpace) {
      ++flexible;
      continue;
    }
    if (it->systemItem() == UIBarButtonSystemItem::FixedSpace) {
      fixed += it->width;
      continue;
    }
    std::shared_ptr<UIView> v = it->customView() ? it->customView() : std::make_shared<UIBarButtonView>(it);
    CGSize s = v->sizeThatFits({});
    if (it->width > 0) s.width = it->width;
    // Only the size matters at this point; the position is set in the second pass.
    v->setFrame({0, 0, s.width, std::min(44.0, s.height)});
    fixed += s.width;
    views[i] = v;
  }
  double w = bounds().width(), x = 8;
  // The 16 is the 8-point margin at both ends. With w = 320, fixed = 100 and two flexible spaces,
  // each gets (320 - 16 - 100) / 2 = 102. When the items already overfill the bar, the spaces
  // shrink to 0 rather than pulling items back over each other.
  double flex = flexible ? std::max(0.0, (w - 16 - fixed) / static_cast<double>(flexible)) : 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto& it = items_[i];
    if (it->systemItem() == UIBarButtonSystemItem::FlexibleSpace) x += flex;
    else if (it->systemItem() == UIBarButtonSystemItem::FixedSpace) x += it->width;
    else {
      CGRect f = views[i]->frame();
      views[i]->setFrame({x, (bounds().height() - f.height()) / 2, f.width(), f.height()});
      addSubview(views[i]);
      shown_.push_back(views[i]);
      x += f.width();
    }
  }
}

void UIToolbar::drawRect(CGContext& ctx, const CGRect& r) {
  // An explicit bar tint is used as it is; the translucent setting affects only the default light
  // and dark colours.
  ctx.setFillColor(barTintColor.value_or(barStyle == UIBarStyle::Default ? UIColor::colorWithWhite(0.97, translucent ? 0.94 : 1)
                                                                        : UIColor::colorWithWhite(0.11, translucent ? 0.8 : 1)));
  ctx.fillRect(r);
}

}  // namespace platform::ui

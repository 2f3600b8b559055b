// Bar items and bars: bar button items, navigation items and bars, tab bar items and the
// tab bar, toolbars.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Views.h"

namespace platform::ui {

enum class UIBarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };
// Only Done carries a number and the rest count up from it, which makes FlexibleSpace 5 and
// FixedSpace 6. Insert a new name at the end, or every value after it shifts.
enum class UIBarButtonSystemItem {
  Done = 0, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize, Bookmarks, Search,
  Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo,
};
enum class UIBarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };
enum class UIBarMetrics { Default = 0, Compact = 1 };

// Depending on the constructor, an item shows a title, an image, a system item or a caller's view.
// The shared_from_this base works only for an object that a shared_ptr already owns, so create
// items with make_shared, as flexibleSpace() does, rather than on the stack.
class UIBarButtonItem : public std::enable_shared_from_this<UIBarButtonItem> {
 public:
  using Action = std::function<void(UIBarButtonItem&)>;
  UIBarButtonItem(std::string title, UIBarButtonItemStyle style, Action action = {});
  UIBarButtonItem(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style, Action action = {});
  // Not explicit, and the action has a default, so a bare UIBarButtonSystemItem converts to an
  // item by itself. The custom view constructor is explicit and has to be named.
  UIBarButtonItem(UIBarButtonSystemItem item, Action action = {});
  explicit UIBarButtonItem(std::shared_ptr<UIView> customView);
  static std::shared_ptr<UIBarButtonItem> flexibleSpace() {
    return std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FlexibleSpace);
  }
  static std::shared_ptr<UIBarButtonItem> fixedSpace(double width);

  const std::string& title() const { return title_; }
  void setTitle(std::string t);
  UIBarButtonItemStyle style() const { return style_; }
  // The inline setters that end in changed() do not compare with the old value, so setting the
  // same style again still notifies. A handler that calls such a setter on the same item re-enters
  // itself.
  void setStyle(UIBarButtonItemStyle s) { style_ = s; changed(); }
  std::optional<UIBarButtonSystemItem> systemItem() const { return system_; }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i) { image_ = std::move(i); changed(); }
  const std::shared_ptr<UIView>& customView() const { return customView_; }
  void setCustomView(std::shared_ptr<UIView> v) { customView_ = std::move(v); changed(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; changed(); }
  // This and the next three are plain fields: assigning one does not run onChange, so a listener
  // learns of the new value only when something else makes it read the item again.
  std::optional<UIColor> tintColor;
  double width = 0;
  long tag = 0;
  std::string accessibilityIdentifier;
  // Leaves out changed(), because the action decides what a tap does and not what the bar shows.
  void setAction(Action a) { action_ = std::move(a); }
  bool hasAction() const { return static_cast<bool>(action_); }
  // Replaces the whole attribute set kept for that state and does not merge it with the earlier
  // one; sets for other states stay as they are.
  void setTitleTextAttributes(const NSTextAttributes& a, unsigned state) { attributes_[state] = a; changed(); }
  std::optional<NSTextAttributes> titleTextAttributesForState(unsigned state) const;
  // What a tap does: the action, when the item is enabled and has one.
  void press();
  // An empty optional compares unequal to every enumerator, so items made from a title, an image
  // or a view give false without a has_value() test.
  bool isSpace() const {
    return system_ == UIBarButtonSystemItem::FlexibleSpace || system_ == UIBarButtonSystemItem::FixedSpace;
  }

  // Called when something a bar shows changes.
  std::function<void()> onChange;

 private:
  // The test is needed because calling an empty std::function throws std::bad_function_call.
  // onChange is a single slot, so assigning a second listener drops the first.
  void changed() {
    if (onChange) onChange();
  }
  std::string title_;
  UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
  std::optional<UIBarButtonSystemItem> system_;
  std::shared_ptr<UIImage> image_;
  std::shared_ptr<UIView> customView_;
  bool enabled_ = true;
  Action action_;
  std::map<unsigned, NSTextAttributes> attributes_;
};

// The button a bar shows for an item without a custom view.
class UIBarButtonView : public UIButton {
 public:
  explicit UIBarButtonView(std::shared_ptr<UIBarButtonItem> item, bool back = false);
  // Class names are compared as strings at run time, as focusable() in CarScreen.cpp does, so
  // renaming either of these changes what such a comparison finds.
  std::string className() const override { return back_ ? "UINavigationBarBackButton" : "UIBarButton"; }
  const std::shared_ptr<UIBarButtonItem>& item() const { return item_; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;

 private:
  // A strong reference, so the item lives at least as long as its button. A closure stored in the
  // item that captures this view by shared_ptr would close a cycle that neither side releases.
  std::shared_ptr<UIBarButtonItem> item_;
  bool back_;
};

enum class UINavigationItemLargeTitleDisplayMode { Automatic = 0, Always, Never };

// Describes what a bar shows while this item is in its stack, but draws nothing itself. The inline
// setters report through changed(), while the public fields, such as prompt and backButtonTitle,
// are stored silently.
class UINavigationItem {
 public:
  explicit UINavigationItem(std::string title = "") : title_(std::move(title)) {}
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); changed(); }
  const std::shared_ptr<UIView>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<UIView> v) { titleView_ = std::move(v); changed(); }
  std::string prompt;
  const std::shared_ptr<UIBarButtonItem>& leftBarButtonItem() const;
  void setLeftBarButtonItem(std::shared_ptr<UIBarButtonItem> i, bool animated = false);
  // Gives a reference to the stored list and not a copy. Copy it before looping if the loop body
  // can set the items, since a change to the vector invalidates the iterators.
  const std::vector<std::shared_ptr<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
  const std::shared_ptr<UIBarButtonItem>& rightBarButtonItem() const;
  void setRightBarButtonItem(std::shared_ptr<UIBarButtonItem> i, bool animated = false);
  const std::vector<std::shared_ptr<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
  // Shown by the bar for the item pushed over this one.
  const std::shared_ptr<UIBarButtonItem>& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<UIBarButtonItem> i) { back_ = std::move(i); changed(); }
  // Unset and empty are different values: an empty optional means no title was given, while an
  // empty string is a title with no text.
  std::optional<std::string> backButtonTitle;
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h, bool animated = false);
  bool leftItemsSupplementBackButton = false;
  UINavigationItemLargeTitleDisplayMode largeTitleDisplayMode = UINavigationItemLargeTitleDisplayMode::Automatic;

  std::function<void()> onChange;

 private:
  void changed();
  std::string title_;
  std::shared_ptr<UIView> titleView_;
  std::vector<std::shared_ptr<UIBarButtonItem>> left_, right_;
  std::shared_ptr<UIBarButtonItem> back_;
  bool hidesBack_ = false;
};

// Holds a stack of navigation items in which the last one is on top. The items are the model; the
// views made from them are kept apart in shown_, backButton_ and titleLabel_.
class UINavigationBar : public UIView {
 public:
  explicit UINavigationBar(CGRect frame = {});
  ~UINavigationBar() override;
  std::string className() const override { return "UINavigationBar"; }

  const std::vector<std::shared_ptr<UINavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool animated = false);
  void pushNavigationItem(std::shared_ptr<UINavigationItem> item, bool animated = false);
  std::shared_ptr<UINavigationItem> popNavigationItem(bool animated = false);
  std::shared_ptr<UINavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
  // With items A, B, C the top item is C and the back item is B; with one item or none there is
  // nothing to go back to. The size test must come first, because size() is unsigned and 1 - 2
  // would wrap to a huge index.
  std::shared_ptr<UINavigationItem> backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
  }

  UIBarStyle barStyle = UIBarStyle::Default;
  bool translucent = true;
  std::optional<UIColor> barTintColor;
  NSTextAttributes titleTextAttributes;
  bool prefersLargeTitles = false;
  // An empty image hides the hairline under the bar.
  std::shared_ptr<UIImage> shadowImage;
  bool shadowHidden = false;
  // Keeps one image per metrics value, a later call replacing the earlier image. A null image
  // remains as an entry holding null and is not erased from the map.
  void setBackgroundImage(std::shared_ptr<UIImage> i, UIBarMetrics m) { backgrounds_[m] = std::move(i); }
  std::shared_ptr<UIImage> backgroundImageForBarMetrics(UIBarMetrics m) const;
  double backgroundOpacity = 1;

  // The back button's tap. Without a handler the bar pops its own top item.
  std::function<void()> onBack;
  // The back button as shown, or nothing.
  std::shared_ptr<UIBarButtonView> backButton() const { return backButton_; }

  // Only the offered width counts, the height being fixed. An offer of 320 by 100 gives 320 by 44,
  // and an offer of 0 by 0 to a bar 375 wide gives 375 by 44.
  CGSize sizeThatFits(CGSize size) const override { return {size.width > 0 ? size.width : bounds().width(), 44}; }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;

 private:
  void rebuild();
  void watch(const std::shared_ptr<UINavigationItem>& item);
  // Bottom of the stack first, top last; topItem() and backItem() both rely on this order.
  std::vector<std::shared_ptr<UINavigationItem>> items_;
  std::map<UIBarMetrics, std::shared_ptr<UIImage>> backgrounds_;
  std::vector<std::shared_ptr<UIView>> shown_;
  std::shared_ptr<UIBarButtonView> backButton_;
  std::shared_ptr<UILabel> titleLabel_;
};

// Carries only content and state, with no action of its own, unlike UIBarButtonItem: a tap is
// reported by the tab bar's onSelect.
class UITabBarItem {
 public:
  UITabBarItem(std::string title = "", std::shared_ptr<UIImage> image = nullptr, long tag = 0)
      : title_(std::move(title)), image_(std::move(image)), tag_(tag) {}
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); changed(); }
  // The private title setter of the host: the plain title here.
  void setInternalTitle(std::string t) { setTitle(std::move(t)); }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i) { image_ = std::move(i); changed(); }
  const std::shared_ptr<UIImage>& selectedImage() const { return selectedImage_; }
  void setSelectedImage(std::shared_ptr<UIImage> i) { selectedImage_ = std::move(i); changed(); }
  // No value means no badge was set; an empty string is a separate value and does not equal it.
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> b) { badge_ = std::move(b); changed(); }
  // There is no setter, so the tag passed to the constructor stays, whereas the tag of
  // UIBarButtonItem is a writable field.
  long tag() const { return tag_; }
  // Assigning this does not run onChange, in contrast to the setters above.
  bool enabled = true;
  std::function<void()> onChange;

 private:
  void changed() {
    if (onChange) onChange();
  }
  std::string title_;
  // The constructor fills only image_, so selectedImage_ is null until setSelectedImage() is
  // called, and readers have to allow for that.
  std::shared_ptr<UIImage> image_, selectedImage_;
  std::optional<std::string> badge_;
  long tag_;
};

// The selection is held as a pointer to an item, but a tap is reported as an index, so a handler
// turns the index into an item through items().
class UITabBar : public UIView {
 public:
  UITabBar();
  ~UITabBar() override;
  std::string className() const override { return "UITabBar"; }
  const std::vector<std::shared_ptr<UITabBarItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool animated = false);
  std::shared_ptr<UITabBarItem> selectedItem() const { return selected_; }
  // Accepts null, which clears the selection, and does not check that the item is in items_. It
  // asks for layout but does not call onSelect, which stands for a user's tap, so a handler may
  // set the selection without looping.
  void setSelectedItem(std::shared_ptr<UITabBarItem> i) { selected_ = std::move(i); setNeedsLayout(); }
  std::optional<UIColor> unselectedItemTintColor, barTintColor;
  bool translucent = true;
  UIBarStyle barStyle = UIBarStyle::Default;
  std::shared_ptr<UIImage> backgroundImage, shadowImage;
  // The private background view; drawn under the items.
  void setBackgroundView(std::shared_ptr<UIView> v);
  const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
  long backdropStyle = 0;
  std::string backdropGroupName;

  // A user's tap on the item at the index.
  std::function<void(std::size_t)> onSelect;

  // Works like the navigation bar's version with a height of 49: a width of zero or less falls
  // back to the bar's current width.
  CGSize sizeThatFits(CGSize size) const override { return {size.width > 0 ? size.width : bounds().width(), 49}; }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;

 private:
  std::vector<std::shared_ptr<UITabBarItem>> items_;
  std::shared_ptr<UITabBarItem> selected_;
  std::vector<std::shared_ptr<UIView>> buttons_;
  std::shared_ptr<UIView> backgroundView_;
};

// Shows one flat list of items that is set as a whole; there is no stack, title or back button as
// in UINavigationBar.
class UIToolbar : public UIView {
 public:
  explicit UIToolbar(CGRect frame = {});
  ~UIToolbar() override;
  std::string className() const override { return "UIToolbar"; }
  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);
  UIBarStyle barStyle = UIBarStyle::Default;
  bool translucent = true;
  std::optional<UIColor> barTintColor;
  CGSize sizeThatFits(CGSize size) const override { return {size.width > 0 ? size.width : bounds().width(), 44}; }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::vector<std::shared_ptr<UIView>> shown_;
};

// Lays items out in a row from `x`, returning the views made for them.
std::vector<std::shared_ptr<UIView>> layoutBarItems(UIView& bar, const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
                                                    double x, double height, bool rightAligned, double rightEdge);

}  // namespace platform::ui

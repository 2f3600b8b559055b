// The standard views: labels, image views, scroll views, stack views, text fields and
// text views, and the controls with their target-action on control events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class UILabel : public UIView {
 public:
  explicit UILabel(CGRect frame = {});
  std::string className() const override { return "UILabel"; }

  const std::string& text() const { return text_.string(); }
  void setText(const std::string& t);
  const NSAttributedString& attributedText() const { return text_; }
  void setAttributedText(const NSAttributedString& t);
  const UIFont& font() const { return font_; }
  void setFont(const UIFont& f);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c) { textColor_ = c; }
  const std::optional<UIColor>& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<UIColor> c) { highlightedTextColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a) { alignment_ = a; }
  std::size_t numberOfLines() const { return lines_; }
  void setNumberOfLines(std::size_t n);
  NSLineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(NSLineBreakMode m);
  bool adjustsFontSizeToFitWidth() const { return adjustsToFit_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjustsToFit_ = a; }
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double s) { minimumScale_ = s; }
  bool adjustsFontForContentSizeCategory() const { return adjustsForCategory_; }
  void setAdjustsFontForContentSizeCategory(bool a) { adjustsForCategory_ = a; }
  bool allowsDefaultTighteningForTruncation = false;
  double hyphenationFactor = 0;
  double preferredMaxLayoutWidth = 0;

  CGSize sizeThatFits(CGSize size) const override;
  CGSize intrinsicContentSize() const override;
  // Baselines and the top of the first line's capitals, from the label's top as the text
  // sits in the current bounds.
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;
  double capTopFromTop() const;
  // The font size drawn after shrinking to fit the width.
  double effectiveFontSize() const;
  // The lines as drawn, ellipsis included.
  std::vector<std::string> visibleLines() const;
  bool isTruncated() const;

  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return text_.string(); }
  std::string dumpState() const override;
  // Re-reads the text style's font after a content-size change.
  void traitCollectionDidChange(const UITraitCollection& previous) override;

 private:
  TextLayoutParams params(double width) const;
  double textTop(const TextMetrics& m) const;
  NSAttributedString text_;
  UIFont font_ = UIFont::systemFontOfSize(17);
  UIColor textColor_ = UIColor::blackColor();
  std::optional<UIColor> highlightedTextColor_;
  bool highlighted_ = false;
  bool enabled_ = true;
  NSTextAlignment alignment_ = NSTextAlignment::Natural;
  std::size_t lines_ = 1;
  NSLineBreakMode lineBreak_ = NSLineBreakMode::ByTruncatingTail;
  bool adjustsToFit_ = false;
  double minimumScale_ = 0;
  bool adjustsForCategory_ = false;
};

class UIImageView : public UIView {
 public:
  explicit UIImageView(std::shared_ptr<UIImage> image = nullptr);
  explicit UIImageView(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }
  std::string className() const override { return "UIImageView"; }
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> i) { image_ = std::move(i); invalidateIntrinsicContentSize(); }
  const std::shared_ptr<UIImage>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<UIImage> i) { highlightedImage_ = std::move(i); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  CGSize intrinsicContentSize() const override;
  CGSize sizeThatFits(CGSize) const override { return intrinsicContentSize(); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  std::shared_ptr<UIImage> image_, highlightedImage_;
  bool highlighted_ = false;
};

// Draws one image into a rect by content mode, mirrored for right-to-left when the image
// asks for it, tinted when it is a template.
void drawImageInRect(CGContext& ctx, const UIImage& image, const CGRect& bounds, UIViewContentMode mode,
                     const UIColor& tint, bool rightToLeft);

// ---- controls

enum UIControlEvents : unsigned {
  UIControlEventTouchDown = 1 << 0,
  UIControlEventTouchDownRepeat = 1 << 1,
  UIControlEventTouchDragInside = 1 << 2,
  UIControlEventTouchDragOutside = 1 << 3,
  UIControlEventTouchUpInside = 1 << 6,
  UIControlEventTouchUpOutside = 1 << 7,
  UIControlEventTouchCancel = 1 << 8,
  UIControlEventValueChanged = 1 << 12,
  UIControlEventPrimaryActionTriggered = 1 << 13,
  UIControlEventEditingDidBegin = 1 << 16,
  UIControlEventEditingChanged = 1 << 17,
  UIControlEventEditingDidEnd = 1 << 18,
  UIControlEventEditingDidEndOnExit = 1 << 19,
  UIControlEventAllTouchEvents = 0x00000FFF,
  UIControlEventAllEvents = 0xFFFFFFFF,
};

enum UIControlState : unsigned {
  UIControlStateNormal = 0,
  UIControlStateHighlighted = 1 << 0,
  UIControlStateDisabled = 1 << 1,
  UIControlStateSelected = 1 << 2,
};

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl&)>;
  explicit UIControl(CGRect frame = {}) : UIView(frame) {}
  std::string className() const override { return "UIControl"; }

  // `target` only identifies the registration for removal; it may be nullptr.
  void addTarget(const void* target, Action action, unsigned events);
  // A null target removes every registration for the events.
  void removeTarget(const void* target, unsigned events);
  std::size_t targetCount(unsigned events) const;
  void sendActionsForControlEvents(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e) { enabled_ = e; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  unsigned state() const;

  UIView* hitTest(CGPoint p) override;
  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void touchesCancelled(const UITouch& t) override;
  std::string dumpState() const override;

 protected:
  // A touch that ended inside; the default sends touch-up-inside.
  virtual void touchUpInside(const UITouch& t);

 private:
  struct Registration {
    const void* target;
    std::shared_ptr<Action> action;
    unsigned events;
  };
  std::vector<Registration> targets_;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
};

enum class UIButtonType { Custom = 0, System = 1, DetailDisclosure = 2, InfoLight = 3, InfoDark = 4, ContactAdd = 5, Close = 7 };

class UIButton : public UIControl {
 public:
  explicit UIButton(UIButtonType type = UIButtonType::Custom, CGRect frame = {});
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type) { return std::make_shared<UIButton>(type); }
  std::string className() const override { return "UIButton"; }

  UIButtonType buttonType() const { return type_; }
  void setTitle(std::optional<std::string> title, unsigned state);
  std::optional<std::string> titleForState(unsigned state) const;
  std::string currentTitle() const;
  void setTitleColor(std::optional<UIColor> c, unsigned state);
  UIColor titleColorForState(unsigned state) const;
  void setImage(std::shared_ptr<UIImage> i, unsigned state);
  std::shared_ptr<UIImage> imageForState(unsigned state) const;
  void setBackgroundImage(std::shared_ptr<UIImage> i, unsigned state);
  std::shared_ptr<UIImage> backgroundImageForState(unsigned state) const;
  void setAttributedTitle(std::optional<NSAttributedString> t, unsigned state);
  UILabel& titleLabel() const { return *titleLabel_; }
  UIImageView& imageView() const { return *imageView_; }
  UIEdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;
  bool adjustsImageWhenHighlighted = true;

  CGSize sizeThatFits(CGSize size) const override;
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  void setEnabled(bool e) override;
  void setHighlighted(bool h) override;
  void setSelected(bool s) override;
  std::string visibleText() const override { return currentTitle(); }
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;

 private:
  template <typename T>
  static std::optional<T> forState(const std::map<unsigned, T>& m, unsigned state);
  void refresh();
  UIButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, NSAttributedString> attributedTitles_;
  std::map<unsigned, UIColor> titleColors_;
  std::map<unsigned, std::shared_ptr<UIImage>> images_, backgrounds_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UIImageView> imageView_;
};

class UISwitch : public UIControl {
 public:
  explicit UISwitch(CGRect frame = {});
  std::string className() const override { return "UISwitch"; }
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  std::optional<UIColor> onTintColor, thumbTintColor;
  CGSize sizeThatFits(CGSize) const override { return {51, 31}; }
  CGSize intrinsicContentSize() const override { return {51, 31}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  bool on_ = false;
};

class UISlider : public UIControl {
 public:
  explicit UISlider(CGRect frame = {});
  std::string className() const override { return "UISlider"; }
  float value() const { return value_; }
  void setValue(float v, bool animated = false);
  float minimumValue = 0, maximumValue = 1;
  bool continuous = true;
  std::shared_ptr<UIImage> minimumValueImage, maximumValueImage;
  std::optional<UIColor> minimumTrackTintColor, maximumTrackTintColor;
  // The value a touch at this x (in the slider's bounds) chooses.
  float valueForX(double x) const;
  CGRect trackRect() const;
  CGSize intrinsicContentSize() const override { return {UIViewNoIntrinsicMetric, 31}; }
  void touchesBegan(const UITouch& t) override;
  void touchesMoved(const UITouch& t) override;
  void touchesEnded(const UITouch& t) override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  float value_ = 0;
};

class UISegmentedControl : public UIControl {
 public:
  static constexpr long UISegmentedControlNoSegment = -1;
  explicit UISegmentedControl(std::vector<std::string> items = {});
  std::string className() const override { return "UISegmentedControl"; }
  std::size_t numberOfSegments() const { return titles_.size(); }
  void insertSegmentWithTitle(const std::string& title, std::size_t index, bool animated = false);
  void removeAllSegments();
  void setTitle(const std::string& title, std::size_t segment);
  std::string titleForSegmentAtIndex(std::size_t i) const { return i < titles_.size() ? titles_[i] : ""; }
  long selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(long i);
  void setTitleTextAttributes(const NSTextAttributes& a, unsigned state) { attributes_[state] = a; invalidateIntrinsicContentSize(); }
  std::optional<NSTextAttributes> titleTextAttributesForState(unsigned state) const;
  void setEnabledForSegmentAtIndex(bool e, std::size_t i);
  bool isEnabledForSegmentAtIndex(std::size_t i) const;
  CGSize sizeThatFits(CGSize) const override;
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  UIFont fontFor(unsigned state) const;
  std::vector<std::string> titles_;
  std::vector<bool> enabled_;
  long selected_ = UISegmentedControlNoSegment;
  std::map<unsigned, NSTextAttributes> attributes_;
};

class UIStepper : public UIControl {
 public:
  explicit UIStepper(CGRect frame = {});
  std::string className() const override { return "UIStepper"; }
  double value() const { return value_; }
  void setValue(double v);
  double minimumValue = 0, maximumValue = 100, stepValue = 1;
  bool wraps = false, autorepeat = true, continuous = true;
  CGSize intrinsicContentSize() const override { return {94, 32}; }
  CGSize sizeThatFits(CGSize) const override { return {94, 32}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  double value_ = 0;
};

enum class UIProgressViewStyle { Default = 0, Bar = 1 };

class UIProgressView : public UIView {
 public:
  explicit UIProgressView(UIProgressViewStyle style = UIProgressViewStyle::Default);
  std::string className() const override { return "UIProgressView"; }
  UIProgressViewStyle progressViewStyle() const { return style_; }
  float progress() const { return progress_; }
  void setProgress(float p, bool animated = false);
  std::optional<UIColor> progressTintColor, trackTintColor;
  CGSize intrinsicContentSize() const override { return {UIViewNoIntrinsicMetric, 2}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 private:
  UIProgressViewStyle style_;
  float progress_ = 0;
};

enum class UIActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2, Medium = 100, Large = 101 };

class UIActivityIndicatorView : public UIView {
 public:
  explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White);
  std::string className() const override { return "UIActivityIndicatorView"; }
  UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
  void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped = true;
  std::optional<UIColor> color;
  CGSize intrinsicContentSize() const override;
  CGSize sizeThatFits(CGSize) const override { return intrinsicContentSize(); }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override { return animating_ ? "animating" : "stopped"; }

 private:
  UIActivityIndicatorViewStyle style_;
  bool animating_ = false;
};

class UIPageControl : public UIControl {
 public:
  explicit UIPageControl(CGRect frame = {}) : UIControl(frame) {}
  std::string className() const override { return "UIPageControl"; }
  long numberOfPages() const { return pages_; }
  void setNumberOfPages(long n);
  long currentPage() const { return current_; }
  void setCurrentPage(long p);
  bool hidesForSinglePage = false;
  std::optional<UIColor> pageIndicatorTintColor, currentPageIndicatorTintColor;
  CGSize sizeThatFits(CGSize) const override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override;

 protected:
  // A tap right of the current dot goes one page on, left of it one page back.
  void touchUpInside(const UITouch& t) override;

 private:
  long pages_ = 0, current_ = 0;
};

class UIPickerView;
class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual long numberOfComponentsInPickerView(UIPickerView& picker) = 0;
  virtual long pickerViewNumberOfRowsInComponent(UIPickerView& picker, long component) = 0;
};
class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual std::optional<std::string> pickerViewTitleForRow(UIPickerView&, long, long) { return std::nullopt; }
  virtual void pickerViewDidSelectRow(UIPickerView&, long, long) {}
  virtual double pickerViewRowHeightForComponent(UIPickerView&, long) { return 32; }
};

class UIPickerView : public UIView {
 public:
  explicit UIPickerView(CGRect frame = {});
  std::string className() const override { return "UIPickerView"; }
  void setDataSource(std::weak_ptr<UIPickerViewDataSource> d) { dataSource_ = std::move(d); reloadAllComponents(); }
  void setDelegate(std::weak_ptr<UIPickerViewDelegate> d) { delegate_ = std::move(d); }
  long numberOfComponents() const;
  long numberOfRowsInComponent(long component) const;
  void reloadAllComponents();
  void reloadComponent(long component);
  void selectRow(long row, long component, bool animated = false);
  long selectedRowInComponent(long component) const;
  std::string titleForRow(long row, long component) const;
  // A user choosing a row: selects it and tells the delegate.
  void pickRow(long row, long component);
  CGSize sizeThatFits(CGSize) const override { return {320, 216}; }
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  void touchesEnded(const UITouch& t) override;

 private:
  std::weak_ptr<UIPickerViewDataSource> dataSource_;
  std::weak_ptr<UIPickerViewDelegate> delegate_;
  std::vector<long> selected_;
};

// ---- scroll views

class UIScrollView;
class UIRefreshControl;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(UIScrollView&) {}
  virtual void scrollViewWillBeginDragging(UIScrollView&) {}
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

class UIRefreshControl : public UIControl {
 public:
  UIRefreshControl();
  std::string className() const override { return "UIRefreshControl"; }
  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing();
  void endRefreshing();
  std::optional<NSAttributedString> attributedTitle;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string dumpState() const override { return refreshing_ ? "refreshing" : ""; }

 private:
  friend class UIScrollView;
  bool refreshing_ = false;
};

// ---- stack views

enum class UIStackViewDistribution { Fill, FillEqually, FillProportionally, EqualSpacing, EqualCentering };
enum class UIStackViewAlignment { Fill, Leading, Top = Leading, FirstBaseline, Center, Trailing, Bottom = Trailing, LastBaseline };

// Lays its arranged views along the axis directly from their fitting sizes: extra room
// goes to the view with the lowest hugging priority, a shortfall is taken from the one
// with the lowest compression resistance; hidden arranged views take no room.
class UIStackView : public UIView {
 public:
  explicit UIStackView(std::vector<std::shared_ptr<UIView>> arranged = {});
  std::string className() const override { return "UIStackView"; }
  UILayoutConstraintAxis axis() const { return axis_; }
  void setAxis(UILayoutConstraintAxis a) { axis_ = a; setNeedsLayout(); invalidateIntrinsicContentSize(); }
  UIStackViewDistribution distribution() const { return distribution_; }
  void setDistribution(UIStackViewDistribution d) { distribution_ = d; setNeedsLayout(); }
  UIStackViewAlignment alignment() const { return alignment_; }
  void setAlignment(UIStackViewAlignment a) { alignment_ = a; setNeedsLayout(); }
  double spacing() const { return spacing_; }
  void setSpacing(double s) { spacing_ = s; setNeedsLayout(); invalidateIntrinsicContentSize(); }
  void setCustomSpacingAfterView(double spacing, const UIView* view);
  double customSpacingAfterView(const UIView* view) const;
  bool baselineRelativeArrangement = false;
  bool layoutMarginsRelativeArrangement = false;

  const std::vector<std::shared_ptr<UIView>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<UIView> v);
  void insertArrangedSubviewAtIndex(std::shared_ptr<UIView> v, std::size_t index);
  void removeArrangedSubview(const UIView* v);
  void willRemoveSubview(UIView* v) override;

  void layoutSubviews() override;
  CGSize sizeThatFits(CGSize size) const override;
  CGSize intrinsicContentSize() const override { return sizeThatFits({}); }
  double firstBaselineFromTop() const override;
  double lastBaselineFromTop() const override;

 private:
  std::vector<const UIView*> visibleArranged() const;
  double gapAfter(const UIView* v) const;
  UILayoutConstraintAxis axis_ = UILayoutConstraintAxis::Horizontal;
  UIStackViewDistribution distribution_ = UIStackViewDistribution::Fill;
  UIStackViewAlignment alignment_ = UIStackViewAlignment::Fill;
  double spacing_ = 0;
  std::vector<std::shared_ptr<UIView>> arranged_;
  std::vector<std::pair<const UIView*, double>> customSpacing_;
};

// Fitting size of a view for layout: its intrinsic size where it has one, else what
// sizeThatFits gives (for a given width, where one is given).
CGSize fittingSize(const UIView& v, CGSize limit);

// ---- text input

enum class UITextBorderStyle { None = 0, Line, Bezel, RoundedRect };
enum class UIKeyboardType { Default = 0, ASCIICapable = 1, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad, EmailAddress, DecimalPad };
enum class UIKeyboardAppearance { Default = 0, Dark = 1, Light = 2 };
enum class UIReturnKeyType { Default = 0, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done = 9, EmergencyCall, Continue };
enum class UITextAutocapitalizationType { None = 0, Words, Sentences = 2, AllCharacters };
enum class UITextAutocorrectionType { Default = 0, No = 1, Yes = 2 };
enum class UITextSpellCheckingType { Default = 0, No = 1, Yes = 2 };
enum class UITextFieldViewMode { Never = 0, WhileEditing, UnlessEditing, Always = 3 };

class UITextField;
class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
  virtual void textFieldDidBeginEditing(UITextField&) {}
  virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
  virtual void textFieldDidEndEditing(UITextField&) {}
  virtual bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange, const std::string&) { return true; }
  virtual bool textFieldShouldClear(UITextField&) { return true; }
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

// The height of the keyboard that shows while a text input is first responder.
inline constexpr double kKeyboardHeight = 216;

class UITextField : public UIControl {
 public:
  explicit UITextField(CGRect frame = {});
  std::string className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  // Setting from code asks no delegate and posts nothing.
  void setText(const std::string& t) { text_ = t; }
  std::string placeholder;
  std::optional<NSAttributedString> attributedPlaceholder;
  UIFont font = UIFont::systemFontOfSize(17);
  UIColor textColor = UIColor::blackColor();
  NSTextAlignment textAlignment = NSTextAlignment::Natural;
  UITextBorderStyle borderStyle = UITextBorderStyle::None;
  bool secureTextEntry = false;
  UIKeyboardType keyboardType = UIKeyboardType::Default;
  UIKeyboardAppearance keyboardAppearance = UIKeyboardAppearance::Default;
  UIReturnKeyType returnKeyType = UIReturnKeyType::Default;
  UITextAutocapitalizationType autocapitalizationType = UITextAutocapitalizationType::Sentences;
  UITextAutocorrectionType autocorrectionType = UITextAutocorrectionType::Default;
  UITextSpellCheckingType spellCheckingType = UITextSpellCheckingType::Default;
  bool enablesReturnKeyAutomatically = false;
  UITextFieldViewMode clearButtonMode = UITextFieldViewMode::Never;
  bool adjustsFontSizeToFitWidth = false;
  double minimumFontSize = 0;
  bool clearsOnBeginEditing = false;
  std::shared_ptr<UIImage> background;
  std::shared_ptr<UIImage> clearButtonImageNormal, clearButtonImageHighlighted;
  std::shared_ptr<UIView> leftView, rightView;
  void setDelegate(std::weak_ptr<UITextFieldDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
  bool isEditing() const { return isFirstResponder(); }

  bool canBecomeFirstResponder() const override { return isEnabled() && !isHidden(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // What typing does: for each character, the delegate's change check first; then the
  // change, the editing-changed event and the text-did-change notification. Returns how
  // many characters went in.
  std::size_t insertText(const std::string& utf8);
  // One backspace at the end, with the same checks.
  bool deleteBackward();
  // Return: the delegate's should-return; the editing-did-end-on-exit event.
  bool pressReturn();
  // The clear button: the delegate's should-clear, then the text goes.
  bool clear();

  CGSize sizeThatFits(CGSize) const override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  bool replace(NSRange range, const std::string& replacement);
  std::string text_;
  std::weak_ptr<UITextFieldDelegate> delegate_;
};

enum UIDataDetectorTypes : unsigned {
  UIDataDetectorTypeNone = 0, UIDataDetectorTypePhoneNumber = 1, UIDataDetectorTypeLink = 2, UIDataDetectorTypeAll = ~0u,
};
enum class UITextItemInteraction { InvokeDefaultAction = 0, PresentActions, Preview };

class UITextView;
class UITextViewDelegate : public UIScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
  virtual bool textViewShouldChangeTextInRange(UITextView&, NSRange, const std::string&) { return true; }
  virtual void textViewDidChange(UITextView&) {}
  virtual void textViewDidChangeSelection(UITextView&) {}
  virtual bool textViewShouldInteractWithURL(UITextView&, const std::string&, NSRange, UITextItemInteraction) { return true; }
};

class UITextView : public UIScrollView {
 public:
  explicit UITextView(CGRect frame = {});
  std::string className() const override { return "UITextView"; }
  const std::string& text() const { return text_.string(); }
  void setText(const std::string& t);
  const NSAttributedString& attributedText() const { return text_; }
  void setAttributedText(const NSAttributedString& t);
  UIFont font = UIFont::systemFontOfSize(12);
  UIColor textColor = UIColor::blackColor();
  NSTextAlignment textAlignment = NSTextAlignment::Natural;
  bool editable = true, selectable = true;
  unsigned dataDetectorTypes = UIDataDetectorTypeNone;
  UIEdgeInsets textContainerInset{8, 0, 8, 0};
  NSTextAttributes linkTextAttributes;
  NSRange selectedRange() const { return selected_; }
  void setSelectedRange(NSRange r);
  void setTextViewDelegate(std::weak_ptr<UITextViewDelegate> d);
  std::shared_ptr<UITextViewDelegate> textViewDelegate() const { return delegate_.lock(); }

  bool canBecomeFirstResponder() const override { return editable; }
  // Typing with the delegate's check first, then the change and the notification.
  std::size_t insertText(const std::string& utf8);
  // A tap on the link with this address: asks the delegate; true when it lets the link
  // act (the application then opens it).
  bool tapLink(const std::string& url);
  std::vector<std::pair<std::string, NSRange>> links() const;

  CGSize sizeThatFits(CGSize size) const override;
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return text_.string(); }

 private:
  TextLayoutParams params() const;
  NSAttributedString text_;
  NSRange selected_;
  std::weak_ptr<UITextViewDelegate> delegate_;
};

}  // namespace platform::ui

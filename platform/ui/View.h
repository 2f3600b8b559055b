// The view tree: responders, views, layers, gesture recognisers and view animations.
//
// Contract:
// - Everything here is touched on the main queue only.
// - A view owns its subviews; the superview pointer is a plain back pointer that the
//   superview clears when it lets a subview go.
// - Layout is lazy: setNeedsLayout() marks a view, layoutIfNeeded() lays out the marked
//   views of a subtree from the top down. The window lays out before it draws and before
//   it hit-tests a touch.
// - Animations follow the virtual clock of platform/dispatch: the changes apply at once
//   (the model values are the final ones) and each completion runs on the main queue when
//   start + delay + duration has passed, in start order. UIViewAnimator::finishAll() runs
//   every pending completion at once, so a test can end all running transitions.
// - An alpha, centre, bounds, frame or transform set inside an animation block moves on
//   that clock: the getters answer the final value at once, the presentation getters
//   (what is drawn) go there from where the view was shown, between start + delay and its
//   end, evenly or by the block's curve option. Hit-testing and layout read the model.
//   An animation that ends early, or a value set outside an animation, shows the final
//   value from then on; a duration of 0 or animations turned off change at once.
// - A completion runs once: with true at its end (or when finished early), with false
//   when later animations took over every value it moved before it ended, or when the
//   view's layer dropped its animations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"

namespace platform::ui {

class UILayoutGuide;

class UIView;
class UIWindow;
class UIViewController;
class NSLayoutConstraint;
class NSLayoutXAxisAnchor;
class NSLayoutYAxisAnchor;
class NSLayoutDimension;
class UIGestureRecognizer;

// ---- traits

enum class UIUserInterfaceSizeClass { Unspecified = 0, Compact = 1, Regular = 2 };
enum class UIUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

struct UITraitCollection {
  UIUserInterfaceSizeClass horizontalSizeClass = UIUserInterfaceSizeClass::Compact;
  UIUserInterfaceSizeClass verticalSizeClass = UIUserInterfaceSizeClass::Regular;
  UIContentSizeCategory preferredContentSizeCategory = UIContentSizeCategory::Large;
  UIUserInterfaceLayoutDirection layoutDirection = UIUserInterfaceLayoutDirection::LeftToRight;
  UIUserInterfaceIdiom userInterfaceIdiom = UIUserInterfaceIdiom::Phone;
  double displayScale = 2;
  bool operator==(const UITraitCollection&) const = default;
};

// ---- touches and responders

enum class UITouchPhase { Began, Moved, Stationary, Ended, Cancelled };

struct UITouch {
  UITouchPhase phase = UITouchPhase::Began;
  CGPoint locationInWindow;
  std::size_t tapCount = 1;
  double timestamp = 0;
  UIView* view = nullptr;
  // Fingers down together (the touch stands for all of them, at their middle).
  std::size_t fingers = 1;
  // With two fingers or more: how far apart the first two are, in points.
  double spread = 0;
  CGPoint locationInView(const UIView* view) const;
};

class UIResponder {
 public:
  virtual ~UIResponder() = default;
  virtual UIResponder* nextResponder() const { return nullptr; }
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool canResignFirstResponder() const { return true; }
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;

  virtual void touchesBegan(const UITouch& t) {
    if (auto* n = nextResponder()) n->touchesBegan(t);
  }
  virtual void touchesMoved(const UITouch& t) {
    if (auto* n = nextResponder()) n->touchesMoved(t);
  }
  virtual void touchesEnded(const UITouch& t) {
    if (auto* n = nextResponder()) n->touchesEnded(t);
  }
  virtual void touchesCancelled(const UITouch& t) {
    if (auto* n = nextResponder()) n->touchesCancelled(t);
  }

  // The one first responder of the process, or nullptr.
  static UIResponder* currentFirstResponder();

 protected:
  static void setCurrentFirstResponder(UIResponder* r);
};

// ---- layers and layer animations

class CAAnimation {
 public:
  virtual ~CAAnimation() = default;
  std::string keyPath;
  double duration = 0.25;
  double beginTimeOffset = 0;
  double repeatCount = 0;  // infinity: forever
  bool cumulative = false;
  bool removedOnCompletion = true;
  double frameInterval = 0;
  std::function<void(bool finished)> completion;
};

class CABasicAnimation : public CAAnimation {
 public:
  static std::shared_ptr<CABasicAnimation> animationWithKeyPath(std::string keyPath);
  std::optional<double> fromValue, toValue, byValue;
};

class CAKeyframeAnimation : public CAAnimation {
 public:
  static std::shared_ptr<CAKeyframeAnimation> animationWithKeyPath(std::string keyPath);
  std::vector<double> values;
  std::vector<double> keyTimes;
};

class CALayer {
 public:
  virtual ~CALayer();
  static std::shared_ptr<CALayer> layer() { return std::make_shared<CALayer>(); }

  CGRect frame;
  // What the layer is called, for whoever looks at the layer tree.
  std::string name;
  std::optional<UIColor> backgroundColor;
  double cornerRadius = 0;
  double borderWidth = 0;
  UIColor borderColor = UIColor::blackColor();
  bool masksToBounds = false;
  bool hidden = false;
  double opacity = 1;
  bool allowsGroupOpacity = true;
  // "multiply" draws the view's content multiplied onto what lies below; "xor" by
  // exclusive or (CAShapeLayer.h).
  std::string compositingFilter;
  std::string minificationFilter;
  double minificationFilterBias = 0;
  std::shared_ptr<UIImage> contents;
  // How the contents fill the layer: "resize" (stretched to the bounds),
  // "resizeAspect" (whole, centred) or "resizeAspectFill" (covering, centred, cut at the
  // bounds).
  std::string contentsGravity = "resize";
  // Shows the layer (with its view's subviews) only where this layer is opaque, as much
  // as it is: a gradient or an image fades the content out. Its frame is in this layer's
  // coordinates; it may be a view's own layer (the view is then drawn as the mask). It
  // belongs to no layer tree of its own.
  std::shared_ptr<CALayer> mask;

  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
  void addSublayer(std::shared_ptr<CALayer> layer);
  void insertSublayerAtIndex(std::shared_ptr<CALayer> layer, std::size_t index);
  void removeFromSuperlayer();
  CALayer* superlayer() const { return superlayer_; }

  // Animations by key; a finite one that is removed on completion goes when its time has
  // passed on the virtual clock.
  void addAnimation(std::shared_ptr<CAAnimation> animation, const std::string& key);
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  std::shared_ptr<CAAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

  // Draws this layer's own content and its sublayers (not the owning view's).
  virtual void drawInContext(cairo_t* cr) const;
  // Renders the layer tree into a context, as the view tree would show it.
  void renderInContext(CGContext& ctx) const;

 private:
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  CALayer* superlayer_ = nullptr;
  std::map<std::string, std::shared_ptr<CAAnimation>> animations_;
  std::map<std::string, std::uint64_t> animationTokens_;

 public:
  // The view that owns this layer, when it is a view's own layer.
  UIView* owningView = nullptr;
};

class CAGradientLayer : public CALayer {
 public:
  std::vector<UIColor> colors;
  std::vector<double> locations;
  CGPoint startPoint{0.5, 0};
  CGPoint endPoint{0.5, 1};
  void drawInContext(cairo_t* cr) const override;
};

// Implicit layer actions are not animated here; the flag is kept for callers that ask.
class CATransaction {
 public:
  static void begin();
  static void commit();
  static void setDisableActions(bool disable);
  static bool disableActions();
};

// ---- gesture recognisers

enum class UIGestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed };
enum class UISwipeGestureRecognizerDirection : unsigned { Right = 1, Left = 2, Up = 4, Down = 8 };

class UIGestureRecognizer {
 public:
  using Action = std::function<void(UIGestureRecognizer&)>;
  explicit UIGestureRecognizer(Action action = {}) { if (action) actions_.push_back(std::move(action)); }
  virtual ~UIGestureRecognizer() = default;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  void removeAllTargets() { actions_.clear(); }
  UIView* view() const { return view_; }
  UIGestureRecognizerState state() const { return state_; }
  bool enabled = true;
  bool cancelsTouchesInView = true;
  CGPoint locationInView(const UIView* view) const;

  // A whole gesture as the window saw it: the touches from down to up (or to a cancel),
  // with virtual timestamps. True when this recogniser recognised it (and fired).
  virtual bool recognize(const std::vector<UITouch>& touches) = 0;
  // Whether fingers it follows are still down after the last sequence: a sequence that
  // starts without a touch down then goes to it alone.
  virtual bool holdsTouches() const { return false; }

 protected:
  void fire(UIGestureRecognizerState state);
  CGPoint location_;

 private:
  friend class UIView;
  std::vector<Action> actions_;
  UIView* view_ = nullptr;
  UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  std::size_t numberOfTapsRequired = 1;
  std::size_t numberOfTouchesRequired = 1;
  bool recognize(const std::vector<UITouch>& touches) override;
};

// A press held in place for minimumPressDuration. With reportsMovement the press goes on
// as a drag once held: Began where the finger was when the press was recognised, Changed
// at every later move, then Ended (Cancelled when the touches were). A recogniser disabled
// from inside its action hears nothing more of that gesture. With reportsMovement a
// sequence whose last touch is no lift leaves the finger down: the next sequence that
// starts with a move (or a touch in place) goes on with the same drag.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
  bool reportsMovement = false;
  bool isHeld() const { return held_; }
  bool holdsTouches() const override { return held_; }
  bool recognize(const std::vector<UITouch>& touches) override;

 private:
  bool recognizeWithMovement(const std::vector<UITouch>& touches);
  // Reports the touches from `from` on as the drag's moves, then its end if they lift.
  bool follow(const std::vector<UITouch>& touches, std::size_t from);
  bool held_ = false;
};

// Two fingers moving apart or together. scale() is their spread against the spread where
// they came down, velocity() its change per second over the last move. It begins once the
// spread changed by 10 points, then reports every move, and ends when the fingers lift
// (Cancelled when the touches were). A sequence whose last touch is no lift leaves the
// fingers down: the next sequence that starts with a move goes on with the same pinch.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  double scale() const { return scale_; }
  double velocity() const { return velocity_; }
  bool isHeld() const { return held_; }
  bool holdsTouches() const override { return held_; }
  bool recognize(const std::vector<UITouch>& touches) override;

 private:
  double scale_ = 1, velocity_ = 0, start_ = 0, lastTime_ = 0;
  bool held_ = false;
};

class UISwipeGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  UISwipeGestureRecognizerDirection direction = UISwipeGestureRecognizerDirection::Right;
  bool recognize(const std::vector<UITouch>& touches) override;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  CGPoint translationInView(const UIView*) const { return translation_; }
  // Points per second of the finger over its last move (zero when the touches carry no
  // time apart); what a scroll decelerates from once the finger lifts.
  CGPoint velocityInView(const UIView*) const { return velocity_; }
  bool recognize(const std::vector<UITouch>& touches) override;

 protected:
  CGPoint translation_;
  CGPoint velocity_;
};

// A pan that starts within edgeWidth points of the window's left edge and moves away from
// it, more across than up or down. The window lets it try before the recognisers of the
// views under the finger, so that a list or a pager there does not take the drag. Began
// where the finger came down, Changed at every move, Ended at the lift (Cancelled when the
// touches were). A sequence whose last touch is no lift leaves the finger down: the next
// sequence that starts without a touch down goes on with the same pan. shouldBegin, when
// set, may refuse a pan before it begins; the touches then go to the others.
class UIScreenEdgePanGestureRecognizer : public UIPanGestureRecognizer {
 public:
  using UIPanGestureRecognizer::UIPanGestureRecognizer;
  double edgeWidth = 20;
  std::function<bool(UIScreenEdgePanGestureRecognizer&)> shouldBegin;
  bool isHeld() const { return held_; }
  bool holdsTouches() const override { return held_; }
  bool recognize(const std::vector<UITouch>& touches) override;

 private:
  CGPoint start_;
  UITouch last_{};
  bool held_ = false;
};

// ---- views

enum UIViewAutoresizing : unsigned {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right };
enum class UISemanticContentAttribute { Unspecified, Playback, Spatial, ForceLeftToRight, ForceRightToLeft };
enum class UILayoutConstraintAxis { Horizontal = 0, Vertical = 1 };

// Priorities of layout, 1..1000.
using UILayoutPriority = double;
inline constexpr UILayoutPriority UILayoutPriorityRequired = 1000;
inline constexpr UILayoutPriority UILayoutPriorityDefaultHigh = 750;
inline constexpr UILayoutPriority UILayoutPriorityDefaultLow = 250;
inline constexpr UILayoutPriority UILayoutPriorityFittingSizeLevel = 50;
inline constexpr double UIViewNoIntrinsicMetric = -1;

class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(CGRect frame = {});
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  // The class name as the tree dump shows it.
  virtual std::string className() const { return "UIView"; }

  // Geometry. frame is derived from centre, bounds and transform.
  CGRect frame() const;
  virtual void setFrame(const CGRect& frame);
  const CGRect& bounds() const { return bounds_; }
  virtual void setBounds(const CGRect& bounds);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint c);
  const CGAffineTransform& transform() const { return transform_; }
  void setTransform(const CGAffineTransform& t);
  // Where the view is drawn now: the model values, or as far as their animations have come.
  CGPoint presentationCenter() const;
  CGRect presentationBounds() const;
  CGAffineTransform presentationTransform() const;
  CGRect presentationFrame() const;
  // Whether an animation still moves the view's geometry or alpha.
  bool isAnimating() const;
  // Stops the view's own animations: what they moved shows its final value now.
  void removeAllAnimations();

  // Tree.
  UIView* superview() const { return superview_; }
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // Rectangles that constraints place like views but that draw nothing, take no touches
  // and are no subviews; the guide's frame is in this view's coordinates.
  void addLayoutGuide(std::shared_ptr<UILayoutGuide> guide);
  void removeLayoutGuide(UILayoutGuide* guide);
  const std::vector<std::shared_ptr<UILayoutGuide>>& layoutGuides() const { return layoutGuides_; }
  void addSubview(std::shared_ptr<UIView> view);
  void insertSubviewAtIndex(std::shared_ptr<UIView> view, std::size_t index);
  void insertSubviewBelow(std::shared_ptr<UIView> view, const UIView* sibling);
  void insertSubviewAbove(std::shared_ptr<UIView> view, const UIView* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  bool isDescendantOfView(const UIView* view) const;
  UIView* viewWithTag(long tag);
  virtual UIWindow* window() const;
  virtual void willMoveToSuperview(UIView*) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(UIView*) {}
  virtual void willRemoveSubview(UIView*) {}

  // Appearance.
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool h) { hidden_ = h; }
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  // The alpha the view is drawn with now: alpha(), or as far as its fade has come.
  double presentationAlpha() const;
  const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(std::optional<UIColor> c) { backgroundColor_ = c; }
  // The tint in effect: this view's, else the nearest ancestor's, else the system blue.
  UIColor tintColor() const;
  virtual void setTintColor(std::optional<UIColor> c);
  // Whether the view has a tint of its own rather than its superview's.
  bool hasOwnTintColor() const { return tintColor_.has_value(); }
  virtual void tintColorDidChange() {}
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  bool clipsToBounds() const { return layer_->masksToBounds; }
  void setClipsToBounds(bool c) { layer_->masksToBounds = c; }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode m) { contentMode_ = m; }
  CALayer& layer() const { return *layer_; }
  // The layer held, for a place that keeps it (another layer's mask).
  const std::shared_ptr<CALayer>& sharedLayer() const { return layer_; }
  long tag() const { return tag_; }
  void setTag(long t) { tag_ = t; }

  // Interaction.
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  virtual void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool m) { multipleTouch_ = m; }
  virtual bool pointInside(CGPoint p) const;
  // The deepest visible, interactive view under the point (in this view's coordinates).
  virtual UIView* hitTest(CGPoint p);
  void addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> g);
  void removeGestureRecognizer(const UIGestureRecognizer* g);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return gestures_; }
  // Makes every first responder in the subtree resign.
  bool endEditing(bool force);

  UIResponder* nextResponder() const override;

  // Coordinates.
  CGPoint convertPointToView(CGPoint p, const UIView* to) const;
  CGPoint convertPointFromView(CGPoint p, const UIView* from) const;
  CGRect convertRectToView(const CGRect& r, const UIView* to) const;
  CGRect convertRectFromView(const CGRect& r, const UIView* from) const;

  // Layout.
  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews();
  virtual CGSize sizeThatFits(CGSize size) const;
  void sizeToFit();
  virtual CGSize intrinsicContentSize() const { return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric}; }
  void invalidateIntrinsicContentSize();
  // The size the view's constraints give it at the smallest (or given) size.
  CGSize systemLayoutSizeFittingSize(CGSize target) const;
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  const UIEdgeInsets& layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(const UIEdgeInsets& m) { layoutMargins_ = m; setNeedsLayout(); }
  // The window's safe area, reduced to this view's part of it.
  virtual UIEdgeInsets safeAreaInsets() const;
  CGRect safeAreaLayoutFrame() const { return UIEdgeInsetsInsetRect(bounds_, safeAreaInsets()); }

  // Constraints stored on this view (the nearest common ancestor of their items).
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool t) { translatesMask_ = t; }
  const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
  void addConstraint(std::shared_ptr<NSLayoutConstraint> c);
  void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& c);
  void removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs);
  UILayoutPriority contentHuggingPriorityForAxis(UILayoutConstraintAxis a) const { return hugging_[static_cast<int>(a)]; }
  void setContentHuggingPriority(UILayoutPriority p, UILayoutConstraintAxis a);
  UILayoutPriority contentCompressionResistancePriorityForAxis(UILayoutConstraintAxis a) const {
    return compression_[static_cast<int>(a)];
  }
  void setContentCompressionResistancePriority(UILayoutPriority p, UILayoutConstraintAxis a);
  // Anchors (made on first use; they hold a plain pointer back to the view).
  NSLayoutXAxisAnchor& leadingAnchor();
  NSLayoutXAxisAnchor& trailingAnchor();
  NSLayoutXAxisAnchor& leftAnchor();
  NSLayoutXAxisAnchor& rightAnchor();
  NSLayoutXAxisAnchor& centerXAnchor();
  NSLayoutYAxisAnchor& topAnchor();
  NSLayoutYAxisAnchor& bottomAnchor();
  NSLayoutYAxisAnchor& centerYAnchor();
  NSLayoutYAxisAnchor& firstBaselineAnchor();
  NSLayoutYAxisAnchor& lastBaselineAnchor();
  NSLayoutDimension& widthAnchor();
  NSLayoutDimension& heightAnchor();
  // Baselines from the view's top, for constraints and stack views; the default is the
  // bottom edge.
  virtual double firstBaselineFromTop() const { return bounds_.height(); }
  virtual double lastBaselineFromTop() const { return bounds_.height(); }
  // Bumped whenever a constraint in this view's reach changes.
  void constraintsDidChange();

  // Traits.
  virtual UITraitCollection traitCollection() const;
  virtual void traitCollectionDidChange(const UITraitCollection&) {}
  UISemanticContentAttribute semanticContentAttribute() const { return semantic_; }
  void setSemanticContentAttribute(UISemanticContentAttribute s) { semantic_ = s; }
  UIUserInterfaceLayoutDirection effectiveUserInterfaceLayoutDirection() const;

  // Accessibility.
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string s) { accessibilityIdentifier_ = std::move(s); }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string s) { accessibilityLabel_ = std::move(s); }
  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setIsAccessibilityElement(bool e) { accessibilityElement_ = e; }

  // Drawing.
  void setNeedsDisplay() {}
  // Draws the view's own content (after its background), in its bounds' coordinates.
  virtual void drawRect(CGContext& ctx, const CGRect& rect);
  // A colour that the view's whole drawing (its own and its subviews') is shown in, in the
  // drawing's shape; nothing keeps the drawing's colours.
  virtual const UIColor* contentTint() const { return nullptr; }
  // Draws the view and its subtree with its frame's origin at the context's origin.
  void renderTree(CGContext& ctx);
  // The visible text of the view, for finding and for the tree dump ("" for none).
  virtual std::string visibleText() const { return ""; }
  // Extra state for the tree dump ("on", "selected", "disabled", ...).
  virtual std::string dumpState() const;

  // The controller whose view this is, if any.
  UIViewController* viewController() const { return viewController_; }
  void setViewController(UIViewController* vc) { viewController_ = vc; }

  // View animations.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = {});
  static void animateWithDuration(double duration, double delay, unsigned options,
                                  const std::function<void()>& animations, std::function<void(bool)> completion = {});
  static void transitionWithView(UIView* view, double duration, unsigned options,
                                 const std::function<void()>& animations, std::function<void(bool)> completion = {});
  static void performWithoutAnimation(const std::function<void()>& actions);
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();

 protected:
  virtual void boundsSizeDidChange(CGSize oldSize);
  void drawBackground(CGContext& ctx);

 private:
  friend class UIWindow;
  void moveToWindow(UIWindow* old, UIWindow* now);
  void autoresizeSubviews(CGSize oldSize);
  void runLayoutPass();

  UIView* superview_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UILayoutGuide>> layoutGuides_;
  CGRect bounds_;
  CGPoint center_;
  CGAffineTransform transform_;
  bool hidden_ = false;
  double alpha_ = 1;
  // A fade running from `from` to alpha_ between two times of the dispatch clock, for as
  // long as the animation `token` runs.
  // A value on its way from `from` to the model between two times of the dispatch clock,
  // by `curve`, for as long as the animation `token` runs.
  // Every field is given where a motion is made (clang 14 fails to generate code for a
  // field read of this member template with default member initializers).
  template <class T>
  struct Motion {
    T from;
    std::int64_t begin, end;
    std::uint64_t token;
    unsigned curve;
  };
  using AlphaFade = Motion<double>;
  std::optional<AlphaFade> alphaFade_;
  std::optional<Motion<CGPoint>> centerMotion_;
  std::optional<Motion<CGRect>> boundsMotion_;
  std::optional<Motion<CGAffineTransform>> transformMotion_;
  template <class T>
  void retarget(std::optional<Motion<T>>& motion, const T& shown, bool changed);
  std::optional<UIColor> backgroundColor_;
  std::optional<UIColor> tintColor_;
  bool opaque_ = true;
  UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
  std::shared_ptr<CALayer> layer_;
  long tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool multipleTouch_ = false;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestures_;
  bool needsLayout_ = true;
  unsigned autoresizingMask_ = UIViewAutoresizingNone;
  bool autoresizesSubviews_ = true;
  UIEdgeInsets layoutMargins_{8, 8, 8, 8};
  bool translatesMask_ = true;
  std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
  UILayoutPriority hugging_[2] = {UILayoutPriorityDefaultLow, UILayoutPriorityDefaultLow};
  UILayoutPriority compression_[2] = {UILayoutPriorityDefaultHigh, UILayoutPriorityDefaultHigh};
  struct Anchors;
  std::unique_ptr<Anchors> anchors_;
  void dropConstraintsReaching(UIView* leaving);
  UISemanticContentAttribute semantic_ = UISemanticContentAttribute::Unspecified;
  std::string accessibilityIdentifier_;
  std::string accessibilityLabel_;
  bool accessibilityElement_ = false;
  UIViewController* viewController_ = nullptr;
  bool appearanceApplied_ = false;

 public:
  // The layout engine's state for the constraints stored on this view.
  struct LayoutState;
  std::shared_ptr<LayoutState> layoutState;
  // On the root of a tree (a window, or a view in no window): the one solver the
  // constrained views of the tree share across layouts.
  struct LayoutSolver;
  std::shared_ptr<LayoutSolver> layoutSolver;
};

// Without a curve option the values go evenly from start to end.
enum UIViewAnimationOptions : unsigned {
  UIViewAnimationOptionBeginFromCurrentState = 1 << 2,
  UIViewAnimationOptionAllowUserInteraction = 1 << 1,
  UIViewAnimationOptionCurveLinear = 0,
  UIViewAnimationOptionCurveEaseInOut = 1 << 16,
  UIViewAnimationOptionCurveEaseIn = 2 << 16,
  UIViewAnimationOptionCurveEaseOut = 3 << 16,
  UIViewAnimationOptionTransitionCrossDissolve = 5 << 20,
};
inline constexpr unsigned UIViewAnimationOptionCurveMask = 0xFu << 16;

// How far a curve has come at `fraction` (0..1) of its time.
double UIViewAnimationCurveProgress(unsigned curve, double fraction);

// The running animations and transitions. Each has a completion that runs on the main
// queue at its end time on the virtual clock.
class UIViewAnimator {
 public:
  using Token = std::uint64_t;
  static UIViewAnimator& shared();

  // Runs `completion(true)` after `seconds` (at once, on the main queue's next turn, for 0).
  Token schedule(double seconds, std::function<void(bool)> completion);
  // Ends the animation early: its completion runs now with `finished`.
  void finish(Token token, bool finished = true);
  // Drops the animation without running its completion (its owner went away).
  void cancel(Token token) {
    pending_.erase(token);
    moving_.erase(token);
  }
  bool isRunning(Token token) const;
  // Runs every pending completion now, in start order, including those that the
  // completions start, until none is left.
  void finishAll();
  std::size_t runningCount() const { return pending_.size(); }
  // Drops everything pending without running it (between tests).
  void reset();
  // A view's value began moving under `token`, or stopped before its end: once no value
  // of a running animation moves any more, it ends unfinished (on the main queue's next
  // turn, never inside the setter that took its values over).
  void retain(Token token);
  void release(Token token);
  // Whether some running animation still moves a view's value (a window keeps drawing).
  bool isMovingViews() const;

 private:
  std::map<Token, std::function<void(bool)>> pending_;
  std::map<Token, std::size_t> moving_;
  Token next_ = 1;
};

// Appearance proxies: values recorded per class (and containment chain) and property.
using UIAppearanceValue = std::variant<UIColor, UIFont, double, bool, std::string, std::shared_ptr<UIImage>>;
class UIAppearance {
 public:
  static void set(const std::string& className, const std::string& property, UIAppearanceValue value,
                  std::vector<std::string> containedIn = {});
  // The most specific value for a class inside the given chain of container classes.
  static std::optional<UIAppearanceValue> get(const std::string& className, const std::string& property,
                                              const std::vector<std::string>& containers = {});
  static void reset();

  // Rules: what a view of class V, or of a subclass, is given when it first enters a
  // window. With container classes, only a view that has one of each among its
  // superviews and their controllers (its own controller counts). A more specific rule
  // (more containers) runs after a less specific one, so its value is the one that stays;
  // rules of equal weight run in the order they were added. A view is given its rules
  // once: what its code sets later is its own.
  // An owner names the rules it adds, so that it can take them back to set them anew.
  template <class V, class... In>
  static void whenContainedIn(std::function<void(V&)> apply, std::string owner = {}) {
    static_assert(std::is_base_of_v<UIView, V>);
    addRule([](UIView& v) { return isA<V>(v); }, {[](const UIResponder& r) { return isA<const In>(r); }...},
            [apply = std::move(apply)](UIView& v) { apply(static_cast<V&>(v)); }, std::move(owner));
  }
  template <class V>
  static void forClass(std::function<void(V&)> apply, std::string owner = {}) {
    whenContainedIn<V>(std::move(apply), std::move(owner));
  }
  static void removeRulesOf(const std::string& owner);
  template <class T, class Of>
  static bool isA(Of& object) {
    if constexpr (std::is_base_of_v<std::remove_const_t<T>, std::remove_const_t<Of>>) {
      return true;
    } else {
      return dynamic_cast<T*>(&object) != nullptr;
    }
  }
  // Runs the rules that hold for the view where it stands now.
  static void applyRules(UIView& view);
  static std::size_t ruleCount();

 private:
  static void addRule(std::function<bool(UIView&)> matches,
                      std::vector<std::function<bool(const UIResponder&)>> containers,
                      std::function<void(UIView&)> apply, std::string owner);
};

// Vibrancy: how content over a translucent backdrop stands out from it. Content drawn
// through the effect takes `content` in its own shape (text keeps its glyphs, a line its
// width); `backdrop`, when set, fills the effect's bounds beneath the content.
struct UIVibrancyEffect {
  std::string name;
  std::optional<UIColor> content;
  std::optional<UIColor> backdrop;
  bool operator==(const UIVibrancyEffect&) const = default;
};

// A visual-effect view: a blur (the style and values are recorded; it draws a tinted
// translucent fill) or, once given a vibrancy effect or none, that effect alone: no effect
// draws nothing of its own and leaves its content as it is.
class UIVisualEffectView : public UIView {
 public:
  explicit UIVisualEffectView(long style = 0, CGRect frame = {}) : UIView(frame), style_(style) {}
  static std::shared_ptr<UIVisualEffectView> withVibrancy(std::optional<UIVibrancyEffect> effect);
  std::string className() const override { return "UIVisualEffectView"; }
  long style() const { return style_; }
  void transitionToStyle(long style) { style_ = style; }
  std::string groupName;
  double blurRadius = 0;
  double grayscaleTintLevel = 0;
  double grayscaleTintAlpha = 0;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  const UIColor* contentTint() const override;

  void setVibrancyEffect(std::optional<UIVibrancyEffect> effect);
  const std::optional<UIVibrancyEffect>& vibrancyEffect() const { return vibrancy_; }
  bool blurs() const { return blurs_; }

 private:
  long style_;
  bool blurs_ = true;
  std::optional<UIVibrancyEffect> vibrancy_;
};

}  // namespace platform::ui

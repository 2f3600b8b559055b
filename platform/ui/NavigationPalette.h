// A strip attached to a navigation controller under its navigation bar, shared by the
// screens of its stack: the screens below the bar start under it, and its owner changes
// its height (collapsing it to a header, expanding it again) as its screens come and go.
//
// Contract:
// - A navigation controller carries at most one palette per edge; attaching another at the
//   same edge detaches the first.
// - The navigation controller places an attached palette: at the bar's bottom, the bar's
//   width; its height is the one the owner gave it (setFrame), and the top screen's view
//   starts under it.
// - A detached palette keeps its views and its height, and can be attached again.
// - Main thread only, as the navigation controller.
#pragma once

#include <memory>

#include "platform/ui/Controllers.h"

namespace platform::ui {

// The edge of the navigation bar a palette stands at: 2 is under the bar.
inline constexpr unsigned kUINavigationPaletteEdgeBottom = 2;

class UINavigationControllerPalette : public UIView {
 public:
  UINavigationControllerPalette(unsigned edge, CGSize size);
  std::string className() const override { return "_UINavigationControllerPalette"; }
  unsigned boundaryEdge() const { return edge_; }
  bool isPinned() const { return pinned_; }
  void setPinned(bool pinned) { pinned_ = pinned; }
  bool isAttached() const;
  // The navigation controller it is attached to, or nothing.
  UINavigationController* navigationController() const;
  // What the content under the palette should leave free at its edges.
  UIEdgeInsets preferredContentInsets() const { return insets_; }
  void setPreferredContentInsets(UIEdgeInsets insets) { insets_ = insets; }
  // The owner's size (the origin is the navigation controller's); the screens under it
  // are laid out again at once. `isAnimating` tells that an animation block is running.
  using UIView::setFrame;
  void setFrame(const CGRect& frame, bool isAnimating);
  bool lastFrameWasAnimated() const { return animated_; }

 private:
  friend void attachPalette(UINavigationController&, const std::shared_ptr<UINavigationControllerPalette>&, bool);
  friend void detachPalette(UINavigationController&, UINavigationControllerPalette&);
  unsigned edge_;
  bool pinned_ = false;
  bool animated_ = false;
  UIEdgeInsets insets_{};
  std::weak_ptr<UIViewController> owner_;
};

// A new palette for the edge of this navigation controller, not attached yet.
std::shared_ptr<UINavigationControllerPalette> paletteForEdge(UINavigationController& nav, unsigned edge, CGSize size);
// The palette attached at the edge, or nothing.
std::shared_ptr<UINavigationControllerPalette> existingPaletteForEdge(const UINavigationController& nav, unsigned edge);
void attachPalette(UINavigationController& nav, const std::shared_ptr<UINavigationControllerPalette>& palette, bool pinned);
void detachPalette(UINavigationController& nav, UINavigationControllerPalette& palette);

// For the navigation controller's layout: places its attached palettes from the bar's
// bottom and answers the height they take.
double layoutAttachedPalettes(UINavigationController& nav, double barBottom, double width);
// The navigation controller goes: its palettes are forgotten.
void forgetAttachedPalettes(const UINavigationController& nav);

// A layer transition: the layer's next content change shows through a fade (or another
// type) of its duration.
class CATransition : public CAAnimation {
 public:
  static std::shared_ptr<CATransition> animation() { return std::make_shared<CATransition>(); }
  std::string type = "fade";
  std::string timingFunction = "easeInEaseOut";
};
inline constexpr const char* kCATransitionFade = "fade";
inline constexpr const char* kCAMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";

}  // namespace platform::ui

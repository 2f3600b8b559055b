// Owns the display view and turns touches on it into requests to its delegate: a
// horizontal swipe, and the edit menu (Copy, and Paste when the pasteboard holds a number)
// that a long press or a double tap opens over the value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/calculator/interface/DisplayView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace calculator {

class DisplayViewControllerDelegate {
 public:
  virtual ~DisplayViewControllerDelegate() = default;
  virtual void displayViewSwiped() = 0;
  virtual void displayViewCopy() = 0;
  virtual void displayViewPaste(const std::optional<std::string>& text) = 0;
  virtual CalculationViewStyle displayViewPreferredStyle() = 0;
};

inline constexpr const char* UIMenuControllerDidHideMenuNotification = "UIMenuControllerDidHideMenuNotification";

class DisplayViewController : public platform::ui::UIViewController {
 public:
  DisplayViewController();
  ~DisplayViewController() override;
  std::string className() const override { return "DisplayViewController"; }

  // Not owned: the root controller owns this controller.
  DisplayViewControllerDelegate* displayViewDelegate = nullptr;
  std::int64_t maximumResultDigits() const { return maximumResultDigits_; }
  void setMaximumResultDigits(std::int64_t digits);
  std::optional<std::string> modeLabelText() const { return displayView()->modeLabelText(); }
  void setModeLabelText(std::optional<std::string> text) { displayView()->setModeLabelText(std::move(text)); }
  const std::shared_ptr<DisplayView>& displayView() const;

  void setDisplayedOperand(const DisplayedOperand& operand) { displayView()->setOperand(operand); }
  void flashDisplay() { displayView()->flashValue(); }
  void showCalloutBar();
  void menuDidHide();
  const std::shared_ptr<platform::ui::UIView>& calloutView() const { return callout_; }
  void preferredTextSizeDidChange() { displayView()->configureValueLabel(); }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  const std::shared_ptr<platform::ui::UIView>& highlightOverlayView() const { return overlay_; }
  bool canPerformPaste() const;
  void copy();
  void paste();
  // The pasteboard's text as a plain number, in the user's locale.
  std::optional<std::string> formattedPasteboardValue() const;

  void loadView() override;
  void didMoveToParentViewController(platform::ui::UIViewController* parent) override;
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;
  bool canBecomeFirstResponder() const override { return true; }
  bool becomeFirstResponder() override;

 private:
  std::int64_t maximumResultDigits_;
  mutable std::shared_ptr<DisplayView> displayView_;
  std::shared_ptr<platform::ui::UIView> overlay_;
  // The edit menu as it shows over the value (the toolkit's menu itself only records).
  std::shared_ptr<platform::ui::UIView> callout_;
  bool highlighted_ = false;
  platform::ui::NSNotificationCenter::Token menuObserver_ = 0, sizeObserver_ = 0;
};

}  // namespace calculator

// One keypad, basic or scientific: a grid of keys placed from the view's own size. It
// follows one finger, highlights the key under it, and tells its delegate when a touch
// begins (the key click) and which key was under the finger when it lifted. Typed
// characters from a keyboard become the same key reports.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "apps/calculator/interface/ButtonTitles.h"
#include "apps/calculator/interface/KeypadButton.h"
#include "apps/calculator/interface/KeypadLayout.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Notifications.h"

namespace calculator {

class CalculatorKeypadView;

class CalculatorKeypadViewDelegate {
 public:
  virtual ~CalculatorKeypadViewDelegate() = default;
  virtual void touchDown(CalculatorKeypadView& view) = 0;
  virtual void touchUp(CalculatorKeypadView& view, CalculatorButton button) = 0;
};

class CalculatorKeypadView : public platform::ui::UIView, public platform::ui::UIKeyInput {
 public:
  CalculatorKeypadView(platform::ui::CGRect frame, CalculatorKeypadType type);
  ~CalculatorKeypadView() override;
  std::string className() const override { return "CalculatorKeypadView"; }

  CalculatorKeypadType keypadType() const { return type_; }
  // Not owned: the delegate outlives the view.
  CalculatorKeypadViewDelegate* delegate = nullptr;

  std::int64_t numberOfRows() const { return 5; }
  std::int64_t numberOfColumns() const { return type_ == CalculatorKeypadType::Basic ? 4 : 10; }
  std::array<std::pair<std::int64_t, std::int64_t>, 2> zeroButtonPositions() const;
  double preferredHeight(double width) const;
  const std::vector<std::shared_ptr<CalculatorKeypadButton>>& buttons() const { return buttons_; }
  bool createButtonsIfNecessary();
  void restoreButtonsDefaultState();
  CalculatorButton buttonIDForRow(std::int64_t row, std::int64_t column) const { return gridButton(type_, row, column); }
  void setShowingAlternate(bool showing, CalculatorButton button);
  void setShowingActive(bool active, CalculatorButton button);
  double bottomPadding() const;
  platform::ui::CGRect frameForButton(std::int64_t row, std::int64_t column) const;
  CalculatorKeypadButton* buttonAtPoint(platform::ui::CGPoint p) const;
  const ButtonFontConfiguration& fontConfiguration() const { return fonts_; }

  void setFrame(const platform::ui::CGRect& frame) override;
  void layoutSubviews() override;
  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesMoved(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;
  void didMoveToWindow() override;
  void narravaStatusChanged();

  // Keyboard input.
  bool canBecomeFirstResponder() const override { return true; }
  bool canResignFirstResponder() const override { return false; }
  bool hasText() const override { return true; }
  void insertText(const std::string& text) override;
  void deleteBackward() override;

 private:
  void placeButtons(bool create);
  CalculatorKeypadType type_;
  std::vector<std::shared_ptr<CalculatorKeypadButton>> buttons_;
  std::set<CalculatorKeypadButton*> highlighted_;
  std::shared_ptr<CalculatorKeypadButton> zeroButton_;
  std::set<CalculatorButton> alternateButtons_;
  // Keys reported active before this keypad had its keys: they come up lit.
  std::set<CalculatorButton> activeButtons_;
  const ButtonFontConfiguration& fonts_;
  platform::ui::NSNotificationCenter::Token narravaObserver_{};
};

// Lends the system keyboard to the view while the screen reader runs.
struct KeyboardImplementation {
  static void setDelegate(platform::ui::UIResponder* d);
};

}  // namespace calculator

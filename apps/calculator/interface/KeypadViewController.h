// Owns the two keypads and decides which one is on screen: the basic one in portrait, the
// scientific one in landscape, switched with the size transition.
#pragma once

#include <memory>

#include "apps/calculator/interface/KeypadView.h"
#include "platform/ui/Controllers.h"

namespace calculator {

class KeypadViewController : public platform::ui::UIViewController {
 public:
  KeypadViewController();
  std::string className() const override { return "KeypadViewController"; }

  const std::shared_ptr<CalculatorKeypadView>& basicKeypad() const { return basic_; }
  const std::shared_ptr<CalculatorKeypadView>& scientificKeypad() const { return scientific_; }
  // Null until loadView has made the keypads.
  CalculatorKeypadView* activeKeypad() const { return showingScientific_ ? scientific_.get() : basic_.get(); }
  bool showingScientificKeypad() const { return showingScientific_; }

  CalculatorKeypadViewDelegate* keypadDelegate() const { return delegate_; }
  void setKeypadDelegate(CalculatorKeypadViewDelegate* d);
  bool usingCommaForDecimal() const { return usingComma_; }
  void setUsingCommaForDecimal(bool comma);
  bool keypadInteractionEnabled() const { return interaction_; }
  void setKeypadInteractionEnabled(bool enabled);

  // Dereferences the active keypad, so loadView must have run.
  double preferredHeight(double width) const { return activeKeypad()->preferredHeight(width); }
  // With a null keypad the active one is measured.
  platform::ui::CGSize keypadSizeForAvailableSize(platform::ui::CGSize available, const CalculatorKeypadView* keypad = nullptr) const;
  // Where the scientific keypad lies when its right-hand columns cover a basic keypad of the given
  // size: its start on the way in, its end on the way out.
  platform::ui::CGRect scientificKeypadTransitionFrame(platform::ui::CGSize basic, platform::ui::CGSize scientific) const;
  platform::ui::CGRect basicKeypadTransitionFrame(platform::ui::CGSize scientific) const;

  void setShowingActive(bool active, CalculatorButton button);
  void setShowingAlternate(bool showing, CalculatorButton button);

  void loadView() override;
  void viewWillLayoutSubviews() override;
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;

 private:
  std::shared_ptr<CalculatorKeypadView> basic_, scientific_;
  // Kept here as well as in the keypads so that loadView can hand it to them.
  CalculatorKeypadViewDelegate* delegate_ = nullptr;
  // Changed in the first layout pass and inside the transition's animation block, so until that
  // block runs activeKeypad() is still the outgoing keypad.
  bool showingScientific_ = false;
  bool usingComma_ = false;
  bool interaction_ = true;
  // Cleared by the first layout pass, so later passes resize the active keypad without choosing
  // again.
  bool initialLayout_ = true;
};

}  // namespace calculator

// The calculator's root controller: the display on top, the keypads below, and the engine's
// model. Key touches go to the model, the model's reports come back to the display and the
// keypads, the display's swipe, copy and paste become model calls or pasteboard writes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/calculator/engine/CalculatorModel.h"
#include "apps/calculator/interface/DisplayViewController.h"
#include "apps/calculator/interface/KeyClicks.h"
#include "apps/calculator/interface/KeypadViewController.h"
#include "platform/ui/Controllers.h"

namespace calculator {

class CalculatorController : public platform::ui::UIViewController,
                             public CalculatorModelDelegate,
                             public DisplayViewControllerDelegate,
                             public CalculatorKeypadViewDelegate {
 public:
  static std::shared_ptr<CalculatorController> create();
  CalculatorController();
  ~CalculatorController() override;
  std::string className() const override { return "CalculatorController"; }

  CalculatorModel& model() { return *model_; }
  const std::shared_ptr<DisplayViewController>& displayController() const { return displayController_; }
  const std::shared_ptr<KeypadViewController>& keypadController() const { return keypadController_; }
  bool soundsEnabled() const { return soundsEnabled_; }
  bool isSizeTransitioning() const { return sizeTransitioning_; }

  void savePrefs();
  void resetSounds();
  void resetLocale();
  void updateShortcutItem();
  void updateExpressionView(const DisplayValue& value, bool animated);
  std::string copyText() const;
  std::optional<std::string> modeLabelText() const;
  std::int64_t digitLimit() const;

  // CalculatorKeypadViewDelegate
  void touchDown(CalculatorKeypadView& view) override;
  void touchUp(CalculatorKeypadView& view, CalculatorButton button) override;
  // DisplayViewControllerDelegate
  void displayViewSwiped() override;
  void displayViewCopy() override;
  void displayViewPaste(const std::optional<std::string>& text) override;
  CalculationViewStyle displayViewPreferredStyle() override;
  // CalculatorModelDelegate
  void didUpdateDisplayValue(CalculatorModel& model, const DisplayValue& value, bool flash) override;
  void didUpdateActiveState(CalculatorModel& model, bool active, CalculatorButton button) override;
  void didUpdateAlternate(CalculatorModel& model, bool alternate, CalculatorButton button) override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;
  // The keypad and the display take their sizes from the root's: in landscape the display is a
  // strip of 64 points and the keypad takes the rest; in portrait the keypad its preferred height.
  platform::ui::CGSize sizeForChildContentContainer(const platform::ui::UIViewController& child,
                                                    platform::ui::CGSize parentSize) const override;
  platform::ui::UIStatusBarStyle preferredStatusBarStyle() const override { return platform::ui::UIStatusBarStyle::LightContent; }
  unsigned supportedInterfaceOrientations() const override { return platform::ui::UIInterfaceOrientationMaskAll; }

 private:
  void refreshModeLabel();
  void layoutChildren(platform::ui::CGSize size);
  std::shared_ptr<CalculatorModel> model_;
  std::shared_ptr<DisplayViewController> displayController_;
  std::shared_ptr<KeypadViewController> keypadController_;
  bool soundsEnabled_ = false;
  bool sizeTransitioning_ = false;
  std::shared_ptr<KarstNotificationObserver> karstObserver_;
  platform::ui::NSNotificationCenter::Token localeObserver_ = 0;
  // Which of the two height rules holds: the keypad's in portrait, the display's in landscape.
  bool basicKeypadHeightActive_ = true;
};

// The notice the base library posts when the user's locale changes.
inline constexpr const char* NSCurrentLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";

}  // namespace calculator

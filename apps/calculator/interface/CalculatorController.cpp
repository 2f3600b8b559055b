/*
 * Ties the calculation model to a display controller and a keypad controller, and acts as the
 * delegate of all three. Input arrives through the delegate methods and becomes button presses on
 * the model; the model answers through its did-update callbacks, which push the new state into the
 * children. Which height rule applies is kept in one flag, set at load and at each size transition
 * and read by the layout pass. The digit limit and the mode label both follow the vertical size
 * class, so a transition refreshes them too. Sound and locale settings are read at construction
 * and again whenever their observers fire.
 */
#include "apps/calculator/interface/CalculatorController.h"

#include "apps/calculator/interface/Geometry.h"

#include <iostream>

#include "apps/calculator/interface/Constants.h"
#include "apps/calculator/interface/NumberFormatter.h"
#include "apps/calculator/interface/TokenStrings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Extras.h"

namespace calculator {

using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::UIViewController;

// Shared ownership is required: viewWillTransitionToSize calls shared_from_this, which throws for
// a controller that no shared_ptr owns.
std::shared_ptr<CalculatorController> CalculatorController::create() {
  return std::make_shared<CalculatorController>();
}

CalculatorController::CalculatorController()
    : model_(std::make_shared<CalculatorModel>()),
      displayController_(std::make_shared<DisplayViewController>()),
      keypadController_(std::make_shared<KeypadViewController>()),
      karstObserver_(std::make_shared<KarstNotificationObserver>()) {
  // The delegates are set before anything is loaded, so a report the model makes later already has
  // a receiver.
  model_->delegate = this;
  displayController_->displayViewDelegate = this;
  addChildViewController(displayController_);
  keypadController_->setKeypadDelegate(this);
  addChildViewController(keypadController_);
  resetSounds();
  // Both handlers capture a bare this, so the destructor has to unregister them.
  localeObserver_ = platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
      NSCurrentLocaleDidChangeNotification, nullptr, [this](const auto&) { resetLocale(); });
  karstObserver_->startListeningForSoundPreferenceChangesWithHandler([this] { resetSounds(); });
}

CalculatorController::~CalculatorController() {
  // The model is held by shared_ptr and could outlive this controller, so its pointer back is
  // cleared first.
  model_->delegate = nullptr;
  platform::ui::NSNotificationCenter::defaultCenter().removeObserver(localeObserver_);
  karstObserver_->stopListeningForSoundPreferenceChanges();
}

// A compact height, as on a phone held sideways, has room for 16 digits; otherwise the limit is 9.
// The model's entry limit and the display's rounding both take this value, so they have to be
// changed together.
std::int64_t CalculatorController::digitLimit() const {
  return traitCollection().verticalSizeClass == platform::ui::UIUserInterfaceSizeClass::Compact ? 16 : 9;
}

// Gives a text only when the height is compact and the model uses radians; in degrees, or in a
// regular height, the label is absent.
std::optional<std::string> CalculatorController::modeLabelText() const {
  if (traitCollection().verticalSizeClass == platform::ui::UIUserInterfaceSizeClass::Compact && model_->isUsingRadians)
    return std::string("Rad");
  return std::nullopt;
}

void CalculatorController::refreshModeLabel() { displayController_->setModeLabelText(modeLabelText()); }

void CalculatorController::loadView() {
  UIViewController::loadView();
  // The children's frames come from layoutChildren alone, so automatic resizing must not move them
  // as well.
  view()->setAutoresizesSubviews(false);
  view()->setBackgroundColor(platform::ui::UIColor::blackColor());
  view()->addSubview(displayController_->view());
  view()->addSubview(keypadController_->view());
}

// Brings the children in line with the model after the saved state is read. The digit limit goes
// in before loadData, and everything that reads the model, such as the clear key's alternate title
// and the displayed value, comes after it.
void CalculatorController::viewDidLoad() {
  UIViewController::viewDidLoad();
  model_->maximumDigitCount = static_cast<std::uint64_t>(digitLimit());
  model_->loadData();
  resetLocale();
  keypadController_->setShowingAlternate(model_->isAllClearActive, CalculatorButton::Clear);
  displayController_->setMaximumResultDigits(static_cast<std::int64_t>(model_->maximumDigitCount));
  refreshModeLabel();
  updateExpressionView(model_->displayValue(), false);
  const CGRect b = view()->bounds();
  // A square view counts as portrait here, as it does in viewWillTransitionToSize.
  basicKeypadHeightActive_ = b.width() <= b.height();
  // This makes the display controller choose its style from this view's frame, which gives the
  // value label its font, so it has to wait until the view exists.
  displayController_->didMoveToParentViewController(this);
  keypadController_->didMoveToParentViewController(this);
}

// Stacks the two views inside the safe area, with the keypad against the bottom edge and the
// display filling what is left. In landscape with a safe area 375 high starting at 0, the keypad
// gets 311 and starts at 64, leaving the display a strip of 64.
void CalculatorController::layoutChildren(CGSize size) {
  const CGRect safe = view()->safeAreaLayoutFrame();
  // The shorter side is the portrait width whichever way the size is turned.
  const double portraitWidth = std::min(size.width, size.height);
  double keypadHeight;
  if (basicKeypadHeightActive_) {
    keypadHeight = keypadController_->basicKeypad()
                       ? keypadController_->basicKeypad()->preferredHeight(portraitWidth)
                       : 0;
  } else {
    keypadHeight = safe.height() - 64;
  }
  const double keypadTop = safe.maxY() - keypadHeight;
  displayController_->view()->setFrame({safe.minX(), safe.minY(), safe.width(), keypadTop - safe.minY()});
  keypadController_->view()->setFrame({safe.minX(), keypadTop, safe.width(), keypadHeight});
}

void CalculatorController::viewWillLayoutSubviews() {
  UIViewController::viewWillLayoutSubviews();
  layoutChildren(view()->bounds().size);
}

// Predicts each child's size for a root size that may not be in effect yet, which is how a
// transition learns its target. For a root of 667 by 375 the keypad gets 667 by 311 and the
// display 667 by 64. On a reference screen taller than 736 the display also gives up 88 of its
// width in landscape, or 34 of its height in portrait. Other children get the base class's answer.
CGSize CalculatorController::sizeForChildContentContainer(const UIViewController& child, CGSize parent) const {
  const double W = parent.width, H = parent.height;
  const bool landscape = H < W;
  if (&child == keypadController_.get()) {
    if (landscape) return {W, H - 64};
    return {W, keypadController_->basicKeypad()->preferredHeight(W)};
  }
  if (&child == displayController_.get()) {
    const bool big = referenceScreenHeight() > 736;
    if (landscape) return {W - (big ? 88 : 0), 64};
    const double statusBar = platform::ui::UIApplication::sharedApplication().statusBarFrame().height();
    return {W, H - keypadController_->basicKeypad()->preferredHeight(W) - statusBar - (big ? 34 : 0)};
  }
  return UIViewController::sizeForChildContentContainer(child, parent);
}

void CalculatorController::viewWillTransitionToSize(CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  // The flag and the blocked touches last until the completion block, which has to undo both.
  sizeTransitioning_ = true;
  view()->setUserInteractionEnabled(false);
  // Set before the children are told, so that layout passes during the transition already use the
  // new orientation's rule.
  basicKeypadHeightActive_ = size.height >= size.width;
  displayController_->viewWillTransitionToSize(sizeForChildContentContainer(*displayController_, size), coordinator);
  keypadController_->viewWillTransitionToSize(sizeForChildContentContainer(*keypadController_, size), coordinator);
  // The blocks hold a strong reference, so the controller stays alive until the transition ends.
  auto self = std::static_pointer_cast<CalculatorController>(shared_from_this());
  coordinator.animateAlongsideTransition([self](auto&) { self->refreshModeLabel(); },
                                         [self](auto&) {
                                           self->refreshModeLabel();
                                           // The new digit limit reaches the model and the display
                                           // before the value is shown again, so the number is
                                           // formatted once more under it.
                                           self->model_->maximumDigitCount = static_cast<std::uint64_t>(self->digitLimit());
                                           self->displayController_->setMaximumResultDigits(self->digitLimit());
                                           self->updateExpressionView(self->model_->displayValue(), false);
                                           self->sizeTransitioning_ = false;
                                           self->view()->setUserInteractionEnabled(true);
                                         });
}

void CalculatorController::savePrefs() { model_->saveData(); }

// Turning the setting off only clears soundsEnabled_; touchDown checks that flag before each
// click.
void CalculatorController::resetSounds() {
  soundsEnabled_ = readKeyboardClicksSetting();
  if (soundsEnabled_) setKeyboardClicksEnabled(true);
}

void CalculatorController::resetLocale() {
  // A locale without a known separator counts as one that uses the point.
  const auto separator = localeDecimalSeparator(currentLocaleIdentifier());
  keypadController_->setUsingCommaForDecimal(separator && *separator == ",");
}

// Formats the value with up to 16 digits in both orientations, so a copy made in portrait can
// carry more digits than the 9 shown. Typed values keep the fraction digits as entered.
std::string CalculatorController::copyText() const {
  ExpressionDisplayFormatOptions options;
  options.maxDisplayedDigits = 16;
  options.matchOperandFractionDigits = model_->displayValue().userEntered;
  return displayStringForOperand(model_->displayValue().value, options);
}

void CalculatorController::updateShortcutItem() {
  platform::ui::UIApplicationShortcutItem item;
  item.type = kCopyResultShortcutItemType;
  item.localizedTitle = "Copy Last Result";
  item.localizedSubtitle = copyText();
  item.iconTemplateImageName = "CopyQuickActionIcon";
  (void)platform::ui::UIApplication::sharedApplication().setShortcutItems({item});
}

// The second argument, which callers use for animation, has no effect here; the text changes at
// once.
void CalculatorController::updateExpressionView(const DisplayValue& value, bool) {
  displayController_->setDisplayedOperand({value.value, value.userEntered});
}

void CalculatorController::touchDown(CalculatorKeypadView&) {
  if (soundsEnabled_) {
    playKeyClick();
    std::cout << "click" << std::endl;
  }
}

void CalculatorController::touchUp(CalculatorKeypadView&, CalculatorButton button) { model_->buttonPressed(button); }

// A swipe acts as the delete key, so the model alone decides what can be removed.
void CalculatorController::displayViewSwiped() { model_->buttonPressed(CalculatorButton::Delete); }

void CalculatorController::displayViewCopy() { platform::ui::UIPasteboard::generalPasteboard().setString(copyText()); }

// Missing or empty text works like pressing the clear key; any other text is handed to the model
// to interpret.
void CalculatorController::displayViewPaste(const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    model_->buttonPressed(CalculatorButton::Clear);
    return;
  }
  model_->setDisplayValueFromPasteboard(*text);
}

CalculationViewStyle CalculatorController::displayViewPreferredStyle() {
  const CGRect b = view()->bounds();
  return b.height() < b.width() ? CalculationViewStyle::Compact : CalculationViewStyle::Large;
}

void CalculatorController::didUpdateDisplayValue(CalculatorModel&, const DisplayValue& value, bool flash) {
  // The label is updated first, because the transcript line below reads its text back.
  updateExpressionView(value, true);
  // The program's transcript: each text the display shows.
  std::cout << "display: " << displayController_->displayView()->valueLabel().text() << (flash ? " (flash)" : "") << std::endl;
  if (flash) displayController_->flashDisplay();
}

void CalculatorController::didUpdateActiveState(CalculatorModel&, bool active, CalculatorButton button) {
  keypadController_->setShowingActive(active, button);
}

void CalculatorController::didUpdateAlternate(CalculatorModel&, bool alternate, CalculatorButton button) {
  keypadController_->setShowingAlternate(alternate, button);
  // The mode label depends on the angle unit, so only this key's change requires a refresh.
  if (button == CalculatorButton::Radians) refreshModeLabel();
}

}  // namespace calculator

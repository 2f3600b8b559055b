/*
 * Checks the controller with its display and keypad, and the application delegate, inside the test
 * process. An AppDriver stands for the running application, and notices go through an in-process
 * centre. Key presses and notices take effect once runUntilIdle has run, and rotations once
 * finishTransitions has too, so the expectations come after these calls. Environment variables,
 * pasteboard, defaults and the shared application outlive a single test, so tests set the values
 * they depend on.
 */
#include "apps/calculator/interface/CalculatorController.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/calculator/interface/AppDelegate.h"
#include "apps/calculator/interface/Constants.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Extras.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/testing/Driver.h"

namespace calculator {
namespace {

using B = CalculatorButton;

// Holds one driver and at most one shown controller. The driver exists from SetUp on, the
// controller and window from show() on; a test that needs no controller simply leaves show() out.
class CalculatorControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CALCULATOR_EVALUATOR_PATH", CALCULATOR_EVALUATOR_PATH, 1);
    ::setenv("CALCULATOR_LOCALE", "en_US", 1);
    // Comes before the driver and controller are made, so that whatever they register goes to the
    // in-process centre.
    platform::notify::useInProcess();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    // The general pasteboard is shared by the process; a text left by an earlier test would change
    // what the edit menu offers.
    platform::ui::UIPasteboard::generalPasteboard().setString(std::nullopt);
  }
  void TearDown() override {
    // The controller goes before the driver that showed it, and the notification centre last, so
    // both can still reach it while they are torn down.
    controller_.reset();
    driver_.reset();
    platform::notify::setCenter(nullptr);
    ::unsetenv("CALCULATOR_LOCALE");
  }

  CalculatorController& show() {
    controller_ = CalculatorController::create();
    // The window belongs to the driver; only its address is kept, for rotate().
    window_ = &driver_->showRootViewController(controller_);
    driver_->finishTransitions();
    return *controller_;
  }
  void press(std::initializer_list<B> keys) {
    // The active keypad is looked up for each key, so after a rotation the same helper presses
    // keys on the scientific keypad. The work of all the keys is run once, after the last.
    for (B k : keys) controller_->touchUp(*controller_->keypadController()->activeKeypad(), k);
    driver_->runUntilIdle();
  }
  std::string shown() const { return controller_->displayController()->displayView()->valueLabel().text(); }
  void rotate() {
    // Swaps width and height, so a second call returns to the first orientation. show() must have
    // run, as window_ is null until then.
    const auto size = window_->bounds().size;
    window_->transitionToSize({size.height, size.width});
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }

  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<CalculatorController> controller_;
  platform::ui::UIWindow* window_ = nullptr;
};

// Goes from portrait to landscape and back with one model, so both switches are checked, as well
// as what has to be undone on the way back.
TEST_F(CalculatorControllerTest, DigitLimitModeLabelAndKeypadFollowTheOrientation) {
  auto& c = show();
  EXPECT_EQ(c.model().maximumDigitCount, 9u);
  EXPECT_FALSE(c.keypadController()->showingScientificKeypad());
  // Sets the mode while still in portrait, so the "Rad" label after the rotation shows that the
  // mode was kept and not just drawn on the key press.
  press({B::Radians});
  EXPECT_EQ(c.modeLabelText(), std::nullopt);  // radians, but portrait never shows it
  rotate();
  EXPECT_EQ(c.model().maximumDigitCount, 16u);
  EXPECT_EQ(c.displayController()->maximumResultDigits(), 16);
  EXPECT_TRUE(c.keypadController()->showingScientificKeypad());
  EXPECT_EQ(c.displayController()->displayView()->style(), CalculationViewStyle::Compact);
  EXPECT_EQ(c.displayController()->modeLabelText(), "Rad");
  EXPECT_TRUE(c.view()->isUserInteractionEnabled());
  EXPECT_FALSE(c.isSizeTransitioning());
  // Only the radians key changes the mode label.
  press({B::Shift});
  EXPECT_EQ(c.displayController()->modeLabelText(), "Rad");
  press({B::Degrees});
  EXPECT_EQ(c.displayController()->modeLabelText(), std::nullopt);
  // 1/7 in 16 digits is a leading zero and 15 places, the last rounded up to 3. The rotation below
  // leaves 9 digits, a zero and 8 places, of the same result without another key press.
  press({B::Digit1, B::Divide, B::Digit7, B::Equals});
  EXPECT_EQ(shown(), "0.142857142857143");
  rotate();
  EXPECT_EQ(c.model().maximumDigitCount, 9u);
  EXPECT_EQ(shown(), "0.14285714");
  EXPECT_FALSE(c.keypadController()->showingScientificKeypad());
  EXPECT_EQ(c.displayController()->displayView()->style(), CalculationViewStyle::Large);
  // The scientific keypad is not just hidden: it has left the view tree.
  EXPECT_EQ(c.keypadController()->scientificKeypad()->superview(), nullptr);
}

// The root hands its children their own sizes: the keypad its preferred height in
// portrait and all but the 64-point display strip in landscape; the display the rest of
// the portrait screen below the status bar; any other child the whole size.
TEST_F(CalculatorControllerTest, ChildSizesFollowTheOrientation) {
  auto& c = show();
  // The expected heights are computed from the keypad's and the status bar's own values, so a
  // change of either does not break the sums below.
  const double keypad = c.keypadController()->basicKeypad()->preferredHeight(375);
  const double statusBar = platform::ui::UIApplication::sharedApplication().statusBarFrame().height();
  const auto portraitKeypad = c.sizeForChildContentContainer(*c.keypadController(), {375, 667});
  EXPECT_EQ(portraitKeypad.width, 375);
  EXPECT_DOUBLE_EQ(portraitKeypad.height, keypad);
  const auto portraitDisplay = c.sizeForChildContentContainer(*c.displayController(), {375, 667});
  EXPECT_DOUBLE_EQ(portraitDisplay.height, 667 - keypad - statusBar);
  const auto landscapeKeypad = c.sizeForChildContentContainer(*c.keypadController(), {667, 375});
  EXPECT_EQ(landscapeKeypad.width, 667);
  // 311 points for the keypad and 64 for the display add up to the screen's 375.
  EXPECT_EQ(landscapeKeypad.height, 375 - 64);
  const auto landscapeDisplay = c.sizeForChildContentContainer(*c.displayController(), {667, 375});
  EXPECT_EQ(landscapeDisplay.width, 667);  // a reference height of 667 is not a big screen
  EXPECT_EQ(landscapeDisplay.height, 64);
  // A controller that is neither keypad nor display, for the case of any other child.
  platform::ui::UIViewController stranger;
  EXPECT_EQ(c.sizeForChildContentContainer(stranger, {667, 375}).height, 375);
}

TEST_F(CalculatorControllerTest, CopyKeepsTypedFractionDigitsAndPastingNothingClears) {
  auto& c = show();
  // The trailing zero is the point here: 1.50 as a number would be copied as 1.5.
  press({B::Digit1, B::Decimal, B::Digit5, B::Digit0});
  c.displayViewCopy();
  EXPECT_EQ(platform::ui::UIPasteboard::generalPasteboard().string(), "1.50");
  // An empty string is a paste of its own kind and sets the display to 0, in contrast to a missing
  // one.
  c.displayViewPaste(std::string());
  EXPECT_EQ(shown(), "0");
  c.displayViewPaste(std::string("42"));
  EXPECT_EQ(shown(), "42");
  // The swipe takes the last digit off the pasted 42, just as it would off a typed number.
  c.displayViewSwiped();
  EXPECT_EQ(shown(), "4");
}

TEST_F(CalculatorControllerTest, TheEditMenuRaisesOneHighlightAndOffersPasteOnlyForANumber) {
  auto& c = show();
  auto display = c.displayController();
  auto& menu = platform::ui::UIMenuController::sharedMenuController();
  display->showCalloutBar();
  // Shown a second time on purpose: the count below must stay at one overlay.
  display->showCalloutBar();
  std::size_t overlays = 0;
  // Each comparison adds 0 or 1, so the sum is the number of highlights.
  for (auto& v : display->displayView()->subviews()) overlays += v->accessibilityIdentifier() == "display.highlight";
  EXPECT_EQ(overlays, 1u);
  EXPECT_EQ(menu.itemTitles(), (std::vector<std::string>{"Copy"}));
  menu.hideMenu();
  // Hiding the menu has to clear the display's overlay and callout too, or the next showing would
  // start with old ones.
  EXPECT_EQ(display->highlightOverlayView(), nullptr);
  EXPECT_EQ(display->calloutView(), nullptr);
  // In en_US the comma is the grouping separator, so nothing is left of this text to read as a
  // number.
  platform::ui::UIPasteboard::generalPasteboard().setString(",,,");
  display->showCalloutBar();
  EXPECT_EQ(menu.itemTitles(), (std::vector<std::string>{"Copy"}));
  platform::ui::UIPasteboard::generalPasteboard().setString("1,234.5");
  display->showCalloutBar();
  EXPECT_EQ(menu.itemTitles(), (std::vector<std::string>{"Copy", "Paste"}));
  EXPECT_TRUE(menu.performItem("Paste"));
  EXPECT_EQ(shown(), "1,234.5");
  // The grouping comma belongs to the shown text only; the model holds the plain number.
  EXPECT_EQ(c.model().displayValue().value, "1234.5");
}

TEST_F(CalculatorControllerTest, TheDisplayControllerStopsObservingWhenItGoes) {
  {
    // The inner block drops the last reference, so the controller is destroyed before the notices
    // are sent.
    auto display = std::make_shared<DisplayViewController>();
    display->loadViewIfNeeded();
  }
  // Neither notice reaches a controller that has gone.
  platform::ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(platform::ui::UIContentSizeCategory::ExtraLarge);
  // There is no expectation to fail here: an observer still registered would be called on a
  // destroyed object, and the run itself would break.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(UIMenuControllerDidHideMenuNotification);
  // The category lives in the shared application, so it is left at Large for the tests that
  // follow.
  platform::ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(platform::ui::UIContentSizeCategory::Large);
}

TEST_F(CalculatorControllerTest, ClicksFollowTheSettingAndItsNotice) {
  auto& defaults = platform::UserDefaults::shared();
  // Stored before the controller is made, so the first check covers the value read at the start,
  // without a notice.
  ASSERT_TRUE(defaults.setAppValue(kKeyboardAudioKey, platform::Value(false), kSoundsPreferencesDomain).ok());
  auto& c = show();
  EXPECT_FALSE(c.soundsEnabled());
  ASSERT_TRUE(defaults.setAppValue(kKeyboardAudioKey, platform::Value(true), kSoundsPreferencesDomain).ok());
  // Storing a value is one step and telling of it another; the controller is checked after the
  // notice has been delivered.
  platform::notify::post(kSoundsChangedNotification);
  driver_->runUntilIdle();
  EXPECT_TRUE(c.soundsEnabled());
  ASSERT_TRUE(defaults.setAppValue(kKeyboardAudioKey, platform::Value("off"), kSoundsPreferencesDomain).ok());
  platform::notify::post(kSoundsChangedNotification);
  driver_->runUntilIdle();
  EXPECT_TRUE(c.soundsEnabled());  // a string is no setting: clicks stay on
  // A separate observer beside the controller's own: one notice while it listens and one after it
  // stopped must give one call.
  KarstNotificationObserver observer;
  int calls = 0;
  observer.startListeningForSoundPreferenceChangesWithHandler([&] { ++calls; });
  platform::notify::post(kSoundsChangedNotification);
  driver_->runUntilIdle();
  observer.stopListeningForSoundPreferenceChanges();
  platform::notify::post(kSoundsChangedNotification);
  driver_->runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST_F(CalculatorControllerTest, ALocaleWithADecimalCommaShowsTheCommaKey) {
  auto& c = show();
  const auto& keys = c.keypadController()->basicKeypad()->buttons();
  // Index 18 is the place of the decimal key in the basic keypad.
  EXPECT_EQ(keys[18]->calculatorButtonID(), B::Decimal);
  ::setenv("CALCULATOR_LOCALE", "de_DE", 1);
  // The locale variable is changed first and the notice sent second, so a handler that reads the
  // locale finds de_DE. Both the key's identity and its title must follow.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(NSCurrentLocaleDidChangeNotification);
  EXPECT_EQ(keys[18]->calculatorButtonID(), B::Comma);
  EXPECT_EQ(keys[18]->attributedText().string(), ",");
}

// Starts the application through its delegate class and not through the fixture, so it sets up and
// clears the shared state by itself.
TEST(AppDelegateTest, LinksShortcutsAndTheBackground) {
  ::setenv("CALCULATOR_EVALUATOR_PATH", CALCULATOR_EVALUATOR_PATH, 1);
  ::setenv("CALCULATOR_LOCALE", "en_US", 1);
  platform::notify::useInProcess();
  platform::ui::testing::AppDriver driver;
  // The launch below finds the delegate by its class name, which must be registered by then.
  AppDelegate::registerClass();
  driver.launch("", kCalculatorAppDelegateClass);
  auto& app = driver.application();
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(app.delegate());
  ASSERT_TRUE(delegate && delegate->controller());
  auto& model = delegate->controller()->model();
  EXPECT_EQ(urlHost("calc://12.5"), "12.5");
  EXPECT_EQ(urlHost("calc:"), std::nullopt);
  // A link without a host is refused, and deliverURL reports it as false.
  EXPECT_FALSE(app.deliverURL("calc:"));
  EXPECT_TRUE(app.deliverURL("calc://12.5"));
  EXPECT_EQ(model.displayValue().value, "12.5");
  EXPECT_TRUE(model.displayValue().userEntered);
  EXPECT_FALSE(model.isAllClearActive);
  EXPECT_FALSE(app.deliverURL("calc://abc"));
  // A refused link leaves the number of the earlier one in place.
  EXPECT_EQ(model.displayValue().value, "12.5");
  // Only the leading 1 is taken. Were the text evaluated inside parentheses, (1)*0+(7) would give
  // 7.
  EXPECT_TRUE(app.deliverURL("calc://1)*0+(7"));
  EXPECT_EQ(model.displayValue().value, "1");
  // A marker on the pasteboard: an unknown shortcut is reported as completed but must not copy
  // anything.
  platform::ui::UIPasteboard::generalPasteboard().setString("x");
  bool completed = false;
  platform::ui::UIApplicationShortcutItem other;
  other.type = "com.orvek.other";
  app.deliverShortcutItem(other, [&](bool ok) { completed = ok; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(platform::ui::UIPasteboard::generalPasteboard().string(), "x");
  app.enterBackground();
  // The second time must replace the quick action and not add another.
  app.enterBackground();
  ASSERT_EQ(app.shortcutItems.size(), 1u);
  EXPECT_EQ(app.shortcutItems[0].type, kCopyResultShortcutItemType);
  EXPECT_EQ(app.shortcutItems[0].localizedTitle, "Copy Last Result");
  EXPECT_EQ(app.shortcutItems[0].localizedSubtitle, "1");
  // The item made in the background is delivered as it stands, and the result takes the marker's
  // place.
  app.deliverShortcutItem(app.shortcutItems[0], [&](bool ok) { completed = ok; });
  EXPECT_EQ(platform::ui::UIPasteboard::generalPasteboard().string(), "1");
  EXPECT_TRUE(CalculatorWindow::isSecure());
  // No TearDown runs for a plain TEST, so the centre and the locale are reset by hand.
  platform::notify::setCenter(nullptr);
  ::unsetenv("CALCULATOR_LOCALE");
}

}  // namespace
}  // namespace calculator

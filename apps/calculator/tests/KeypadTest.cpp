/*
 * Checks the calculator's keypad with fixed screens, made-up touches and typed text, comparing
 * frames, key reports, colours, titles and fades with worked numbers. Layout tests first set the
 * process-wide main screen through useScreen, because snapping and preferred heights follow it,
 * and their fixture puts a 375 by 667 screen at scale 2 back afterwards. Touch tests hand the view
 * a touch and read what reached the Recorder set as its delegate. Keys are made by
 * createButtonsIfNecessary, so a test calls it before it reads buttons(). Fades are followed by
 * moving an AppDriver's clock forward.
 */
#include <gtest/gtest.h>

#include "platform/ui/UIImageView.h"

#include <vector>

#include "apps/calculator/interface/ButtonTitles.h"
#include "apps/calculator/interface/Geometry.h"
#include "apps/calculator/interface/KeypadButton.h"
#include "apps/calculator/interface/KeypadView.h"
#include "apps/calculator/interface/KeypadViewController.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"

namespace calculator {
namespace {

using B = CalculatorButton;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::UITouch;
using platform::ui::UITouchPhase;

// The device values are reset once the new size is in place, so that answers such as
// isCompactDevice are worked out for this screen and not for the one before.
void useScreen(double width, double height, double scale) {
  platform::ui::UIScreen::mainScreen().configure({width, height}, scale);
  resetDeviceValuesForTesting();
}

// The main screen outlives a test, so one that changes it belongs on this fixture; otherwise its
// size would carry over into whichever test runs next.
class ScreenTest : public ::testing::Test {
 protected:
  void TearDown() override { useScreen(375, 667, 2); }
};

// Releases are kept in order with their keys, while touch-downs are only counted, since that call
// names no key.
struct Recorder : CalculatorKeypadViewDelegate {
  int downs = 0;
  std::vector<B> ups;
  void touchDown(CalculatorKeypadView&) override { ++downs; }
  void touchUp(CalculatorKeypadView&, B b) override { ups.push_back(b); }
};

// Takes p in the keypad's own coordinates and converts it, because a touch carries its place in
// window coordinates; the null target stands for the window.
UITouch touch(UITouchPhase phase, CalculatorKeypadView& view, CGPoint p) {
  UITouch t;
  t.phase = phase;
  t.locationInWindow = view.convertPointToView(p, nullptr);
  return t;
}

TEST_F(ScreenTest, SnappingAtScaleTwo) {
  useScreen(375, 667, 2);
  // At scale 2 values land on multiples of 0.5. 10.25 is 20.5 pixels and rounds up to 21, or 10.5
  // points; 10.2 is 20.4 pixels and falls back to 10.
  EXPECT_EQ(roundedToScreenScale(10.25), 10.5);
  EXPECT_EQ(roundedToScreenScale(10.2), 10.0);
  EXPECT_EQ(floorToScreenScale(10.74), 10.5);
  EXPECT_EQ(ceilToScreenScale(10.01), 10.5);
  EXPECT_EQ(floorToScreenScale(10.5), 10.5);
  // The edges move outwards, not the size: 0.3 goes down to 0 and the far edge 10.3 up to 10.5, so
  // a width of 10 becomes 10.5.
  const CGRect r = integralToScreenScale({0.3, 0.3, 10, 10});
  EXPECT_EQ(r, (CGRect{0, 0, 10.5, 10.5}));
  // Sizes are only partly ordered: with one side smaller and the other larger, none of the four
  // comparisons holds, so a false sizeLess does not imply sizeGreaterEqual.
  EXPECT_FALSE(sizeLess({1, 3}, {2, 2}) || sizeLessEqual({1, 3}, {2, 2}) || sizeGreater({1, 3}, {2, 2}) ||
               sizeGreaterEqual({1, 3}, {2, 2}));
  EXPECT_EQ(sizeUnion({3, 1}, {2, 4}), (CGSize{3, 4}));
  useScreen(320, 568, 2);
  EXPECT_TRUE(isCompactDevice());
  useScreen(320, 569, 2);
  EXPECT_FALSE(isCompactDevice());
}

TEST(KeypadLayoutTest, GridsAndTheZeroKey) {
  EXPECT_EQ(keypadTypeFromRaw(2), std::nullopt);
  EXPECT_EQ(keypadTypeFromRaw(-1), std::nullopt);
  EXPECT_EQ(keypadTypeFromRaw(1), CalculatorKeypadType::Scientific);
  const auto sci = CalculatorKeypadType::Scientific;
  // The scientific grid has ten columns and carries the basic keys in columns 6 to 9.
  EXPECT_EQ(gridButton(sci, 0, 6), B::Clear);
  EXPECT_EQ(gridButton(sci, 0, 9), B::Divide);
  EXPECT_EQ(gridButton(sci, 4, 9), B::Equals);
  // The zero key spans two columns: the left cell names it and the cell it covers holds None.
  EXPECT_EQ(gridButton(sci, 4, 7), B::None);
  EXPECT_EQ(gridButton(sci, 4, 6), B::Digit0);
  std::set<B> seen;
  // insert reports false for a value already present, so a key placed twice fails, and None too
  // may fill at most one cell.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(seen.insert(kBasicButtons()[r][c]).second);
}

TEST_F(ScreenTest, BasicKeypadFramesOnThreeScreens) {
  useScreen(375, 667, 2);
  CalculatorKeypadView basic({0, 0, 375, 447}, CalculatorKeypadType::Basic);
  EXPECT_EQ(basic.preferredHeight(375), 447);
  ASSERT_TRUE(basic.createButtonsIfNecessary());
  EXPECT_FALSE(basic.createButtonsIfNecessary());
  // There is one slot per grid cell, row by row, so a key sits at row * 4 + column; the zero key
  // fills both slot 16 and slot 17.
  EXPECT_EQ(basic.buttons().size(), 20u);
  // Keys of 75 with gaps of 14 repeat each 89 points after a left margin of 16, so column 2 begins
  // at 16 + 2 * 89 = 194 and row 1 at 89.
  EXPECT_EQ(basic.frameForButton(0, 0), (CGRect{16, 0, 75, 75}));
  EXPECT_EQ(basic.frameForButton(1, 2), (CGRect{194, 89, 75, 75}));
  auto zero = basic.buttons()[16];
  EXPECT_EQ(zero, basic.buttons()[17]);
  // Two keys and the gap between them make 75 + 14 + 75 = 164; the label keeps to the first 75, in
  // line with the column above.
  EXPECT_EQ(zero->frame(), (CGRect{16, 356, 164, 75}));
  EXPECT_EQ(zero->labelFrame(), (CGRect{0, 0, 75, 75}));
  useScreen(320, 568, 2);
  // An empty frame will do, as the preferred height follows the width passed in and the screen: a
  // width of 375 gives 447 on the 667 point screen and 471 on the 812 point one.
  CalculatorKeypadView compact({}, CalculatorKeypadType::Basic);
  EXPECT_EQ(compact.preferredHeight(320), 387.5);
  useScreen(375, 812, 3);
  CalculatorKeypadView tall({}, CalculatorKeypadType::Basic);
  EXPECT_EQ(tall.preferredHeight(375), 471);
}

TEST_F(ScreenTest, ScientificKeysAreWidened) {
  useScreen(375, 667, 2);
  CalculatorKeypadView sci({0, 0, 667, 300}, CalculatorKeypadType::Scientific);
  // The scientific keypad states no preferred height and shares out the height it is given: 300
  // over five rows puts row 4 at 4 * 60 = 240.
  EXPECT_EQ(sci.preferredHeight(667), 0);
  const CGRect first = sci.frameForButton(0, 0), second = sci.frameForButton(0, 1);
  EXPECT_DOUBLE_EQ(first.width(), 58);
  EXPECT_EQ(second.minX(), 73.5);
  EXPECT_EQ(sci.frameForButton(4, 0).minY(), 240);
  ASSERT_TRUE(sci.createButtonsIfNecessary());
  EXPECT_EQ(sci.buttons().size(), 50u);
  EXPECT_EQ(sci.buttons()[46], sci.buttons()[47]);
}

TEST_F(ScreenTest, TouchesPressTheKeyUnderTheFingerAndTheZeroKeyWhole) {
  useScreen(375, 667, 2);
  CalculatorKeypadView view({0, 0, 375, 447}, CalculatorKeypadType::Basic);
  Recorder r;
  view.delegate = &r;
  view.createButtonsIfNecessary();
  // Points on the wide zero key press 0, also above its title and at its right end.
  for (CGPoint p : {CGPoint{53.5, 358}, CGPoint{140, 358}, CGPoint{170, 393.5}}) {
    // The key covers x 16 to 180 and y 356 to 431, but its label ends at x 91, so a hit test on
    // the label alone would miss the last two points.
    view.touchesBegan(touch(UITouchPhase::Began, view, p));
    view.touchesEnded(touch(UITouchPhase::Ended, view, p));
  }
  EXPECT_EQ(r.ups, (std::vector<B>{B::Digit0, B::Digit0, B::Digit0}));
  // A gap goes to the nearer centre: between 1 (x 16..91) and 2 (105..180), nearer 2.
  r.ups.clear();
  // The centres lie at 53.5 and 142.5, so x 100 is 46.5 from the first and 42.5 from the second.
  view.touchesBegan(touch(UITouchPhase::Began, view, {100, 300}));
  view.touchesEnded(touch(UITouchPhase::Ended, view, {100, 300}));
  EXPECT_EQ(r.ups, (std::vector<B>{B::Digit2}));
  // Down on 5, slide to 6, lift: one touch-down, 6 pressed, 5 no longer highlighted.
  r = {};
  view.delegate = &r;
  CalculatorKeypadButton* five = view.buttonAtPoint({142.5, 215.5});
  CalculatorKeypadButton* six = view.buttonAtPoint({231.5, 215.5});
  view.touchesBegan(touch(UITouchPhase::Began, view, {142.5, 215.5}));
  EXPECT_TRUE(five->isHighlighted());
  view.touchesMoved(touch(UITouchPhase::Moved, view, {231.5, 215.5}));
  EXPECT_FALSE(five->isHighlighted());
  EXPECT_TRUE(six->isHighlighted());
  view.touchesEnded(touch(UITouchPhase::Ended, view, {231.5, 215.5}));
  // The recorder was emptied before this gesture, so a count of 1 shows that sliding onto another
  // key is no second touch-down.
  EXPECT_EQ(r.downs, 1);
  EXPECT_EQ(r.ups, (std::vector<B>{B::Digit6}));
  // A cancelled touch reports nothing.
  view.touchesBegan(touch(UITouchPhase::Began, view, {53.5, 304.5}));
  view.touchesCancelled(touch(UITouchPhase::Cancelled, view, {53.5, 304.5}));
  // The one entry is still the 6 from the slide; a lift at this point, the centre of the 1 key,
  // would have added another.
  EXPECT_EQ(r.ups.size(), 1u);
}

TEST_F(ScreenTest, AlternateFacesAndActiveKeysReachKeysMadeLater) {
  useScreen(375, 667, 2);
  CalculatorKeypadView view({0, 0, 375, 447}, CalculatorKeypadType::Basic);
  // Both states are set while there are no keys, so the view must remember them and apply them on
  // creation.
  view.setShowingAlternate(true, B::Clear);
  view.setShowingActive(true, B::Add);
  view.createButtonsIfNecessary();
  EXPECT_EQ(view.buttons()[0]->calculatorButtonID(), B::AllClear);
  EXPECT_EQ(view.buttons()[0]->attributedText().string(), "AC");
  EXPECT_TRUE(view.buttons()[15]->isActive());
  view.setShowingAlternate(false, B::Clear);
  EXPECT_EQ(view.buttons()[0]->calculatorButtonID(), B::Clear);
  EXPECT_EQ(view.buttons()[0]->attributedText().string(), "C");
  // Either name of a two-faced key finds it: slot 0 shows Clear at this moment, yet AllClear still
  // makes it active.
  view.setShowingActive(true, B::AllClear);
  EXPECT_TRUE(view.buttons()[0]->isActive());
}

TEST(KeypadButtonTest, ColoursByGroupAndActiveState) {
  using platform::ui::UIColor;
  CalculatorKeypadButton digit({}, B::Digit5), clear({}, B::Clear), add({}, B::Add), shift({}, B::Shift);
  EXPECT_EQ(digit.currentFillColor(), UIColor::colorWithWhite(0.2));
  EXPECT_EQ(digit.label().textColor(), UIColor::whiteColor());
  EXPECT_EQ(clear.currentFillColor(), UIColor::colorWithWhite(0.65));
  EXPECT_EQ(clear.label().textColor(), UIColor::blackColor());
  add.setActive(true, false);
  EXPECT_EQ(add.currentFillColor(), UIColor::whiteColor());
  EXPECT_EQ(add.label().textColor(), UIColor::systemOrangeColor());
  // Even when animation is asked for, the fill reported is the new one at once.
  add.setActive(false, true);
  EXPECT_EQ(add.currentFillColor(), UIColor::systemOrangeColor());
  shift.setActive(true, false);
  EXPECT_EQ(shift.currentFillColor(), UIColor::colorWithWhite(0.5));
  // A key without an active colour keeps its own fill when made active.
  clear.setActive(true, false);
  EXPECT_EQ(clear.currentFillColor(), UIColor::colorWithWhite(0.65));
}

TEST(KeypadButtonTest, AKeyPressedAgainWhileItFadesStaysHighlighted) {
  platform::ui::testing::AppDriver driver;
  auto button = std::make_shared<CalculatorKeypadButton>(CGRect{0, 0, 75, 75}, B::Digit5);
  button->setHighlighted(true, false);
  EXPECT_EQ(button->highlightView().superview(), button.get());
  button->setHighlighted(false, true);
  // The new press must take over from the running fade; if the end of that fade still removed the
  // highlight view, it would be gone after the second that passes next.
  button->setHighlighted(true, false);
  driver.advance(1);
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_EQ(button->highlightView().superview(), button.get());
  button->setHighlighted(false, true);
  driver.advance(1);
  EXPECT_EQ(button->highlightView().superview(), nullptr);
}

// An animated change of the active state cross-fades: the old look lies over the new one
// and fades out in half a second; without animation the new look shows at once.
TEST(KeypadButtonTest, AnAnimatedActiveChangeFadesTheOldLookOutInHalfASecond) {
  platform::ui::testing::AppDriver driver;
  auto button = std::make_shared<CalculatorKeypadButton>(CGRect{0, 0, 75, 75}, B::Add);
  const auto before = button->subviews().size();
  button->setActive(true, false);
  EXPECT_EQ(button->subviews().size(), before);
  button->setActive(false, true);
  ASSERT_EQ(button->subviews().size(), before + 1);
  const auto oldLook = button->subviews().back();
  EXPECT_NE(dynamic_cast<platform::ui::UIImageView*>(oldLook.get()), nullptr);
  EXPECT_EQ(oldLook->frame().size.width, 75);
  EXPECT_EQ(button->currentFillColor(), platform::ui::UIColor::systemOrangeColor());
  // The alpha already holds its final value while the animation runs, so progress is judged by
  // whether the view is still attached: yes at 0.25 seconds, no at 0.55.
  EXPECT_EQ(oldLook->alpha(), 0) << "fading to nothing";
  driver.advance(0.25);
  EXPECT_EQ(oldLook->superview(), button.get());
  driver.advance(0.3);
  EXPECT_EQ(oldLook->superview(), nullptr);
  EXPECT_EQ(button->subviews().size(), before);
}

TEST(ButtonTitlesTest, RaisedAndLoweredPartsAndMissingTitles) {
  const auto& basic = ButtonFontConfiguration::basicKeypadFontConfiguration();
  const auto& sci = ButtonFontConfiguration::scientificKeypadFontConfiguration();
  EXPECT_EQ(attributedStringValue(B::Sine, basic), std::nullopt);
  EXPECT_EQ(attributedStringValue(B::Delete, sci), std::nullopt);
  EXPECT_EQ(attributedStringValue(B::None, sci), std::nullopt);
  auto sine = attributedStringValue(B::Sine, sci);
  ASSERT_TRUE(sine);
  EXPECT_EQ(sine->attributesAtIndex(0).font->pointSize(), 15);
  auto shift = attributedStringValue(B::Shift, sci);
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->attributesAtIndex(0).font->pointSize(), 15);
  // The raised part is 0.7 of the 15 point base, so 10.5, and is lifted by half the base, 7.5.
  EXPECT_DOUBLE_EQ(shift->attributesAtIndex(1).font->pointSize(), 15 * 0.7);
  EXPECT_DOUBLE_EQ(*shift->attributesAtIndex(1).baselineOffset, 7.5);
  auto log10 = attributedStringValue(B::LogarithmBase10, sci);
  // The lowered part drops by a quarter of 15, which is 3.75, and its 9 points are 0.6 of 15.
  EXPECT_DOUBLE_EQ(*log10->attributesAtIndex(3).baselineOffset, -3.75);
  EXPECT_DOUBLE_EQ(log10->attributesAtIndex(4).font->pointSize(), 9);
  auto invert = attributedStringValue(B::Invert, basic);
  EXPECT_DOUBLE_EQ(*invert->attributesAtIndex(0).baselineOffset, 7.5);
  EXPECT_DOUBLE_EQ(*invert->attributesAtIndex(1).baselineOffset, 1.5);
  EXPECT_DOUBLE_EQ(*invert->attributesAtIndex(2).baselineOffset, -4.5);
  auto decimal = attributedStringValue(B::Decimal, basic);
  EXPECT_EQ(decimal->attributesAtIndex(0).font->weight(), platform::ui::UIFontWeight::Semibold);
  EXPECT_EQ(decimal->attributesAtIndex(0).font->pointSize(), 36);
  EXPECT_EQ(decimal->attributesAtIndex(0).font->featureSettings(), (std::vector<platform::ui::UIFont::FeatureSetting>{{17, 1}}));
}

TEST(ButtonTitlesTest, RootAndReciprocalKeysShowPictures) {
  const auto& basic = ButtonFontConfiguration::basicKeypadFontConfiguration();
  const auto& sci = ButtonFontConfiguration::scientificKeypadFontConfiguration();
  for (B key : {B::SquareRoot, B::CubeRoot, B::Root, B::Reciprocal}) {
    auto picture = titlePicture(key, sci);
    ASSERT_TRUE(picture) << rawValue(key);
    EXPECT_GT(picture->size().width, 0);
    EXPECT_EQ(titlePicture(key, basic), nullptr);
  }
  // Two lines of text, one above the other, in the reciprocal.
  EXPECT_GT(titlePicture(B::Reciprocal, sci)->size().height, titlePicture(B::SquareRoot, sci)->size().height * 1.5);
  EXPECT_EQ(titlePicture(B::Sine, sci), nullptr);
  // The basic keypad's percent key shows its own picture, tinted with the key's title
  // colour, active or not; the scientific keypad keeps the text.
  auto percent = titlePicture(B::Percent, basic);
  ASSERT_TRUE(percent);
  EXPECT_TRUE(percent->isTemplate());
  EXPECT_EQ(titlePicture(B::Percent, sci), nullptr);
  CalculatorKeypadButton key(CGRect{0, 0, 75, 75}, B::Percent);
  key.setAttributedText(attributedStringValue(B::Percent, basic));
  key.setTitlePicture(percent);
  // The picture takes the label's place, but the hidden label's text colour still gives the tint.
  EXPECT_TRUE(key.label().isHidden());
  auto* shown = dynamic_cast<platform::ui::UIImageView*>(key.subviews().back().get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->tintColor(), key.label().textColor());
}

TEST(KeypadInputTest, TypedCharactersBecomeKeyReports) {
  CalculatorKeypadView view({}, CalculatorKeypadType::Basic);
  Recorder r;
  view.delegate = &r;
  // No keys are needed for typed text. The first six strings yield one report between them,
  // Equals; the other five give one each, and deleteBackward adds the closing AllClear.
  for (const char* text : {"C", "X", "12", "", "\r", "\n", ",", ".", "c", "!", "*"}) view.insertText(text);
  view.deleteBackward();
  EXPECT_EQ(r.ups, (std::vector<B>{B::Equals, B::Comma, B::Decimal, B::Clear, B::Factorial, B::Multiply, B::AllClear}));
  // Typed keys arrive as releases alone, so a delegate cannot count on a touch-down before each
  // touchUp.
  EXPECT_EQ(r.downs, 0);
  EXPECT_TRUE(view.canBecomeFirstResponder());
  EXPECT_FALSE(view.canResignFirstResponder());
}

TEST(KeypadInputTest, TheScreenReaderLendsItsKeyboardToTheKeypad) {
  platform::ui::testing::AppDriver driver;
  auto& keyboard = platform::ui::UIKeyboardImpl::sharedInstance();
  // The keyboard is shared by the whole process, so a delegate left from elsewhere is cleared
  // first; the null check below then shows that merely showing the keypad does not claim it.
  keyboard.setDelegate(nullptr);
  auto controller = std::make_shared<KeypadViewController>();
  auto& window = driver.showRootViewController(controller);
  (void)window;
  EXPECT_EQ(keyboard.delegate(), nullptr);
  platform::ui::UIAccessibilitySetNarravaRunning(true);
  EXPECT_EQ(keyboard.delegate(), controller->basicKeypad().get());
  EXPECT_TRUE(keyboard.suppressesUpdateLayout());
  platform::ui::UIAccessibilitySetNarravaRunning(false);
  keyboard.setDelegate(nullptr);
}

TEST_F(ScreenTest, KeypadControllerSizesAndTransitionFrames) {
  useScreen(375, 667, 2);
  platform::ui::testing::AppDriver driver;
  auto controller = std::make_shared<KeypadViewController>();
  controller->loadViewIfNeeded();
  // Of 500 points the keypad takes only 468.5, while 400 is less than it wants and is used whole.
  EXPECT_EQ(controller->keypadSizeForAvailableSize({375, 500}), (CGSize{375, 468.5}));
  EXPECT_EQ(controller->keypadSizeForAvailableSize({375, 400}), (CGSize{375, 400}));
  // Ten columns against four make the width 375 * 10 / 4 = 937.5, and a left edge of 375 - 937.5 =
  // -562.5 keeps the right edges together, so the last four columns lie over the basic keypad.
  EXPECT_EQ(controller->scientificKeypadTransitionFrame({375, 500}, {667, 300}), (CGRect{-562.5, 0, 937.5, 500}));
  const CGRect basic = controller->basicKeypadTransitionFrame({667, 300});
  // The other way round, four tenths of 667 is 266.8, set against the right edge at 667 - 266.8 =
  // 400.2.
  EXPECT_NEAR(basic.minX(), 400.2, 1e-9);
  EXPECT_NEAR(basic.width(), 266.8, 1e-9);
  EXPECT_EQ(basic.height(), 300);
  // Set before the keypads exist, the comma still reaches them.
  auto early = std::make_shared<KeypadViewController>();
  early->setUsingCommaForDecimal(true);
  early->loadViewIfNeeded();
  early->basicKeypad()->setFrame({0, 0, 375, 447});
  early->basicKeypad()->createButtonsIfNecessary();
  // Slot 18 is row 4, column 2, the decimal key.
  EXPECT_EQ(early->basicKeypad()->buttons()[18]->calculatorButtonID(), B::Comma);
}

}  // namespace
}  // namespace calculator

/*
 * Drives a CalculatorModel with key sequences written as text. press turns the text into keys and
 * hands them to buttonPressed one at a time; results are read from the model's display, memory and
 * parenthesis count, or from the ordered notifications the RecordingDelegate kept. Table tests
 * build a new model per row, while the others go on with one model, so a sequence starts from
 * whatever the one before it left.
 */
#include "apps/calculator/engine/CalculatorModel.h"

#include <gtest/gtest.h>

#include "apps/calculator/engine/tests/EngineTestSupport.h"

namespace calculator {
namespace {

using B = CalculatorButton;
using testing::EngineTest;
using testing::Notification;
using testing::press;
using testing::RecordingDelegate;

class CalculatorModelTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    model_ = std::make_unique<CalculatorModel>(defaults_);
    model_->delegate = &delegate_;
    // Limits typed digits only; results may be longer, as "2 ex" shows 7.3890560989306502.
    model_->maximumDigitCount = 9;
  }
  // The display after each "=" of the sequence (and after its last key).
  std::string run(const std::string& sequence) {
    press(*model_, sequence);
    return model_->displayValue().value;
  }
  platform::UserDefaults defaults_;
  RecordingDelegate delegate_;
  std::unique_ptr<CalculatorModel> model_;
};

struct Case {
  const char* keys;
  const char* display;
};

// Equal precedence groups from the left, powers too: 2 ^ 3 ^ 2 is 8 ^ 2 = 64, not 2 ^ 9. An
// operator shows what can already be computed: after "2 - 3 +" that is -1, but after "2 * ( 3 +"
// only the 3 inside the parenthesis. A second operator replaces the first, so "2 * + 3 =" adds.
TEST_F(CalculatorModelTest, WorkedSequences) {
  // After + a percentage is taken of the left operand (10 % of 200 is 20, total 220); after * it
  // is just 10 / 100 = 0.1, giving 5. A further = repeats the last operation on the result: 2 + 3
  // * 4 gives 14, then 14 * 4 = 56; 3 x2 gives 9, then 81 and 6561. yx swaps its operands, so "8
  // yx 2 =" is 2 to the 8th, 256.
  const Case cases[] = {
      {"2 + 3 * 4 =", "14"},
      {"( 2 + 3 ) * 4 =", "20"},
      {"2 ^ 3 ^ 2 =", "64"},
      {"8 - 3 - 2 =", "3"},
      {"2 - 3 +", "-1"},
      {"2 * ( 3 + 4 ) =", "14"},
      {"2 * ( 3 +", "3"},
      {"2 * ( 3 + ( 4 - 1 )", "3"},
      {"2 * ( 3 + ( 4 - 1 ) )", "6"},
      {"2 * ( 3 + ( 4 - 1 ) ) =", "12"},
      {"2 + * 3 =", "6"},
      {"2 * + 3 =", "5"},
      {"200 + 10 % =", "220"},
      {"200 + 10 %", "20"},
      {"50 * 10 %", "0.1"},
      {"50 * 10 % =", "5"},
      {"5 %", "0.05"},
      {"2 EE 3 =", "2000"},
      {"2 EE 3 = =", "2000000"},
      {"2 + 3 * 4 = =", "56"},
      {"2 + =", "4"},
      {"2 + = =", "6"},
      {"3 x2", "9"},
      {"3 x2 = =", "6561"},
      {"100 log =", "2"},
      {"8 yx 2 =", "256"},
      {"8 logy 2 =", "3"},
      {"27 x(-y) 3 =", "3"},
      {"8 +- x(-y) 3 =", "-2"},
      {"16 sqrt", "4"},
      {"27 cuberoot", "3"},
      {"4 x(-1)", "0.25"},
      {"5 factorial", "120"},
      {"3 +- factorial", "NaN"},
      {"0 +- factorial", "1"},
      {"2 ex", "7.3890560989306502"},
      {"3 10x", "1000"},
      {"10 2x", "1024"},
      {"1 ln", "0"},
      {"1024 log2", "10"},
      {"30 sin", "0.5"},
      {"60 cos", "0.5"},
      {"45 tan", "1"},
      {"0.5 asin", "30"},
      {"0 sinh", "0"},
      {"1 acosh", "0"},
      {"rad 0 cos", "1"},
      {"1 / 0 =", "NaN"},
      {"12.5 del", "12."},
      {"12.5 del del", "12"},
      {"12.5 del del del del", "0"},
      {"5 = ", "5"},
      {") 5", "5"},
  };
  for (const auto& c : cases) {
    model_ = std::make_unique<CalculatorModel>(defaults_);
    model_->delegate = &delegate_;
    model_->maximumDigitCount = 9;
    EXPECT_EQ(run(c.keys), c.display) << c.keys;
  }
}

TEST_F(CalculatorModelTest, RepeatedEqualsShowsEachResultOnce) {
  press(*model_, "2 + 3 = = =");
  // The first digit of a number reports "0" and then itself, and the operator reports no display.
  // The second and third = add 3 again: 5, 8, 11, with one notification apiece.
  EXPECT_EQ(delegate_.displays(), (std::vector<std::string>{"0", "2", "0", "3", "5", "8", "11"}));
  delegate_.notifications.clear();
  // With no right operand typed, = uses the displayed 2: 2 * 2 = 4, and the next = multiplies by 2
  // again.
  press(*model_, "AC 2 * = =");
  EXPECT_EQ(delegate_.displays(), (std::vector<std::string>{"0", "0", "2", "4", "8"}));
}

TEST_F(CalculatorModelTest, EveryAssignmentNotifiesWithTheFlashFlag) {
  press(*model_, "1 * 1");
  delegate_.notifications.clear();
  press(*model_, "=");
  ASSERT_EQ(delegate_.displays(), std::vector<std::string>{"1"});
  auto display = std::find_if(delegate_.notifications.begin(), delegate_.notifications.end(),
                              [](const Notification& n) { return n.kind == Notification::Display; });
  // The result 1 replaces an equal text, so flash is set, and being computed it is not
  // userEntered. In 2 + 3 = the text goes from 3 to 5 and nothing flashes.
  EXPECT_TRUE(display->flash);
  EXPECT_FALSE(display->flag);
  delegate_.notifications.clear();
  press(*model_, "AC 2 + 3 =");
  for (const auto& n : delegate_.notifications) EXPECT_FALSE(n.flash);
  // The same text twice is two notifications.
  delegate_.notifications.clear();
  model_->setDisplayValue(DisplayValue("7"));
  model_->setDisplayValue(DisplayValue("7"));
  EXPECT_EQ(delegate_.displays().size(), 2u);
}

TEST_F(CalculatorModelTest, KeyFacesAndActiveStates) {
  press(*model_, "2 +");
  // The digit turned the clear key to its normal face; the plus key lit up.
  auto& n = delegate_.notifications;
  EXPECT_TRUE(std::any_of(n.begin(), n.end(), [](const Notification& x) {
    return x.kind == Notification::Alternate && x.button == B::Clear && !x.flag;
  }));
  EXPECT_TRUE(n.back().kind == Notification::Active && n.back().button == B::Add && n.back().flag);
  n.clear();
  press(*model_, "C");
  // Clear on its normal face: display 0, the pending operator lit again, the all-clear face.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].value, "0");
  EXPECT_TRUE(n[1].kind == Notification::Active && n[1].button == B::Add && n[1].flag);
  EXPECT_TRUE(n[2].kind == Notification::Alternate && n[2].button == B::Clear && n[2].flag);
  EXPECT_TRUE(model_->isAllClearActive);
  // C dropped the display only: 2 + is still pending, so 4 = gives 6.
  EXPECT_EQ(run("4 ="), "6");
  n.clear();
  press(*model_, "2nd");
  // Ten face changes in the order of shiftableButtons(), then the shift key's own active state,
  // make 11 entries.
  ASSERT_EQ(n.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(n[i].button, shiftableButtons()[i]);
    EXPECT_TRUE(n[i].flag);
  }
  EXPECT_TRUE(n[10].kind == Notification::Active && n[10].button == B::Shift && n[10].flag);
  n.clear();
  press(*model_, "rad");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].kind == Notification::Alternate && n[0].button == B::Radians && n[0].flag);
  press(*model_, "deg");
  EXPECT_FALSE(model_->isUsingRadians);
}

TEST_F(CalculatorModelTest, DigitBudgetsAndLeadingZeros) {
  // The tenth digit is dropped, not rounded in. The decimal point does not use up the budget:
  // 123.456789 holds nine digits.
  EXPECT_EQ(run("1234567890"), "123456789");
  EXPECT_EQ(run("AC 123.4567891"), "123.456789");
  EXPECT_EQ(run("AC 0 0 0"), "0");
  EXPECT_EQ(run("AC 0.0 5"), "0.05");
  EXPECT_EQ(run("AC . ."), "0.");
  model_->maximumDigitCount = 16;
  EXPECT_EQ(run("AC 12345678901234567"), "1234567890123456");
  model_->maximumDigitCount = 0;
  // A budget of zero refuses even the first digit, so the display stays 0.
  EXPECT_EQ(run("AC 5"), "0");
}

TEST_F(CalculatorModelTest, MemoryAndConstants) {
  // m+ adds the display to memory and leaves the display alone: 0 + 5 + 5 = 10.
  EXPECT_EQ(run("5 m+ m+"), "5");
  EXPECT_EQ(model_->memoryValue, "10");
  EXPECT_EQ(run("mr"), "10");
  EXPECT_TRUE(model_->displayValue().userEntered);
  EXPECT_EQ(run("7"), "7");  // a recalled value is finished: the digit starts anew
  // The display is 7 now, so memory goes from 10 to 3 to -4.
  press(*model_, "m- m-");
  EXPECT_EQ(model_->memoryValue, "-4");
  delegate_.notifications.clear();
  press(*model_, "mc");
  EXPECT_EQ(model_->memoryValue, "0");
  ASSERT_EQ(delegate_.notifications.size(), 1u);
  EXPECT_EQ(delegate_.notifications[0].button, B::MemoryRecall);
  EXPECT_FALSE(delegate_.notifications[0].flag);
  EXPECT_EQ(run("AC pi"), "3.1415926535897932");
  EXPECT_EQ(run("AC e"), "2.7182818284590452");
  EXPECT_EQ(run("AC 2 * pi ="), "6.2831853071795864");
  press(*model_, "AC Random");
  double r = std::strtod(model_->displayValue().value.c_str(), nullptr);
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
  EXPECT_TRUE(isRestorableNumberText(model_->displayValue().value)) << model_->displayValue().value;
}

// Faults of the plain key flow, each mended.
TEST_F(CalculatorModelTest, MendedKeyFlows) {
  // In the first row x2 squares the shown 2 and the 4 becomes the right operand: 2 + 4 * 3 = 14.
  // In the last row the ")" must close nothing, leaving 2 + 3 * 4 = 14; were a parenthesis still
  // open, the result would be 20.
  const Case cases[] = {
      // An operator after a function key, percent or a closed group keeps that value.
      {"2 + x2 * 3 =", "14"},
      {"2 + 9 sqrt * 2 =", "8"},
      {"200 + 10 % * 2 =", "240"},
      {"2 * ( 1 + 2 ) + 1 =", "7"},
      // Shift keeps a pending second-face operation once its right operand is typed.
      {"2 yx 3 2nd =", "9"},
      // ...and cancels it while nothing is typed after it: the display is the number again.
      {"2 yx 2nd 3 =", "23"},
      // Equals never applies an old function to a new value.
      {"3 x2 100 log =", "2"},
      {"3 x2 5 =", "5"},
      // Deleting the last digit of -5 leaves 0; a digit after -0 replaces the zero.
      {"5 +- del", "0"},
      {"5 +- del del", "0"},
      {"2 + +- 5 =", "-3"},
      {"2 + +- 0 5 =", "-3"},
      // All clear closes every parenthesis: a later ")" closes nothing.
      {"( ( 2 AC AC 2 + 3 ) * 4 =", "14"},
  };
  for (const auto& c : cases) {
    model_ = std::make_unique<CalculatorModel>(defaults_);
    model_->delegate = &delegate_;
    model_->maximumDigitCount = 9;
    EXPECT_EQ(run(c.keys), c.display) << c.keys;
  }
  model_ = std::make_unique<CalculatorModel>(defaults_);
  model_->maximumDigitCount = 9;
  press(*model_, "( ( 2 AC AC");
  EXPECT_EQ(model_->openParenthesisCount(), 0u);
}

TEST_F(CalculatorModelTest, EqualsKeepsTheParenthesisDepth) {
  press(*model_, "( 2 + 3 =");
  EXPECT_EQ(model_->displayValue().value, "5");
  // = computes inside the open group but does not close it. The first ")" does, and the second
  // finds nothing to close and must not take the count below zero.
  EXPECT_EQ(model_->openParenthesisCount(), 1u);
  press(*model_, ")");
  EXPECT_EQ(model_->openParenthesisCount(), 0u);
  EXPECT_EQ(model_->displayValue().value, "5");
  press(*model_, ")");
  EXPECT_EQ(model_->openParenthesisCount(), 0u);
}

TEST_F(CalculatorModelTest, WorksWithoutADelegate) {
  model_->delegate = nullptr;
  EXPECT_EQ(run("2 + 3 * 4 ="), "14");
  // 64 and -1 name no key, and None is a key without effect here, so all three leave 14 in place.
  model_->buttonPressedRaw(64);
  model_->buttonPressedRaw(-1);
  model_->buttonPressed(B::None);
  EXPECT_EQ(model_->displayValue().value, "14");
}

TEST_F(CalculatorModelTest, EveryKeyIsHandledWithoutFault) {
  // Every key after every key, from a state with an operator pending and a parenthesis open.
  for (std::int64_t first = 0; first < kCalculatorButtonCount; ++first) {
    for (std::int64_t second = 0; second < kCalculatorButtonCount; ++second) {
      // A new model for each pair, so no pair starts from what another left. Only a non-empty
      // display is asked for, not a particular text.
      CalculatorModel model(defaults_);
      model.maximumDigitCount = 9;
      press(model, "( 7 +");
      model.buttonPressedRaw(first);
      model.buttonPressedRaw(second);
      EXPECT_FALSE(model.displayValue().value.empty());
    }
  }
}

TEST_F(CalculatorModelTest, FailingOrSlowEvaluator) {
  ::setenv("CALCULATE_FAIL", "1", 1);
  EXPECT_EQ(run("2 + 3 ="), "NaN");
  EXPECT_EQ(run("+ 1 ="), "NaN");
  ::unsetenv("CALCULATE_FAIL");
  // Once the evaluator answers again, AC is enough to leave the NaN state; no new model is needed.
  EXPECT_EQ(run("AC 2 + 3 ="), "5");
  ::setenv("CALCULATE_LAG_MS", "1", 1);
  // run reads the display straight after the last key, so even with the lag set the answer must be
  // in place when buttonPressed returns.
  EXPECT_EQ(run("AC 2 + 3 * 4 ="), "14");
  ::unsetenv("CALCULATE_LAG_MS");
}

}  // namespace
}  // namespace calculator

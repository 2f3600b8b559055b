/*
 * Checks the free functions that turn raw numbers and typed characters into keys, and keys into
 * identifier text or their second face. The tests share no state, so they can run in any order.
 * Named keys pin single answers, while loops from raw 0 up to kCalculatorButtonCount check rules
 * that must hold across the enumeration.
 */
#include "apps/calculator/engine/CalculatorButton.h"

#include <gtest/gtest.h>

#include <set>

namespace calculator {
namespace {

using B = CalculatorButton;

// 0 and 63 are the two ends of the range, 64 and -1 the first values outside it. A value outside
// gives nullopt, which differs from B::None, a real key with raw value 0.
TEST(CalculatorButtonTest, RawValuesCoverZeroToSixtyThreeOnly) {
  EXPECT_EQ(calculatorButtonFromRaw(0), B::None);
  EXPECT_EQ(calculatorButtonFromRaw(9), B::Equals);
  EXPECT_EQ(calculatorButtonFromRaw(27), B::Shift);
  EXPECT_EQ(calculatorButtonFromRaw(45), B::Radians);
  EXPECT_EQ(calculatorButtonFromRaw(55), B::ExponentialBase2);
  EXPECT_EQ(calculatorButtonFromRaw(63), B::InverseHyperbolicTangent);
  EXPECT_EQ(calculatorButtonFromRaw(64), std::nullopt);
  EXPECT_EQ(calculatorButtonFromRaw(-1), std::nullopt);
}

TEST(CalculatorButtonTest, StringValues) {
  EXPECT_EQ(stringValue(B::None), std::nullopt);
  EXPECT_EQ(stringValue(B::Delete), std::nullopt);
  EXPECT_EQ(stringValue(B::CubeRoot), std::nullopt);
  for (int d = 0; d < 10; ++d) {
    // The digit keys must have consecutive raw values: d = 7 looks up Digit0 + 7 and expects "7".
    // The key parser in EngineTestSupport.h relies on the same arithmetic.
    EXPECT_EQ(stringValue(static_cast<B>(rawValue(B::Digit0) + d)), std::string(1, static_cast<char>('0' + d)));
  }
  const std::pair<B, const char*> trig[] = {
      {B::Sine, "sin"},           {B::Cosine, "cos"},           {B::Tangent, "tan"},
      {B::InverseSine, "asin"},   {B::InverseCosine, "acos"},   {B::InverseTangent, "atan"},
      {B::HyperbolicSine, "sinh"}, {B::HyperbolicCosine, "cosh"}, {B::HyperbolicTangent, "tanh"},
      {B::InverseHyperbolicSine, "asinh"}, {B::InverseHyperbolicCosine, "acosh"},
      {B::InverseHyperbolicTangent, "atanh"}};
  for (auto [button, name] : trig) EXPECT_EQ(stringValue(button), name);
  EXPECT_EQ(stringValue(B::Random), "Random");
  EXPECT_EQ(stringValue(B::Clear), "c");
  EXPECT_EQ(stringValue(B::AllClear), "ac");
  // Every identifier that exists is unique: the interface names its keys by them.
  std::set<std::string_view> seen;
  for (std::int64_t raw = 0; raw < kCalculatorButtonCount; ++raw) {
    // Keys without a text are skipped, so several of them do not count as duplicates. The set
    // holds views, so the characters must outlive `text`.
    if (auto text = stringValue(static_cast<B>(raw))) {
      EXPECT_TRUE(seen.insert(*text).second) << *text;
    }
  }
}

TEST(CalculatorButtonTest, ShiftedAndAlternateFaces) {
  ASSERT_EQ(shiftableButtons().size(), 10u);
  EXPECT_EQ(shiftableButtons().front(), B::Exponential);
  EXPECT_EQ(shiftableButtons().back(), B::HyperbolicTangent);
  int withSecondFace = 0;
  for (std::int64_t raw = 0; raw < kCalculatorButtonCount; ++raw) {
    auto b = static_cast<B>(raw);
    // Applying either function twice must lead back to the start, so faces come in pairs; a key
    // without a second face, such as Square, maps to itself.
    EXPECT_EQ(shiftedButton(shiftedButton(b)), b);
    EXPECT_EQ(alternateButton(alternateButton(b)), b);
    if (shiftedButton(b) != b) ++withSecondFace;
  }
  EXPECT_EQ(withSecondFace, 20);  // the ten shiftable keys and their ten second faces
  for (B b : shiftableButtons()) EXPECT_NE(shiftedButton(b), b);
  EXPECT_EQ(shiftedButton(B::Sine), B::InverseSine);
  EXPECT_EQ(shiftedButton(B::Exponential), B::ReversePower);
  EXPECT_EQ(shiftedButton(B::LogarithmNatural), B::Logarithm);
  EXPECT_EQ(shiftedButton(B::Square), B::Square);
  EXPECT_EQ(shiftedButton(B::Clear), B::Clear);
  EXPECT_EQ(alternateButton(B::Clear), B::AllClear);
  EXPECT_EQ(alternateButton(B::Degrees), B::Radians);
  EXPECT_EQ(alternateButton(B::Decimal), B::Comma);
  EXPECT_EQ(alternateButton(B::LogarithmBase10), B::LogarithmBase2);
  EXPECT_EQ(alternateButton(B::Square), B::Square);
}

TEST(CalculatorButtonTest, TypedCharacters) {
  EXPECT_EQ(fromString("7"), B::Digit7);
  EXPECT_EQ(fromString("x"), B::Multiply);
  EXPECT_EQ(fromString("*"), B::Multiply);
  EXPECT_EQ(fromString("\n"), B::Equals);
  EXPECT_EQ(fromString("="), B::Equals);
  EXPECT_EQ(fromString("c"), B::Clear);
  EXPECT_EQ(fromString("!"), B::Factorial);
  EXPECT_EQ(fromString("e"), B::EulerNumber);
  // Matching is exact in case and length: "c" and "x" are keys but "C" and "X" are not, and "\n"
  // is Equals while "\r" is refused.
  for (const char* refused : {"C", "X", "12", "", "\r", " "}) EXPECT_EQ(fromString(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace calculator

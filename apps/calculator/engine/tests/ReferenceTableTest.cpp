// Key sequences against values computed elsewhere (tests/reference/ writes the table):
// scientific keys to 15 significant digits of mpmath's 50, chains of + - * / exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "apps/calculator/engine/CalculatorModel.h"
#include "apps/calculator/engine/tests/EngineTestSupport.h"

namespace calculator {
namespace {

struct ReferenceCase {
  const char* keys;
  const char* value;
};
#include "apps/calculator/engine/tests/ReferenceTable.inc"

class ReferenceTableTest : public testing::EngineTest {
 protected:
  std::string run(const char* keys) {
    CalculatorModel model(defaults_);
    testing::RecordingDelegate delegate;
    model.delegate = &delegate;
    model.maximumDigitCount = 9;
    testing::press(model, keys);
    // The last display the delegate was told of is what the model holds.
    EXPECT_EQ(delegate.displays().back(), model.displayValue().value) << keys;
    return model.displayValue().value;
  }
  platform::UserDefaults defaults_;
};

TEST_F(ReferenceTableTest, ScientificKeysMatchFifteenDigits) {
  for (const auto& c : kScientificCases) {
    std::string shown = run(c.keys);
    char* end = nullptr;
    long double got = std::strtold(shown.c_str(), &end);
    ASSERT_EQ(*end, '\0') << c.keys << " shows " << shown;
    long double expected = std::strtold(c.value, nullptr);
    long double tolerance = 1e-15L * std::max(std::fabs(expected), 1.0L);
    EXPECT_LE(std::fabs(got - expected), tolerance) << c.keys << " shows " << shown << ", expected " << c.value;
  }
}

TEST_F(ReferenceTableTest, ArithmeticChainsMatchFractionsExactly) {
  for (const auto& c : kChainCases) EXPECT_EQ(run(c.keys), c.value) << c.keys;
}

}  // namespace
}  // namespace calculator

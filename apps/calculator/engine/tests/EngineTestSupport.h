// What the engine's tests share: a private device root, the built evaluator, a delegate
// that records every notification, and key sequences written as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/calculator/engine/CalculatorModel.h"

namespace calculator::testing {

struct Notification {
  enum Kind { Display, Active, Alternate } kind;
  std::string value;  // the display text
  bool flag = false;  // userEntered for a display, else active / alternate
  bool flash = false;
  CalculatorButton button = CalculatorButton::None;
};

class RecordingDelegate : public CalculatorModelDelegate {
 public:
  void didUpdateDisplayValue(CalculatorModel&, const DisplayValue& value, bool flash) override {
    notifications.push_back({Notification::Display, value.value, value.userEntered, flash, CalculatorButton::None});
  }
  void didUpdateActiveState(CalculatorModel&, bool active, CalculatorButton button) override {
    notifications.push_back({Notification::Active, {}, active, false, button});
  }
  void didUpdateAlternate(CalculatorModel&, bool alternate, CalculatorButton button) override {
    notifications.push_back({Notification::Alternate, {}, alternate, false, button});
  }
  std::vector<std::string> displays() const {
    std::vector<std::string> out;
    for (const auto& n : notifications) {
      if (n.kind == Notification::Display) out.push_back(n.value);
    }
    return out;
  }
  std::vector<Notification> notifications;
};

// A fresh device root per test; the evaluator the build made.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calculator-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    ::setenv("CALCULATOR_EVALUATOR_PATH", CALCULATOR_TEST_EVALUATOR, 1);
    ::unsetenv("CALCULATE_FAIL");
    ::unsetenv("CALCULATE_LAG_MS");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_;
};

// Keys written as text, separated by blanks: numbers are typed digit by digit ("12.5"),
// "+ - * / ^ = ( ) %" are their keys, "+-" the sign key, "del", "C" and "AC" the delete
// and clear keys; any other word is a key's identifier text ("sin", "x2", "m+", "2nd", "rad").
inline std::vector<CalculatorButton> keys(const std::string& text) {
  using B = CalculatorButton;
  std::vector<B> out;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    bool number = word.find_first_not_of("0123456789.") == std::string::npos;
    if (number) {
      for (char c : word) out.push_back(c == '.' ? B::Decimal : static_cast<B>(rawValue(B::Digit0) + (c - '0')));
      continue;
    }
    if (word == "+") out.push_back(B::Add);
    else if (word == "-") out.push_back(B::Subtract);
    else if (word == "*") out.push_back(B::Multiply);
    else if (word == "/") out.push_back(B::Divide);
    else if (word == "^") out.push_back(B::Power);
    else if (word == "%") out.push_back(B::Percent);
    else if (word == "del") out.push_back(B::Delete);
    else if (word == "C") out.push_back(B::Clear);
    else if (word == "AC") out.push_back(B::AllClear);
    else if (word == "cuberoot") out.push_back(B::CubeRoot);
    else {
      bool found = false;
      for (std::int64_t raw = 0; raw < kCalculatorButtonCount && !found; ++raw) {
        if (stringValue(static_cast<B>(raw)) == word) {
          out.push_back(static_cast<B>(raw));
          found = true;
        }
      }
      if (!found) ADD_FAILURE() << "no key " << word;
    }
  }
  return out;
}

inline void press(CalculatorModel& model, const std::string& text) {
  for (auto key : keys(text)) model.buttonPressed(key);
}

}  // namespace calculator::testing

// The calculator's model: key presses become the number being typed or an operation;
// pending operations wait on a stack ordered by precedence and parentheses; equals
// completes them and repeats the last one. Every number is a text, and every computation an
// expression handed to the evaluator (Evaluation.h). The model reports every visible change
// to its delegate, synchronously, and to nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/calculator/engine/CalculatorButton.h"
#include "apps/calculator/engine/Operators.h"
#include "apps/calculator/engine/Stack.h"
#include "platform/base/UserDefaults.h"

namespace calculator {

inline constexpr std::string_view kZeroValue = "0";
inline constexpr std::string_view kDefaultDecimalSeparator = ".";
inline constexpr std::string_view kCommaDecimalSeparator = ",";
inline constexpr std::uint64_t kMinimumPrecedence = 1;
inline constexpr std::uint64_t kMaximumPrecedence = 3;
// The application's preference domain.
inline constexpr std::string_view kCalculatorDefaultsDomain = "com.orvek.calculator";
// A pasted or restored number is at most this long, like the evaluator's own answers.
inline constexpr std::size_t kMaximumNumberTextLength = 100;

struct DisplayValue {
  DisplayValue(std::string v, bool entered = false) : value(std::move(v)), userEntered(entered) {}  // NOLINT
  std::string value;
  // The user's own text (typed, edited, recalled, pasted); false for results, constants and
  // restored values.
  bool userEntered = false;
  bool operator==(const DisplayValue&) const = default;
};

struct CalculatorStackItem {
  CalculatorStackItem(std::string operandText, Operator oper, std::uint64_t depth);
  std::string operand;
  Operator op;
  std::uint64_t precedence;
};

class CalculatorModel;

class CalculatorModelDelegate {
 public:
  virtual ~CalculatorModelDelegate() = default;
  virtual void didUpdateDisplayValue(CalculatorModel& model, const DisplayValue& value, bool flash) = 0;
  virtual void didUpdateActiveState(CalculatorModel& model, bool active, CalculatorButton button) = 0;
  virtual void didUpdateAlternate(CalculatorModel& model, bool alternate, CalculatorButton button) = 0;
};

// A pasted number: an optional "-", digits and at most one "." (with a digit somewhere),
// nothing else; never longer than kMaximumNumberTextLength.
bool isPlainNumberText(std::string_view text);
// What a restored display or memory value may be: a plain number text, or an answer of the
// evaluator in exponent form that reads as a finite number.
bool isRestorableNumberText(std::string_view text);

class CalculatorModel {
 public:
  explicit CalculatorModel(platform::UserDefaults& store = platform::UserDefaults::shared(),
                           std::string domain = std::string(kCalculatorDefaultsDomain));
  CalculatorModel(const CalculatorModel&) = delete;
  CalculatorModel& operator=(const CalculatorModel&) = delete;

  // Not owned: the delegate owns the model and outlives it.
  CalculatorModelDelegate* delegate = nullptr;
  // Digits the user may type into one number (the interface sets 9 or 16).
  std::uint64_t maximumDigitCount = 0;
  bool isAllClearActive = true;
  std::string memoryValue = std::string(kZeroValue);
  bool isUsingRadians = false;

  const DisplayValue& displayValue() const { return displayValue_; }
  // Notifies the delegate, even when the text is the same.
  void setDisplayValue(DisplayValue value);
  const std::optional<Operator>& lastOperator() const { return lastOperator_; }
  std::uint64_t openParenthesisCount() const { return openParenthesisCount_; }
  bool isShifted() const { return isShifted_; }

  void buttonPressed(CalculatorButton button);
  // A key as its case number; numbers outside the keys do nothing.
  void buttonPressedRaw(std::int64_t raw);

  void loadData();
  // Writes the display, memory and angle mode in one write of the defaults file.
  void saveData();
  // Shows a pasted or linked number as if typed. Only a plain number text is taken (see
  // isPlainNumberText); anything else changes nothing and returns false.
  bool setDisplayValueFromPasteboard(std::string_view text);

 private:
  void digitPressed(CalculatorButton button);
  void basicButtonPressed(CalculatorButton button);
  void advancedButtonPressed(CalculatorButton button);
  void memoryButtonPressed(CalculatorButton button);
  void constantButtonPressed(CalculatorButton button);
  void trigonometricButtonPressed(CalculatorButton button);
  void operatorButtonPressed(CalculatorButton button);
  void unaryOperatorButtonPressed(CalculatorButton button);
  void clearButtonPressed(CalculatorButton button);
  void equalsButtonPressed();
  std::string evaluateStackToPrecedence(std::uint64_t precedence, std::string_view number);
  void clearAll();
  void clearIfOperatorOrEqualsKeyPressed();
  void functionResult(std::string value);
  void forgetRepeatedFunction();

  void sendActive(bool active, CalculatorButton button);
  void sendAlternate(bool alternate, CalculatorButton button);

  platform::UserDefaults& store_;
  std::string domain_;
  DisplayValue displayValue_{std::string(kZeroValue)};
  std::optional<Operator> lastOperator_;
  bool hasActiveOperator_ = false;
  bool enteringDecimal_ = false;
  bool equalsKeyPressed_ = true;
  bool shouldFlashDisplay_ = false;
  bool isShifted_ = false;
  std::uint64_t integerDigitCount_ = 0;
  std::uint64_t fractionDigitCount_ = 0;
  std::uint64_t openParenthesisCount_ = 0;
  bool openParenthesisPressed_ = false;
  Stack<CalculatorStackItem> stack_;
  Stack<CalculatorStackItem> backupStack_;
  std::string backupValue_ = std::string(kZeroValue);
  CalculatorButton repeatButton_ = CalculatorButton::None;
  std::string repeatValue_ = std::string(kZeroValue);
};

// The key that shows an operator; None for no operator or one that is not binary.
CalculatorButton buttonForOperator(const std::optional<Operator>& op);

}  // namespace calculator

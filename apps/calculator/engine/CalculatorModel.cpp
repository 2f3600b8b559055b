/*
 * Turns key presses into display text, keeping pending operations on a stack ordered by
 * precedence. buttonPressed() sends a key to the handler of its group; operator keys push the
 * displayed operand, and equals or a closing parenthesis folds the stack back into one value.
 * Numbers stay as text throughout, and a changed display goes through setDisplayValue(), which
 * tells the delegate. Two flags steer the next key: hasActiveOperator_ means an operator awaits
 * its right operand, and equalsKeyPressed_ means the display is finished and a digit starts a new
 * number. loadData() and saveData() carry the display, the memory and the angle mode between runs.
 */
#include "apps/calculator/engine/CalculatorModel.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "apps/calculator/engine/Evaluation.h"
#include "apps/calculator/engine/TextUtilities.h"

namespace calculator {
namespace {

using B = CalculatorButton;

// Relies on the digit keys being consecutive in the enumeration.
bool isDigitKey(B b) { return rawValue(b) >= rawValue(B::Digit0) && rawValue(b) <= rawValue(B::Digit9); }

// The platform number class's text for a double: the shortest text that reads back as it.
std::string numberText(double value) {
  char buffer[32];
  // Tries more digits until the text reads back as the same double: 0.1 stops at one digit.
  // Seventeen significant digits are enough for any finite double, and such text fits the buffer.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

bool isBinary(const std::optional<Operator>& op, BinaryOperator which) {
  return op && std::holds_alternative<BinaryOperator>(*op) && std::get<BinaryOperator>(*op) == which;
}

}  // namespace

// Accepts an optional minus, digits and at most one point, with at least one digit: "-.5" and "5."
// pass; "-", ".", "+5", "1.2.3" and "1e5" do not.
bool isPlainNumberText(std::string_view text) {
  if (text.empty() || text.size() > kMaximumNumberTextLength) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  bool digit = false, point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Also accepts an exponent of one to four digits with an optional sign, the form a large or small
// result can take: "1.5e+20" passes, "1e" does not.
bool isRestorableNumberText(std::string_view text) {
  if (isPlainNumberText(text)) return true;
  auto e = text.find('e');
  if (e == std::string_view::npos || text.size() > kMaximumNumberTextLength) return false;
  std::string_view mantissa = text.substr(0, e), exponent = text.substr(e + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
  if (!isPlainNumberText(mantissa) || exponent.empty() || exponent.size() > 4) return false;
  for (char c : exponent) {
    if (c < '0' || c > '9') return false;
  }
  // The shape alone is not enough: "1e999" is well formed but reads as infinity, so it is refused.
  // The copy gives strtod the terminating null that a string_view does not promise.
  return std::isfinite(std::strtod(std::string(text).c_str(), nullptr));
}

// Each parenthesis open at the time adds kMaximumPrecedence, which lifts operators inside a group
// above those outside it, so one comparison settles both nesting and rank. The function is named
// with its namespace because the member of the same name hides it.
CalculatorStackItem::CalculatorStackItem(std::string operandText, Operator oper, std::uint64_t depth)
    : operand(std::move(operandText)),
      op(oper),
      precedence(static_cast<std::uint64_t>(calculator::precedence(oper)) + kMaximumPrecedence * depth) {}

// Gives None for no operator and for one that is not binary, so callers can pass lastOperator_
// without testing it. The delegate may therefore be told about None.
CalculatorButton buttonForOperator(const std::optional<Operator>& op) {
  if (!op || !std::holds_alternative<BinaryOperator>(*op)) return B::None;
  switch (std::get<BinaryOperator>(*op)) {
    case BinaryOperator::Add: return B::Add;
    case BinaryOperator::Subtract: return B::Subtract;
    case BinaryOperator::Multiply: return B::Multiply;
    case BinaryOperator::Divide: return B::Divide;
    case BinaryOperator::Power: return B::Power;
    case BinaryOperator::ReversePower: return B::ReversePower;
    case BinaryOperator::Root: return B::Root;
    case BinaryOperator::Exponent: return B::TimesPowerOfTen;
    case BinaryOperator::Logarithm: return B::Logarithm;
  }
  return B::None;
}

CalculatorModel::CalculatorModel(platform::UserDefaults& store, std::string domain)
    : store_(store), domain_(std::move(domain)) {}

// Stores the value before telling the delegate, so a delegate that asks the model sees the new
// one. The flash flag goes along with the call, so it has to be set beforehand.
void CalculatorModel::setDisplayValue(DisplayValue value) {
  displayValue_ = std::move(value);
  if (delegate != nullptr) delegate->didUpdateDisplayValue(*this, displayValue_, shouldFlashDisplay_);
}

void CalculatorModel::sendActive(bool active, CalculatorButton button) {
  if (delegate != nullptr) delegate->didUpdateActiveState(*this, active, button);
}

void CalculatorModel::sendAlternate(bool alternate, CalculatorButton button) {
  if (delegate != nullptr) delegate->didUpdateAlternate(*this, alternate, button);
}

void CalculatorModel::buttonPressedRaw(std::int64_t raw) {
  // A number outside the enumeration is dropped without any effect.
  if (auto button = calculatorButtonFromRaw(raw)) buttonPressed(*button);
}

void CalculatorModel::buttonPressed(CalculatorButton button) {
  switch (button) {
    case B::None: return;
    case B::Clear:
    case B::AllClear: clearButtonPressed(button); return;
    case B::Delete:
    case B::Invert:
    case B::Percent:
    case B::Decimal:
    case B::Shift:
    case B::Comma: basicButtonPressed(button); return;
    case B::Divide:
    case B::Multiply:
    case B::Subtract:
    case B::Add:
    case B::Power:
    case B::Root:
    case B::TimesPowerOfTen:
    case B::ReversePower:
    case B::Logarithm: operatorButtonPressed(button); return;
    case B::Equals: equalsButtonPressed(); return;
    case B::OpenParenthesis:
    case B::CloseParenthesis:
    case B::Reciprocal:
    case B::Factorial:
    case B::Radians:
    case B::Degrees: advancedButtonPressed(button); return;
    case B::MemoryClear:
    case B::MemoryAdd:
    case B::MemorySubtract:
    case B::MemoryRecall: memoryButtonPressed(button); return;
    case B::Square:
    case B::Cube:
    case B::Exponential:
    case B::ExponentialBase10:
    case B::SquareRoot:
    case B::CubeRoot:
    case B::LogarithmNatural:
    case B::LogarithmBase10:
    case B::ExponentialBase2:
    case B::LogarithmBase2: unaryOperatorButtonPressed(button); return;
    case B::EulerNumber:
    case B::Pi:
    case B::Random: constantButtonPressed(button); return;
    case B::Sine:
    case B::Cosine:
    case B::Tangent:
    case B::HyperbolicSine:
    case B::HyperbolicCosine:
    case B::HyperbolicTangent:
    case B::InverseSine:
    case B::InverseCosine:
    case B::InverseTangent:
    case B::InverseHyperbolicSine:
    case B::InverseHyperbolicCosine:
    case B::InverseHyperbolicTangent: trigonometricButtonPressed(button); return;
    default:
      // The digit keys are not listed as cases above; they arrive here.
      if (isDigitKey(button)) digitPressed(button);
      return;
  }
}

// A repeated function applies only to its own result: once the display holds anything else,
// equals must not square (or root) a value the user never asked to.
void CalculatorModel::forgetRepeatedFunction() {
  // A binary repeat is kept on purpose: after 5 + 3 =, typing 10 and pressing equals gives 13,
  // because the "+ 3" still applies.
  if (repeatButton_ == B::None) return;
  auto op = operatorValue(repeatButton_);
  if (!op || !std::holds_alternative<BinaryOperator>(*op)) repeatButton_ = B::None;
}

// Runs before a digit, a decimal point or a constant enters the display. If the shown value is
// finished, it is set aside and the entry starts from zero; otherwise the display stays, so that
// typing can extend it. In both cases the clear key goes back to its Clear face.
void CalculatorModel::clearIfOperatorOrEqualsKeyPressed() {
  if (hasActiveOperator_ || equalsKeyPressed_) {
    // Percent needs the left operand as shown, not as first typed. In 100 + 50 + 10 %, the second
    // plus saves "50" and then shows 150; this line replaces the "50" with "150", so the
    // percentage is taken of 150.
    backupValue_ = displayValue_.value;
    forgetRepeatedFunction();
    setDisplayValue(DisplayValue(std::string(kZeroValue)));
    integerDigitCount_ = 0;
    fractionDigitCount_ = 0;
    enteringDecimal_ = false;
    sendActive(false, buttonForOperator(lastOperator_));
  }
  if (isAllClearActive) sendAlternate(false, B::Clear);
  hasActiveOperator_ = false;
  equalsKeyPressed_ = false;
  isAllClearActive = false;
}

void CalculatorModel::digitPressed(CalculatorButton button) {
  if (lastOperator_) sendActive(false, buttonForOperator(lastOperator_));
  const std::string digit(*stringValue(button));
  // "-0" is a zero too: its leading zero is replaced, not extended into "-05".
  const bool zero = displayValue_.value == kZeroValue;
  const bool negativeZero = displayValue_.value == "-0";
  // Another zero on a lone zero changes nothing and is not counted, so leading zeros use up none
  // of the allowed digits. "-0" is treated this way just while it is being typed; as a finished
  // value it must be replaced.
  if (!enteringDecimal_ && button == B::Digit0 && (zero || (negativeZero && !hasActiveOperator_ && !equalsKeyPressed_))) {
    return;
  }
  clearIfOperatorOrEqualsKeyPressed();
  std::string text;
  if (!enteringDecimal_ && integerDigitCount_ < maximumDigitCount) {
    ++integerDigitCount_;
    if (displayValue_.value == kZeroValue) {
      text = digit;
    } else if (displayValue_.value == "-0") {
      text = "-" + digit;
    } else {
      text = displayValue_.value + digit;
    }
  } else {
    // Also reached without a decimal point once the integer part is full; the sum then equals the
    // limit or exceeds it, and the digit is ignored.
    if (integerDigitCount_ + fractionDigitCount_ >= maximumDigitCount) return;
    ++fractionDigitCount_;
    text = displayValue_.value + digit;
  }
  setDisplayValue(DisplayValue(std::move(text), true));
}

// Memory keys work on the displayed text and then mark it as finished, so the next digit starts a
// new number instead of extending the old one.
void CalculatorModel::memoryButtonPressed(CalculatorButton button) {
  switch (button) {
    case B::MemoryClear:
      memoryValue = std::string(kZeroValue);
      sendActive(false, B::MemoryRecall);
      break;
    case B::MemoryAdd:
      memoryValue = calculatorEvaluateOperator(BinaryOperator::Add, memoryValue, displayValue_.value);
      sendActive(true, B::MemoryRecall);
      break;
    case B::MemorySubtract:
      memoryValue = calculatorEvaluateOperator(BinaryOperator::Subtract, memoryValue, displayValue_.value);
      sendActive(true, B::MemoryRecall);
      break;
    case B::MemoryRecall:
      forgetRepeatedFunction();
      setDisplayValue(DisplayValue(memoryValue, true));
      // The recalled value counts as the right operand. With the flag still set, an operator key
      // pressed next would throw it away and go back to the value before the pending operator.
      hasActiveOperator_ = false;
      break;
    default: return;
  }
  equalsKeyPressed_ = true;
  enteringDecimal_ = false;
}

void CalculatorModel::constantButtonPressed(CalculatorButton button) {
  // Clears the entry but leaves lastOperator_ and the stack alone, so a constant can be the right
  // operand of a pending operation.
  clearIfOperatorOrEqualsKeyPressed();
  std::string text;
  if (button == B::EulerNumber) {
    text = calculatorEvaluateExpression("exp(1)");
  } else if (button == B::Pi) {
    text = calculatorEvaluateExpression("pi");
  } else {
    // drand48() gives a value from 0 up to but not including 1, from the sequence seeded in
    // loadData().
    text = numberText(drand48());
  }
  setDisplayValue(DisplayValue(std::move(text)));
}

void CalculatorModel::clearButtonPressed(CalculatorButton) {
  // The first press clears the entry and keeps the pending operation, whose key is lit again: 5 +
  // 3, Clear, 4 = gives 9. A second press straight after finds the flag set and clears the whole
  // calculation.
  if (isAllClearActive) {
    clearAll();
    return;
  }
  isAllClearActive = true;
  setDisplayValue(DisplayValue(std::string(kZeroValue)));
  integerDigitCount_ = 0;
  fractionDigitCount_ = 0;
  enteringDecimal_ = false;
  sendActive(true, buttonForOperator(lastOperator_));
  sendAlternate(true, B::Clear);
}

// Drops the stacks, the pending operator and the repeat, but leaves the memory, the angle mode and
// the shift state as they are.
void CalculatorModel::clearAll() {
  stack_.popAll();
  backupStack_.popAll();
  backupValue_ = std::string(kZeroValue);
  setDisplayValue(DisplayValue(std::string(kZeroValue)));
  integerDigitCount_ = 0;
  fractionDigitCount_ = 0;
  enteringDecimal_ = false;
  // Sent before lastOperator_ is reset, since the operator tells which key to turn off.
  sendActive(false, buttonForOperator(lastOperator_));
  lastOperator_.reset();
  repeatButton_ = B::None;
  hasActiveOperator_ = false;
  equalsKeyPressed_ = false;
  // All clear starts a calculation afresh: no parenthesis of the old one stays open.
  openParenthesisCount_ = 0;
  openParenthesisPressed_ = false;
}

// Folds the stack from the top while its items rank at or above the given precedence, and leaves
// the rest waiting. For 2 + 3 × 4 the stack holds "2 +" and "3 ×": 3 × 4 gives 12, then 2 + 12
// gives 14. An empty stack returns the number unchanged.
std::string CalculatorModel::evaluateStackToPrecedence(std::uint64_t precedence, std::string_view number) {
  // The operand is copied only when no item is evaluated: each result is the next one's.
  std::optional<std::string> result;
  while (const CalculatorStackItem* top = stack_.top()) {
    if (top->precedence < precedence) break;
    // The item's operand is the left side and the running result the right. The view of the old
    // result stays valid because the new one is assigned after the call returns; the item is
    // dropped only after its use.
    result = calculatorEvaluateOperator(top->op, top->operand, result ? std::string_view(*result) : number);
    stack_.dropTop();
  }
  return result ? std::move(*result) : std::string(number);
}

void CalculatorModel::operatorButtonPressed(CalculatorButton button) {
  // Relies on the dispatcher sending only keys that have an operator value; the optional is not
  // tested.
  const Operator op = *operatorValue(button);
  sendActive(false, buttonForOperator(lastOperator_));
  sendActive(true, button);
  // A second operator in a row replaces the first, which may already have folded the stack, so
  // stack and operand both go back to their state before it. In 2 + 3 + the display shows 5;
  // pressing × restores "2 +" and 3, and typing 4 then gives 2 + 3 × 4 = 14.
  if (hasActiveOperator_) {
    stack_.copyItemsFrom(backupStack_);
    setDisplayValue(DisplayValue(backupValue_));
  } else {
    backupStack_.copyItemsFrom(stack_);
    backupValue_ = displayValue_.value;
    enteringDecimal_ = false;
  }
  const std::uint64_t p = static_cast<std::uint64_t>(calculator::precedence(op)) + kMaximumPrecedence * openParenthesisCount_;
  // Comparing with >= makes equal ranks group from the left: in 8 - 3 - 2 the second minus first
  // folds 8 - 3 to 5, and the result is 3. Right after an opening parenthesis nothing is folded.
  if (const CalculatorStackItem* top = stack_.top(); top && !openParenthesisPressed_ && top->precedence >= p) {
    setDisplayValue(DisplayValue(evaluateStackToPrecedence(p, displayValue_.value)));
  }
  stack_.push(CalculatorStackItem(displayValue_.value, op, openParenthesisCount_));
  lastOperator_ = op;
  openParenthesisPressed_ = false;
  hasActiveOperator_ = true;
}

void CalculatorModel::equalsButtonPressed() {
  sendActive(false, buttonForOperator(lastOperator_));
  if (lastOperator_) {
    // The right operand is saved before the result overwrites the display. After 5 + 3 = shows 8,
    // another equals applies "+ 3" again and shows 11.
    repeatValue_ = displayValue_.value;
    repeatButton_ = buttonForOperator(lastOperator_);
    // Precedence 0 folds the whole stack, groups still open included, because no unsigned
    // precedence is lower.
    std::string result = evaluateStackToPrecedence(0, displayValue_.value);
    // Set when the result reads the same as the operand, as in 0 + 5 =, where the display would
    // otherwise show no change. It holds for this one notification and is then reset.
    shouldFlashDisplay_ = result == displayValue_.value;
    setDisplayValue(DisplayValue(std::move(result)));
    shouldFlashDisplay_ = false;
  } else if (repeatButton_ != B::None) {
    auto op = operatorValue(repeatButton_);
    if (op && std::holds_alternative<BinaryOperator>(*op)) {
      setDisplayValue(DisplayValue(calculatorEvaluateOperator(*op, displayValue_.value, repeatValue_)));
    } else {
      // A repeated function runs through its own handler, which sets the repeat again: Square on 3
      // shows 9, and the next equals shows 81.
      unaryOperatorButtonPressed(repeatButton_);
    }
  }
  // Reset last, because the steps above need to know which operator was pending.
  lastOperator_.reset();
  hasActiveOperator_ = false;
  equalsKeyPressed_ = true;
  enteringDecimal_ = false;
}

// A function key's result is the new operand: an operator key pressed next works on it
// rather than going back to the value before it.
void CalculatorModel::functionResult(std::string value) {
  setDisplayValue(DisplayValue(std::move(value)));
  equalsKeyPressed_ = true;
  enteringDecimal_ = false;
  hasActiveOperator_ = false;
}

// Square, Cube and the two roots can be repeated by equals; the other functions drop an earlier
// repeated function instead. The key is remembered after its result is shown.
void CalculatorModel::unaryOperatorButtonPressed(CalculatorButton button) {
  const std::string v = displayValue_.value;
  std::string result;
  bool repeats = false;
  switch (button) {
    case B::Square: result = calculatorEvaluateOperator(BinaryOperator::Power, v, "2"); repeats = true; break;
    case B::Cube: result = calculatorEvaluateOperator(BinaryOperator::Power, v, "3"); repeats = true; break;
    case B::SquareRoot: result = calculatorEvaluateOperator(BinaryOperator::Root, v, "2"); repeats = true; break;
    case B::CubeRoot: result = calculatorEvaluateOperator(BinaryOperator::Root, v, "3"); repeats = true; break;
    case B::Exponential: result = calculatorEvaluateExpression("exp(" + v + ")"); break;
    case B::ExponentialBase10: result = calculatorEvaluateExpression("pow(10," + v + ")"); break;
    case B::ExponentialBase2: result = calculatorEvaluateExpression("pow(2," + v + ")"); break;
    case B::LogarithmNatural: result = calculatorEvaluateExpression("ln(" + v + ")"); break;
    // Dividing two logarithms gives base 10 whatever base the evaluator's log uses: 100 gives 2.
    // Base 2 below works the same way.
    case B::LogarithmBase10: result = calculatorEvaluateExpression("log(" + v + ")/log(10)"); break;
    case B::LogarithmBase2: result = calculatorEvaluateExpression("log(" + v + ")/log(2)"); break;
    default: return;
  }
  if (!repeats) forgetRepeatedFunction();
  functionResult(std::move(result));
  if (repeats) repeatButton_ = button;
}

void CalculatorModel::trigonometricButtonPressed(CalculatorButton button) {
  const std::string name(*stringValue(button));
  const bool circular = button == B::Sine || button == B::Cosine || button == B::Tangent || button == B::InverseSine ||
                        button == B::InverseCosine || button == B::InverseTangent;
  // A "d" after the name selects degrees: 30 becomes "sind(30)" in degree mode and "sin(30)" in
  // radian mode. Hyperbolic functions take no angle, so their names stay unchanged in both modes.
  const std::string expression = name + (circular && !isUsingRadians ? "d" : "") + "(" + displayValue_.value + ")";
  forgetRepeatedFunction();
  functionResult(calculatorEvaluateExpression(expression));
}

void CalculatorModel::advancedButtonPressed(CalculatorButton button) {
  switch (button) {
    case B::OpenParenthesis:
      // Nothing is pushed here; the raised count gives the operators that follow a higher
      // precedence. The display keeps its value until the next digit replaces it.
      ++openParenthesisCount_;
      openParenthesisPressed_ = true;
      equalsKeyPressed_ = true;
      enteringDecimal_ = false;
      return;
    case B::CloseParenthesis: {
      if (openParenthesisCount_ > 0) {
        const std::uint64_t d = openParenthesisCount_;
        // The limit is the lowest precedence at this depth, so the group is folded and operators
        // outside it wait. In 2 × (3 + 4) this gives 7 and leaves "2 ×" on the stack. The count is
        // lowered afterwards because the limit depends on it. With no group open, the key just
        // ends the entry.
        setDisplayValue(DisplayValue(evaluateStackToPrecedence(kMaximumPrecedence * d + kMinimumPrecedence,
                                                               displayValue_.value)));
        --openParenthesisCount_;
        // The group's value is the operand now, as after a function key.
        hasActiveOperator_ = false;
      }
      equalsKeyPressed_ = true;
      enteringDecimal_ = false;
      return;
    }
    case B::Reciprocal:
      forgetRepeatedFunction();
      functionResult(calculatorEvaluateOperator(BinaryOperator::Divide, "1", displayValue_.value));
      return;
    case B::Factorial: {
      // "-0" does not compare below zero, so without this its minus sign would reach the
      // evaluator. Truly negative values are answered here with kNotANumber.
      std::string v = displayValue_.value == "-0" ? std::string(kZeroValue) : displayValue_.value;
      forgetRepeatedFunction();
      if (std::strtod(v.c_str(), nullptr) < 0) {
        functionResult(kNotANumber);
      } else {
        functionResult(calculatorEvaluateExpression(v + "!"));
      }
      return;
    }
    case B::Radians:
    case B::Degrees:
      // Either key toggles the mode; which of the two was pressed makes no difference.
      isUsingRadians = !isUsingRadians;
      sendAlternate(isUsingRadians, B::Radians);
      return;
    default: return;
  }
}

void CalculatorModel::basicButtonPressed(CalculatorButton button) {
  switch (button) {
    case B::Decimal:
    case B::Comma: {
      // Comes first so that a point after an operator or a result starts a new "0." instead of
      // extending the old value.
      clearIfOperatorOrEqualsKeyPressed();
      if (enteringDecimal_ || integerDigitCount_ >= maximumDigitCount) return;
      enteringDecimal_ = true;
      // Both keys append the same separator, so the model's text does not depend on which of them
      // the keypad shows.
      setDisplayValue(DisplayValue(displayValue_.value + std::string(kDefaultDecimalSeparator), true));
      // The zero before the point counts as a digit: "0.5" uses two of those allowed.
      if (integerDigitCount_ == 0) integerDigitCount_ = 1;
      return;
    }
    case B::Invert: {
      // With an operator waiting, the sign belongs to the new operand, not to the left one still
      // on display. After 3 + the key shows "-0", and typing 5 makes it "-5".
      if (hasActiveOperator_) {
        setDisplayValue(DisplayValue(std::string(kZeroValue)));
        integerDigitCount_ = 0;
        fractionDigitCount_ = 0;
        enteringDecimal_ = false;
        hasActiveOperator_ = false;
      }
      const std::string& text = displayValue_.value;
      // Built as a separate string because text refers to the display value that the next call
      // replaces.
      std::string flipped = !text.empty() && text[0] == '-' ? text.substr(1) : "-" + text;
      setDisplayValue(DisplayValue(std::move(flipped), displayValue_.userEntered));
      return;
    }
    case B::Percent: {
      std::string result;
      // After plus or minus the percentage is taken of the left operand: 200 + 10 % shows 20, and
      // equals then gives 220. In other cases the value is divided by 100, so 10 becomes 0.1.
      if (isBinary(lastOperator_, BinaryOperator::Add) || isBinary(lastOperator_, BinaryOperator::Subtract)) {
        result = calculatorEvaluateExpression("(" + displayValue_.value + " / 100) * " + backupValue_);
      } else {
        result = calculatorEvaluateOperator(BinaryOperator::Divide, displayValue_.value, "100");
      }
      forgetRepeatedFunction();
      setDisplayValue(DisplayValue(std::move(result)));
      equalsKeyPressed_ = true;
      // The percentage is the operand now: an operator key next keeps it.
      hasActiveOperator_ = false;
      return;
    }
    case B::Delete: {
      // Results and operands already taken by an operator cannot be edited digit by digit.
      if (equalsKeyPressed_ || hasActiveOperator_) return;
      const std::string& text = displayValue_.value;
      const std::size_t characters = characterCount(text);
      if (characters >= 1) {
        const std::string last = lastCharacter(text);
        // The digit counts must follow the text, or the entry limit would be wrong afterwards.
        // Removing the separator returns to integer entry; before that, deletions count against
        // the fraction.
        if (last == kDefaultDecimalSeparator) {
          enteringDecimal_ = false;
          fractionDigitCount_ = 0;
        } else if (enteringDecimal_) {
          if (fractionDigitCount_ > 0) --fractionDigitCount_;
        } else if (integerDigitCount_ > 0) {
          --integerDigitCount_;
        }
      }
      std::string shorter = characters <= 1 ? std::string(kZeroValue) : removingLastCharacter(text);
      bool emptied = characters <= 1;
      // A lone sign is no number: deleting the last digit of "-5" leaves zero.
      if (shorter == "-") {
        shorter = std::string(kZeroValue);
        integerDigitCount_ = 0;
        emptied = true;
      }
      // With the entry gone, the pending operator's key is lit again, as after Clear.
      if (emptied) sendActive(true, buttonForOperator(lastOperator_));
      setDisplayValue(DisplayValue(std::move(shorter), true));
      return;
    }
    case B::Shift: {
      isShifted_ = !isShifted_;
      for (B b : shiftableButtons()) {
        // Only an operator with nothing typed after it is cancelled; once digits of its right
        // operand are typed, the face toggle keeps the operation.
        if (lastOperator_ && hasActiveOperator_ &&
            (operatorValue(b) == lastOperator_ || operatorValue(shiftedButton(b)) == lastOperator_)) {
          lastOperator_.reset();
          hasActiveOperator_ = false;
          equalsKeyPressed_ = false;
          // Cancelling goes back to the stack as it was before the operator key, which also
          // removes the item that key pushed.
          stack_.copyItemsFrom(backupStack_);
          sendActive(false, b);
        }
        // Each shiftable key gets its own notification under its unshifted face, whether or not an
        // operator was cancelled; the Shift key's own state follows after the loop.
        sendAlternate(isShifted_, b);
      }
      sendActive(isShifted_, B::Shift);
      return;
    }
    default: return;
  }
}

// The restored state is announced to the delegate as it is set, so the delegate has to be attached
// before this call to receive it.
void CalculatorModel::loadData() {
  srand48(static_cast<long>(std::time(nullptr)));
  // A stored value that is not a number (a damaged or foreign file, a failed result) would
  // flow into every later expression: it restores zero instead.
  auto restore = [&](std::string_view key) {
    platform::Value stored = store_.copyAppValue(key, domain_);
    if (const std::string* text = stored.asString(); text != nullptr && isRestorableNumberText(*text)) return *text;
    return std::string(kZeroValue);
  };
  std::string display = restore(kDisplayValueKey);
  setDisplayValue(DisplayValue(display));
  // With nothing on display to clear, the clear key acts as all clear from the first press.
  if (display == kZeroValue) isAllClearActive = true;
  memoryValue = restore(kMemoryValueKey);
  sendActive(memoryValue != kZeroValue, B::MemoryRecall);
  isUsingRadians = store_.getAppBooleanValue(kTrigonometricModeKey, domain_);
  sendAlternate(isUsingRadians, B::Radians);
}

// Pending operators and open parentheses are not saved, so a calculation under way comes back as
// its displayed value alone.
void CalculatorModel::saveData() {
  std::vector<std::pair<std::string, platform::Value>> values;
  values.emplace_back(std::string(kDisplayValueKey), platform::Value(displayValue_.value));
  // A zero memory is stored as an empty value; on loading that is not a text, so it restores zero
  // again.
  values.emplace_back(std::string(kMemoryValueKey),
                      memoryValue == kZeroValue ? platform::Value() : platform::Value(memoryValue));
  values.emplace_back(std::string(kTrigonometricModeKey), platform::Value(isUsingRadians));
  // A failure is logged and not returned to the caller, and writing out is attempted even when
  // setting the values failed.
  if (auto saved = store_.setAppValues(values, domain_); !saved) {
    std::fprintf(stderr, "calculator: the state was not saved: %s\n", saved.error().localizedDescription().c_str());
  }
  if (auto synced = store_.synchronize(domain_); !synced) {
    std::fprintf(stderr, "calculator: the state was not written out: %s\n", synced.error().localizedDescription().c_str());
  }
}

// The text is checked before any state changes, so a refusal leaves the calculator as it was. The
// check is stricter than on loading: exponents such as "1e5" are refused, and so are surrounding
// spaces.
bool CalculatorModel::setDisplayValueFromPasteboard(std::string_view text) {
  if (!isPlainNumberText(text)) return false;
  forgetRepeatedFunction();
  setDisplayValue(DisplayValue(std::string(text), true));
  isAllClearActive = false;
  sendAlternate(false, B::Clear);
  return true;
}

}  // namespace calculator

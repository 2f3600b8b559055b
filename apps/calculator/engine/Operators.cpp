/*
 * Answers questions about operators from constant tables and writes binary operators as evaluator
 * text. The tables are indexed by enumeration value, so a text is found by casting the case to an
 * index, and a case by searching for the text and casting the index back. Facts that differ by
 * family are chosen by visiting the Operator variant. For an expression text, formatString gives
 * the template and fillFormat puts the two operands into it. A key press enters through
 * operatorValue, which skips the texts altogether.
 */
#include "apps/calculator/engine/Operators.h"

#include <array>
#include <mutex>

namespace calculator {
namespace {

// What the lookups need to know about one binary operator; a larger precedence binds tighter, from
// 1 for "+" to 3 for "^".
struct BinaryRow {
  const char* raw;
  Associativity associativity;
  std::int64_t precedence;
  const char* format;
};
// Rows stand in the order of BinaryOperator; moving one without the other gives operators the
// wrong text and template. The parentheses keep signed operands apart from the operator: 5 minus
// -2 becomes "(5)-(-2)". Numbered places swap the operands: "r^" with left 2 and right 3 gives
// "pow(3,2)", and "EE" with 5 and 3 gives "pow(10,3)*(5)". "logy" takes the base on the right: 8
// and 2 give "log(8)/log(2)", which is 3.
constexpr std::array<BinaryRow, 9> kBinary = {{
    {"+", Associativity::Left, 1, "(%@)+(%@)"},
    {"-", Associativity::Left, 1, "(%@)-(%@)"},
    {"*", Associativity::Left, 2, "(%@)*(%@)"},
    {"/", Associativity::Left, 2, "(%@)/(%@)"},
    {"^", Associativity::Right, 3, "pow(%@, %@)"},
    {"r^", Associativity::Left, 3, "pow(%2$@,%1$@)"},
    {"root", Associativity::Right, 3, "pow(%@,(1.0/%@))"},
    {"EE", Associativity::Left, 3, "pow(10,%2$@)*(%1$@)"},
    {"logy", Associativity::Left, 3, "log(%@)/log(%@)"},
}};
constexpr std::array<const char*, 2> kUnary = {"-", "%"};
// In the order of FunctionOperator, as the position is the case. The other tables below follow
// their enumerations in the same way.
constexpr std::array<const char*, 17> kFunction = {
    "pow", "sqrt", "ln", "log", "log\xE2\x82\x82", "sin", "cos", "tan", "asin", "acos", "atan",
    "sinh", "cosh", "tanh", "asinh", "acosh", "atanh"};
constexpr std::array<const char*, 3> kTokenTypes = {"Operator", "Operand", "Group"};
constexpr std::array<const char*, 3> kGroups = {"(", ")", ","};

// Compares whole texts, case included, so "log" never matches a longer name that starts with it.
// The position found becomes the enumeration value, which holds only while table and enumeration
// share one order.
template <typename E, std::size_t N>
std::optional<E> findRaw(const std::array<const char*, N>& table, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == table[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Joins several lambdas into one visitor, so that std::visit picks the lambda by operator family.
// A family without a lambda fails to compile, and the lambdas must return the same type.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

std::optional<Arity> arityFromRaw(std::int64_t raw) {
  if (raw == 1) return Arity::Unary;
  if (raw == 2) return Arity::Binary;
  return std::nullopt;
}

std::string_view rawValue(TokenType type) { return kTokenTypes[static_cast<std::size_t>(type)]; }
std::optional<TokenType> tokenTypeFromString(std::string_view text) { return findRaw<TokenType>(kTokenTypes, text); }

std::string_view rawValue(BinaryOperator op) { return kBinary[static_cast<std::size_t>(op)].raw; }
std::string_view rawValue(UnaryOperator op) { return kUnary[static_cast<std::size_t>(op)]; }
std::string_view rawValue(FunctionOperator op) { return kFunction[static_cast<std::size_t>(op)]; }

// Searches by itself because findRaw takes a table of plain texts, while these texts sit inside
// rows.
std::optional<BinaryOperator> binaryOperatorFromString(std::string_view text) {
  for (std::size_t i = 0; i < kBinary.size(); ++i) {
    if (text == kBinary[i].raw) return static_cast<BinaryOperator>(i);
  }
  return std::nullopt;
}
std::optional<UnaryOperator> unaryOperatorFromString(std::string_view text) {
  return findRaw<UnaryOperator>(kUnary, text);
}
std::optional<FunctionOperator> functionOperatorFromString(std::string_view text) {
  return findRaw<FunctionOperator>(kFunction, text);
}
std::optional<Operator> operatorFromString(std::string_view text) {
  if (auto op = binaryOperatorFromString(text)) return Operator(*op);
  if (auto op = functionOperatorFromString(text)) return Operator(*op);
  if (auto op = unaryOperatorFromString(text)) return Operator(*op);
  return std::nullopt;
}

// Built at the first call and shared afterwards. Keys can still produce the two operators left
// out, so code that walks this list does not meet every operator that operatorValue returns.
const std::vector<BinaryOperator>& binaryOperatorAllValues() {
  static const std::vector<BinaryOperator> values = {BinaryOperator::Add,      BinaryOperator::Subtract,
                                                     BinaryOperator::Multiply, BinaryOperator::Divide,
                                                     BinaryOperator::Power,    BinaryOperator::Root,
                                                     BinaryOperator::Exponent};
  return values;
}
const std::vector<UnaryOperator>& unaryOperatorAllValues() {
  static const std::vector<UnaryOperator> values = {UnaryOperator::Negative, UnaryOperator::Percentage};
  return values;
}
std::vector<FunctionOperator>& functionOperatorAllValues() {
  static std::vector<FunctionOperator> values;
  static std::once_flag once;
  // The list is filled a single time, so changes a caller makes through the returned reference
  // stay and are not overwritten by a later call.
  std::call_once(once, [] {
    for (std::size_t i = 0; i < kFunction.size(); ++i) values.push_back(static_cast<FunctionOperator>(i));
  });
  return values;
}

Associativity associativity(const Operator& op) {
  return std::visit(Overload{[](BinaryOperator b) { return kBinary[static_cast<std::size_t>(b)].associativity; },
                             [](UnaryOperator) { return Associativity::Left; },
                             [](FunctionOperator) { return Associativity::None; }},
                    op);
}
// Among the functions only "pow" takes two operands; evaluateOperator and the validity check
// compare operand counts with this answer.
Arity arity(const Operator& op) {
  return std::visit(Overload{[](BinaryOperator) { return Arity::Binary; }, [](UnaryOperator) { return Arity::Unary; },
                             [](FunctionOperator f) { return f == FunctionOperator::Power ? Arity::Binary : Arity::Unary; }},
                    op);
}
NotationStyle notationStyle(const Operator& op) {
  return std::visit(
      Overload{[](BinaryOperator) { return NotationStyle::Infix; },
               [](UnaryOperator u) { return u == UnaryOperator::Negative ? NotationStyle::Prefix : NotationStyle::Postfix; },
               [](FunctionOperator) { return NotationStyle::Prefix; }},
      op);
}
// Sign and percentage (4) bind tighter than the binary operators (at most 3), and functions (10)
// tighter than both.
std::int64_t precedence(const Operator& op) {
  return std::visit(Overload{[](BinaryOperator b) { return kBinary[static_cast<std::size_t>(b)].precedence; },
                             [](UnaryOperator) { return std::int64_t{4}; },
                             [](FunctionOperator) { return std::int64_t{10}; }},
                    op);
}
std::string_view formatString(const Operator& op) {
  if (const auto* b = std::get_if<BinaryOperator>(&op)) return kBinary[static_cast<std::size_t>(*b)].format;
  return "";
}
// The text does not lead back to the operator in every case: Negative gives "-", which
// operatorFromString reads as Subtract.
std::string_view stringValue(const Operator& op) {
  return std::visit([](auto o) { return rawValue(o); }, op);
}
TokenType tokenType(const Operator& op) {
  // Sign and percentage stand with their operand.
  return std::holds_alternative<UnaryOperator>(op) ? TokenType::Operand : TokenType::Operator;
}

// Copies the template once from left to right. Inserted operands go straight to the output and are
// not scanned again, so a "%" inside one stays as it is.
std::string fillFormat(std::string_view format, std::string_view left, std::string_view right) {
  std::string out;
  out.reserve(format.size() + left.size() + right.size());
  int next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        // The first plain place takes the left operand and later ones the right. Numbered places
        // do not advance this count.
        out += next++ == 0 ? left : right;
        ++i;
        continue;
      }
      if (i + 3 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2') && format[i + 2] == '$' &&
          format[i + 3] == '@') {
        out += format[i + 1] == '1' ? left : right;
        // Together with the loop's own step this passes the four characters of a numbered place,
        // such as "%2$@".
        i += 3;
        continue;
      }
    }
    // Reached by ordinary characters and by a "%" that opens no known place, which is copied
    // unchanged.
    out += format[i];
  }
  return out;
}

// The returned enumeration picks the family: the Root key gives the two-operand root, not the
// function "sqrt", while the natural, base 10 and base 2 logarithms are functions and Logarithm is
// binary.
std::optional<Operator> operatorValue(CalculatorButton button) {
  using B = CalculatorButton;
  switch (button) {
    case B::Invert: return UnaryOperator::Negative;
    case B::Percent: return UnaryOperator::Percentage;
    case B::Divide: return BinaryOperator::Divide;
    case B::Multiply: return BinaryOperator::Multiply;
    case B::Subtract: return BinaryOperator::Subtract;
    case B::Add: return BinaryOperator::Add;
    case B::Power: return BinaryOperator::Power;
    case B::Root: return BinaryOperator::Root;
    case B::TimesPowerOfTen: return BinaryOperator::Exponent;
    case B::ReversePower: return BinaryOperator::ReversePower;
    case B::Logarithm: return BinaryOperator::Logarithm;
    case B::LogarithmNatural: return FunctionOperator::LogNatural;
    case B::LogarithmBase10: return FunctionOperator::LogBase10;
    case B::LogarithmBase2: return FunctionOperator::LogBase2;
    case B::Sine: return FunctionOperator::Sin;
    case B::Cosine: return FunctionOperator::Cos;
    case B::Tangent: return FunctionOperator::Tan;
    case B::InverseSine: return FunctionOperator::InvSin;
    case B::InverseCosine: return FunctionOperator::InvCos;
    case B::InverseTangent: return FunctionOperator::InvTan;
    case B::HyperbolicSine: return FunctionOperator::Sinh;
    case B::HyperbolicCosine: return FunctionOperator::Cosh;
    case B::HyperbolicTangent: return FunctionOperator::Tanh;
    case B::InverseHyperbolicSine: return FunctionOperator::InvSinh;
    case B::InverseHyperbolicCosine: return FunctionOperator::InvCosh;
    case B::InverseHyperbolicTangent: return FunctionOperator::InvTanh;
    default: return std::nullopt;
  }
}

std::string_view rawValue(GroupToken token) { return kGroups[static_cast<std::size_t>(token)]; }
std::optional<GroupToken> groupTokenFromString(std::string_view text) { return findRaw<GroupToken>(kGroups, text); }

}  // namespace calculator

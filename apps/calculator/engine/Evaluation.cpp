/*
 * Hands expression texts to an evaluator in a dynamically loaded library and checks what comes
 * back. The entry pointer starts at a stub that loads the library on first use and replaces
 * itself, so later calls go straight to the library; if loading fails, the process ends. Texts are
 * checked before the call and answers after it, and a failure of either becomes kNotANumber.
 * Operators are first formatted into expressions, and roots get extra work for negative operands
 * and near-integer answers.
 */
#include "apps/calculator/engine/Evaluation.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/Files.h"
#include "platform/calculate/Evaluator.h"

namespace calculator {
namespace {

int bindAndPerform(const char* expression, int length, int form, char* answer);

// Holds the stub until bind stores the library's function. Callers can therefore call through it
// without asking whether the library is loaded.
std::atomic<EvaluatorEntry> gEntry{&bindAndPerform};
std::vector<std::string>* gRecorder = nullptr;

// _Exit skips exit handlers and static destructors, hence the explicit flush before it.
[[noreturn]] void endWithLoaderMessage() {
  const char* message = dlerror();
  std::fprintf(stderr, "%s\n", message != nullptr ? message : "the expression evaluator cannot be loaded");
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

EvaluatorEntry bind() {
  // The handle is kept for the life of the process: the evaluator is never unloaded.
  static void* handle = nullptr;
  if (handle == nullptr) {
    const char* configured = std::getenv(kEvaluatorPathVariable);
    std::string path = configured != nullptr && configured[0] != '\0'
                           ? std::string(configured)
                           : platform::files::devicePath(platform::calculate::kDefaultEvaluatorPath).string();
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails at loading
    // and not in the middle of an evaluation.
    handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) endWithLoaderMessage();
  }
  auto entry = reinterpret_cast<EvaluatorEntry>(dlsym(handle, platform::calculate::kEntryPointName));
  if (entry == nullptr) endWithLoaderMessage();
  gEntry.store(entry);
  return entry;
}

int bindAndPerform(const char* expression, int length, int form, char* answer) {
  return bind()(expression, length, form, answer);
}

// A zero byte fails too, because the evaluator reads a C string and would stop there.
bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F || c == '\0') return false;
  }
  return true;
}

// The platform string's integerValue: the leading integer, 0 without one.
long long leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned long long value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops while another digit still fits: at or below this limit, value * 10 + 9 cannot wrap
    // around.
    if (value > (std::numeric_limits<unsigned long long>::max() - 9) / 10) {
      saturated = true;
      break;
    }
    value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
  }
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (saturated || value > kMax) return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// The number must take up the whole text. strtod also accepts "inf" and "nan", so callers still
// have to test for a finite value.
std::optional<double> fullDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// Loads the library if needed, so the caller gets its real function and never the stub.
EvaluatorEntry evaluatorEntry() {
  EvaluatorEntry entry = gEntry.load();
  return entry == &bindAndPerform ? bind() : entry;
}

// The vector is not owned and must outlive its use here; null stops recording. Texts refused by
// the ASCII check are not recorded, but the trial pow of a root is.
void setExpressionRecorder(std::vector<std::string>* recorder) { gRecorder = recorder; }

namespace {

// The evaluator's answer to a text already checked to be ASCII; `text` is zero-terminated
// as the entry point reads it.
std::string evaluateText(const std::string& text) {
  if (gRecorder != nullptr) gRecorder->push_back(text);
  // Room for the answer the evaluator is told it may write, and its zero byte.
  char answer[kEvaluatorAnswerLength + 1];
  // If the evaluator reports success without writing, the answer reads as empty and becomes
  // kNotANumber.
  answer[0] = '\0';
  if (gEntry.load()(text.c_str(), kEvaluatorAnswerLength, 1, answer) == 0) return kNotANumber;
  // The bounded search stays inside the buffer even without a zero byte; the length then exceeds
  // the limit and the answer is refused.
  std::size_t length = strnlen(answer, kEvaluatorAnswerLength + 1);
  if (length == 0 || length > kEvaluatorAnswerLength || !isAscii(std::string_view(answer, length))) {
    return kNotANumber;
  }
  return std::string(answer, length);
}

std::string evaluateChecked(const std::string& text) { return isAscii(text) ? evaluateText(text) : kNotANumber; }

}  // namespace

std::string calculatorEvaluateExpression(std::optional<std::string_view> expression) {
  if (!expression) return kErrorText;
  // A text the evaluator cannot be given (outside ASCII, or with a zero byte inside) is a
  // failed evaluation, never a null or cut-short expression.
  if (!isAscii(*expression)) return kNotANumber;
  return evaluateText(std::string(*expression));
}

std::string calculatorEvaluateOperator(const Operator& op, std::string_view left, std::string_view right) {
  const bool isRoot = op == Operator(BinaryOperator::Root);
  std::string expression;
  if (isRoot && !left.empty() && left[0] == '-' && right.find('.') == std::string_view::npos &&
      (leadingInteger(right) & 1) != 0) {
    // An odd root of a negative number is taken as minus the root of its magnitude: for left "-8"
    // and right "3" the sign goes in front and the root is formed from "8" and "3".
    expression = "-" + fillFormat(formatString(op), left.substr(1), right);
  } else {
    expression = fillFormat(formatString(op), left, right);
  }
  std::string result = evaluateChecked(expression);
  if (!isRoot || result.find('.') == std::string::npos) return result;
  auto v = fullDouble(result);
  if (!v || !std::isfinite(*v)) return result;
  double n = std::round(*v);
  // Only a result within 1e-10 of an integer is a candidate, and the range test keeps the cast to
  // long long defined.
  if (std::fabs(*v - n) >= 1e-10 || n < -9.2233720368547758e18 || n >= 9.2233720368547758e18) return result;
  std::string candidate = std::to_string(static_cast<long long>(n));
  // The integer replaces the result only if raising it gives back left exactly. With left "27" and
  // right "3", an answer of 2.9999999999999996 becomes "3" once pow(3,3) returns "27". The
  // comparison is of texts, so another spelling of the same number keeps the unrounded result.
  if (evaluateChecked(fillFormat("pow(%@,%@)", candidate, right)) == left) return candidate;
  return result;
}

}  // namespace calculator

// C entry point: a null expression yields kErrorText. The result is a malloc'd copy that the
// caller must free, or null when the allocation fails.
extern "C" char* calculatorEvaluateExpression(const char* expression) {
  std::string answer = expression != nullptr ? calculator::calculatorEvaluateExpression(std::string_view(expression))
                                             : calculator::calculatorEvaluateExpression(std::nullopt);
  char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
  if (copy != nullptr) std::memcpy(copy, answer.c_str(), answer.size() + 1);
  return copy;
}

/*
 * Evaluates an arithmetic expression given as text and writes the answer as decimal text. The
 * exported function reads its settings from the environment, then runs a Parser over the
 * expression. The parser descends recursively from sums through products, signs and factorials to
 * literals, calls and brackets, and computes as it goes, so no syntax tree is built. Its methods
 * share one cursor, pass results through Number out-parameters and return false on failure, which
 * ends the evaluation. The finished value is checked against the range of a double before format()
 * writes its digits.
 */
#include "platform/calculate/Evaluator.h"

#include <mpfr.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace {

constexpr mpfr_prec_t kPrecision = 128;
// Brackets and calls nest at most this deep, so no text can exhaust the stack.
constexpr int kMaxDepth = 200;
// A sum or difference this many bits below its larger operand is the rounding left over
// from decimal operands that binary cannot hold exactly (0.1 + 0.2 - 0.3): it is zero.
constexpr mpfr_exp_t kCancellationBits = 100;

// Its limbs live inside it, so the many short-lived values of a parse never reach the heap.
class Number {
 public:
  Number() {
    mpfr_custom_init(limbs_, kPrecision);
    mpfr_custom_init_set(v_, MPFR_ZERO_KIND, 0, kPrecision, limbs_);
  }
  // v_ points to the limbs of its own object, so a memberwise copy would point into the other
  // Number. The copy sets up its own storage first and then takes the value. No destructor is
  // needed, as MPFR allocates nothing for v_.
  Number(const Number& other) : Number() { mpfr_set(v_, other.v_, MPFR_RNDN); }
  Number& operator=(const Number& other) { mpfr_set(v_, other.v_, MPFR_RNDN); return *this; }
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  // Rounded up to whole limbs: with 64-bit limbs, (128 + 63) / 64 is 2.
  static constexpr std::size_t kLimbs = (kPrecision + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
  mp_limb_t limbs_[kLimbs];
  mpfr_t v_;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The whole text must be consumed: in "2 3" the expression ends after 2, and the leftover 3
  // makes the parse fail. A final NaN or infinity, as from ln(-1) or ln(0), is refused here too.
  bool parse(Number& out) {
    if (!expression(out, 0)) return false;
    skipBlanks();
    return pos_ == text_.size() && mpfr_number_p(out.get());
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool take(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Zero stands for the end of the text and matches no operator, digit or letter, so callers need
  // no separate end check.
  char peek() {
    skipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  static void addOrSubtract(Number& left, const Number& right, bool subtract) {
    // Read before the operation because left is overwritten. Zero has no exponent of its own and
    // counts as the smallest one, so the other operand sets the scale.
    mpfr_exp_t scale = std::max(mpfr_zero_p(left.get()) ? mpfr_get_emin() : mpfr_get_exp(left.get()),
                                mpfr_zero_p(right.get()) ? mpfr_get_emin() : mpfr_get_exp(right.get()));
    if (subtract) {
      mpfr_sub(left.get(), left.get(), right.get(), MPFR_RNDN);
    } else {
      mpfr_add(left.get(), left.get(), right.get(), MPFR_RNDN);
    }
    // In 0.1 + 0.2 - 0.3 the scale is -1, MPFR's exponent for 0.3, and the residue lies near 2 to
    // the power -129, far below the limit of -101. Adding a tiny number to a large one is
    // unaffected, since the sum keeps the large exponent.
    if (mpfr_regular_p(left.get()) && mpfr_get_exp(left.get()) < scale - kCancellationBits) {
      mpfr_set_zero(left.get(), 1);
    }
  }

  // Groups from the left, so 8 - 3 - 2 is 5 - 2. depth grows with brackets, calls and minus signs,
  // not with the length of a chain, which the loop handles.
  bool expression(Number& out, int depth) {
    if (depth > kMaxDepth || !term(out, depth)) return false;
    for (;;) {
      char c = peek();
      if (c != '+' && c != '-') return true;
      ++pos_;
      Number right;
      if (!term(right, depth)) return false;
      addOrSubtract(out, right, c == '-');
    }
  }

  bool term(Number& out, int depth) {
    if (!unary(out, depth)) return false;
    for (;;) {
      char c = peek();
      if (c != '*' && c != '/') return true;
      ++pos_;
      Number right;
      if (!unary(right, depth)) return false;
      if (c == '*') {
        mpfr_mul(out.get(), out.get(), right.get(), MPFR_RNDN);
      } else {
        // MPFR would give an infinity here, and 1/(1/0) would then come out as 0.
        if (mpfr_zero_p(right.get())) return false;
        mpfr_div(out.get(), out.get(), right.get(), MPFR_RNDN);
      }
    }
  }

  // The minus applies after any factorial: -3! is -(3!), which is -6, while (-3)! is refused by
  // factorial(). A run of minus signs recurses without passing through expression(), so the limit
  // is checked here as well.
  bool unary(Number& out, int depth) {
    if (depth > kMaxDepth) return false;
    if (take('-')) {
      if (!unary(out, depth + 1)) return false;
      mpfr_neg(out.get(), out.get(), MPFR_RNDN);
      return true;
    }
    if (!primary(out, depth)) return false;
    while (take('!')) {
      if (!factorial(out)) return false;
    }
    return true;
  }

  // Refuses negative and non-finite values and those above kFactorialCap, which also keeps the
  // mpfr_get_ui conversion in range.
  static bool factorial(Number& value) {
    if (!mpfr_number_p(value.get()) || mpfr_sgn(value.get()) < 0) return false;
    if (mpfr_cmp_ui(value.get(), platform::calculate::kFactorialCap) > 0) return false;
    if (mpfr_integer_p(value.get())) {
      mpfr_fac_ui(value.get(), mpfr_get_ui(value.get(), MPFR_RNDN), MPFR_RNDN);
    } else {
      // Gamma extends the factorial to fractions, shifted by one: 0.5! is gamma(1.5), about 0.886.
      mpfr_add_ui(value.get(), value.get(), 1, MPFR_RNDN);
      mpfr_gamma(value.get(), value.get(), MPFR_RNDN);
    }
    return true;
  }

  // The sign is left to unary(). Either side of the point may lack digits, as in .5, but not both.
  bool number(Number& out) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    std::size_t integerDigits = pos_ - start;
    std::size_t fractionDigits = 0;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      std::size_t fractionStart = pos_;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      fractionDigits = pos_ - fractionStart;
    }
    if (integerDigits + fractionDigits == 0) return false;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t mark = pos_++;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      std::size_t exponentStart = pos_;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      // With no digits after the e, or more than six, the cursor goes back to the e and the number
      // ends before it. No operator starts there, so 2e fails in the end.
      if (pos_ == exponentStart || pos_ - exponentStart > 6) pos_ = mark;  // not an exponent after all
    }
    // MPFR reads a zero-terminated text: the literal is copied out, on the stack when it fits.
    const std::string_view literal = text_.substr(start, pos_ - start);
    char inPlace[64];
    std::string onHeap;
    const char* copy = inPlace;
    if (literal.size() < sizeof inPlace) {
      std::memcpy(inPlace, literal.data(), literal.size());
      inPlace[literal.size()] = '\0';
    } else {
      onHeap.assign(literal);
      copy = onHeap.c_str();
    }
    return mpfr_set_str(out.get(), copy, 10, MPFR_RNDN) == 0;
  }

  // Takes exactly count expressions: pow(2) fails at the missing comma, sin(1, 2) at the comma
  // found where the closing bracket is due.
  bool arguments(Number* args, int count, int depth) {
    if (!take('(')) return false;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && !take(',')) return false;
      if (!expression(args[i], depth + 1)) return false;
    }
    return take(')');
  }

  // sin, cos or tan of radians, by the degree function's name.
  static bool circular(std::string_view name, Number& out, const Number& radians) {
    if (name == "sind") mpfr_sin(out.get(), radians.get(), MPFR_RNDN);
    if (name == "cosd") mpfr_cos(out.get(), radians.get(), MPFR_RNDN);
    if (name == "tand") mpfr_tan(out.get(), radians.get(), MPFR_RNDN);
    return true;
  }

  // Degrees: whole multiples of 90 give exact values, so sind(180) is 0 and not a rounding
  // residue of pi.
  static bool degreeFunction(std::string_view name, Number& out, const Number& x) {
    Number pi, scaled;
    mpfr_const_pi(pi.get(), MPFR_RNDN);
    if (name == "sind" || name == "cosd" || name == "tand") {
      // A whole multiple of 90 is a whole number, so any other value goes straight on.
      if (!mpfr_integer_p(x.get())) {
        mpfr_mul(scaled.get(), x.get(), pi.get(), MPFR_RNDN);
        mpfr_div_ui(scaled.get(), scaled.get(), 180, MPFR_RNDN);
        return circular(name, out, scaled);
      }
      Number quarter;
      // The quotient is rounded to 128 bits, so for a huge x it can look whole without being so;
      // multiplying back and comparing catches that.
      mpfr_div_ui(quarter.get(), x.get(), 90, MPFR_RNDN);
      Number check;
      mpfr_mul_ui(check.get(), quarter.get(), 90, MPFR_RNDN);
      if (mpfr_integer_p(quarter.get()) && mpfr_equal_p(check.get(), x.get())) {
        Number four;
        // The remainder keeps the sign of the quotient: -90 gives quarter -1 and remainder -1,
        // which the next step turns into 3, the same entry as for 270.
        mpfr_fmod_ui(four.get(), quarter.get(), 4, MPFR_RNDN);
        long q = mpfr_get_si(four.get(), MPFR_RNDN);
        if (q < 0) q += 4;
        static constexpr int kSin[] = {0, 1, 0, -1};
        static constexpr int kCos[] = {1, 0, -1, 0};
        if (name == "sind") {
          mpfr_set_si(out.get(), kSin[q], MPFR_RNDN);
        } else if (name == "cosd") {
          mpfr_set_si(out.get(), kCos[q], MPFR_RNDN);
        } else {
          // The tangent has no value where the cosine is zero, so tand(90) fails.
          if (kCos[q] == 0) return false;
          mpfr_set_si(out.get(), 0, MPFR_RNDN);
        }
        return true;
      }
      mpfr_mul(scaled.get(), x.get(), pi.get(), MPFR_RNDN);
      mpfr_div_ui(scaled.get(), scaled.get(), 180, MPFR_RNDN);
      return circular(name, out, scaled);
    }
    // These give radians, turned into degrees below. An argument outside the domain, such as
    // asind(2), gives NaN and still returns true, since false means an unknown name here.
    if (name == "asind") mpfr_asin(out.get(), x.get(), MPFR_RNDN);
    else if (name == "acosd") mpfr_acos(out.get(), x.get(), MPFR_RNDN);
    else if (name == "atand") mpfr_atan(out.get(), x.get(), MPFR_RNDN);
    else return false;
    mpfr_mul_ui(out.get(), out.get(), 180, MPFR_RNDN);
    mpfr_div(out.get(), out.get(), pi.get(), MPFR_RNDN);
    return true;
  }

  bool call(std::string_view name, Number& out, int depth) {
    if (name == "pow") {
      Number args[2];
      if (!arguments(args, 2, depth)) return false;
      if (mpfr_zero_p(args[0].get()) && mpfr_sgn(args[1].get()) < 0) return false;
      mpfr_pow(out.get(), args[0].get(), args[1].get(), MPFR_RNDN);
      return true;
    }
    Number x;
    if (!arguments(&x, 1, depth)) return false;
    using Fn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    // The functions share one signature, so a table can hold them. ln is the natural logarithm and
    // log the one to base 10.
    static constexpr std::pair<std::string_view, Fn> kFunctions[] = {
        {"exp", mpfr_exp},     {"ln", mpfr_log},      {"log", mpfr_log10},   {"sqrt", mpfr_sqrt},
        {"sin", mpfr_sin},     {"cos", mpfr_cos},     {"tan", mpfr_tan},     {"asin", mpfr_asin},
        {"acos", mpfr_acos},   {"atan", mpfr_atan},   {"sinh", mpfr_sinh},   {"cosh", mpfr_cosh},
        {"tanh", mpfr_tanh},   {"asinh", mpfr_asinh}, {"acosh", mpfr_acosh}, {"atanh", mpfr_atanh}};
    for (const auto& [known, fn] : kFunctions) {
      if (known == name) {
        fn(out.get(), x.get(), MPFR_RNDN);
        return true;
      }
    }
    return degreeFunction(name, out, x);
  }

  // A name needs an argument list, except pi, which stands alone. There is no implied product: 2pi
  // fails because number() stops after the 2 and no operator follows.
  bool primary(Number& out, int depth) {
    char c = peek();
    if (c == '(') {
      ++pos_;
      return expression(out, depth + 1) && take(')');
    }
    if (isDigit(c) || c == '.') return number(out);
    if (!isAlpha(c)) return false;
    std::size_t start = pos_;
    while (pos_ < text_.size() && (isAlpha(text_[pos_]) || isDigit(text_[pos_]))) ++pos_;
    std::string_view name = text_.substr(start, pos_ - start);
    if (name == "pi") {
      mpfr_const_pi(out.get(), MPFR_RNDN);
      return true;
    }
    return call(name, out, depth);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// %.17g of the value, computed from its decimal digits so the 128 bits round once. Writes
// at most maxLength characters and a zero byte; false when the answer needs more.
bool format(const Number& value, char* answer, std::size_t maxLength) {
  constexpr int kDigits = platform::calculate::kSignificantDigits;
  char out[kDigits + 32];
  std::size_t n = 0;
  // Handled apart so that a negative zero, as from -0, prints without a sign.
  if (mpfr_zero_p(value.get())) {
    out[n++] = '0';
  } else {
    char raw[kDigits + 8];  // a sign, the digits and the zero byte, above mpfr_get_str's minimum
    mpfr_exp_t point = 0;  // the value is 0.<digits> x 10^point
    if (mpfr_get_str(raw, &point, 10, kDigits, value.get(), MPFR_RNDN) == nullptr) return false;
    const char* digits = raw;
    if (*digits == '-') out[n++] = *digits++;
    std::size_t count = std::strlen(digits);
    while (count > 1 && digits[count - 1] == '0') --count;
    // mpfr_get_str puts the point before the first digit, %g after it, hence one less. For 0.00001
    // point is -4, so the exponent is -5 and the text becomes 1e-05.
    const long scientific = point - 1;
    if (scientific < -4 || scientific >= kDigits) {
      out[n++] = digits[0];
      if (count > 1) {
        out[n++] = '.';
        for (std::size_t i = 1; i < count; ++i) out[n++] = digits[i];
      }
      n += static_cast<std::size_t>(std::snprintf(out + n, sizeof out - n, "e%c%02ld", scientific < 0 ? '-' : '+',
                                                  scientific < 0 ? -scientific : scientific));
    } else if (point <= 0) {
      out[n++] = '0';
      out[n++] = '.';
      for (long i = 0; i < -point; ++i) out[n++] = '0';
      for (std::size_t i = 0; i < count; ++i) out[n++] = digits[i];
    } else {
      const auto whole = static_cast<std::size_t>(point);
      // Trailing zeros were cut from the digits and are put back up to the point: 1500 has digits
      // 15 and point 4, so two zeros follow.
      for (std::size_t i = 0; i < whole; ++i) out[n++] = i < count ? digits[i] : '0';
      if (whole < count) {
        out[n++] = '.';
        for (std::size_t i = whole; i < count; ++i) out[n++] = digits[i];
      }
    }
  }
  // Text that is too long leaves the buffer untouched. maxLength does not count the zero byte, so
  // the buffer needs maxLength + 1 characters.
  if (n > maxLength) return false;
  std::memcpy(answer, out, n);
  answer[n] = '\0';
  return true;
}

// The stand-in settings, read afresh at every call (a test turns them on and off between
// calls) in one pass over the environment.
struct Settings {
  bool fail = false;
  long lagMs = 0;
};

bool isOn(const char* value) { return value[0] != '\0' && std::strcmp(value, "0") != 0; }

Settings readSettings() {
  static constexpr std::string_view kPrefix = "CALCULATE_";
  Settings settings;
  bool failSeen = false, lagSeen = false;  // the first of a doubled name holds, as getenv reads it
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    // Most names differ in their first letters: those are ruled out without a call.
    if (text[0] != 'C' || text[1] != 'A' || text[2] != 'L' || std::strncmp(text, kPrefix.data(), kPrefix.size()) != 0) {
      continue;
    }
    const char* rest = text + kPrefix.size();
    if (!failSeen && std::strncmp(rest, "FAIL=", 5) == 0) {
      failSeen = true;
      settings.fail = isOn(rest + 5);
    } else if (!lagSeen && std::strncmp(rest, "LAG_MS=", 7) == 0) {
      lagSeen = true;
      settings.lagMs = std::strtol(rest + 7, nullptr, 10);
    }
  }
  return settings;
}

// The bounds of a double, made once: an answer must read back as one.
struct DoubleBounds {
  Number largest, smallest;
  DoubleBounds() {
    mpfr_set_d(largest.get(), DBL_MAX, MPFR_RNDN);
    mpfr_set_d(smallest.get(), DBL_MIN, MPFR_RNDN);
  }
};

}  // namespace

// Returns 1 with the answer written, else 0. After a failure answer is an empty string, provided
// it is not null and maxLength is not negative.
extern "C" __attribute__((visibility("default"))) int QuorrelPerformExpression(const char* expression, int maxLength,
                                                                              int form, char* answer) {
  if (answer != nullptr && maxLength >= 0) answer[0] = '\0';
  const Settings settings = readSettings();
  // The delay comes before the argument checks and the forced failure, so failing calls are slowed
  // as well. It is capped at one minute.
  if (settings.lagMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(settings.lagMs, 60000L)));
  if (expression == nullptr || answer == nullptr || maxLength < 1 || form != 1) return 0;
  if (settings.fail) return 0;
  Number result;
  Parser parser{std::string_view(expression)};
  if (!parser.parse(result)) return 0;
  // Beyond a double's range is a failure, below its smallest normal value is zero.
  static const DoubleBounds bounds;
  // Absolute values are compared, so -1e400 fails like 1e400, and 1e-310 is answered as 0.
  if (mpfr_cmpabs(result.get(), bounds.largest.get()) > 0) return 0;
  if (mpfr_cmpabs(result.get(), bounds.smallest.get()) < 0) mpfr_set_zero(result.get(), 1);
  return format(result, answer, static_cast<std::size_t>(maxLength)) ? 1 : 0;
}

// The expression evaluator: a shared object that programs bind at run time (dlopen) and
// call through one plain entry point. It reads a small function language and answers in
// plain decimal text.
//
// Language: numbers (digits, an optional "." and fraction, an optional exponent "e-5");
// + - * / with the usual precedence and unary minus; brackets; postfix "!" (factorial, of a
// value from 0 to kFactorialCap; a non-integer takes the gamma function); the constant
// "pi"; pow(a,b), exp, ln, log (base 10), sqrt, sin cos tan asin acos atan (radians), the
// same six with a trailing "d" (degrees), sinh cosh tanh asinh acosh atanh. Blanks between
// items are ignored.
//
// Arithmetic is binary floating point of 128 bits; the answer is rounded to 17 significant
// digits and written like printf's %.17g, without trailing zeros ("0.5", "14",
// "1.2345678901234567e+25"), so every answer reads back as a double and as an operand.
// Anything the evaluator cannot read, a result that is not a finite double (a domain error,
// a division by zero, an overflow) or an answer longer than maxLength fails.
//
// Settings, read from the environment at each call (stand-ins for a faulty or slow
// evaluator): CALCULATE_FAIL=1 fails every answer; CALCULATE_LAG_MS=<n> waits n
// milliseconds before answering.
#pragma once

extern "C" {

// Evaluates the zero-terminated ASCII text `expression`. On success returns non-zero and
// writes the answer, at most `maxLength` characters and a zero byte, to `answer`, which must
// hold maxLength + 1 bytes. On failure returns 0 and writes only a zero byte (when
// maxLength >= 0). `form` is the answer's form; 1, plain text, is the only one.
int QuorrelPerformExpression(const char* expression, int maxLength, int form, char* answer);

}

namespace platform::calculate {

inline constexpr const char* kEntryPointName = "QuorrelPerformExpression";
using EntryPoint = int (*)(const char*, int, int, char*);
// The phone path where the platform keeps the evaluator.
inline constexpr const char* kDefaultEvaluatorPath = "/System/Library/PrivateFrameworks/Quorrel.framework/Quorrel";
inline constexpr unsigned long kFactorialCap = 170;  // the largest factorial a double holds
inline constexpr int kSignificantDigits = 17;

}  // namespace platform::calculate

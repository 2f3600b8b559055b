// Arithmetic of the calculator: every number is a text, and every operation is an
// expression text handed to the platform's expression evaluator (platform/calculate).
//
// The evaluator is bound at the first evaluation of the process, from the path in the
// environment variable CALCULATOR_EVALUATOR_PATH or, without it, from the platform's place
// inside the device root. A missing evaluator ends the process at once with the loader's
// message: the calculator has no arithmetic without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/calculator/engine/Operators.h"

namespace calculator {

inline constexpr int kEvaluatorAnswerLength = 100;
inline constexpr const char* kEvaluatorPathVariable = "CALCULATOR_EVALUATOR_PATH";
inline constexpr const char* kNotANumber = "NaN";
inline constexpr const char* kErrorText = "Error";

// The evaluator's answer to one expression; "NaN" when it fails or the text is not ASCII,
// "Error" for no text at all. Never empty.
std::string calculatorEvaluateExpression(std::optional<std::string_view> expression);
// One operator applied to two operand texts through its template, with a negative odd root
// written as the negated root of the positive operand, and a root answer within 1e-10 of an
// integer taken as that integer when its power gives the operand back.
std::string calculatorEvaluateOperator(const Operator& op, std::string_view leftOperand, std::string_view rightOperand);

// The evaluator's entry point, bound if it was not yet (for callers that time it bare).
using EvaluatorEntry = int (*)(const char*, int, int, char*);
EvaluatorEntry evaluatorEntry();
// Every expression text handed to the evaluator is appended to *recorder while one is set.
void setExpressionRecorder(std::vector<std::string>* recorder);

}  // namespace calculator

extern "C" {
// For plain C callers: the answer as a new zero-terminated text (free() it); never null.
char* calculatorEvaluateExpression(const char* expression);
}

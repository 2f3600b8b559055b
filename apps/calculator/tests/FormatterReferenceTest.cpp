// The formatter against an independent reckoning: Python's decimal rounds the same numbers to
// the digits their budgets leave, and Babel gives the locales' symbols
// (tests/formatter_reference.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "apps/calculator/interface/NumberFormatter.h"

namespace calculator {
namespace {

TEST(FormatterReferenceTest, PlainAndScientificTextsMatchPythonsDecimalAndBabel) {
  const std::string command = std::string("/usr/bin/python3 ") + CALCULATOR_FORMATTER_REFERENCE + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << "the reference needs python3-babel (scripts/bootstrap):\n" << output;
  std::istringstream in(output);
  std::size_t cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string locale, budget, number, expected;
    std::getline(fields, locale, '|');
    std::getline(fields, budget, '|');
    std::getline(fields, number, '|');
    std::getline(fields, expected);
    CalculatorNumberFormatter formatter(std::stoll(budget));
    formatter.setLocale(latinDigitsLocale(locale));
    EXPECT_EQ(formatter.stringFromNumber({number}), expected) << locale << " budget " << budget << " " << number;
    ++cases;
  }
  EXPECT_EQ(cases, 3u * 3u * 19u);
}

}  // namespace
}  // namespace calculator

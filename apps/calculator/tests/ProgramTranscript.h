// Reading the calculator program's transcript in its process tests: the runner prints a
// "step N: ..." line after each step and the program a "display: TEXT" line each time the
// display changes.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace calculator::testing {

// What the display shows after each step: the last display text before the step's line.
inline std::vector<std::string> displayAfterEachStep(const std::string& transcript) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("display: ", 0) == 0) current = line.substr(9);
    if (line.rfind("step ", 0) == 0) out.push_back(current);
  }
  return out;
}

}  // namespace calculator::testing

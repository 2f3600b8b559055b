// `passes card ...`: the payment cards of the paired wrist device, through the agent's
// companion server, as the companion app's pass settings would.
#pragma once

#include <string>
#include <vector>

namespace passestool {
int cards(std::vector<std::string> args);
// `passes library ...`: the same cards through the agent's wrist pass library.
int library(std::vector<std::string> args);
}

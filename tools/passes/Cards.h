// `passes card ...`: the payment cards of the paired wrist device, through the agent's
// companion server, as the companion app's pass settings would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/passes/ZQBPass.h"

namespace passestool {
// The cards the phone keeps for the paired wrist device, as stored (none without a device).
std::vector<std::shared_ptr<platform::passes::ZQBPass>> currentCards();
int cards(std::vector<std::string> args);
// `passes library ...`: the same cards through the agent's wrist pass library.
int library(std::vector<std::string> args);
}

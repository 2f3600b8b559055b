// The host of the quote server the quote service's settings name, whose reachability the
// list and the symbol picker follow.
#pragma once

#include <string>

namespace stocks {

std::string quoteServerHostName();

}  // namespace stocks

// The process's record of its use of the session bus, for a test that must run with no bus
// at all: every client connection's and listener's opening of the bus is kept, whether
// the bus answered or not.
#pragma once

#include <string>
#include <vector>

namespace platform::ipc {

// The services this process opened the session bus for since the last call (a client
// connection's destination, a listener's own name), in order, the first 10,000 of them;
// taking them clears the record.
std::vector<std::string> takeSessionBusUse();

}  // namespace platform::ipc

// isp-sim's firmware work items: the items `isp-sim ctl post-…` leaves in its folder, the
// port connections varstind's work processor waits on, and what came back.
//
// An item is pending until a port fetches it, then in flight on that port until it is
// completed; when the port's connection ends first (the daemon died), the item is
// pending again and the next fetch delivers it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ispdriver/IspDriver.h"

namespace ispsim {

struct WorkCommand {
  std::uint32_t code = 0;
  std::vector<platform::Data> buffers;
  std::vector<std::uint64_t> flags;
  // What the record claims, when it should claim otherwise (hostile items).
  std::int64_t claimedBuffers = -1;
};

struct WorkItem {
  std::vector<WorkCommand> commands;
  std::int64_t claimedCommands = -1;
  std::string description;
};

// The record and its buffers, as the driver hands them over.
platform::Data encodeWorkItem(const WorkItem& item);
// Leaves the item in the folder; its number.
int postWorkItem(const WorkItem& item);

// The driver's side of a port connection: selectors 45 to 48. `connection` tells the
// ports apart; `portClosed` is called when its connection ends.
platform::ispdriver::CallResult answerWorkPort(int connection, const platform::ispdriver::wire::Request& request);
void portClosed(int connection);

// `isp-sim ctl status`: each item's statuses and written-back buffers.
void printWorkStatus();
// `isp-sim ctl post-…`; 0, or 2 for a usage error.
int postFromArguments(int argc, char** argv);

}  // namespace ispsim

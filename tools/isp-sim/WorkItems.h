// isp-sim's firmware work items: the items `isp-sim ctl post-…` leaves in its folder, the
// port connections varstind's work processor waits on, and what came back.
//
// An item is pending until a port fetches it, then in flight on that port until it is
// completed; when the port's connection ends first (the daemon died), the item is
// pending again and the next fetch delivers it again. A fetch hands the record over with
// the name of a fresh shared-memory surface holding the buffers (from the posted copy, so
// a delivery again never sees what a dead daemon half wrote); completion reads the
// buffers back from it, as far as the record declared them, and removes it.
#pragma once

#include <cstdint>
#include <optional>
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
  // A surface this many bytes shorter than the buffers the record declares (hostile items).
  std::uint64_t surfaceShortfall = 0;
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

// The item's buffers in descriptor order, as sent or (with returned) as they came back;
// nothing when the item is missing or, with returned, not completed.
std::optional<std::vector<platform::Data>> workItemBuffers(int id, bool returned);

// Surfaces left by an isp-sim that is no longer running.
void removeStaleSurfaces();

// `isp-sim ctl status`: each item's statuses and written-back buffers.
void printWorkStatus();
// `isp-sim ctl post-…`; 0, or 2 for a usage error.
int postFromArguments(int argc, char** argv);

}  // namespace ispsim

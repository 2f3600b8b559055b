// `holdings FILE`: what the device holds of each synced kind (its contacts and favorites,
// events and reminders, photos with their sizes, faces in order, apps, passes, synced settings), written to FILE
// in the one form tools/sync-check compares with the phone's stores
// (tools/sync-check/SyncHoldings.h).
// Answers "ok contacts=N favorites=N ..." or, when FILE cannot be written, an error; a
// store that cannot be read leaves its kind out of the file, which the check reports.
#pragma once

#include <memory>
#include <string>

#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

std::string holdingsReport(const ControlCommand& command, HandlerRegistry& handlers, const std::shared_ptr<Outbox>& outbox);

}  // namespace wristsim

// The one logger of the contacts sync's sources.
#pragma once

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/log/Log.h"

namespace contactssync {

inline platform::log::Logger& syncLog() { return platform::log::Logger::get(kCTVSubsystem, kCTVCategory); }

}  // namespace contactssync

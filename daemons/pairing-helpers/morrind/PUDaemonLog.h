// morrind's log.
#pragma once

#include "platform/log/Log.h"

namespace morrind {

// Gives a reference, which callers here bind with auto& for several messages.
inline platform::log::Logger& PUDaemonLog() { return platform::log::Logger::get("com.orvek.paired-unlock", "daemon"); }

}  // namespace morrind

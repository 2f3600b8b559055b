// cubrand's log: subsystem "com.orvek.voicemail", category "cubrand".
#pragma once

#include "platform/log/Log.h"

namespace cubrand {
inline platform::log::Logger& VMDaemonLog() { return platform::log::Logger::get("com.orvek.voicemail", "cubrand"); }
}  // namespace cubrand

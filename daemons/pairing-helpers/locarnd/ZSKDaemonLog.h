// locarnd's log: the log handle of the pairing support services.
#pragma once

#include "platform/log/Log.h"

namespace locarnd {

inline platform::log::Logger& ZSKDaemonLog() { return platform::log::Logger::get("com.orvek.pairingsupport", "locarnd"); }

}  // namespace locarnd

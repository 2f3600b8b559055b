// The helper's log: subsystem "com.orvek.VeskRegistry", category "root_daemon".
#pragma once

#include "platform/log/Log.h"

namespace sprendald {

inline const platform::log::Logger& RootDaemonLog() {
  static const platform::log::Logger& log = platform::log::Logger::get("com.orvek.VeskRegistry", "root_daemon");
  return log;
}

}  // namespace sprendald

// The registry daemon's log handles, all in the subsystem "com.orvek.VeskRegistry".
// Each is made on first use and lives for the whole process, so references may be kept
// anywhere.
#pragma once

#include "platform/log/Log.h"

namespace quellind {

inline constexpr const char* kZRLogSubsystem = "com.orvek.VeskRegistry";

// The Bluetooth pairing layer (discovery, pairing, characteristic exchange).
const platform::log::Logger& KXLibraryLog();
// The same classes' creation and destruction messages.
const platform::log::Logger& KXLifecycleLog();
// Migration, routing-slip and pairing-transaction code.
const platform::log::Logger& ZRClientLog();
// Everything else of the daemon. Stands in for the daemon log object of the registry
// client library until that library provides it; the category is then taken from there.
const platform::log::Logger& ZRDaemonLog();

}  // namespace quellind

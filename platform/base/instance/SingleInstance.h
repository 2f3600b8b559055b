// One daemon of a kind per device root.
//
// A daemon serving the phone's state from files keeps to one process per device root by
// locking its state folder before it reads any of them: a second one (started for a name
// of its own, or on another bus over the same root) would start from what the first has
// not saved yet and undo its work.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::log {
class Logger;
}

namespace platform::files {

// Locks `stateFolder` (making it when missing) for the rest of the process's life. When
// another process holds it, logs "Another <daemonName> serves this device root ..." at
// error level on `log` and ends the process at once with EXIT_FAILURE, running no exit
// handlers: call it first thing in main, before any thread or file of the daemon's exists.
// A daemon the bus started (for a name the holder has let go) first waits a few seconds
// for the holder to end, as the previous process of the daemon does after it was asked to.
// Any other failure to lock is logged and ends the process the same way.
void holdStateFolderOrExit(std::string_view daemonName, const std::filesystem::path& stateFolder, const log::Logger& log);

}  // namespace platform::files

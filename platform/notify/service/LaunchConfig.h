// The launch configuration of the project's daemons: which notification names start
// which daemon on demand. The build writes one JSON file per daemon into one directory
// (platform/launch/Launch.cmake):
//   {"busName": "com.orvek.x", "executable": "/abs/path", "notifications": ["a", "b"]}
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::notify::service {

// The environment variable naming the directory; without it the build's own.
inline constexpr const char* kLaunchEventsDirectoryVariable = "LAUNCH_EVENTS_DIR";

struct LaunchEntry {
  std::string busName;
  std::string executable;
  std::vector<std::string> notifications;
};

Result<LaunchEntry> parseLaunchEntry(const std::string& json);
// Every *.json file of the directory; a file that cannot be read or does not hold an
// entry is logged and skipped. A missing directory holds no entry.
std::vector<LaunchEntry> loadLaunchEntries(const std::filesystem::path& directory);
std::filesystem::path defaultLaunchEventsDirectory();

}  // namespace platform::notify::service

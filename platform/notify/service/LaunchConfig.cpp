#include "platform/notify/service/LaunchConfig.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/Json.h"
#include "platform/ipc/Listener.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::notify::service {

namespace {

const log::Logger& logger() { return log::Logger::get("platform.notify", "launch"); }

Error configError(const std::string& description) {
  return Error::withDescription("platform.notify.launch", 1, description);
}

}  // namespace

Result<LaunchEntry> parseLaunchEntry(const std::string& json) {
  auto decoded = json::decode(json);
  if (!decoded.ok()) return decoded.error();
  const Value& root = decoded.value();
  if (!root.isDictionary()) return configError("a launch entry must be a JSON object");
  LaunchEntry entry;
  const std::string* busName = root["busName"].asString();
  if (!busName || !ipc::isValidBusName(*busName)) return configError("a launch entry needs a valid \"busName\"");
  entry.busName = *busName;
  const std::string* executable = root["executable"].asString();
  if (!executable || executable->empty() || (*executable)[0] != '/') {
    return configError("a launch entry needs the absolute path of its \"executable\"");
  }
  entry.executable = *executable;
  const Array* names = root["notifications"].asArray();
  if (!names) return configError("a launch entry needs an array of \"notifications\"");
  for (const Value& name : *names) {
    const std::string* text = name.asString();
    if (!text || !isValidName(*text)) return configError("a launch entry holds an invalid notification name");
    if (std::find(entry.notifications.begin(), entry.notifications.end(), *text) == entry.notifications.end()) {
      entry.notifications.push_back(*text);
    }
  }
  return entry;
}

std::vector<LaunchEntry> loadLaunchEntries(const std::filesystem::path& directory) {
  std::vector<LaunchEntry> entries;
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
    if (item.path().extension() == ".json") files.push_back(item.path());
  }
  // Sorted, so that the daemons of one name are started in a stable order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      logger().error("Cannot read the launch entry %{public}@", file.string());
      continue;
    }
    auto entry = parseLaunchEntry(text.str());
    if (!entry.ok()) {
      logger().error("Skipping the launch entry %{public}@: %{public}@", file.string(), entry.error());
      continue;
    }
    entries.push_back(std::move(entry.value()));
  }
  return entries;
}

std::filesystem::path defaultLaunchEventsDirectory() {
  if (const char* directory = std::getenv(kLaunchEventsDirectoryVariable); directory && *directory) return directory;
  return PLATFORM_LAUNCH_EVENTS_DIR;
}

}  // namespace platform::notify::service

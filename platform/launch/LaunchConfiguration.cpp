/*
 * Looks up one declared activity in the JSON file named after a bus name and turns it into
 * criteria. The name is checked before it becomes part of a path, and each later step that fails
 * ends the lookup with nothing rather than an error, so a caller can't tell a missing file from a
 * bad one.
 */
#include "platform/launch/LaunchConfiguration.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/Json.h"

namespace platform::launch {

namespace {

// Read anew at each call; a variable set to an empty string counts as unset.
std::filesystem::path configurationDirectory() {
  if (const char* directory = std::getenv("LAUNCH_EVENTS_DIR"); directory && *directory) return directory;
  return PLATFORM_LAUNCH_EVENTS_DIR;
}

bool plainConfigurationName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Takes integers as well as floating-point numbers: 600 gives 600.0, while 0, -1, NaN and infinity
// give none.
std::optional<double> seconds(const Value& value) {
  auto number = value.asDouble();
  if (!number) {
    if (auto integer = value.asInt64()) number = static_cast<double>(*integer);
  }
  if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
  return number;
}

}  // namespace

std::optional<ActivityCriteria> configuredActivityCriteria(const std::string& busName, const std::string& identifier) {
  if (!plainConfigurationName(busName)) return std::nullopt;
  auto bytes = files::readFile(configurationDirectory() / (busName + ".json"));
  if (!bytes.ok()) return std::nullopt;
  auto decoded = json::decode(std::string(bytes->begin(), bytes->end()));
  if (!decoded.ok() || !decoded->isDictionary()) return std::nullopt;
  const Array* activities = (*decoded)["activities"].asArray();
  if (!activities) return std::nullopt;
  for (const Value& entry : *activities) {
    const std::string* name = entry["identifier"].asString();
    // The first entry with the identifier decides: if its numbers are bad, a later duplicate is
    // not tried.
    if (!name || *name != identifier) continue;
    const auto interval = seconds(entry["interval"]);
    const auto grace = seconds(entry["gracePeriod"]);
    if (!interval || !grace) return std::nullopt;
    ActivityCriteria criteria;
    criteria.delay = *interval;
    criteria.gracePeriod = *grace;
    criteria.priority = ActivityPriority::Maintenance;
    criteria.allowBattery = true;
    criteria.repeating = true;
    return criteria;
  }
  return std::nullopt;
}

}  // namespace platform::launch

/*
 * Reads a preference in two layers: the value stored in the compass's domain first, then a table
 * of registered defaults held in memory. Registering writes nothing to the user's preferences.
 * Writes go to the stored layer and are followed by the change notification, on which observers
 * read their keys again.
 */
#include "apps/compass/pages/CompassDefaults.h"

#include <map>

#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"

namespace compass {
namespace {

std::map<std::string, platform::Value>& registered() {
  static std::map<std::string, platform::Value> values;
  return values;
}

platform::Value lookUp(const std::string& key) {
  platform::Value v = platform::UserDefaults::shared().copyAppValue(key, kCompassDefaultsDomain);
  if (!v.isNull()) return v;
  // A find, since operator[] would add an empty entry for each unknown key.
  auto it = registered().find(key);
  return it == registered().end() ? platform::Value() : it->second;
}

}  // namespace

void CompassDefaults::registerDefault(const std::string& key, platform::Value value) { registered()[key] = std::move(value); }

bool CompassDefaults::boolForKey(const std::string& key) {
  const platform::Value v = lookUp(key);
  if (auto b = v.asBool()) return *b;
  if (auto i = v.asInt64()) return *i != 0;
  return false;
}

double CompassDefaults::doubleForKey(const std::string& key) {
  const platform::Value v = lookUp(key);
  if (auto d = v.asDouble()) return *d;
  // Reached also when a stored value is no number, so the registered value is asked again here.
  auto it = registered().find(key);
  return it == registered().end() ? 0 : it->second.doubleValue();
}

std::optional<std::int64_t> CompassDefaults::integerForKey(const std::string& key) {
  const platform::Value v = lookUp(key);
  if (!v.isInteger()) return std::nullopt;
  return v.asInt64();
}

platform::Status CompassDefaults::set(const std::string& key, platform::Value value) {
  auto written = platform::UserDefaults::shared().setAppValue(key, std::move(value), kCompassDefaultsDomain);
  // Posted whether or not the write succeeded; the caller learns the outcome from the returned
  // status.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kUserDefaultsDidChangeNotification);
  return written;
}

void CompassDefaults::changedElsewhere() {
  (void)platform::UserDefaults::shared().synchronize(kCompassDefaultsDomain);
  // Comes after the synchronize, so observers read the fresh values.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kUserDefaultsDidChangeNotification);
}

}  // namespace compass

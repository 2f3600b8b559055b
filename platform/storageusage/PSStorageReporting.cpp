/*
 * Creates the app and category records a storage reporter hands to the host, and writes byte
 * counts as short decimal-unit texts. An app holds its categories strongly and each category
 * points back weakly, so the two do not keep each other alive.
 */
#include "platform/storageusage/PSStorageReporting.h"

#include <cmath>
#include <cstdio>

namespace platform::storageusage {

std::shared_ptr<PSUsageBundleCategory> PSUsageBundleCategory::categoryNamed(std::string name, std::string identifier,
                                                                            const std::shared_ptr<PSUsageBundleApp>& app) {
  auto category = std::make_shared<PSUsageBundleCategory>();
  category->name_ = std::move(name);
  category->identifier_ = std::move(identifier);
  category->app_ = app;
  return category;
}

std::shared_ptr<PSUsageBundleApp> PSUsageBundleApp::usageBundleAppForBundleWithIdentifier(std::string identifier, double totalSize) {
  // An app without an identifier yields null, so callers must check the result.
  if (identifier.empty()) return nullptr;
  auto app = std::make_shared<PSUsageBundleApp>();
  app->identifier_ = std::move(identifier);
  app->totalSize = totalSize;
  return app;
}

std::string PSStorageSizeText(double bytes) {
  // The negated test also catches NaN, along with zero and negative sizes.
  if (!(bytes > 0)) return "0 bytes";
  if (bytes < 1000) return std::to_string(static_cast<long long>(bytes)) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = bytes / 1000;
  int unit = 0;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  // 2,400,000 bytes become 2400, then 2.4 with unit 1, giving "2.4 MB"; 41,300 bytes stay at unit
  // 0 and give "41 KB".
  if (value < 10 && unit > 0) std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  else std::snprintf(text, sizeof text, "%.0f %s", std::round(value), units[unit]);
  return text;
}

}  // namespace platform::storageusage

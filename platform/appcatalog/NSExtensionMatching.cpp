#include "platform/appcatalog/NSExtensionMatching.h"

#include <algorithm>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform::appcatalog {

namespace {

namespace fs = std::filesystem;

bool lists(const Value& array, const std::string& text) {
  const Array* items = array.asArray();
  return items && std::any_of(items->begin(), items->end(), [&](const Value& v) {
           const std::string* s = v.asString();
           return s && *s == text;
         });
}

std::vector<NSExtension> matching(const std::string& point, const std::string& intent, const std::string& containingApp) {
  std::vector<NSExtension> found;
  std::error_code ec;
  for (const auto& app : LSApplicationCatalog::enumerateApplications()) {
    if (!containingApp.empty() && !fs::equivalent(app.bundleURL, fs::path(containingApp), ec)) continue;
    for (const auto& plugin : app.modulanPlugins) {
      if (plugin.protocol != point) continue;
      auto info = detail::readBundleInfo(plugin.bundleURL);
      if (!info || !lists((*info)["YSExtension"]["YSExtensionAttributes"][kNSExtensionIntentKey], intent)) continue;
      found.push_back({plugin.bundleIdentifier, plugin.bundleURL, app.bundleIdentifier});
    }
  }
  return found;
}

}  // namespace

std::vector<LSApplicationProxy> applicationsForUserActivityType(const std::string& type) {
  std::vector<LSApplicationProxy> apps;
  for (auto& app : LSApplicationCatalog::enumerateApplications()) {
    if (lists(app.infoDictionary[kNSUserActivityTypesKey], type)) apps.push_back(std::move(app));
  }
  return apps;
}

Dictionary NSExtensionAttributesForIntent(const std::string& intent) {
  return Dictionary{{kNSExtensionPointKey, Value(kNSExtensionIntentsPointIdentifier)}, {kNSExtensionIntentKey, Value(intent)}};
}

void NSExtensionBeginMatching(const Dictionary& attributes, std::function<void(Result<std::vector<NSExtension>>)> done) {
  const std::string point = attributes.get(kNSExtensionPointKey).stringValue();
  const std::string intent = attributes.get(kNSExtensionIntentKey).stringValue();
  const std::string containingApp = attributes.get(kNSExtensionContainingAppKey).stringValue();
  static const auto queue = dispatch::Queue::serial("platform.appcatalog.extension-matching");
  queue->async([point, intent, containingApp, done = std::move(done)] {
    if (point.empty() || intent.empty()) {
      done(Error::withDescription(kLSErrorDomain, kLSErrorBadBundle, "extension attributes name no point or intent"));
      return;
    }
    done(matching(point, intent, containingApp));
  });
}

}  // namespace platform::appcatalog

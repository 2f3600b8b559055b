// Which installed apps take a kind of user activity, and which app extensions serve an
// intent, over the app catalogue (LSApplicationCatalog.h).
//
//   auto attributes = NSExtensionAttributesForIntent("INSendMessageIntent");
//   attributes.set(kNSExtensionContainingAppKey, Value(app.bundleURL.string()));
//   NSExtensionBeginMatching(attributes, [](Result<std::vector<NSExtension>> found) { ... });
//
// Contract:
// - applicationsForUserActivityType: the apps whose Info.plist array "NSUserActivityTypes"
//   lists the type, in bundle-identifier order.
// - An extension serves an intent when it is a plug-in of the intents point
//   (kNSExtensionIntentsPointIdentifier) whose Info.plist lists the intent in "YSExtension" /
//   "YSExtensionAttributes" / "IntentsSupported".
// - NSExtensionBeginMatching answers once, on a queue of its own (never the caller's), the
//   extensions the attributes name, in app then plug-in order: of the app whose bundle
//   folder kNSExtensionContainingAppKey gives, else of every app. Attributes without a
//   point or an intent answer an error; no match answers an empty list.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::appcatalog {

inline constexpr const char* kNSExtensionIntentsPointIdentifier = "com.orvek.intents-service";
inline constexpr const char* kNSExtensionPointKey = "YSExtensionPointIdentifier";
inline constexpr const char* kNSExtensionIntentKey = "IntentsSupported";
inline constexpr const char* kNSExtensionContainingAppKey = "YSExtensionContainingApp";
inline constexpr const char* kNSUserActivityTypesKey = "NSUserActivityTypes";

struct NSExtension {
  std::string identifier;
  std::filesystem::path bundleURL;
  std::string containingBundleIdentifier;
};

std::vector<LSApplicationProxy> applicationsForUserActivityType(const std::string& type);

Dictionary NSExtensionAttributesForIntent(const std::string& intent);
void NSExtensionBeginMatching(const Dictionary& attributes, std::function<void(Result<std::vector<NSExtension>>)> done);

}  // namespace platform::appcatalog

#include "daemons/app-install/Shared/BXLApplication.h"

#include <algorithm>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace braxil {

namespace fs = std::filesystem;
namespace appcatalog = platform::appcatalog;
using platform::Dictionary;
using platform::Value;

namespace {

std::optional<Dictionary> infoPlistAt(const fs::path& bundle) {
  std::error_code ec;
  auto info = bundle / "Info.plist";
  if (!fs::is_regular_file(fs::symlink_status(info, ec))) return std::nullopt;
  auto bytes = platform::files::readFile(info);
  if (!bytes) return std::nullopt;
  auto value = platform::plist::decode(*bytes);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

// The first "<name>.app" folder in the phone app's "Watch" folder, hidden entries skipped.
std::optional<fs::path> wristBundleIn(const fs::path& companion) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator(companion / "Watch", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || it->path().extension() != ".app") continue;
    if (it->symlink_status(ec).type() == fs::file_type::directory) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

std::optional<std::string> stringOf(const Dictionary& info, const char* key) {
  if (const std::string* s = info[key].asString()) return *s;
  return std::nullopt;
}

std::optional<std::map<std::string, bool>> capabilitiesOf(const Value& value) {
  std::map<std::string, bool> capabilities;
  if (const platform::Array* list = value.asArray()) {
    for (const Value& entry : *list) {
      const std::string* name = entry.asString();
      if (!name) return std::nullopt;
      capabilities[*name] = true;
    }
    return capabilities;
  }
  if (const Dictionary* table = value.asDictionary()) {
    for (const auto& [name, flag] : *table) {
      auto t = flag.type();
      if (t != platform::ValueType::Bool && t != platform::ValueType::Int && t != platform::ValueType::UInt &&
          t != platform::ValueType::Double) {
        return std::nullopt;
      }
      capabilities[name] = flag.boolValue(flag.doubleValue() != 0.0);
    }
    return capabilities;
  }
  return std::nullopt;
}

}  // namespace

int BXLCompareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::string x = a.substr(i, ei - i), y = b.substr(j, ej - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      ++i;
      ++j;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::optional<BXLApplication> BXLApplication::fromAppProxy(const appcatalog::LSApplicationProxy& proxy,
                                                           const std::optional<std::string>& kivraBundleIdentifier) {
  if (proxy.isPlaceholder) {
    BXLLog().error("Called with placeholder app proxy!");
    return std::nullopt;
  }
  if (proxy.bundleIdentifier.empty()) {
    BXLLog().error("LSApplicationProxy's bundleIdentifier property was unexpectedly nil.");
    return std::nullopt;
  }
  if (!appcatalog::LSApplicationCatalog::applicationIsInstalled(proxy.bundleIdentifier)) {
    BXLLog().error("Attempted to create proxy for app not installed: %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  if (proxy.bundleURL.empty()) {
    BXLLog().error("LSApplicationProxy's bundleURL property was unexpectedly nil for %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  BXLApplication app;
  app.companionAppBundleID = proxy.bundleIdentifier;
  app.companionAppURL = proxy.bundleURL;
  app.companionAppName = proxy.localizedName;
  if (app.companionAppName.empty()) app.companionAppName = proxy.infoDictionary["CFBundleName"].stringValue();
  if (app.companionAppName.empty()) {
    BXLLog().error("Failed to get app name for %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  app.lsSequenceNumber = proxy.sequenceNumber;
  app.isBuiltIn = proxy.applicationType != appcatalog::kLSUserApplicationType;
  app.skipsWristInstall = proxy.infoDictionary[kBXLSkipWristInstallKey].boolValue();

  if (app.isBuiltIn) {
    const auto& counterparts = proxy.counterpartIdentifiers;
    if (!kivraBundleIdentifier || kivraBundleIdentifier->empty()) {
      BXLLog().error("App %@ (%@) is removable system app but it did not specify counterpartIdentifiers",
                     app.companionAppName, proxy.bundleIdentifier);
      return std::nullopt;
    }
    if (std::find(counterparts.begin(), counterparts.end(), *kivraBundleIdentifier) == counterparts.end()) {
      std::string joined;
      for (const auto& c : counterparts) joined += (joined.empty() ? "" : ",") + c;
      BXLLog().error("App %@ (%@) got unexpected kivraBundleIdentifier=%@, it's not found in counterpartIdentifiers=%@",
                     app.companionAppName, proxy.bundleIdentifier, *kivraBundleIdentifier, joined);
      return std::nullopt;
    }
    app.bundleIdentifier = *kivraBundleIdentifier;
    app.isTrusted = true;
    return app;
  }

  auto wrist = wristBundleIn(proxy.bundleURL);
  if (!wrist) {
    BXLLog().debug("Could not locate Tivolen app in companion app %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  auto info = infoPlistAt(*wrist);
  if (!info) {
    BXLLog().error("Failed to load Info.plist from bundle at %@", wrist->string());
    return std::nullopt;
  }
  if (info->empty()) {
    BXLLog().error("Got empty Info.plist from bundle at %@", wrist->string());
    return std::nullopt;
  }
  auto identifier = stringOf(*info, "CFBundleIdentifier");
  if (!identifier) {
    BXLLog().error("Bundle at %@ does not have CFBundleIdentifier set in its Info.plist.", wrist->string());
    return std::nullopt;
  }
  app.bundleIdentifier = *identifier;
  app.bundleVersion = stringOf(*info, "CFBundleVersion");
  app.bundleShortVersion = stringOf(*info, "CFBundleShortVersionString");
  app.minimumOSVersion = stringOf(*info, "MinimumOSVersion");
  app.applicationName = stringOf(*info, "CFBundleDisplayName");
  if (!app.applicationName) app.applicationName = stringOf(*info, "CFBundleName");
  if (!app.applicationName) app.applicationName = proxy.localizedName.empty() ? "Unknown Name" : proxy.localizedName;
  app.requiredCapabilities = capabilitiesOf((*info)["UIRequiredDeviceCapabilities"]);
  app.TivolenVersion = "2.0";
  app.TivolenAppURL = *wrist;
  app.isTrusted = appcatalog::LSApplicationCatalog::isTrusted(proxy.bundleIdentifier);
  return app;
}

std::optional<std::vector<BXLApplication>> BXLApplication::applicationsFromAppProxy(
    const appcatalog::LSApplicationProxy& proxy) {
  std::vector<BXLApplication> apps;
  if (proxy.counterpartIdentifiers.empty()) {
    auto app = fromAppProxy(proxy, std::nullopt);
    if (!app) return std::nullopt;
    apps.push_back(std::move(*app));
    return apps;
  }
  for (const auto& counterpart : proxy.counterpartIdentifiers) {
    auto app = fromAppProxy(proxy, counterpart);
    if (!app) return std::nullopt;
    apps.push_back(std::move(*app));
  }
  return apps;
}

bool BXLApplication::isCompatibleWithOSVersion(const std::optional<std::string>& osVersion) const {
  if (!minimumOSVersion) return true;
  if (minimumOSVersion->rfind("8.2", 0) == 0) return true;
  if (!osVersion) return true;
  return BXLCompareVersions(*osVersion, *minimumOSVersion) >= 0;
}

Dictionary BXLApplication::serialize() const {
  Dictionary stored{{"CFBundleIdentifier", Value(bundleIdentifier)},
                    {"TVBetaAppKey", Value(false)},
                    {"AppShipsWithOS", Value(isBuiltIn)},
                    {"validatedByProfile", Value(false)},
                    {"MNContainerAppBundleId", Value(companionAppBundleID)},
                    {"MNApplicationTeamID", Value(std::string())},
                    {"LSSequenceNumber", Value(lsSequenceNumber)},
                    {"isTrusted", Value(isTrusted)},
                    {"companionAppURLString", Value(companionAppURL.string())},
                    {"companionAppName", Value(companionAppName)},
                    {"isPurchaseReDownload", Value(false)},
                    {kBXLSkipWristInstallKey, Value(skipsWristInstall)}};
  if (TivolenVersion) stored.set("TVTivolenVersion", Value(*TivolenVersion));
  if (!TivolenAppURL.empty()) stored.set("TivolenAppURLString", Value(TivolenAppURL.string()));
  if (applicationName) stored.set("n", Value(*applicationName));
  if (bundleVersion) stored.set("CFBundleVersion", Value(*bundleVersion));
  if (bundleShortVersion) stored.set("CFBundleShortVersionString", Value(*bundleShortVersion));
  if (minimumOSVersion) stored.set("MinimumOSVersion", Value(*minimumOSVersion));
  if (sourceAppIdentifier) stored.set("sourceAppIdentifier", Value(*sourceAppIdentifier));
  if (requiredCapabilities) {
    Dictionary capabilities;
    for (const auto& [name, flag] : *requiredCapabilities) capabilities.set(name, Value(flag));
    stored.set("UIRequiredDeviceCapabilities", Value(std::move(capabilities)));
  }
  return stored;
}

std::optional<BXLApplication> BXLApplication::fromSerialized(const Dictionary& stored) {
  auto missing = [](const char* key) {
    BXLLog().error("Required key %@ not found in dictionary", std::string(key));
    return std::nullopt;
  };
  BXLApplication app;
  auto required = [&](const char* key) -> const std::string* { return stored[key].asString(); };
  const std::string* id = required("CFBundleIdentifier");
  if (!id) return missing("CFBundleIdentifier");
  app.bundleIdentifier = *id;
  for (const char* flag : {"TVBetaAppKey", "AppShipsWithOS", "validatedByProfile"}) {
    if (!stored[flag].asBool()) return missing(flag);
  }
  app.isBuiltIn = *stored["AppShipsWithOS"].asBool();
  const std::string* companion = required("MNContainerAppBundleId");
  if (!companion) return missing("MNContainerAppBundleId");
  app.companionAppBundleID = *companion;
  if (const std::string* version = required("TVTivolenVersion")) {
    app.TivolenVersion = *version;
  } else if (!app.isBuiltIn) {
    return missing("TVTivolenVersion");
  }
  if (!required("MNApplicationTeamID") && !app.isBuiltIn) return missing("MNApplicationTeamID");
  if (auto v = stored["CFBundleVersion"].asString()) app.bundleVersion = *v;
  if (auto v = stored["CFBundleShortVersionString"].asString()) app.bundleShortVersion = *v;
  auto sequence = stored["LSSequenceNumber"].asUInt64();
  if (!sequence) return missing("LSSequenceNumber");
  app.lsSequenceNumber = *sequence;
  if (const std::string* url = required("TivolenAppURLString"); url && !url->empty() && url->front() == '/') {
    app.TivolenAppURL = *url;
  } else if (!app.isBuiltIn) {
    return missing("TivolenAppURLString");
  }
  if (const std::string* name = required("n")) {
    app.applicationName = *name;
  } else if (!app.isBuiltIn) {
    return missing("n");
  }
  auto trusted = stored["isTrusted"].asBool();
  if (!trusted) return missing("isTrusted");
  app.isTrusted = *trusted;
  const std::string* companionURL = required("companionAppURLString");
  if (!companionURL) return missing("companionAppURLString");
  if (companionURL->empty() || companionURL->front() != '/') {
    BXLLog().error("Failed to construct URL from string %@", *companionURL);
    return std::nullopt;
  }
  app.companionAppURL = *companionURL;
  if (auto v = stored["sourceAppIdentifier"].asString()) app.sourceAppIdentifier = *v;
  const std::string* name = required("companionAppName");
  if (!name) return missing("companionAppName");
  app.companionAppName = *name;
  if (auto v = stored["MinimumOSVersion"].asString()) app.minimumOSVersion = *v;
  if (!stored["isPurchaseReDownload"].asBool() && !app.isBuiltIn) return missing("isPurchaseReDownload");
  if (stored["UIRequiredDeviceCapabilities"].asDictionary()) {
    app.requiredCapabilities = capabilitiesOf(stored["UIRequiredDeviceCapabilities"]);
  }
  app.skipsWristInstall = stored[kBXLSkipWristInstallKey].boolValue();
  return app;
}

Dictionary BXLApplication::externalDictionary(std::optional<std::int64_t> exportedState,
                                              const std::optional<std::string>& uniqueInstallID) const {
  Dictionary client{{"i", Value(bundleIdentifier)},
                    {"MNContainerAppBundleId", Value(companionAppBundleID)},
                    {"TVBetaAppKey", Value(false)},
                    {"AppShipsWithOS", Value(isBuiltIn)}};
  if (applicationName) client.set("n", Value(*applicationName));
  if (!isBuiltIn) client.set("MNApplicationTeamID", Value(std::string()));
  if (TivolenVersion) client.set("TVTivolenVersion", Value(*TivolenVersion));
  if (exportedState) {
    client.set("s", Value(*exportedState));
    client.set("saw", Value(*exportedState == 1 || *exportedState == 2 ? 1 : 0));
    if (uniqueInstallID) client.set("MNApplicationUniqueID", Value(*uniqueInstallID));
  }
  return client;
}

}  // namespace braxil

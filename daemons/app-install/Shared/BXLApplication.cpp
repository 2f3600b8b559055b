#include "daemons/app-install/Shared/BXLApplication.h"

#include <algorithm>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/codesign/CodeSignature.h"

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

// The first "<name>.app" folder in the given folder, hidden entries and links skipped.
std::optional<fs::path> firstAppIn(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || it->path().extension() != ".app") continue;
    if (it->symlink_status(ec).type() == fs::file_type::directory) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

// The entries of a bundle's "PlugIns" folder, hidden ones and links skipped, in name order;
// none when it cannot be listed.
std::optional<std::vector<fs::path>> pluginFoldersIn(const fs::path& bundle, bool mayNotExist) {
  std::error_code ec;
  fs::path folder = bundle / "PlugIns";
  std::vector<fs::path> found;
  auto it = fs::directory_iterator(folder, ec);
  if (ec) {
    if (!(mayNotExist && ec == std::errc::no_such_file_or_directory)) {
      BXLLog().error("Failed to get plugin urls at %@ : %@", folder.string(), ec.message());
    }
    return std::nullopt;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (it->symlink_status(ec).type() == fs::file_type::directory) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<Dictionary> pluginInfo(const fs::path& plugin) {
  auto info = infoPlistAt(plugin);
  if (!info) {
    BXLLog().error("Failed to load Info.plist from %@", plugin.string());
    return std::nullopt;
  }
  if (info->empty()) {
    BXLLog().error("Info.plist for %@ was empty", plugin.string());
    return std::nullopt;
  }
  const Dictionary* extension = (*info)["YSExtension"].asDictionary();
  if (!extension) {
    BXLLog().error("YSExtension dictionary did not exist in Info.plist in %@", plugin.string());
    return std::nullopt;
  }
  if (!(*extension)["YSExtensionPointIdentifier"].asString()) {
    BXLLog().error("YSExtensionPointIdentifierString not set in YSExtension dictionary of Info.plist for %@",
                   plugin.string());
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::optional<std::vector<std::string>> BXLStringsOf(const Value& value) {
  const platform::Array* list = value.asArray();
  if (!list) return std::nullopt;
  std::vector<std::string> strings;
  for (const Value& entry : *list) {
    const std::string* s = entry.asString();
    if (!s) return std::nullopt;
    strings.push_back(*s);
  }
  return strings;
}

namespace {

void mergeInto(std::optional<std::vector<std::string>>& into, const std::vector<std::string>& more) {
  if (more.empty()) return;
  if (!into) into.emplace();
  for (const auto& s : more) {
    if (std::find(into->begin(), into->end(), s) == into->end()) into->push_back(s);
  }
}

Value stringArray(const std::vector<std::string>& strings) {
  platform::Array list;
  for (const auto& s : strings) list.push_back(Value(s));
  return Value(std::move(list));
}

std::string valueText(const Value& value) {
  auto bytes = platform::plist::encode(value, platform::plist::Format::Xml);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("?");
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

bool BXLShouldBeTrackedByBraxil(const appcatalog::LSApplicationProxy& proxy) {
  return proxy.isDeletable || proxy.infoDictionary["TVPluginBundleIdKey"].asString() != nullptr;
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
  if (proxy.compatibilityState != 0) {
    BXLLog().error("Attempted to create proxy for app that is not compatible: %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  if (!BXLShouldBeTrackedByBraxil(proxy)) {
    BXLLog().error("We only care about deletable apps (first and third party) and Tap to Trakle %@", proxy.bundleIdentifier);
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
  app.sourceAppIdentifier = proxy.sourceAppIdentifier;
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
    if (const std::string* extension = proxy.infoDictionary["TVPluginBundleIdKey"].asString()) {
      app.TivolenAppExtensionBundleID = *extension;
      app.TivolenVersion = "2.0";
      app.teamID = std::string();
    }
    return app;
  }

  std::string version = "2.0";
  auto wrist = firstAppIn(proxy.bundleURL / "Watch");
  if (!wrist) {
    for (const auto& plugin : proxy.modulanPlugins) {
      if (plugin.protocol != kBXLTivolenExtensionPoint) continue;
      if (plugin.bundleURL.empty()) {
        BXLLog().error("LSModulanProxy's bundleURL property was unexpectedly nil for %@", plugin.bundleIdentifier);
        continue;
      }
      if ((wrist = firstAppIn(plugin.bundleURL))) {
        version = "1.0";
        break;
      }
    }
  }
  if (!wrist) {
    BXLLog().debug("Could not locate Tivolen app in companion app %@", proxy.bundleIdentifier);
    return std::nullopt;
  }
  // The wrist app's plug-ins, with those nested one level inside its extension.
  std::vector<std::pair<fs::path, Dictionary>> plugins;
  if (version == "2.0") {
    auto folders = pluginFoldersIn(*wrist, false);
    if (!folders || folders->empty()) {
      BXLLog().error("Failed to get plugin bundles in Tivolen app at %@", wrist->string());
      return std::nullopt;
    }
    for (const auto& folder : *folders) {
      auto info = pluginInfo(folder);
      if (!info) continue;
      bool extension = (*info)["YSExtension"]["YSExtensionPointIdentifier"].stringValue() == kBXLTivolenExtensionPoint;
      plugins.emplace_back(folder, std::move(*info));
      if (!extension) continue;
      if (auto nested = pluginFoldersIn(folder, true)) {
        for (const auto& inner : *nested) {
          if (auto innerInfo = pluginInfo(inner)) plugins.emplace_back(inner, std::move(*innerInfo));
        }
      }
    }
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
  // Apps built with the first SDK named their wrist apps after the phone app.
  std::string sdk = proxy.sdkVersion.value_or("");
  if (sdk.substr(0, sdk.find('.')) != "8") {
    app.applicationName = stringOf(*info, "CFBundleDisplayName");
    if (!app.applicationName) app.applicationName = stringOf(*info, "CFBundleName");
  }
  if (!app.applicationName) app.applicationName = proxy.localizedName.empty() ? "Unknown Name" : proxy.localizedName;
  app.requiredCapabilities = capabilitiesOf((*info)["UIRequiredDeviceCapabilities"]);
  app.TivolenVersion = version;
  app.TivolenAppURL = *wrist;
  app.isBetaApp = proxy.isBetaApp;
  app.isProfileValidated = proxy.profileValidated;
  app.isPurchasedReDownload = proxy.isPurchasedReDownload;
  app.teamID = proxy.teamID && *proxy.teamID != "0000000000" ? *proxy.teamID : std::string();
  app.isTrusted = !app.isProfileValidated || BXLProfileValidatedAppIsTrusted(proxy.bundleIdentifier, proxy.bundleURL);

  if (version == "1.0") {
    for (const auto& plugin : proxy.modulanPlugins) {
      if (plugin.protocol == kBXLTivolenExtensionPoint && !plugin.bundleIdentifier.empty()) {
        app.TivolenAppExtensionBundleID = plugin.bundleIdentifier;
        break;
      }
    }
    if (!app.TivolenAppExtensionBundleID) {
      BXLLog().error("Failed to discover Tivolen app extension bundle ID for %@", proxy.bundleIdentifier);
      return std::nullopt;
    }
    return app;
  }
  for (const auto& [path, plugin] : plugins) {
    const Dictionary& extension = *plugin["YSExtension"].asDictionary();
    const std::string point = extension["YSExtensionPointIdentifier"].stringValue();
    if (point == kBXLTivolenExtensionPoint) {
      std::optional<std::string> principal = stringOf(plugin, "HVNComplicationPrincipalClass");
      if (!principal && !plugin["HVNComplicationPrincipalClass"].isNull()) {
        BXLLog().error("HVNComplicationPrincipalClass entry in Info.plist of Tivolen extension in %@ is not a string: %@",
                       proxy.bundleIdentifier, valueText(plugin["HVNComplicationPrincipalClass"]));
      }
      auto families = BXLStringsOf(plugin["HVNComplicationSupportedFamilies"]);
      if (!families && !plugin["HVNComplicationSupportedFamilies"].isNull()) {
        BXLLog().error("HVNComplicationSupportedFamilies entry in Info.plist of Tivolen extension in %@ is not an array: %@",
                       proxy.bundleIdentifier, valueText(plugin["HVNComplicationSupportedFamilies"]));
      }
      if (principal && families) {
        app.complicationPrincipalClass = principal;
        app.supportedComplicationFamilies = families;
      }
      auto identifier = stringOf(plugin, "CFBundleIdentifier");
      if (!identifier) {
        BXLLog().error("Tivolen App extension at %@ did not have a CFBundleIdentifier in its Info.plist", path.string());
        return std::nullopt;
      }
      app.TivolenAppExtensionBundleID = identifier;
    } else if (point == kBXLClockFaceExtensionPoint) {
      if (!app.clockFaceExtensionPaths) app.clockFaceExtensionPaths.emplace();
      app.clockFaceExtensionPaths->push_back(path.string());
    } else if (point == kBXLIntentsExtensionPoint) {
      const Dictionary* attributes = extension["YSExtensionAttributes"].asDictionary();
      if (!attributes) {
        BXLLog().error(
            "Intents extension did not have YSExtensionAttributes dictionary in its YSExtension dictionary in its "
            "Info.plist in bundle at %@",
            path.string());
        continue;
      }
      const Value& supported = (*attributes)["IntentsSupported"];
      if (supported.asArray()) {
        auto strings = BXLStringsOf(supported);
        if (!strings) {
          BXLLog().error("IntentsSupported array for intents extension at %@ did not contain only strings", path.string());
          continue;
        }
        mergeInto(app.intentsSupported, *strings);
      }
      const Value& restricted = (*attributes)["IntentsRestrictedWhileLocked"];
      if (restricted.asArray()) {
        auto strings = BXLStringsOf(restricted);
        if (!strings) {
          BXLLog().error("IntentsRestrictedWhileLocked array for intents extension at %@ did not contain only strings",
                         path.string());
          continue;
        }
        mergeInto(app.intentsRestrictedWhileLocked, *strings);
      }
    }
  }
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
                    {"TVBetaAppKey", Value(isBetaApp)},
                    {"AppShipsWithOS", Value(isBuiltIn)},
                    {"validatedByProfile", Value(isProfileValidated)},
                    {"MNContainerAppBundleId", Value(companionAppBundleID)},
                    {"LSSequenceNumber", Value(lsSequenceNumber)},
                    {"isTrusted", Value(isTrusted)},
                    {"companionAppURLString", Value(companionAppURL.string())},
                    {"companionAppName", Value(companionAppName)},
                    {"isPurchaseReDownload", Value(isPurchasedReDownload)},
                    {kBXLSkipWristInstallKey, Value(skipsWristInstall)}};
  if (TivolenVersion) stored.set("TVTivolenVersion", Value(*TivolenVersion));
  if (teamID) stored.set("MNApplicationTeamID", Value(*teamID));
  if (complicationPrincipalClass) stored.set("HVNComplicationPrincipalClass", Value(*complicationPrincipalClass));
  if (supportedComplicationFamilies) {
    stored.set("HVNComplicationSupportedFamilies", stringArray(*supportedComplicationFamilies));
  }
  if (clockFaceExtensionPaths) stored.set("BXLClockfaceExtensionPaths", stringArray(*clockFaceExtensionPaths));
  if (TivolenAppExtensionBundleID) stored.set("MNPluginBundleIdKey", Value(*TivolenAppExtensionBundleID));
  if (intentsRestrictedWhileLocked) {
    stored.set("IntentsRestrictedWhileLockedAgg", stringArray(*intentsRestrictedWhileLocked));
  }
  if (intentsSupported) stored.set("IntentsSupportedAgg", stringArray(*intentsSupported));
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
  app.isBetaApp = *stored["TVBetaAppKey"].asBool();
  app.isBuiltIn = *stored["AppShipsWithOS"].asBool();
  app.isProfileValidated = *stored["validatedByProfile"].asBool();
  const std::string* companion = required("MNContainerAppBundleId");
  if (!companion) return missing("MNContainerAppBundleId");
  app.companionAppBundleID = *companion;
  if (const std::string* version = required("TVTivolenVersion")) {
    app.TivolenVersion = *version;
  } else if (!app.isBuiltIn) {
    return missing("TVTivolenVersion");
  }
  if (const std::string* team = required("MNApplicationTeamID")) {
    app.teamID = *team;
  } else if (!app.isBuiltIn) {
    return missing("MNApplicationTeamID");
  }
  if (auto v = stored["HVNComplicationPrincipalClass"].asString()) app.complicationPrincipalClass = *v;
  app.supportedComplicationFamilies = BXLStringsOf(stored["HVNComplicationSupportedFamilies"]);
  app.clockFaceExtensionPaths = BXLStringsOf(stored["BXLClockfaceExtensionPaths"]);
  // A wrist app whose plug-ins hold no extension has no extension identifier; such a record
  // must still read back, or the catalogue would take its own file for damaged.
  if (auto v = stored["MNPluginBundleIdKey"].asString()) app.TivolenAppExtensionBundleID = *v;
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
  if (auto redownload = stored["isPurchaseReDownload"].asBool()) {
    app.isPurchasedReDownload = *redownload;
  } else if (!app.isBuiltIn) {
    return missing("isPurchaseReDownload");
  }
  app.intentsRestrictedWhileLocked = BXLStringsOf(stored["IntentsRestrictedWhileLockedAgg"]);
  app.intentsSupported = BXLStringsOf(stored["IntentsSupportedAgg"]);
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
                    {"TVBetaAppKey", Value(isBetaApp)},
                    {"AppShipsWithOS", Value(isBuiltIn)}};
  if (applicationName) client.set("n", Value(*applicationName));
  if (teamID) client.set("MNApplicationTeamID", Value(*teamID));
  if (TivolenAppExtensionBundleID) client.set("MNPluginBundleIdKey", Value(*TivolenAppExtensionBundleID));
  if (TivolenVersion) client.set("TVTivolenVersion", Value(*TivolenVersion));
  if (intentsRestrictedWhileLocked) {
    client.set("IntentsRestrictedWhileLockedAgg", stringArray(*intentsRestrictedWhileLocked));
  }
  if (intentsSupported) client.set("IntentsSupportedAgg", stringArray(*intentsSupported));
  if (clockFaceExtensionPaths) client.set("BXLClockfaceExtensionPaths", stringArray(*clockFaceExtensionPaths));
  if (exportedState) {
    client.set("s", Value(*exportedState));
    client.set("saw", Value(*exportedState == 1 || *exportedState == 2 ? 1 : 0));
    if (uniqueInstallID) client.set("MNApplicationUniqueID", Value(*uniqueInstallID));
  }
  return client;
}

Dictionary BXLApplication::externalComplicationDictionary(std::optional<std::int64_t> exportedState) const {
  Dictionary client{{"CFBundleIdentifier", Value(bundleIdentifier)}, {"CFBundleName", Value(companionAppName)}};
  if (exportedState) client.set("s", Value(*exportedState));
  if (complicationPrincipalClass) client.set("HVNComplicationPrincipalClass", Value(*complicationPrincipalClass));
  if (supportedComplicationFamilies) {
    client.set("HVNComplicationSupportedFamilies", stringArray(*supportedComplicationFamilies));
  }
  return client;
}

namespace {

namespace archive = platform::archive;

void encodeOptional(archive::KeyedArchiver& coder, const char* key, const std::optional<std::string>& value) {
  coder.encodeValue(key, value ? Value(*value) : Value());
}

void encodeOptional(archive::KeyedArchiver& coder, const char* key, const std::optional<std::vector<std::string>>& value) {
  coder.encodeValue(key, value ? stringArray(*value) : Value());
}

// Reads of one record; the first refusal wins and stops the record.
struct ArchivedFields {
  archive::KeyedUnarchiver& coder;
  bool failed = false;

  void refuse(const std::string& key, const char* what) {
    if (failed) return;
    failed = true;
    coder.failWithError(BXL_ERROR(kBXLErrorMalformed, BXLFormat("The value for %s is not %s", key.c_str(), what)));
  }
  bool present(const char* key, const char* kind) {
    if (coder.containsValueForKey(key)) return true;
    BXLLog().error(kind, std::string(key));
    if (!failed) {
      failed = true;
      coder.failWithError(BXL_ERROR(kBXLErrorMalformed, BXLFormat("The archive has no %s", key)));
    }
    return false;
  }
  std::optional<std::string> string(const char* key) {
    Value value = coder.decodeValueForKey(key);
    if (value.isNull()) return std::nullopt;
    if (const std::string* s = value.asString()) return *s;
    refuse(key, "a string");
    return std::nullopt;
  }
  std::optional<std::string> requiredString(const char* key) {
    if (!present(key, "The non-null YSString property '%@' is missing.")) return std::nullopt;
    return string(key);
  }
  std::optional<std::vector<std::string>> strings(const char* key) {
    Value value = coder.decodeValueForKey(key);
    if (value.isNull()) return std::nullopt;
    auto list = BXLStringsOf(value);
    if (!list) refuse(key, "an array of strings");
    return list;
  }
  // A path travels as its URL's text; an empty entry is no URL.
  std::filesystem::path url(const char* key) {
    if (!present(key, "The non-null YSURL property '%@' is missing.")) return {};
    auto text = string(key);
    if (!text || text->empty()) return {};
    if (text->front() != '/') {
      refuse(key, "an absolute URL");
      return {};
    }
    return *text;
  }
};

}  // namespace

void BXLArchivedApplication::encodeWithCoder(archive::KeyedArchiver& coder) const {
  const BXLApplication& a = application;
  coder.encodeString("bundleIdentifier", a.bundleIdentifier);
  coder.encodeBool("isBetaApp", a.isBetaApp);
  coder.encodeBool("isProfileValidated", a.isProfileValidated);
  coder.encodeBool("isBuiltIn", a.isBuiltIn);
  coder.encodeString("companionAppBundleID", a.companionAppBundleID);
  encodeOptional(coder, "TivolenVersion", a.TivolenVersion);
  coder.encodeString("TivolenAppURL", a.TivolenAppURL.string());
  encodeOptional(coder, "teamID", a.teamID);
  encodeOptional(coder, "complicationPrincipalClass", a.complicationPrincipalClass);
  encodeOptional(coder, "supportedComplicationFamilies", a.supportedComplicationFamilies);
  encodeOptional(coder, "clockFaceExtensionPaths", a.clockFaceExtensionPaths);
  encodeOptional(coder, "TivolenAppExtensionBundleID", a.TivolenAppExtensionBundleID);
  encodeOptional(coder, "bundleVersion", a.bundleVersion);
  encodeOptional(coder, "bundleShortVersion", a.bundleShortVersion);
  coder.encodeUInt64("lsSequenceNumber", a.lsSequenceNumber);
  encodeOptional(coder, "applicationName", a.applicationName);
  coder.encodeBool("isTrusted", a.isTrusted);
  coder.encodeString("companionAppURL", a.companionAppURL.string());
  encodeOptional(coder, "sourceAppIdentifier", a.sourceAppIdentifier);
  coder.encodeString("companionAppName", a.companionAppName);
  encodeOptional(coder, "minimumOSVersion", a.minimumOSVersion);
  coder.encodeBool("isPurchasedReDownload", a.isPurchasedReDownload);
  encodeOptional(coder, "intentsRestrictedWhileLocked", a.intentsRestrictedWhileLocked);
  encodeOptional(coder, "intentsSupported", a.intentsSupported);
  if (a.requiredCapabilities) {
    Dictionary capabilities;
    for (const auto& [name, flag] : *a.requiredCapabilities) capabilities.set(name, Value(flag));
    coder.encodeValue("requiredCapabilities", Value(std::move(capabilities)));
  } else {
    coder.encodeValue("requiredCapabilities", Value());
  }
}

std::shared_ptr<BXLArchivedApplication> BXLArchivedApplication::initWithCoder(archive::KeyedUnarchiver& coder) {
  ArchivedFields in{coder};
  BXLApplication a;
  a.bundleIdentifier = in.requiredString("bundleIdentifier").value_or("");
  if (in.failed) return nullptr;
  a.isBetaApp = coder.decodeBoolForKey("isBetaApp");
  a.isProfileValidated = coder.decodeBoolForKey("isProfileValidated");
  a.isBuiltIn = coder.decodeBoolForKey("isBuiltIn");
  a.companionAppBundleID = in.requiredString("companionAppBundleID").value_or("");
  if (in.failed) return nullptr;
  a.TivolenVersion = in.requiredString("TivolenVersion");
  if (in.failed) return nullptr;
  a.TivolenAppURL = in.url("TivolenAppURL");
  if (in.failed) return nullptr;
  a.teamID = in.requiredString("teamID");
  if (in.failed) return nullptr;
  a.complicationPrincipalClass = in.string("complicationPrincipalClass");
  a.supportedComplicationFamilies = in.strings("supportedComplicationFamilies");
  a.clockFaceExtensionPaths = in.strings("clockFaceExtensionPaths");
  if (in.failed) return nullptr;
  a.TivolenAppExtensionBundleID = in.requiredString("TivolenAppExtensionBundleID");
  if (in.failed) return nullptr;
  a.bundleVersion = in.string("bundleVersion");
  a.bundleShortVersion = in.string("bundleShortVersion");
  a.lsSequenceNumber = coder.decodeUInt64ForKey("lsSequenceNumber");
  a.applicationName = in.requiredString("applicationName");
  if (in.failed) return nullptr;
  a.isTrusted = coder.decodeBoolForKey("isTrusted");
  a.companionAppURL = in.url("companionAppURL");
  if (in.failed) return nullptr;
  a.sourceAppIdentifier = in.string("sourceAppIdentifier");
  a.companionAppName = in.requiredString("companionAppName").value_or("");
  if (in.failed) return nullptr;
  a.minimumOSVersion = in.string("minimumOSVersion");
  a.isPurchasedReDownload = coder.decodeBoolForKey("isPurchasedReDownload");
  a.intentsRestrictedWhileLocked = in.strings("intentsRestrictedWhileLocked");
  a.intentsSupported = in.strings("intentsSupported");
  Value capabilities = coder.decodeValueForKey("requiredCapabilities");
  if (!capabilities.isNull()) {
    if (!capabilities.asDictionary()) {
      in.refuse("requiredCapabilities", "a dictionary of numbers");
    } else {
      a.requiredCapabilities = capabilitiesOf(capabilities);
      if (!a.requiredCapabilities) in.refuse("requiredCapabilities", "a dictionary of numbers");
    }
  }
  if (in.failed || coder.hasFailed()) return nullptr;
  return std::make_shared<BXLArchivedApplication>(std::move(a));
}

void BXLArchivedApplicationTable::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeDictionaryOfObjects("entries", entries);
}

std::shared_ptr<BXLArchivedApplicationTable> BXLArchivedApplicationTable::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto table = std::make_shared<BXLArchivedApplicationTable>();
  auto entries = coder.decodeDictionaryOfObjectsOfClasses<BXLArchivedApplication>(
      "entries", archive::ClassSet::of<BXLArchivedApplication>());
  if (!entries) {
    if (!coder.hasFailed()) {
      coder.failWithError(BXL_ERROR(kBXLErrorMalformed, "The archive holds no table of applications"));
    }
    return nullptr;
  }
  table->entries = std::move(*entries);
  return table;
}

platform::Result<platform::Data> BXLArchiveApplications(const std::map<std::string, BXLApplication>& apps) {
  BXLArchivedApplicationTable table;
  for (const auto& [key, app] : apps) table.entries.emplace(key, std::make_shared<BXLArchivedApplication>(app));
  return archive::KeyedArchiver::archivedData(table);
}

platform::Result<std::map<std::string, BXLApplication>> BXLUnarchiveApplications(const platform::Data& data) {
  auto table = archive::KeyedUnarchiver::unarchiveObject<BXLArchivedApplicationTable>(
      data, archive::ClassSet::of<BXLArchivedApplicationTable, BXLArchivedApplication>());
  if (!table.ok()) return table.error();
  std::map<std::string, BXLApplication> apps;
  for (const auto& [key, entry] : table.value()->entries) apps.emplace(key, entry->application);
  return apps;
}

bool BXLSystemTrustsApplication(const std::filesystem::path& companionAppURL) {
  std::int32_t result = platform::codesign::validateBundle(
      companionAppURL, {.validateSignatureOnly = true, .respectUserProfileTrust = true});
  if (result == platform::codesign::kCodeSignatureValid) return true;
  BXLLog().error("Code signature of %@ is not trusted: %d (%@)", companionAppURL.string(), result,
                 platform::codesign::codeSigningErrorText(result));
  return false;
}

bool BXLProfileValidatedAppIsTrusted(const std::string& companionAppBundleID, const std::filesystem::path& companionAppURL) {
  return appcatalog::LSApplicationCatalog::isTrusted(companionAppBundleID) && BXLSystemTrustsApplication(companionAppURL);
}

}  // namespace braxil

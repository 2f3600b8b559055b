#include "daemons/app-install/Companion/Daemon/BXLReunionSync.h"

#include "daemons/app-install/Shared/BXLError.h"

namespace braxil {

using platform::Dictionary;
using platform::Value;

namespace {

const char* yesNo(bool value) { return value ? "Y" : "N"; }

std::optional<std::string> stringOf(const Value& value) {
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

std::string shown(const std::optional<std::string>& value) { return value.value_or("(null)"); }

bool differs(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && *a != *b;
}

std::optional<std::string> companionOf(const BXLReunionInputs& inputs, const std::string& watch) {
  auto it = inputs.catalogue.find(watch);
  if (it == inputs.catalogue.end()) return std::nullopt;
  return it->second.companionAppBundleID;
}

}  // namespace

std::optional<BXLReunionScan> BXLScanReunionResponse(const Dictionary& response, const BXLReunionInputs& inputs) {
  BXLLog().log("Processing reunion sync message");
  auto type = response["T"].asUInt64();
  if (type != kBXLReunionResponseType) {
    BXLLog().error("Got unexpected reunion sync response type %hhu", static_cast<unsigned>(type.value_or(0) & 0xff));
    return std::nullopt;
  }
  const platform::Array* installed = response["IA"].asArray();
  if (!installed) {
    BXLLog().error("Reunion sync response did not contain installed app info.");
    return std::nullopt;
  }
  for (const Value& entry : *installed) {
    if (!entry.asDictionary()) {
      BXLLog().error("Installed app info array did not contain only dictionaries.");
      return std::nullopt;
    }
  }
  const platform::Array* placeholders = response["IP"].asArray();
  if (placeholders && placeholders->empty()) placeholders = nullptr;
  if (placeholders) {
    for (const Value& entry : *placeholders) {
      if (!entry.asString()) {
        BXLLog().error("Installed placeholder array did not contain only strings.");
        return std::nullopt;
      }
    }
    BXLLog().log("Reunion: found placeholders on watch: %@", Value(*placeholders));
  }

  BXLReunionScan scan;
  for (const Value& entry : *installed) {
    auto watch = stringOf(entry["B"]);
    auto companion = stringOf(entry["C"]);
    if (!watch) {
      BXLLog().error("Installed app info array element did not contain a bundle ID: %@", entry);
      continue;
    }
    const std::string& b = *watch;
    scan.seen.insert(b);
    if (companion && inputs.placeholders.count(*companion)) {
      BXLLog().log(
          "Reunion: Watch app installed on watch with id %@ has a phone app with id %@ that is a placeholder, leave it alone "
          "for now",
          b, *companion);
      scan.current.insert(b);
      continue;
    }
    auto found = inputs.catalogue.find(b);
    if (found == inputs.catalogue.end()) {
      BXLLog().log("Reunion: Watch app with id %@ is no longer installed on companion; removing from watch.", b);
      scan.decisions[b] = {kBXLInstallStatusRemovalPending, companion};
      continue;
    }
    const BXLApplication& app = found->second;
    if (!app.isTrusted) {
      BXLLog().log("Reunion: Watch app with id %@ is no longer trusted on companion; removing from watch.", b);
      scan.decisions[b] = {kBXLInstallStatusRemovalPending, app.companionAppBundleID};
      continue;
    }
    if (!app.isCompatibleWithOSVersion(inputs.osVersion) && !app.isBuiltIn) {
      BXLLog().log("Reunion: Watch app with id %@ is no longer compatible with watch; removing from watch.", b);
      scan.decisions[b] = {kBXLInstallStatusRemovalPending, app.companionAppBundleID};
      continue;
    }
    if (entry["BI"].boolValue(false)) {
      BXLLog().log("Reunion: %@ is built-in on watch. Marking as always installed.", b);
      scan.decisions[b] = {kBXLInstallStatusAlwaysInstalled, app.companionAppBundleID};
      continue;
    }
    if (entry.asDictionary()->contains("BE")) {
      bool installedBeta = entry["BE"].boolValue(false);
      if (!app.isBetaApp && installedBeta) {
        BXLLog().log("Reunion: %@ available is not beta but installed is beta; updating.", b);
        scan.update.insert(b);
        continue;
      }
      if (app.isBetaApp && !installedBeta) {
        BXLLog().log("Reunion: %@ available is beta but installed is not beta; updating.", b);
        scan.update.insert(b);
        continue;
      }
    }
    if (app.isBuiltIn) {
      scan.current.insert(b);
      continue;
    }
    auto w = stringOf(entry["W"]);
    auto v = stringOf(entry["V"]);
    bool p = entry["P"].boolValue(false);
    auto k = stringOf(entry["K"]);
    if (differs(app.bundleVersion, w)) {
      BXLLog().log("Reunion: %@ available version %@, installed %@; updating.", b, shown(app.bundleVersion), shown(w));
    } else if (differs(app.bundleShortVersion, v)) {
      BXLLog().log("Reunion: %@ available short version %@, installed %@; updating.", b, shown(app.bundleShortVersion),
                   shown(v));
    } else if (app.isProfileValidated != p) {
      BXLLog().log("Reunion: %@ available profile validated %s, installed %s; updating.", b, std::string(yesNo(app.isProfileValidated)),
                   std::string(yesNo(p)));
    } else if (differs(app.TivolenVersion, k)) {
      BXLLog().log("Reunion: %@ available tv version %@, installed %@; updating.", b, shown(app.TivolenVersion), shown(k));
    } else if (differs(app.companionAppBundleID, companion)) {
      BXLLog().log("Reunion: %@ available companion id %@, installed %@; updating.", b, app.companionAppBundleID,
                   shown(companion));
    } else {
      scan.current.insert(b);
      continue;
    }
    scan.update.insert(b);
  }

  if (placeholders) {
    for (const Value& entry : *placeholders) {
      const std::string& p = *entry.asString();
      scan.seen.insert(p);
      auto found = inputs.catalogue.find(p);
      if (found == inputs.catalogue.end()) {
        BXLLog().log("Reunion: App for placeholder %@ is no longer installed on companion; removing from watch.", p);
        scan.decisions[p] = {kBXLInstallStatusRemovalPending, std::nullopt};
      } else if (!found->second.isTrusted) {
        BXLLog().log("Reunion: App for placeholder %@ is no longer trusted on companion; removing from watch.", p);
        scan.decisions[p] = {kBXLInstallStatusRemovalPending, found->second.companionAppBundleID};
      } else if (found->second.isCompatibleWithOSVersion(inputs.osVersion) || found->second.isBuiltIn) {
        scan.wristPlaceholders.insert(p);
      } else {
        BXLLog().log("Reunion: App for placeholder  %@ is no longer compatible with watch; removing from watch.", p);
        scan.decisions[p] = {kBXLInstallStatusRemovalPending, found->second.companionAppBundleID};
      }
    }
  }

  for (const auto& [watch, app] : inputs.catalogue) {
    if (scan.seen.count(watch)) continue;
    if (app.isBuiltIn) {
      scan.builtInMissing.insert(watch);
    } else if (app.isTrusted && app.isCompatibleWithOSVersion(inputs.osVersion)) {
      scan.newApps.insert(watch);
    } else {
      BXLLog().log("Reunion: %@ installed on companion but not watch and is not trusted or is not compatible.", watch);
      scan.decisions[watch] = {kBXLInstallStatusNotInstalled, app.companionAppBundleID};
    }
  }
  return scan;
}

std::uint64_t BXLReunionStatusForRecord(BXLReunionScan& scan, const BXLReunionInputs& inputs, const std::string& watch,
                                        const std::optional<std::string>& companion, std::uint64_t status) {
  std::uint64_t due = status;
  std::string phone = shown(companion);
  if (companion && inputs.placeholders.count(*companion)) {
    BXLLog().log("Reunion: %@ phone bundleID=%@): rule 1", watch, phone);
  } else if (scan.builtInMissing.count(watch)) {
    BXLLog().log("Reunion: %@ phone bundleID=%@): rule 0", watch, phone);
    due = kBXLInstallStatusInstallPending;
  } else if (scan.decisions.count(watch)) {
    BXLLog().log("Reunion: %@: rule 1", watch);
  } else if (!inputs.catalogue.count(watch) && !scan.seen.count(watch)) {
    BXLLog().log("Reunion: %@ exists in neither watch or companion; purging.", watch);
    due = kBXLInstallStatusNone;
  } else if (status == kBXLInstallStatusRemovalPending) {
    BXLLog().log("Reunion: %@: rule 2", watch);
  } else if (scan.wristPlaceholders.count(watch)) {
    BXLLog().log("Reunion: %@: rule 3", watch);
    due = kBXLInstallStatusInstallPending;
  } else if (scan.update.count(watch)) {
    BXLLog().log("Reunion: %@: rule 4", watch);
    due = kBXLInstallStatusInstallPending;
  } else if (status == kBXLInstallStatusInstallPending) {
    BXLLog().log("Reunion: %@: rule 5", watch);
  } else if (scan.seen.count(watch)) {
    BXLLog().log("Reunion: %@: rule 8", watch);
    due = kBXLInstallStatusInstalled;
  } else {
    BXLLog().log("Reunion: %@: rule 7", watch);
    due = kBXLInstallStatusNotInstalled;
  }
  for (auto* set : {&scan.wristPlaceholders, &scan.update, &scan.current, &scan.newApps, &scan.builtInMissing}) {
    set->erase(watch);
  }
  return due;
}

BXLStatusItems BXLReunionStatusesWithoutRecord(BXLReunionScan& scan, const BXLReunionInputs& inputs) {
  auto put = [&](const std::set<std::string>& set, std::uint64_t status, const char* line, bool companionFirst) {
    for (const auto& watch : set) {
      auto companion = companionOf(inputs, watch);
      if (companionFirst) {
        BXLLog().log(line, shown(companion), watch);
      } else {
        BXLLog().log(line, watch);
      }
      scan.decisions[watch] = {status, companion};
    }
  };
  put(scan.builtInMissing, kBXLInstallStatusInstallPending, "Reunion: Rule 0: %@ on companion but %@ not on kivra; installing.",
      true);
  put(scan.wristPlaceholders, kBXLInstallStatusInstallPending,
      "Reunion: Rule 3: Placeholder for %@ present on watch but no companion status; installing.", false);
  put(scan.update, kBXLInstallStatusInstallPending,
      "Reunion: Rule 4: %@ present on watch and needs update but no companion status; installing.", false);
  if (inputs.alwaysInstall) {
    put(scan.newApps, kBXLInstallStatusInstallPending,
        "Reunion: Rule 6: %@ not on watch, new, and always installing apps; installing", false);
  } else {
    put(scan.newApps, kBXLInstallStatusNotInstalled,
        "Reunion: Rule 6: %@ not on watch, new, and NOT always installing apps; marking removed.", false);
  }
  put(scan.current, kBXLInstallStatusInstalled,
      "Reunion: Rule 8: %@ present on watch and up to date but no companion state; marking as installed.", false);
  return scan.decisions;
}

bool BXLApplyReunion(BXLKivraState& state, const Dictionary& response, const BXLReunionInputs& inputs) {
  auto scan = BXLScanReunionResponse(response, inputs);
  if (!scan) return false;
  (void)state.iterateInstallStatusAndClearNeedsReunionSync(
      [&](const std::string& watch, const std::optional<std::string>& companion, std::uint64_t status) {
        return BXLReunionStatusForRecord(*scan, inputs, watch, companion, status);
      },
      [&] { return BXLReunionStatusesWithoutRecord(*scan, inputs); });
  return true;
}

}  // namespace braxil

#include "daemons/app-install/Companion/Daemon/BXLSyncExchanges.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/base/Files.h"

namespace braxil {

using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

std::uint64_t typeOf(const Dictionary& reply) { return reply["T"].uint64Value(0); }

std::optional<Error> changeOutcome(const std::optional<Error>& exchange, const Dictionary& reply, std::uint64_t expected,
                                   const char* unknownType, const char* failedText) {
  if (exchange) return exchange;
  std::uint64_t type = typeOf(reply);
  if (type != expected) {
    return BXL_ERROR(kBXLErrorGeneral, BXLFormat(unknownType, static_cast<unsigned char>(type)));
  }
  auto code = reply["E"].asInt64();
  if (!code) return std::nullopt;
  auto signing = static_cast<std::int32_t>(reply["MISE"].int64Value(0));
  return BXLCreateErrnoError(*code, 0, __func__, __LINE__,
                             BXLFormat(failedText, static_cast<unsigned>(signing), BXLCodeSigningErrorText(signing).c_str()));
}

Dictionary iconFailure(const std::string& text) {
  Error error = BXL_ERROR(kBXLErrorIconNotServed, text);
  BXLLog().error("%@", error.description());
  return Dictionary{{"T", Value(std::uint64_t{19})}, {"E", Value(error.code())}};
}

}  // namespace

platform::Array BXLIdentifierArray(const std::vector<std::string>& ids) {
  platform::Array array;
  for (const auto& id : ids) array.push_back(Value(id));
  return array;
}

std::string BXLCodeSigningErrorText(std::int32_t code) {
  if (code == 0) return "No error.";
  return BXLFormat("Code-signing error %d.", code);
}

Dictionary BXLProfileInstallMessage(const platform::Data& profile) {
  return {{"T", Value(std::uint64_t{6})}, {"PD", Value(profile)}};
}

Dictionary BXLProfileRemoveMessage(const std::string& profileID) {
  return {{"T", Value(std::uint64_t{12})}, {"PI", Value(profileID)}};
}

Dictionary BXLProfileListMessage(const std::optional<std::string>& watchAppBundleID) {
  Dictionary message{{"T", Value(std::uint64_t{8})}};
  if (watchAppBundleID) message.set("BI", Value(*watchAppBundleID));
  return message;
}

Dictionary BXLPreferencesMessage(const std::string& watchAppBundleID, const Dictionary& preferences) {
  return {{"T", Value(std::uint64_t{10})}, {"BI", Value(watchAppBundleID)}, {"PF", Value(preferences)}};
}

std::optional<Error> BXLProfileInstallOutcome(const std::optional<Error>& exchange, const Dictionary& reply) {
  return changeOutcome(exchange, reply, 7, "Received reply to profile install message with unknown type: %hhu",
                       "Kivra side indicated error occurred during profile installation (MIS error 0x%x : %s)");
}

std::optional<Error> BXLProfileRemoveOutcome(const std::optional<Error>& exchange, const Dictionary& reply) {
  return changeOutcome(exchange, reply, 13, "Received reply to profile remove message with unknown type: %hhu",
                       "Kivra side indicated error occurred during profile removal (MIS error 0x%x : %s)");
}

platform::Result<std::optional<Dictionary>> BXLProfileListOutcome(const std::optional<Error>& exchange,
                                                                  const Dictionary& reply) {
  if (exchange) return *exchange;
  std::uint64_t type = typeOf(reply);
  if (type != 9) {
    return BXL_ERROR(kBXLErrorGeneral, BXLFormat("Received reply to profile list message with unknown type: %hhu",
                                                 static_cast<unsigned char>(type)));
  }
  if (auto signing = reply["MISE"].asInt64()) {
    auto code = static_cast<std::int32_t>(*signing);
    return BXLCreateErrnoError(kBXLErrorGeneral, 0, __func__, __LINE__,
                               BXLFormat("Kivra side indicated error occurred getting profile list (MIS error 0x%x : %s)",
                                         static_cast<unsigned>(code), BXLCodeSigningErrorText(code).c_str()));
  }
  std::optional<Dictionary> profiles;
  if (const Dictionary* found = reply["PX"].asDictionary()) profiles = *found;
  return profiles;
}

std::optional<Error> BXLPreferencesOutcome(const std::optional<Error>& exchange, const Dictionary& reply) {
  if (exchange) return exchange;
  std::uint64_t type = typeOf(reply);
  if (type != 11) {
    return BXL_ERROR(kBXLErrorGeneral, BXLFormat("Received reply to prefs update message with unknown type: %hhu",
                                                 static_cast<unsigned char>(type)));
  }
  if (auto code = reply["E"].asInt64()) {
    return BXLCreateErrnoError(*code, 0, __func__, __LINE__, "Kivra side indicated error occurred during prefs update");
  }
  return std::nullopt;
}

Dictionary BXLCompatibleAppsAnswer(const std::map<std::string, BXLApplication>& catalogue,
                                   const std::optional<std::string>& osVersion) {
  std::map<std::string, BXLApplication> compatible;
  for (const auto& [watch, app] : catalogue) {
    if (!app.isCompatibleWithOSVersion(osVersion)) continue;
    // The wrist keys the list by extension; an app without one could not be told apart.
    if (!app.TivolenAppExtensionBundleID) continue;
    compatible.emplace(*app.TivolenAppExtensionBundleID, app);
  }
  BXLLog().debug("Returning %zu compatible applications", compatible.size());
  auto archive = BXLArchiveApplications(compatible);
  if (!archive.ok()) {
    Error error = BXL_ERROR(kBXLErrorListNotEncoded, "Failed to encode list of compatible applications.", archive.error());
    BXLLog().error("%@", error.description());
    return {{"T", Value(std::uint64_t{18})}, {"E", Value(error.code())}};
  }
  return {{"T", Value(std::uint64_t{18})}, {"IO", Value(std::move(archive).value())}};
}

Dictionary BXLIconAnswer(const Dictionary& request,
                         const std::function<std::optional<BXLApplication>(const std::string&)>& lookup) {
  const std::string* watch = request["BI"].asString();
  if (!watch) return iconFailure("No watch application bundleID provided, ignoring request.");
  auto requested = request["IV"].asUInt64();
  if (!requested) return iconFailure("No icon variant provided, ignoring request.");
  std::uint64_t variant = *requested;
  if (variant < 1 || variant > 15) {
    return iconFailure(BXLFormat("The requested icon variant is invalid (%lu)", static_cast<unsigned long>(variant)));
  }
  auto app = lookup(*watch);
  if (!app) {
    return iconFailure(BXLFormat("The watch application %s does not appear to be installed in the system.", watch->c_str()));
  }
  std::error_code ec;
  if (app->TivolenAppURL.empty() || !std::filesystem::is_directory(app->TivolenAppURL, ec)) {
    return iconFailure(BXLFormat("Failed to find a bundle for the watch application %s", watch->c_str()));
  }
  std::uint64_t platformVariant = variant + kBXLIconVariantOffset;
  platform::appcatalog::LSApplicationProxy bundle;
  bundle.bundleURL = app->TivolenAppURL;
  auto icon = platform::appcatalog::LSIconData(bundle, static_cast<std::int32_t>(platformVariant));
  if (!icon) {
    return iconFailure(BXLFormat("Failed to find an icon with variant %lu for the watch application %s",
                                 static_cast<unsigned long>(platformVariant), watch->c_str()));
  }
  return {{"T", Value(std::uint64_t{19})}, {"ID", Value(std::move(*icon))}};
}

}  // namespace braxil

/*
 * Removes what the companion app and its wrist-device support leave on the phone: preference
 * domains, files, and data that other components clean up themselves. The removal runs a fixed
 * sequence in which a failed step is recorded in failures_ and the following steps still run. At
 * the end one reply carries either nothing or a single error naming all that failed. The external
 * cleanups come through the environment as replaceable functions, and phone() supplies the real
 * ones. Progress is printed to standard output and flushed after each step.
 */
#include "apps/Vazuda/Purgavon/HLNAppRemovalService.h"

#include <cstdio>
#include <system_error>

#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/watchface/ZTKNames.h"

namespace purgavon {

namespace fs = std::filesystem;

// Each cleanup function returns nullopt on success, or a text saying what went wrong or what was
// left, which clean() puts into the failure list.
PurgavonEnvironment PurgavonEnvironment::phone() {
  PurgavonEnvironment environment;
  environment.purgeLocalAssets = []() -> std::optional<std::string> {
    const platform::Status purged = vazuda::MGBVazudaAssetsManager::make()->purgeAllLocalAssets();
    if (purged) return std::nullopt;
    return purged.error().description();
  };
  environment.installServiceCleanup = []() -> std::optional<std::string> {
    // braxild is started by the bus when it does not run.
    auto connection = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
    platform::ipc::Client<braxil::BXLDeviceConnectionService> client(connection);
    connection->resume();
    const auto done = client.call(braxil::BXLDeviceConnectionService::kPerformUninstallationCleanup);
    // Invalidated before the result is examined, so the connection is closed on both the success
    // and the failure path.
    connection->invalidate();
    if (!done) return done.error().description();
    return std::nullopt;
  };
  environment.faceLibraryCleanup = []() -> std::optional<std::string> {
    const auto left = platform::watchface::ZTKCleanupAfterCompanionAppRemoval();
    if (left.empty()) return std::nullopt;
    std::string list;
    // The separator goes before each entry but the first, so entries "a" and "b" give "a, b".
    for (const auto& entry : left) list += (list.empty() ? "" : ", ") + entry;
    return list;
  };
  // Does nothing on the phone, but must still be set: the removal calls it without a check, and
  // calling an empty std::function throws.
  environment.pause = [] {};
  return environment;
}

// Empties a domain by setting each listed key to an empty Value, then synchronizes it. An empty
// domain name counts as success and touches nothing.
bool HLNAppRemovalService::clearUserDefaultsDomain(const std::string& domain) {
  if (domain.empty()) return true;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(domain);
  const auto keys = defaults.copyKeyList(domain);
  bool cleared = true;
  // The &= operator does not short-circuit, so a key that fails is remembered while the remaining
  // keys are still attempted.
  for (const auto& key : keys) cleared &= static_cast<bool>(defaults.setAppValue(key, platform::Value(), domain));
  // The final synchronize counts towards the result too; for a domain with no keys it alone
  // decides it.
  cleared &= static_cast<bool>(defaults.synchronize(domain));
  std::printf("Cleared (%lu) values from domain: (%s)\n", static_cast<unsigned long>(keys.size()), domain.c_str());
  if (!cleared) std::printf("Failed to clear domain: (%s)\n", domain.c_str());
  std::fflush(stdout);
  return cleared;
}

// Removes a file or a whole directory tree. A path that does not exist is no error for remove_all,
// so repeating a removal reports success. An empty path returns before any path is resolved.
bool HLNAppRemovalService::removeFileAtPath(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  // The path is mapped through devicePath for the removal, while the messages print it as it was
  // given.
  const fs::path target = platform::files::devicePath(path);
  fs::remove_all(target, ec);
  if (ec) {
    std::printf("Failed to remove file at path: (%s) with error: (%s)\n", path.c_str(), ec.message().c_str());
  } else {
    std::printf("Removed file at path: (%s)\n", path.c_str());
  }
  std::fflush(stdout);
  return !ec;
}

void HLNAppRemovalService::clearDomain(const std::string& domain) {
  if (!clearUserDefaultsDomain(domain)) failures_.push_back(domain);
}

void HLNAppRemovalService::removeFile(const std::string& path) {
  if (!removeFileAtPath(path)) failures_.push_back(path);
}

// A cleanup that is not set counts as done. A failure is stored with its detail, for example "the
// face library (a, b)".
void HLNAppRemovalService::clean(const char* what, const PurgavonEnvironment::Cleanup& cleanup) {
  const std::optional<std::string> left = cleanup ? cleanup() : std::nullopt;
  if (!left) {
    std::printf("Cleaned up: (%s)\n", what);
  } else {
    std::printf("Failed to clean up: (%s): (%s)\n", what, left->c_str());
    failures_.push_back(std::string(what) + " (" + *left + ")");
  }
  std::fflush(stdout);
}

// Runs the whole sequence in the calling thread and calls reply once, at the end. Because
// failures_ belongs to the object, two removals on one object must not overlap.
void HLNAppRemovalService::removeAppWithReply(const std::function<void(std::optional<platform::Error>)>& reply) {
  // Starts afresh, so a retry does not report failures from an earlier run.
  failures_.clear();
  // The companion app's own data.
  clean("the pairing assets", environment_.purgeLocalAssets);
  removeFile("/var/mobile/Library/Caches/VazudaIconCache");
  clearDomain("com.orvek.Vazuda");
  environment_.pause();
  // The wrist device's system settings, preferences sync and sync coordinator.
  clearDomain("com.orvek.vesksystemsettings");
  clearDomain("com.orvek.veskprefsyncd");
  removeFile("/var/mobile/Library/VeskPreferencesSync");
  clearDomain("com.orvek.gorvand");
  // The device registry.
  clearDomain("com.orvek.VeskRegistry");
  clearDomain("com.orvek.VeskRegistry.ZRRootCommander.volatile");
  removeFile("/var/mobile/Library/DeviceRegistry");
  removeFile("/var/mobile/Library/DeviceRegistry.state");
  // Wrist apps, faces and the wrist device's quick settings.
  clean("the wrist-app install service", environment_.installServiceCleanup);
  clean("the face library", environment_.faceLibraryCleanup);
  clearDomain("com.orvek.veskovari");
  removeFile("/var/mobile/Library/Caches/com.orvek.VeskQuenby");
  if (failures_.empty()) {
    reply(std::nullopt);
    return;
  }
  // If the domains com.orvek.Vazuda and com.orvek.gorvand fail, the error reads "Could not remove:
  // com.orvek.Vazuda, com.orvek.gorvand", in the order the steps ran.
  std::string list;
  for (const auto& failure : failures_) list += (list.empty() ? "" : ", ") + failure;
  reply(platform::Error::withDescription(kPurgavonErrorDomain, 1, "Could not remove: " + list));
}

}  // namespace purgavon

#include "apps/Vazuda/Purgavon/HLNAppRemovalService.h"

#include <cstdio>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"

namespace purgavon {

namespace fs = std::filesystem;

PurgavonEnvironment PurgavonEnvironment::phone() {
  // The three services hold nothing of the companion app on this phone: the requests are
  // logged, as the services' own clean-up entry points would see them.
  PurgavonEnvironment environment;
  environment.purgeLocalAssets = [] { std::printf("Asked the assets manager to purge all local assets\n"); };
  environment.installServiceCleanup = [] { std::printf("Asked the install service for its uninstallation clean-up\n"); };
  environment.faceLibraryCleanup = [] { std::printf("Asked the face library for its clean-up\n"); };
  environment.pause = [] {};
  return environment;
}

bool HLNAppRemovalService::clearUserDefaultsDomain(const std::string& domain) {
  if (domain.empty()) return true;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(domain);
  const auto keys = defaults.copyKeyList(domain);
  bool cleared = true;
  for (const auto& key : keys) cleared &= static_cast<bool>(defaults.setAppValue(key, platform::Value(), domain));
  cleared &= static_cast<bool>(defaults.synchronize(domain));
  std::printf("Cleared (%lu) values from domain: (%s)\n", static_cast<unsigned long>(keys.size()), domain.c_str());
  if (!cleared) std::printf("Failed to clear domain: (%s)\n", domain.c_str());
  std::fflush(stdout);
  return cleared;
}

bool HLNAppRemovalService::removeFileAtPath(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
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

void HLNAppRemovalService::removeAppWithReply(const std::function<void(std::optional<platform::Error>)>& reply) {
  failures_.clear();
  // The companion app's own data.
  environment_.purgeLocalAssets();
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
  environment_.installServiceCleanup();
  environment_.faceLibraryCleanup();
  clearDomain("com.orvek.veskovari");
  removeFile("/var/mobile/Library/Caches/com.orvek.VeskQuenby");
  if (failures_.empty()) {
    reply(std::nullopt);
    return;
  }
  std::string list;
  for (const auto& failure : failures_) list += (list.empty() ? "" : ", ") + failure;
  reply(platform::Error::withDescription(kPurgavonErrorDomain, 1, "Could not remove: " + list));
}

}  // namespace purgavon

#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"

#include <mutex>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace contactssync {
namespace {

std::mutex sourceMutex;
CTVPairingSource& source() {
  static CTVPairingSource s;
  return s;
}

}  // namespace

void CTVDatabaseFileManager::setPairingSource(CTVPairingSource s) {
  std::lock_guard lock(sourceMutex);
  source() = std::move(s);
}

std::optional<platform::registry::ZRPairingStore> CTVDatabaseFileManager::pairing() {
  CTVPairingSource s;
  {
    std::lock_guard lock(sourceMutex);
    s = source();
  }
  return s ? s() : std::nullopt;
}

std::optional<std::filesystem::path> CTVDatabaseFileManager::pairingStorePath() {
  auto p = pairing();
  return p ? std::optional<std::filesystem::path>(p->path) : std::nullopt;
}

std::string CTVDatabaseFileManager::pairingID() {
  auto p = pairing();
  return p ? p->pairingID.string() : std::string();
}

std::optional<std::filesystem::path> CTVDatabaseFileManager::syncStateDBPathFor(const std::string& fileName) {
  auto store = pairingStorePath();
  if (!store) {
    platform::log::Logger::get(kCTVSubsystem, kCTVCategory)
        .log("No device available from VeskRegistry at present -- will not store sync states until pairing completes.");
    return std::nullopt;
  }
  auto folder = *store / "Namefold";
  (void)platform::files::createDirectory(folder, platform::files::Intermediates::Create);
  return folder / fileName;
}

}  // namespace contactssync

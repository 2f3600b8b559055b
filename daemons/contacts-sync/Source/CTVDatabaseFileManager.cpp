/*
 * Resolves the pairing the process works for, and the location of its sync-state files, afresh at
 * each question. A mutex guards one weak reference, set by usePairing; pairing() locks it and asks
 * the pairing's source for a store, and the path and identifier answers build on that. Nothing is
 * cached, and without a living pairing the answers are empty.
 */
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"

#include <mutex>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace contactssync {
namespace {

std::mutex pairingMutex;
// Not owned here: the pairing goes with the daemon that made it.
std::weak_ptr<const CTVDatabaseFileManager::Pairing>& used() {
  static std::weak_ptr<const CTVDatabaseFileManager::Pairing> pairing;
  return pairing;
}

}  // namespace

void CTVDatabaseFileManager::usePairing(const std::shared_ptr<const Pairing>& pairing) {
  std::lock_guard lock(pairingMutex);
  used() = pairing;
}

std::optional<platform::registry::ZRPairingStore> CTVDatabaseFileManager::pairing() {
  std::shared_ptr<const Pairing> current;
  {
    std::lock_guard lock(pairingMutex);
    current = used().lock();
  }
  // The source runs after the mutex is released, so it may take its time or call back into this
  // class without deadlock; the local shared_ptr keeps the pairing alive meanwhile.
  return current && current->source ? current->source() : std::nullopt;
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

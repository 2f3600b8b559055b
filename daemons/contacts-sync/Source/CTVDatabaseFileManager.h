// Where the contacts sync state of the active pairing lives: the folder "Namefold" in the
// pairing's data store. Every component asks again at each use, so the state follows a
// switch to another wrist device.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry-client/ZRPairingStore.h"

namespace contactssync {

using CTVPairingSource = platform::registry::ZRPairingStoreSource;

class CTVDatabaseFileManager {
 public:
  // Which pairing the process works for: the daemon makes it from its Environment and
  // holds it (DQSyncInterface::create); the class operations follow it while its holder
  // keeps it, and answer no pairing before or after. A later one takes over.
  struct Pairing {
    CTVPairingSource source;
  };
  static void usePairing(const std::shared_ptr<const Pairing>& pairing);
  static std::optional<platform::registry::ZRPairingStore> pairing();
  static std::optional<std::filesystem::path> pairingStorePath();
  static std::string pairingID();
  // The named file in the sync-state folder, made when missing; none (logged) before a
  // pairing exists.
  static std::optional<std::filesystem::path> syncStateDBPathFor(const std::string& fileName);
};

}  // namespace contactssync

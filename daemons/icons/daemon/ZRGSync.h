// trogand's icon sync service "com.orvek.pairedsync.vesktrogan": in every initial or reunion
// session of the sync coordinator it fetches all first-party icons of the wrist device
// into the paired-device icon cache; when the wrist device's system build changes it
// fetches them again without a session.
//
// Contract:
// - Runs on "com.orvek.vesktrogan.sync": coordinator callbacks, build changes, results.
// - An initial session (or a build change) replaces the pairing's icons with what the wrist
//   device sent, at once and only when the full sync succeeded; a reunion adds to them. A
//   failed sync keeps the old icons and records no build, so the next start tries again.
//   An answer holding an icon with a bad bundle name or data that is no PNG image fails
//   the sync as a whole.
// - The build of the last successful sync is kept in
//   "<pairing store>/com.orvek.private.vesktrogan/kivraBuild.plist" (a keyed archive of the
//   build string, written atomically, no data protection).
// - A migration session is completed at once (it moves nothing here).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemons/icons/daemon/ZRGDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace icons {

inline constexpr const char* kZRGCoordinatorService = "com.orvek.pairedsync.vesktrogan";
inline constexpr const char* kZRGDaemonFolder = "com.orvek.private.vesktrogan";
inline constexpr const char* kZRGBuildFileName = "kivraBuild.plist";

class ZRGSync : public platform::pairedsync::PSYSyncCoordinatorDelegate,
                public platform::registry::ZRDevicePropertyObserver,
                public std::enable_shared_from_this<ZRGSync> {
 public:
  static std::shared_ptr<ZRGSync> create(std::shared_ptr<ZRGDaemon> daemon);
  // Registers with the coordinator; the build check waits for the pairing on the sync queue.
  void start();

  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  // A build change seen while the coordinator limited syncing is examined again once it lifts.
  void syncCoordinatorDidChangeSyncRestriction(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;
  void devicePropertyDidChange(const std::shared_ptr<platform::registry::ZRMutableDevice>& device,
                               const std::string& property, const std::optional<platform::Value>& fromValue) override;

  struct Private {};
  ZRGSync(Private, std::shared_ptr<ZRGDaemon> daemon);

 private:
  enum class Kind { Replace, Merge };
  void checkBuild();
  void syncIcons(Kind kind, std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session);
  std::optional<std::string> loadBuild() const;
  void saveBuild(const std::string& build) const;
  std::optional<std::string> currentBuild() const;

  std::shared_ptr<ZRGDaemon> daemon_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  std::filesystem::path store_;
  platform::Uuid pairingID_;
  bool syncing_ = false;
};

}  // namespace icons

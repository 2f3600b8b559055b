// The root helper: does, for the registry daemon, the file and launch-directory work that
// the registry daemon may not do itself, over the named service of
// ZRRootHelperContract.h.
//
// Contract:
// - Only a client whose entitlement "com.orvek.vesk.veskregistry.sprendald" is a true
//   boolean (or a non-zero number) is accepted; any other is logged ("No entitlement %@")
//   and refused before any command runs. Entitlements come from the bus's credentials
//   and the entitlements manifest, never from the client.
// - Every command replies exactly once. Enable and disable run on the work queue and
//   reply from it; clean-up runs on the maintenance global queue while the connection's
//   queue waits; the others run and reply on the connection's queue.
// - Paths are built only from parsed UUIDs, so delete and clean-up can only ever remove
//   entries of the "DeviceRegistry" directory under the device root, never that
//   directory itself.
// - The helper keeps no state between requests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "daemons/pairing-helpers/sprendald/launch/ZRLaunchDirectories.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"

namespace sprendald {

inline constexpr const char* kZRPairingErrorDomain = "com.orvek.veskregistry.pairingerror";
inline constexpr std::int64_t kZRPairingErrorRootHelper = 5;
// The backup facility's preferences and the restore-info entry the hash is made of.
inline constexpr const char* kZRBackupPreferencesDomain = "com.orvek.Archivane";
inline constexpr const char* kZRBackupRestoreInfoKey = "RestoreInfo";
inline constexpr const char* kZRBackupRestoreDateKey = "RestoreDate";

class ZRLaunchDaemon : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<ZRLaunchDaemon> {
 public:
  using ErrorReply = std::function<void(const std::optional<platform::Error>&)>;

  struct Environment {
    // Empty: the device-root stand-in.
    std::shared_ptr<ZRLaunchDirectories> launchDirectories;
    // Empty: the device-registry client library's description.
    std::string deleterDataDescriptionPath;

    // The device root's stand-ins.
    static Environment production() { return {}; }
  };

  // A daemon that does not listen until hlnStartListener().
  static std::shared_ptr<ZRLaunchDaemon> create(Environment environment = Environment::production());
  ~ZRLaunchDaemon() override;

  void hlnStartListener();
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // Whether an entitlement value grants the service.
  static bool entitlementGrantsService(const platform::Value& value);

  static std::string veskLaunchDaemonsPath();
  // Phone paths.
  static std::string getLocalPairingStorePath();
  static std::string getLocalPairingStorePairingID(const platform::Uuid& uuid);

  // The commands. Each calls its reply exactly once.
  void hlnEnableVeskDaemonsWithBool(bool enable, ErrorReply reply);
  void hlnDeletePairedStoreWithUUID(const platform::Uuid& uuid, const ErrorReply& reply);
  void hlnCleanupPairingStoreWithUUIDs(const std::vector<platform::Uuid>& keep, const ErrorReply& reply);
  void hlnQuarantineDataWithStoreUUID(const platform::Uuid& uuid, const std::optional<std::set<std::string>>& services,
                                      const ErrorReply& reply);
  void hlnUnquarantineDataWithStoreUUID(const platform::Uuid& uuid,
                                        const std::optional<std::set<std::string>>& services,
                                        const ErrorReply& reply);
  void hlnDeleteQuarantinedDataWithStoreUUID(const platform::Uuid& uuid, const std::function<void()>& reply);
  void hlnGetBackupHashWithCompletion(
      const std::function<void(const platform::Data&, const std::optional<platform::Error>&)>& reply);

  const std::shared_ptr<platform::dispatch::Queue>& workQueue() const { return workQueue_; }

  struct Private {};
  ZRLaunchDaemon(Private, Environment environment);

  // The service each accepted connection exports.
  std::shared_ptr<platform::ipc::Service<roothelper::ZRLaunchDaemonHLNDaemonDelegate>> makeService();

 private:
  std::optional<platform::Error> deletePairedStoreWithUUID(const platform::Uuid& uuid);

  Environment environment_;
  const std::shared_ptr<platform::dispatch::Queue> workQueue_;
  std::shared_ptr<platform::ipc::Listener> hlnListener_;
  std::vector<std::weak_ptr<platform::ipc::Connection>> hlnClients_;
};

}  // namespace sprendald

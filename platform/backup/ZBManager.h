// The wrist-device backup and settings service as its clients reach it: vorlind's named
// service "com.orvek.veskbackup" and the client library over it.
//
//   auto backups = platform::backup::ZBManager::initWithQueue(queue);
//   backups->createBackupForPairingID(pairingID, [](std::optional<ZBBackup> backup, std::optional<Error> error) {});
//
// Contract:
// - Only callers granted kZBServiceEntitlement are served; vorlind refuses the others'
//   connections.
// - Every answer comes on the queue given at creation, never on the caller's thread, and
//   exactly once per request: an error of the service (kZBErrorDomain, ZBBackup.h), or of
//   the connection when vorlind cannot be reached or does not answer within
//   kZBClientWait.
// - A listed record that does not read back as a sound ZBBackup is left out with a log
//   line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/backup/ZBBackup.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Service.h"

namespace platform::backup {

inline constexpr const char* kZBServiceName = "com.orvek.veskbackup";
inline constexpr const char* kZBServiceEntitlement = "com.orvek.veskbackup";
// A create waits up to 3 s for the face picture, and requests are served one at a time.
inline constexpr std::chrono::seconds kZBClientWait{60};

struct ZBServerInterface {
  static constexpr const char* kInterfaceName = "com.orvek.veskbackup.ZBServerProtocol";
  // () -> (error or none, records)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<Dictionary>>> kListBackups{"listBackups",
                                                                                      kZBServiceEntitlement};
  // (backup, target pairing) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::optional<Uuid>, std::optional<Uuid>> kRestoreFromBackupID{
      "restoreFromBackupID", kZBServiceEntitlement};
  // (existing pairing, target pairing) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::optional<Uuid>, std::optional<Uuid>> kRestoreFromPairingID{
      "restoreFromPairingID", kZBServiceEntitlement};
  // (pairing) -> (error or none, the record or none)
  static constexpr ipc::Method<ipc::ErrorFirst<std::optional<Dictionary>>, std::optional<Uuid>> kCreateBackup{
      "createBackupForPairingID", kZBServiceEntitlement};
  // (backup) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::optional<Uuid>> kDeleteBackup{"deleteBackupID",
                                                                                      kZBServiceEntitlement};
  static constexpr auto kMethods =
      std::tuple(kListBackups, kRestoreFromBackupID, kRestoreFromPairingID, kCreateBackup, kDeleteBackup);
};

class ZBManager : public std::enable_shared_from_this<ZBManager> {
 public:
  using ListCompletion = std::function<void(std::vector<ZBBackup> backups, std::optional<Error> error)>;
  using CreateCompletion = std::function<void(std::optional<ZBBackup> backup, std::optional<Error> error)>;
  using Completion = std::function<void(std::optional<Error> error)>;
  using RestoreCompletion = Completion;

  // Over a connection to vorlind's service.
  static std::shared_ptr<ZBManager> initWithQueue(std::shared_ptr<dispatch::Queue> queue);
  // Over any client of the service (a test's in-process fake).
  static std::shared_ptr<ZBManager> initWithClient(ipc::Client<ZBServerInterface> client,
                                                   std::shared_ptr<dispatch::Queue> queue);
  ~ZBManager();

  void listBackupsWithCompletionHandler(ListCompletion completion);
  void createBackupForPairingID(const Uuid& pairingID, CreateCompletion completion);
  void restoreFromBackup(const ZBBackup& backup, const std::string& targetPairingID, Completion completion);
  void restoreFromDevice(const std::string& sourcePairingID, const std::string& targetPairingID, Completion completion);
  void deleteBackupID(const Uuid& backupID, Completion completion);

  struct Private {};
  ZBManager(Private, ipc::Client<ZBServerInterface> client, std::shared_ptr<ipc::Connection> connection,
            std::shared_ptr<dispatch::Queue> queue)
      : client_(std::move(client)), connection_(std::move(connection)), queue_(std::move(queue)) {}

 private:
  void deliver(std::function<void()> answer);
  ipc::Client<ZBServerInterface> client_;
  std::shared_ptr<ipc::Connection> connection_;
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::backup

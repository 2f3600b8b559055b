// The coordinator daemon's central object: builds every long-lived component in a fixed
// order, opens the tool and client services, and keeps the daemon alive (and relaunched,
// through the keep-alive file) while a session needs it, deferring a termination request
// until it is idle.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "daemons/paired-sync/daemon/PSDScheduler.h"
#include "daemons/paired-sync/metrics/PSDRVXStatistics.h"
#include "daemons/paired-sync/metrics/PSDSchedulerOWDLogger.h"
#include "daemons/paired-sync/metrics/PSDSchedulerTlmdLogger.h"
#include "daemons/paired-sync/state/PSDSyncInitiator.h"
#include "daemons/paired-sync/state/PSDSwitchAssertionManager.h"
#include "daemons/paired-sync/state/PSDSyncStateManager.h"
#include "daemons/paired-sync/state/PSDWatchSyncState.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/launch/Transaction.h"

namespace gorvand {

inline constexpr const char* kToolServiceName = "com.orvek.gorvand.tool";
inline constexpr const char* kClientServiceName = "com.orvek.gorvand.connection";
inline constexpr const char* kToolEntitlement = "com.orvek.pairedsync.tool";
inline constexpr const char* kClientEntitlement = "com.orvek.pairedsync.client";
inline constexpr const char* kStayAliveTransactionName = "com.orvek.gorvand.syncingStayAlive";
// The folder under the device root that one gorvand at a time owns: its lock is taken
// before any file is read.
inline constexpr const char* kStateDirectory = "/var/mobile/Library/PairedSync";

// The file whose presence asks the launch service to relaunch the daemon.
std::filesystem::path keepAlivePath();

class PSDaemon : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<PSDaemon> {
 public:
  static std::shared_ptr<PSDaemon> sharedInstance();
  // Runs the main queue until a SIGTERM finds the daemon idle.
  void run();

  void setShouldRelaunch(bool value);
  bool shouldRelaunch();
  void sigTermHandler();
  void syncInitiatorStateChangedTo(std::uint64_t state);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  struct Private {};
  explicit PSDaemon(Private);

  // The services the tool and client connections export.
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>> makeToolService();
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>> makeClientService();

 private:
  void startUp();
  bool acceptToolConnection(const std::shared_ptr<platform::ipc::Connection>& connection);
  bool acceptClientConnection(const std::shared_ptr<platform::ipc::Connection>& connection);
  bool acceptProgressConnection(const std::shared_ptr<platform::ipc::Connection>& connection);

  std::shared_ptr<platform::ipc::Listener> toolListener_;
  std::shared_ptr<platform::ipc::Listener> clientListener_;
  std::shared_ptr<platform::ipc::Listener> progressListener_;
  std::shared_ptr<PSDWatchSyncStateObserver> watchSyncState_;
  std::shared_ptr<PSDSwitchAssertionManager> switchAssertions_;
  std::vector<std::shared_ptr<PSDSchedulerObserver>> metricObservers_;
  std::shared_ptr<platform::dispatch::Queue> notificationQueue_;
  std::shared_ptr<PSDSyncRestrictionNotifier> restrictionNotifier_;
  std::shared_ptr<platform::launch::Transaction> stayAlive_;  // notification queue
  bool shouldRelaunch_ = false;                               // notification queue
  bool shouldNotDieSuddenly_ = false;                         // main queue
  bool exitPending_ = false;                                  // main queue
};

}  // namespace gorvand

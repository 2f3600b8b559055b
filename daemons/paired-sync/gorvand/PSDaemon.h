// The coordinator daemon's central object: builds every long-lived component in a fixed
// order, opens the tool and client services, and keeps the daemon alive (and relaunched,
// through the keep-alive file) while a session needs it, deferring a termination request
// until it is idle.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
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
  // What the daemon builds its components with. Each member is a maker, called by create()
  // in the start-up order, after the daemon owns its bus names: the sync state store opens
  // its own service as it is made, and the storage location may wait for the registry.
  struct Environment {
    std::function<std::shared_ptr<PSDRegistry>()> makeRegistry;
    // The storage location; may wait until the registry can say.
    std::function<PSDFileManager()> makeFileManager;
    std::function<std::shared_ptr<PSDSyncStateManager>(std::shared_ptr<PSDRegistry>)> makeSyncStateManager;
    std::function<std::shared_ptr<PSDScheduler>()> makeScheduler;
    // Where the sync services register, and the order the sessions prefer.
    std::function<std::filesystem::path()> clientListDirectory;
    std::function<std::vector<std::string>()> preferredOrdering;
    // The metric observers, in their registration order, over the storage location.
    std::function<std::vector<std::shared_ptr<PSDSchedulerObserver>>(const PSDFileManager&)> makeMetricObservers;

    // The registry daemon, the files under the device root and the system's services.
    static Environment production();
  };
  // The listeners of the daemon's names, owned before create().
  struct Listeners {
    std::shared_ptr<platform::ipc::Listener> tool;
    std::shared_ptr<platform::ipc::Listener> client;
    std::shared_ptr<platform::ipc::Listener> progress;
    // Where they decide on peers, when it waits, suspended, for the daemon to be their
    // delegate: resumed then.
    std::shared_ptr<platform::dispatch::Queue> suspendedQueue;
  };
  // Builds every component in the start-up order and makes it (and the daemon) the
  // shared instance its class answers.
  static std::shared_ptr<PSDaemon> create(Environment environment, Listeners listeners);
  // The daemon main made (none before: a programming error, logged).
  static std::shared_ptr<PSDaemon> sharedInstance();
  ~PSDaemon() override;

  void setShouldRelaunch(bool value);
  bool shouldRelaunch();
  void sigTermHandler();
  void syncInitiatorStateChangedTo(std::uint64_t state);

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  struct Private {};
  PSDaemon(Private, Environment environment, Listeners listeners);

  // The services the tool and client connections export; they reach the components
  // through their classes' shared instances.
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYToolInterfaceHLN>> makeToolService();
  static std::shared_ptr<platform::ipc::Service<platform::pairedsync::PSYConnectionHLN>> makeClientService();

 private:
  static void setSharedInstance(const std::shared_ptr<PSDaemon>& made);
  void startUp();
  // What a peer taken while the start still builds does once the parts it reaches exist.
  class Gate {
   public:
    void run(std::function<void()> work);
    void open();

   private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> waiting_;
  };
  std::vector<platform::Dictionary> orderedActivityInfos() const;
  bool acceptToolConnection(const std::shared_ptr<platform::ipc::Connection>& connection);
  bool acceptClientConnection(const std::shared_ptr<platform::ipc::Connection>& connection);
  bool acceptProgressConnection(const std::shared_ptr<platform::ipc::Connection>& connection);

  Environment env_;
  std::shared_ptr<platform::ipc::Listener> toolListener_;
  std::shared_ptr<platform::ipc::Listener> clientListener_;
  std::shared_ptr<platform::ipc::Listener> progressListener_;
  std::shared_ptr<platform::dispatch::Queue> listenerQueue_;
  std::shared_ptr<PSDRegistry> registry_;
  std::shared_ptr<PSDFileManager> files_;
  std::shared_ptr<PSDSyncStateManager> store_;
  std::shared_ptr<PSDScheduler> scheduler_;
  std::shared_ptr<PSDSyncInitiator> initiator_;
  std::filesystem::path clientListDirectory_;
  std::shared_ptr<PSDWatchSyncStateObserver> watchSyncState_;
  std::shared_ptr<PSDSwitchAssertionManager> switchAssertions_;
  std::vector<std::shared_ptr<PSDSchedulerObserver>> metricObservers_;
  std::shared_ptr<platform::dispatch::Queue> notificationQueue_;
  std::shared_ptr<PSDSyncRestrictionNotifier> restrictionNotifier_;
  std::shared_ptr<platform::launch::Transaction> stayAlive_;  // notification queue
  bool shouldRelaunch_ = false;                               // notification queue
  bool shouldNotDieSuddenly_ = false;                         // main queue
  bool exitPending_ = false;                                  // main queue
  Gate scheduled_;  // the registry, the sync state store and the scheduler
  Gate built_;      // every part
};

}  // namespace gorvand

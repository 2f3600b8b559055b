// pelcord's daemon object: what runs before the sync controller, and when the controller
// may start.
//
// Contract:
// - start() registers with the paired-sync coordinator at once, so that the coordinator's
//   call that made the bus start pelcord is answered; a coordinator session that begins
//   before the controller runs waits in the coordinator client and is handed to the
//   controller when it starts. start() also takes the wake names of both messaging
//   services ("<service>-rvxwake"), subscribes to its notices on the notification event
//   stream (those that started it come first) and waits for the first unlock since boot.
// - The sync controller is made (through the factory) and started once per process, and
//   only when protected data is available: the phone was unlocked since boot, or it has
//   no passcode. Before that nothing reads the calendar store or the pairing's files and
//   nothing is sent. A failed registration for the first-unlock notice opens the gate at
//   once rather than never.
// - Every notice and wake asks for the controller first. One that arrives before the
//   unlock waits up to the gate wait (30 seconds) and is then acted on, or dropped when
//   the gate stayed shut: "ZCQSyncController NOT started.". No queue is blocked meanwhile.
// - A wake is answered at once; the held message reaches the controller's services when
//   they open.
// - A controller that cannot be made (the calendar store does not open) does not end the
//   daemon: its error is reported once, every coordinator session meanwhile fails with it,
//   and the next notice, wake or session tries again, so that the wrist device's mutations
//   are served once the store opens. A controller made that cannot start ends the daemon
//   (failed() says so).
// - Everything runs on the daemon queue "com.orvek.pelcord.daemon".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/calendar-sync/engine/ZCQPairing.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/EventStream.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace calendarsync {

inline constexpr const char* kDatabaseIdleClientPurgedNotification = "CalDatabaseIdleChangeTrackingClientWasPurgedNotification";

class ZCQDaemon : public platform::ipc::ListenerDelegate,
                  public platform::pairedsync::PSYSyncCoordinatorDelegate,
                  public std::enable_shared_from_this<ZCQDaemon> {
 public:
  // Makes the controller (opening the calendar store); null when it cannot.
  using ControllerFactory = std::function<std::shared_ptr<ZCQSyncController>()>;
  // Told the started controller, or null when the gate did not open in time.
  using Then = std::function<void(const std::shared_ptr<ZCQSyncController>& controller)>;
  static constexpr double kGateWait = 30;

  // What the daemon works with beside the bus.
  struct Environment {
    // The active pairing, asked afresh each time.
    ZCQPairingSource activePairing;
    // Opens the calendar store; asked again at each notice, wake and session while it fails.
    std::function<platform::Result<std::unique_ptr<platform::calendar::CalendarDatabase>>()> openCalendar;
    // Where the wrist device's records are received.
    std::filesystem::path receivedFolder;
    double gateWait = kGateWait;
    // The registry's active device, the phone's calendar store and its received folder.
    static Environment production();
  };

  // The controller is made from the environment once the phone has been unlocked since
  // boot; the phone's calendar settings follow to the wrist device from then on.
  static std::shared_ptr<ZCQDaemon> create(Environment environment);
  ~ZCQDaemon() override;

  // False when the coordinator's or a wake name cannot be served.
  [[nodiscard]] bool start();
  void startSyncControllerIfNeeded(Then then);
  // The controller could not be made or started; the daemon stopped the main queue.
  bool failed() const { return failed_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  // Protected data is available: unlocked since boot, or no passcode.
  static bool protectedDataAvailable();

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // The coordinator's sessions while no controller could be made: each tries again, and
  // fails with the store's error when the store still does not open.
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidInvalidateSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>&,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>&) override {}

  struct Private {};
  // `preferenceNames`: the notices of the calendar settings mirrored to the wrist device.
  ZCQDaemon(Private, ControllerFactory factory, std::vector<std::string> preferenceNames, double gateWait);

 private:
  void blockUntilUnlock();
  void unlockNotice();
  void openGate();
  bool startController();
  void registerForNotifications();
  void handleNotification(const std::string& name);
  void launchedFromWake(const std::string& service);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  ControllerFactory factory_;
  std::vector<std::string> preferenceNames_;
  double gateWait_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::vector<std::shared_ptr<platform::ipc::Listener>> wakeListeners_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> wakeConnections_;
  std::unique_ptr<platform::launch::EventSubscription> events_;
  platform::notify::Token unlockToken_ = platform::notify::kInvalidToken;

  bool unlocked_ = false;
  bool failed_ = false;
  // The store did not open at the last try; its error was reported.
  bool storeUnavailable_ = false;
  std::shared_ptr<ZCQSyncController> controller_;
  std::uint64_t nextWaiter_ = 0;
  std::map<std::uint64_t, Then> waiting_;
};

}  // namespace calendarsync

// A client of the sync coordinator's progress service: hears the sync sessions it runs,
// as they start, change and end.
//
//   auto observer = PSYSyncSessionObserver::create(delegate);
//   observer->startObservingSyncSessionsWithCompletion([](auto session, auto error) { ... });
//
// Contract:
// - The connection is opened at creation; nothing is asked before the start. The start
//   checks in (the coordinator then feeds this client) and asks for the running session:
//   its completion is called once, on the observer's queue, with that session (or none)
//   and no error, or with none and the error that stopped it (the service could not be
//   reached, or refused a caller without kPSYProgressObserverEntitlement; a refused
//   client hears nothing more until it starts again).
// - The delegate is held weakly and called on the observer's queue, in the order the
//   coordinator sent: a session about to run, each update (with the session as it was
//   before, when this client knew it) and the end of a session. Nothing is told before
//   the start or after the stop.
// - A coordinator that goes away and comes back is checked in with again at once, so the
//   new process feeds this client too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/paired-sync/PairedSync.h"

namespace platform::pairedsync {

class PSYSyncSessionObserverDelegate {
 public:
  virtual ~PSYSyncSessionObserverDelegate() = default;
  virtual void syncSessionObserverReceivedSyncSession(const PSYSyncSession&) {}
  virtual void syncSessionObserverDidReceiveUpdate(const PSYSyncSessionUpdate&) {}
  // The session that ended, when the coordinator named one.
  virtual void syncSessionObserverDidInvalidateSyncSession(const std::optional<PSYSyncSession>&) {}
};

class PSYSyncSessionObserver : public std::enable_shared_from_this<PSYSyncSessionObserver> {
 public:
  using StartCompletion = std::function<void(std::optional<PSYSyncSession> session, std::optional<Error> error)>;

  static std::shared_ptr<PSYSyncSessionObserver> create(std::weak_ptr<PSYSyncSessionObserverDelegate> delegate,
                                                        std::string serviceName = {});
  ~PSYSyncSessionObserver();

  void startObservingSyncSessionsWithCompletion(StartCompletion completion);
  void stopObservingSyncSessions();

  struct Private {};
  PSYSyncSessionObserver(Private, std::weak_ptr<PSYSyncSessionObserverDelegate> delegate);

 private:
  void connect(const std::string& serviceName);
  void checkin(StartCompletion completion);
  void heard(int kind, const std::optional<Dictionary>& session);

  std::weak_ptr<PSYSyncSessionObserverDelegate> delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<PSYSyncSessionProviderHLN> provider_;
  // All on queue_.
  bool observing_ = false;
  std::optional<PSYSyncSession> last_;
};

}  // namespace platform::pairedsync

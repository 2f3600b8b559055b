// The notification centre of a process on the bus: every state and every post goes
// through the notification service (platform/notify/Protocol.h, started on demand by
// bus activation), so that states outlive their setters and posts reach every process.
//
// Contract, beyond platform/notify/Notify.h:
// - One connection to the service per centre, made on first use. Registering, posting
//   and state access wait for the service's answer (at most the centre's time limit); a
//   service that cannot be reached gives Failed, and the registration is not kept.
// - A post reaches a registration of another process once the registration has
//   returned: the service watches the name for this process before registerCheck() or
//   registerDispatch() answers.
// - Posts are delivered from the centre's own serial queue to the handlers' queues, in
//   the order in which the service sent them.
// - Once every handler of the event stream had an event, the centre tells the service
//   (eventTaken), which keeps a launch event until then.
// - When the service restarts, the centre watches its names again and renews its event
//   stream. The states the old service held are gone then, as after a restart of the
//   phone.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Protocol.h"
#include "platform/notify/Notify.h"
#include "platform/notify/internal/TokenTable.h"

namespace platform::notify {

class BusCenter final : public Center, public std::enable_shared_from_this<BusCenter> {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  static std::shared_ptr<BusCenter> create(std::chrono::milliseconds timeout = kDefaultTimeout);
  ~BusCenter() override;

  StatusCode post(std::string_view name) override;
  Registration registerCheck(std::string_view name) override;
  Registration registerDispatch(std::string_view name, Queue queue, Handler handler) override;
  bool check(Token token) override;
  StatusCode setState(Token token, std::uint64_t state) override;
  StateResult getState(Token token) override;
  StatusCode cancel(Token token) override;
  EventSubscription subscribeEvents(std::vector<std::string> names, Queue queue, EventHandler handler) override;
  void unsubscribeEvents(SubscriptionId id) override;

  struct Private {};
  BusCenter(Private, std::chrono::milliseconds timeout);

  // What the centre serves the notification service on its connection.
  static std::shared_ptr<ipc::Service<protocol::Client>> makeCallbacks(std::weak_ptr<BusCenter> center);

 private:
  using ServiceClient = ipc::Client<protocol::Service>;
  // The client of the current connection, made anew once the last one ended.
  ServiceClient service();
  ServiceClient makeConnectionLocked();
  StatusCode statusOf(const char* method, const Result<std::uint64_t>& answer);
  Registration add(std::string_view name, Queue queue, Handler handler);
  // After the service restarted, or on a new connection: watch every name again.
  void renew(ServiceClient service);
  // Every handler had the event of the name.
  void eventTaken(const std::string& name);

  const std::chrono::milliseconds timeout_;
  const Queue queue_;
  internal::TokenTable tokens_;
  std::mutex mutex_;
  std::shared_ptr<ipc::Connection> connection_;
  ServiceClient client_;
  std::vector<std::string> streamNames_;
};

}  // namespace platform::notify

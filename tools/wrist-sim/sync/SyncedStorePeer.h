// What the wrist device's store peers of the companion sync framework share (calendar,
// contacts): the framework's service on the device's outbox with a disk buffer of its own,
// the commands that steer a session, and a handler that makes the peer when the phone or a
// command first needs it.
//
// Commands every such peer answers (the words after its verb):
//   list        what the store holds (the peer's own form)
//   fail-next   answer the next message of the phone with a failure
//   cancel      cancel the session that runs
//   collide     when the phone's next session starts, start one of the device's own
//   reset       ask the phone for a reset session, sending nothing
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/sync/OutboxTransport.h"

namespace wristsim {

class SyncedStorePeer : public platform::companionsync::SYServiceDelegate,
                        public platform::companionsync::SYSessionDelegate,
                        public std::enable_shared_from_this<SyncedStorePeer> {
 public:
  // `bufferPath` is a device path ("/wrist-sim/NAME/buffer").
  SyncedStorePeer(std::string service, const std::string& queueLabel, std::string bufferPath, std::string build);
  ~SyncedStorePeer() override;

  bool start();
  void take(const Message& message, const std::shared_ptr<Outbox>& outbox);
  std::string command(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox);

 protected:
  virtual std::string list() = 0;
  // The device's own session, started as the phone's starts while `collide` is armed.
  virtual void collide() = 0;
  // A command word none of the shared ones is.
  virtual std::string ownCommand(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) = 0;
  // Under mutex_: whether `fail-next` asked for this answer to fail (once).
  bool takeFailNextLocked();
  // The framework's state of the phone's running session, kept in the peer's own store so
  // that a message's records and the state that acknowledges them are one commit: the
  // peer's apply writes the session's incomingStateAfterApply() with the records.
  virtual std::optional<platform::Data> loadIncomingState() = 0;
  virtual bool keepIncomingState(const std::optional<platform::Data>& state) = 0;

  const std::string serviceName_;
  const std::string build_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<OutboxTransport> transport_;
  std::shared_ptr<platform::companionsync::SYService> service_;
  // Recursive: the framework keeps the session's state from inside a peer's answer.
  std::recursive_mutex mutex_;

 private:
  class StateStore;
  const std::string bufferPath_;
  bool failNext_ = false;
  bool collide_ = false;
};

// A handler of one store peer's service and control verb, which makes the peer on first use.
class SyncedStoreHandler : public ServiceHandler {
 public:
  SyncedStoreHandler(std::string service, ControlCommand::Verb verb, std::string noun);
  ~SyncedStoreHandler() override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 protected:
  // The started peer, or none when its store does not open (logged by the maker).
  virtual std::shared_ptr<SyncedStorePeer> makePeer(const std::string& build) = 0;

 private:
  std::shared_ptr<SyncedStorePeer> peer();

  const std::string service_;
  const ControlCommand::Verb verb_;
  const std::string noun_;
  std::mutex mutex_;
  std::string build_;
  std::shared_ptr<SyncedStorePeer> peer_;
};

}  // namespace wristsim

// How the simulated wrist device answers the phone: one handler per named messaging
// service, looked up by the service name of each incoming message.
//
//   class ClassCHandler : public wristsim::ServiceHandler {
//     void handleMessage(const wristsim::Message& m, const std::shared_ptr<wristsim::Outbox>& out) override {
//       if (!m.isResponse) out->respond(m, encodeAnswer(m));
//     }
//   };
//   registry.add("com.orvek.private.velmet.bluetoothregistryclassc", std::make_shared<ClassCHandler>());
//
// Contract:
// - handleMessage runs on the device's serial queue, one message at a time, in arrival
//   order, after the message has been acknowledged to the phone (unless a fault rule
//   dropped, refused or is still delaying it; then the handler never sees it, or sees it
//   late). Requests and responses to the device's own sends both arrive here.
// - The outbox may be kept (weakly is enough: the device holds it) and used later from any
//   thread; sends made while the link is down are lost, as a real radio would lose them,
//   and give an empty identifier.
// - A handler registered for a service gets every message type of it; types the handler
//   does not know it should log and ignore, never crash on.
// - identitySettled runs on the queue once the device knows who it is, before it dials
//   the link service, so nothing reaches a handler before it.
// - A control command the device does not carry out itself (the registry commands of
//   ControlCommand.h) is offered to each handler in turn; the first one that answers it
//   carries it out. Responses leave through the device's answer rules (Faults.h), so a
//   handler always answers honestly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/messaging/PeerEndpoint.h"
#include "tools/wrist-sim/Identity.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

class RadioPresence;

using Message = platform::messaging::PeerEndpoint::Incoming;
using SendParameters = platform::messaging::PeerEndpoint::SendParameters;

// The device's way back to the phone.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Answers a request with a response of the same service and type; returns the
  // response's identifier, empty when the link is down.
  virtual std::string respond(const Message& request, platform::Data payload, SendParameters parameters) = 0;
  // Sends a request of the device's own.
  virtual std::string send(const std::string& service, std::uint16_t type, platform::Data payload,
                           SendParameters parameters) = 0;

  // Sends a file with its metadata on the service; its identifier, empty when the link is down.
  virtual std::string sendResource(const std::string& service, const std::filesystem::path& path,
                                   platform::Dictionary metadata, SendParameters parameters) {
    (void)service, (void)path, (void)metadata, (void)parameters;
    return {};
  }

  std::string respond(const Message& request, platform::Data payload) {
    return respond(request, std::move(payload), SendParameters{});
  }
  // Opens the device's end of the device connection NAME (PeerEndpoint::openStream); the
  // handler runs once, with the joined socket (the caller closes it) or why there is none.
  virtual void openStream(const std::string& name, double timeoutSeconds,
                          platform::messaging::PeerEndpoint::StreamHandler handler) {
    (void)name;
    (void)timeoutSeconds;
    handler(-1, platform::Error::withDescription("wristsim", 1, "No link to open a stream on"));
  }
  // What a handler read off one of the service's streams, for the link's tally.
  virtual void tallyStream(const std::string& service, std::uint64_t bytes) {
    (void)service;
    (void)bytes;
  }
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) = 0;
  // The link service said whether the device is locally paired: on every (re)connection
  // and on every change. Most handlers need nothing of it.
  virtual void pairingChanged(bool paired) { (void)paired; }
  // The device's identity and the name it advertises on the radio.
  virtual void identitySettled(const Identity& identity, const std::string& advertisedName) {
    (void)identity;
    (void)advertisedName;
  }
  // What a handler may do to the device itself; handed over once, before identitySettled.
  struct DeviceHooks {
    // Boots the device into another system: its identity takes VERSION and BUILD, it no
    // longer needs an update, and it announces itself again on the link. Runs on the queue.
    std::function<void(const std::string& version, const std::string& build)> installSystem;
  };
  virtual void attachDevice(const DeviceHooks& hooks) { (void)hooks; }
  // Registered for a service name (once per name it serves).
  virtual void attached(const std::string& service) { (void)service; }
  // True for a handler that takes the files of its service (Message::isResource) in
  // handleMessage; the others' files are kept by the transfer side.
  virtual bool takesFiles() const { return false; }
  // The device is on the radio; called once, before the radio is powered on.
  virtual void radioAttached(const std::shared_ptr<RadioPresence>& presence) { (void)presence; }
  // The phone's process took in one of the device's sends that asked for a client
  // acknowledgement (SendParameters::wantsClientAck). Every handler hears of every such send.
  virtual void delivered(const std::string& identifier) { (void)identifier; }
  // "ok ..." or "error ..." when the handler takes the command; nothing when it does not.
  virtual std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
    (void)command;
    (void)outbox;
    return std::nullopt;
  }
};

// Handlers by service name. Thread-safe.
class HandlerRegistry {
 public:
  // Replaces an earlier handler of the same service.
  void add(const std::string& service, std::shared_ptr<ServiceHandler> handler);
  void remove(const std::string& service);
  std::shared_ptr<ServiceHandler> find(const std::string& service) const;
  std::vector<std::string> services() const;
  // Every distinct handler once (one handler may serve several services).
  std::vector<std::shared_ptr<ServiceHandler>> handlers() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ServiceHandler>> handlers_;
};

// Kinds of handler that the command line can attach to any service name ("echo", ...).
// Later handlers add their kind in BuiltinHandlers.cpp.
using HandlerFactory = std::function<std::shared_ptr<ServiceHandler>()>;
const std::map<std::string, HandlerFactory>& handlerKinds();

// The services the device answers without being told: the built-in ping service and,
// as they are written, the services of the phone's daemons.
void registerDefaultHandlers(HandlerRegistry& registry);

}  // namespace wristsim

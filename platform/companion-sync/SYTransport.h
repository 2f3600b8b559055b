// How the framework reaches its peer on the wrist device: one message (a dictionary) at
// a time, in order, without delivery guarantees. The framework keeps its own answers,
// time-outs and resends on top, so a transport only carries.
//
// makeRVXTransport carries the messages on the device-to-device messaging service under
// the framework's service name. The loopback pair joins two services in one process for
// tests (with the virtual clock, delivery is a queued block) and can lose messages.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::companionsync {

class SYTransport {
 public:
  // Takes the message by value: a transport that owns it hands it on without a copy.
  using Receiver = std::function<void(Dictionary message)>;
  virtual ~SYTransport() = default;
  // Called on any thread; set before start().
  virtual void setReceiver(Receiver receiver) = 0;
  // The same, for a receiver that must run on `queue`: a transport that can deliver there
  // itself saves each message a hand-over between threads. By default the receiver is
  // handed each message on `queue` from wherever the transport delivers.
  virtual void setReceiverOnQueue(Receiver receiver, std::shared_ptr<dispatch::Queue> queue) {
    setReceiver([receiver = std::move(receiver), queue = std::move(queue)](Dictionary message) {
      queue->async([receiver, message = std::move(message)]() mutable { receiver(std::move(message)); });
    });
  }
  virtual Status start() = 0;
  // Hands the message to the link; `timeoutSeconds` bounds how long the link keeps trying.
  virtual void send(const Dictionary& message, double timeoutSeconds) = 0;
  // The same for a message the caller gives up: a transport that keeps the message until
  // it is delivered (the loopback) takes it as it is instead of copying it.
  virtual void sendOwned(Dictionary message, double timeoutSeconds) { send(message, timeoutSeconds); }
  // Told when the active paired device changes (identifiers of the devices, empty for none);
  // called on any thread. Transports without pairings never call it.
  using PairingSwitchHandler = std::function<void(const std::string& from, const std::string& to)>;
  virtual void setPairingSwitchHandler(PairingSwitchHandler handler) { (void)handler; }
  // Told when the link gave up a message for good (the wrist device refused it, or it can
  // never go: no such device, too large), not when it merely timed out or was held back;
  // called on any thread. Transports that never learn of deliveries never call it.
  using RefusalHandler = std::function<void(const Error& error)>;
  virtual void setRefusalHandler(RefusalHandler handler) { (void)handler; }
};

// Whether a failed delivery is final: the device answered no, or the message cannot go.
// A time-out, a held-back or superseded message or a link that is away may go next time.
bool isFinalDeliveryFailure(const Error& error);

// `sendOptions` are the messaging service's send options (SYService::setOptions); the
// time-out of each send is added to them.
std::shared_ptr<SYTransport> makeRVXTransport(std::string serviceName, Dictionary sendOptions);

class SYLoopbackTransport final : public SYTransport {
 public:
  void setReceiver(Receiver receiver) override;
  // Delivered straight on `queue`, without the link's own queue in between.
  void setReceiverOnQueue(Receiver receiver, std::shared_ptr<dispatch::Queue> queue) override;
  Status start() override { return platform::ok(); }
  void send(const Dictionary& message, double timeoutSeconds) override;
  void sendOwned(Dictionary message, double timeoutSeconds) override;

  // While set, messages sent from this end are lost.
  void setDropping(bool dropping);
  // Loses the next `count` messages sent from this end.
  void dropNext(int count);
  std::size_t sentCount() const;
  // Cuts the end off its peer (a process that died): nothing more goes either way.
  void sever();
  void setPairingSwitchHandler(PairingSwitchHandler handler) override;
  // As if the active paired device changed.
  void switchPairing(const std::string& from, const std::string& to);

 private:
  friend void joinLoopbackTransports(const std::shared_ptr<SYLoopbackTransport>& a,
                                     const std::shared_ptr<SYLoopbackTransport>& b);
  void deliver(Dictionary message);

  mutable std::mutex mutex_;
  std::weak_ptr<SYLoopbackTransport> peer_;
  std::shared_ptr<dispatch::Queue> queue_;
  Receiver receiver_;
  std::shared_ptr<dispatch::Queue> receiverQueue_;
  PairingSwitchHandler switchHandler_;
  bool dropping_ = false;
  int dropNext_ = 0;
  std::size_t sent_ = 0;
};

std::pair<std::shared_ptr<SYLoopbackTransport>, std::shared_ptr<SYLoopbackTransport>> makeLoopbackTransportPair();
// Joins two ends (a restarted side's new end to the one that stayed).
void joinLoopbackTransports(const std::shared_ptr<SYLoopbackTransport>& a, const std::shared_ptr<SYLoopbackTransport>& b);

}  // namespace platform::companionsync

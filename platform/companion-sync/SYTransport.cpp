#include "platform/companion-sync/SYTransport.h"

#include <map>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"

namespace platform::companionsync {
namespace {

auto& transportLog() { return log::Logger::get("com.orvek.companionsync", "transport"); }

// What waits for the link service to be back; beyond it the oldest goes (the framework's
// own time-outs and resends cover a lost message).
constexpr std::size_t kMaxWaitingForLink = 1024;

bool isLinkUnavailable(const Error& error) {
  return error.is(messaging::kRVXErrorDomain, messaging::kRVXErrorLinkUnavailable);
}

// The messaging service under the framework's name; incoming dictionaries go to the receiver.
//
// A restarted link service knows nothing of what it had not yet delivered, and the
// framework's peer answers nothing it never got: a session would then wait out its
// per-message time-out (minutes) for answers that cannot come. So a message the link
// refused, or reported lost, because the link service was gone waits here, in send order,
// and goes again once the service is back (its device list returns), unless its own
// time-out passed meanwhile. Later messages queue behind it, so none overtakes it.
class RVXTransport final : public SYTransport,
                           public messaging::RVXServiceDelegate,
                           public std::enable_shared_from_this<RVXTransport> {
 public:
  RVXTransport(std::string name, Dictionary options) : name_(std::move(name)), options_(std::move(options)) {}

  void setReceiver(Receiver receiver) override {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
    receiverQueue_ = nullptr;
  }
  // The messaging service then calls this transport on the receiver's queue itself.
  void setReceiverOnQueue(Receiver receiver, std::shared_ptr<dispatch::Queue> queue) override {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
    receiverQueue_ = std::move(queue);
  }
  Status start() override {
    std::lock_guard lock(mutex_);
    if (service_) return platform::ok();
    queue_ = receiverQueue_ ? receiverQueue_ : dispatch::Queue::serial("com.orvek.companionsync.transport." + name_);
    service_ = std::make_shared<messaging::RVXService>(name_);
    service_->addDelegate(weak_from_this(), queue_);
    for (const auto& d : service_->devices()) {
      if (d && d->isActive()) activeDevice_ = d->uniqueID();
    }
    return platform::ok();
  }
  void send(const Dictionary& message, double timeoutSeconds) override { sendOwned(message, timeoutSeconds); }
  void sendOwned(Dictionary message, double timeoutSeconds) override {
    std::lock_guard order(sendMutex_);
    Pending pending{std::move(message), timeoutSeconds, deadlineOf(timeoutSeconds), 0};
    {
      std::lock_guard lock(mutex_);
      if (!service_) return;
      pending.sequence = nextSequence_++;
      if (!waiting_.empty()) {
        queueLocked(std::move(pending));
        return;
      }
    }
    transmit(std::move(pending));
  }
  void serviceAccountIncomingMessage(const std::shared_ptr<messaging::RVXService>&,
                                     const std::shared_ptr<messaging::RVXAccount>&, const Dictionary& message,
                                     const std::string&, const messaging::RVXMessageContext&) override {
    Receiver receiver;
    {
      std::lock_guard lock(mutex_);
      receiver = receiver_;
    }
    if (receiver) receiver(message);
  }
  void setPairingSwitchHandler(PairingSwitchHandler handler) override {
    std::lock_guard lock(mutex_);
    switchHandler_ = std::move(handler);
  }
  void serviceDidSwitchActivePairedDevice(const std::shared_ptr<messaging::RVXService>&,
                                          const std::shared_ptr<messaging::RVXDevice>& device,
                                          std::function<void()> acknowledgementBlock) override {
    PairingSwitchHandler handler;
    std::string from, to = device ? device->uniqueID() : std::string();
    {
      std::lock_guard lock(mutex_);
      handler = switchHandler_;
      from = activeDevice_;
      activeDevice_ = to;
    }
    if (handler && from != to) handler(from, to);
    if (acknowledgementBlock) acknowledgementBlock();
  }
  void serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList& devices) override {
    {
      std::lock_guard lock(mutex_);
      for (const auto& d : devices) {
        if (d && d->isActive() && activeDevice_.empty()) activeDevice_ = d->uniqueID();
      }
    }
    // The list comes back once the link service is there again.
    if (!devices.empty()) sendWaiting();
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                  const std::shared_ptr<messaging::RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    std::optional<Pending> lost;
    {
      std::lock_guard lock(mutex_);
      auto it = unreported_.find(identifier);
      if (it != unreported_.end()) {
        if (!success && error && isLinkUnavailable(*error)) lost = std::move(it->second);
        unreported_.erase(it);
      }
    }
    if (success) return;
    transportLog().info("Message %{public}@ of %{public}@ not delivered: %@", identifier, name_,
                        error ? error->description() : std::string("(no error)"));
    if (lost) {
      std::lock_guard lock(mutex_);
      queueLocked(std::move(*lost));
      return;
    }
    if (!error || !isFinalDeliveryFailure(*error)) return;
    RefusalHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = refusalHandler_;
    }
    if (handler) handler(*error);
  }
  void setRefusalHandler(RefusalHandler handler) override {
    std::lock_guard lock(mutex_);
    refusalHandler_ = std::move(handler);
  }

 private:
  struct Pending {
    Dictionary message;
    double timeout = 0;
    std::int64_t deadline = dispatch::kForever;  // on the dispatch clock
    std::uint64_t sequence = 0;                  // send order
  };

  static std::int64_t deadlineOf(double timeoutSeconds) {
    if (timeoutSeconds <= 0) return dispatch::kForever;
    return dispatch::nowNanoseconds() + dispatch::secondsToNanoseconds(timeoutSeconds);
  }

  // Holds the message (by send order) until the link service is back.
  void queueLocked(Pending pending) {
    const std::uint64_t sequence = pending.sequence;
    waiting_.emplace(sequence, std::move(pending));
    if (waiting_.size() > kMaxWaitingForLink) {
      transportLog().error("Too many messages of %{public}@ wait for the link service; letting the oldest go", name_);
      waiting_.erase(waiting_.begin());
    }
  }

  // Hands the message to the link: kept until its report, in case the link service goes
  // before it is delivered; kept for the service's return when it is gone already.
  // With sendMutex_ held, so that messages leave in order.
  bool transmit(Pending pending) {
    std::shared_ptr<messaging::RVXService> service;
    Dictionary options;
    {
      std::lock_guard lock(mutex_);
      service = service_;
      options = options_;
    }
    if (!service) return false;
    double timeout = pending.timeout;
    if (pending.deadline != dispatch::kForever) {
      const std::int64_t left = pending.deadline - dispatch::nowNanoseconds();
      if (left <= 0) {
        transportLog().log("A message of %{public}@ waited for the link service beyond its time-out", name_);
        return true;
      }
      timeout = static_cast<double>(left) / 1e9;
    }
    if (timeout > 0) options.set(messaging::RVXSendMessageOptionTimeoutKey, Value(timeout));
    auto sent = service->sendMessage(pending.message, {messaging::RVXDefaultPairedDevice}, 200, options);
    std::lock_guard lock(mutex_);
    if (sent.ok()) {
      unreported_.emplace(*sent, std::move(pending));
      return true;
    }
    if (isLinkUnavailable(sent.error())) {
      transportLog().log("Send on %{public}@ waits for the link service: %@", name_, sent.error());
      queueLocked(std::move(pending));
      return false;
    }
    transportLog().error("Send on %{public}@ refused: %@", name_, sent.error());
    return true;
  }

  void sendWaiting() {
    std::lock_guard order(sendMutex_);
    for (;;) {
      Pending next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        next = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
      }
      if (!transmit(std::move(next))) return;  // gone again: the rest wait with it
    }
  }

  const std::string name_;
  std::mutex sendMutex_;  // held while messages are handed to the link, in order
  std::mutex mutex_;
  std::uint64_t nextSequence_ = 0;
  std::map<std::uint64_t, Pending> waiting_;      // by send order
  std::map<std::string, Pending> unreported_;     // by the link's identifier
  Dictionary options_;
  Receiver receiver_;
  std::shared_ptr<dispatch::Queue> receiverQueue_;
  PairingSwitchHandler switchHandler_;
  RefusalHandler refusalHandler_;
  std::string activeDevice_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<messaging::RVXService> service_;
};

}  // namespace

bool isFinalDeliveryFailure(const Error& error) {
  if (error.domain() != messaging::kRVXErrorDomain) return false;
  switch (error.code()) {
    case messaging::kRVXErrorTimedOut:
    case messaging::kRVXErrorResponseTimedOut:
    case messaging::kRVXErrorSuperseded:
    case messaging::kRVXErrorDropped:
    case messaging::kRVXErrorExpired:
    case messaging::kRVXErrorLinkUnavailable:
    case messaging::kRVXErrorSwitchNotAcknowledged:
      return false;
    default:
      return true;
  }
}

std::shared_ptr<SYTransport> makeRVXTransport(std::string serviceName, Dictionary sendOptions) {
  return std::make_shared<RVXTransport>(std::move(serviceName), std::move(sendOptions));
}

void SYLoopbackTransport::setReceiver(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
  receiverQueue_ = nullptr;
}

void SYLoopbackTransport::setReceiverOnQueue(Receiver receiver, std::shared_ptr<dispatch::Queue> queue) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
  receiverQueue_ = std::move(queue);
}

void SYLoopbackTransport::send(const Dictionary& message, double timeoutSeconds) { sendOwned(message, timeoutSeconds); }

void SYLoopbackTransport::sendOwned(Dictionary message, double) {
  std::shared_ptr<SYLoopbackTransport> peer;
  std::shared_ptr<dispatch::Queue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
    ++sent_;
    if (dropping_) return;
    if (dropNext_ > 0) {
      --dropNext_;
      return;
    }
    peer = peer_.lock();
  }
  if (!peer) return;
  {
    // A receiver with a queue of its own is reached there directly; the order of one end's
    // messages is kept, as they all go the same way.
    std::lock_guard lock(peer->mutex_);
    if (peer->receiverQueue_) queue = peer->receiverQueue_;
  }
  std::weak_ptr<SYLoopbackTransport> weak = peer;
  queue->async([weak, message = std::move(message)]() mutable {
    if (auto p = weak.lock()) p->deliver(std::move(message));
  });
}

void SYLoopbackTransport::deliver(Dictionary message) {
  Receiver receiver;
  {
    std::lock_guard lock(mutex_);
    if (peer_.expired()) return;
    receiver = receiver_;
  }
  if (receiver) receiver(std::move(message));
}

void SYLoopbackTransport::setPairingSwitchHandler(PairingSwitchHandler handler) {
  std::lock_guard lock(mutex_);
  switchHandler_ = std::move(handler);
}

void SYLoopbackTransport::switchPairing(const std::string& from, const std::string& to) {
  PairingSwitchHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = switchHandler_;
  }
  if (handler) handler(from, to);
}

void SYLoopbackTransport::setDropping(bool dropping) {
  std::lock_guard lock(mutex_);
  dropping_ = dropping;
}

void SYLoopbackTransport::dropNext(int count) {
  std::lock_guard lock(mutex_);
  dropNext_ = count;
}

std::size_t SYLoopbackTransport::sentCount() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void SYLoopbackTransport::sever() {
  std::shared_ptr<SYLoopbackTransport> peer;
  {
    std::lock_guard lock(mutex_);
    peer = peer_.lock();
    peer_.reset();
  }
  if (peer) {
    std::lock_guard lock(peer->mutex_);
    peer->peer_.reset();
  }
}

std::pair<std::shared_ptr<SYLoopbackTransport>, std::shared_ptr<SYLoopbackTransport>> makeLoopbackTransportPair() {
  auto a = std::make_shared<SYLoopbackTransport>();
  auto b = std::make_shared<SYLoopbackTransport>();
  joinLoopbackTransports(a, b);
  return {a, b};
}

void joinLoopbackTransports(const std::shared_ptr<SYLoopbackTransport>& a, const std::shared_ptr<SYLoopbackTransport>& b) {
  auto queue = dispatch::Queue::serial("com.orvek.companionsync.loopback");
  std::scoped_lock lock(a->mutex_, b->mutex_);
  a->peer_ = b;
  b->peer_ = a;
  a->queue_ = queue;
  b->queue_ = queue;
}

}  // namespace platform::companionsync

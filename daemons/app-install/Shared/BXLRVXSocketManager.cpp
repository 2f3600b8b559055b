/*
 * Lends one stream socket to one holder at a time and sets it up, checks, resets and closes it as
 * needed. A take waits on the semaphore socketInUse_, then moves to the serial internalQueue_,
 * where it keeps the idle socket or runs a set-up, and attach hands the socket over. A set-up goes
 * from request to delivery report to device connection, and finishSetup ends it whatever the
 * outcome. Socket state belongs to internalQueue_, so public methods enter it with sync and must
 * not be called from it. Two timers bound the wait for the acknowledgement and the life of an idle
 * socket.
 */
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"

#include <fcntl.h>

#include <cassert>
#include <cerrno>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/launch/SharedInstance.h"
#include "platform/base/PropertyList.h"

namespace braxil {

using platform::Error;
using platform::Status;
using platform::Value;
namespace messaging = platform::messaging;

namespace {

std::optional<Error> removeNonBlock(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return BXLCreateErrnoError(kBXLErrorGeneral, errno, __func__, __LINE__, "Failed to get socket flags");
  // Clears just the one bit and writes the other status flags back as they were read.
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return BXLCreateErrnoError(kBXLErrorGeneral, errno, __func__, __LINE__, "Failed to remove nonblock from flags");
  }
  return std::nullopt;
}

// Both set-up directions use these options. The stream name is the UUID carried in the set-up
// request, which is how the two ends come to name the same stream.
platform::Dictionary connectionOptions(const std::string& streamName) {
  return {{messaging::RVXOpenSocketOptionStreamNameKey, Value(streamName)},
          {messaging::RVXOpenSocketOptionClientTimeoutKey, Value(60.0)}};
}

}  // namespace

namespace {
platform::launch::SharedInstance<BXLRVXSocketManager>& socketManagerSlot() {
  // A function-local static is built on first use, under the language's own lock, so callers need
  // no initialization order between source files.
  static platform::launch::SharedInstance<BXLRVXSocketManager> slot("BXLRVXSocketManager");
  return slot;
}
}  // namespace

std::shared_ptr<BXLRVXSocketManager> BXLRVXSocketManager::sharedSocketManager() { return socketManagerSlot().get(); }

void BXLRVXSocketManager::setSharedSocketManager(const std::shared_ptr<BXLRVXSocketManager>& made) {
  socketManagerSlot().set(made);
}

std::shared_ptr<BXLRVXSocketManager> BXLRVXSocketManager::createOverSocketService() {
  return create(std::make_shared<messaging::RVXService>(kBXLSocketService));
}

std::shared_ptr<BXLRVXSocketManager> BXLRVXSocketManager::create(std::shared_ptr<messaging::RVXService> service) {
  // Registration needs a shared_ptr to the manager, so it happens here and not in the constructor.
  // Passing internalQueue_ as the delegate queue keeps service callbacks in step with the rest of
  // the socket state. A null service is accepted, and initiateConnection then fails the set-up.
  auto manager = std::make_shared<BXLRVXSocketManager>(Private{}, service);
  if (service) service->addDelegate(manager, manager->internalQueue_);
  return manager;
}

BXLRVXSocketManager::BXLRVXSocketManager(Private, std::shared_ptr<messaging::RVXService> service)
    : service_(std::move(service)), internalQueue_(platform::dispatch::Queue::serial("com.orvek.Braxil.SocketManager")) {}

void BXLRVXSocketManager::setActivePairedDeviceSource(std::weak_ptr<BXLActivePairedDeviceSource> source) {
  internalQueue_->sync([&] { activeSource_ = std::move(source); });
}

// Runs on internalQueue_, which guards activeSource_. The source names an identifier and the
// service must list a device with the same one; a missing source, identifier, service or match
// gives nullptr.
std::shared_ptr<messaging::RVXDevice> BXLRVXSocketManager::activePairedDevice() {
  auto source = activeSource_.lock();
  std::optional<std::string> identifier = source ? source->activePairedRVXDeviceIdentifier() : std::nullopt;
  if (!identifier || !service_) return nullptr;
  for (const auto& device : service_->devices()) {
    if (device && device->uniqueID() == *identifier) return device;
  }
  BXLLog().error("The service lists no device %@", *identifier);
  return nullptr;
}

void BXLRVXSocketManager::beginUsingSocketAsDelegate(std::shared_ptr<BXLRVXSocketManagerDelegate> delegate,
                                                     std::shared_ptr<platform::dispatch::Queue> queue, bool tryWiFi,
                                                     Completion completion) {
  assert(delegate && queue);
  // Blocks the calling thread until the previous holder gives the socket back. Never wait here on
  // internalQueue_: endUsingSocket needs that queue before it can signal.
  socketInUse_.wait();
  auto self = shared_from_this();
  BXLDispatchAsyncInTransaction(internalQueue_, [self, delegate, queue, tryWiFi, completion] {
    // Set before anything else, so that a set-up request from the wrist device is refused from
    // here on, even while this take is still connecting.
    self->holding_ = true;
    // Otherwise the idle timer of the last give-back could close the socket under the new holder.
    self->disarmTeardownTimer();
    if (self->socket_) {
      // A socket kept from a device that is no longer the active one would carry the
      // holder's work to the wrong wrist.
      auto active = self->activePairedDevice();
      if (!active || active->uniqueID() != self->socketDevice_) {
        BXLLog().log("The active paired device changed since the socket was set up; setting up a new one");
        if (Status shutdown = self->socket_->writeShutdownMessage(); !shutdown) {
          BXLLog().error("Failed to write orderly shutdown message to socket: %@", shutdown.error());
        }
        self->resetBecauseOfError(std::nullopt);
      }
    }
    if (self->socket_) {
      // Nothing is read while the socket is idle, so a dead connection may not have shown itself
      // yet. A failed ping drops it and the take goes on to a fresh set-up.
      if (Status ping = self->socket_->writePing(); !ping) {
        BXLLog().error("Got error when pinging existing socket; reacquiring. %@", ping.error());
        self->resetBecauseOfError(std::nullopt);
      }
    }
    // Tested again because either check above may have dropped the socket.
    if (self->socket_) return self->attach(delegate, queue, tryWiFi, completion);
    self->initiateConnection([self, delegate, queue, tryWiFi, completion](const std::optional<Error>& error) {
      if (error) {
        // After a failure the hold is released before the completion is queued, so another take
        // may already own the socket when it runs. The caller must not call endUsingSocket then: a
        // second signal would raise the semaphore to 2 and let two holders in.
        self->holding_ = false;
        self->doneUsingSocket();
        BXLDispatchAsyncInTransaction(queue, [completion, error] { completion(error); });
        return;
      }
      BXLLog().log("Socket setup successful");
      self->attach(delegate, queue, tryWiFi, completion);
    });
  });
}

// Runs on internalQueue_ and needs socket_ to be set, since it is dereferenced without a test.
void BXLRVXSocketManager::attach(const std::shared_ptr<BXLRVXSocketManagerDelegate>& delegate,
                                 const std::shared_ptr<platform::dispatch::Queue>& queue, bool tryWiFi,
                                 const Completion& completion) {
  // The flag keeps the preference from being asserted twice. It outlives the hold: endUsingSocket
  // leaves it on and the teardown timer withdraws it, so takes in quick succession don't toggle
  // it.
  if (tryWiFi && !wiFiAsserted_ && service_) {
    wiFiAsserted_ = true;
    service_->setPreferInfraWiFi(true);
  }
  delegate_ = delegate;
  queue_ = queue;
  // Queued before reading resumes, so on a serial holder queue the completion runs ahead of the
  // first received packet.
  BXLDispatchAsyncInTransaction(queue, [completion] { completion(std::nullopt); });
  if (!socket_->readSourceIsRunning()) socket_->resumeReadSource();
}

void BXLRVXSocketManager::endUsingSocket() {
  internalQueue_->sync([this] {
    // Reading stops before the delegate is cleared, so that packets stay unread in the socket
    // instead of arriving with nobody to take them.
    if (socket_ && socket_->readSourceIsRunning()) socket_->suspendReadSource();
    delegate_.reset();
    queue_.reset();
    // Armed even when the socket was already lost to an error, because the same timer also
    // withdraws the Wi-Fi preference.
    armTeardownTimer();
    holding_ = false;
  });
  // Signalled last, once the state is cleared, so that the next take cannot have its delegate
  // wiped by this give-back.
  doneUsingSocket();
}

void BXLRVXSocketManager::doneUsingSocket() { socketInUse_.signal(); }

// Closes the socket without ending the hold. The holder gets no socketDidCloseWithError, its
// further writes fail with kBXLErrorNoSocket, and it still owes an endUsingSocket.
void BXLRVXSocketManager::resetSocket() {
  internalQueue_->sync([this] {
    if (!socket_) return;
    if (Status shutdown = socket_->writeShutdownMessage(); !shutdown) {
      BXLLog().error("Failed to write orderly shutdown message to socket: %@", shutdown.error());
    }
    resetBecauseOfError(std::nullopt);
  });
}

Status BXLRVXSocketManager::writeBytes(const std::uint8_t* bytes, std::uint64_t length) {
  std::optional<Status> result;
  internalQueue_->sync([&] {
    if (!socket_) {
      result = BXL_ERROR(kBXLErrorNoSocket, "No socket to write to");
      return;
    }
    Status written = socket_->writeBytes(bytes, length);
    // Any failure here ends the socket. The holder hears of it twice: as the returned status, and
    // later on its own queue through socketDidCloseWithError.
    if (!written) resetBecauseOfError(written.error());
    result = written;
  });
  return *result;
}

Status BXLRVXSocketManager::writeDictionary(const platform::Dictionary& dictionary) {
  std::optional<Status> result;
  internalQueue_->sync([&] {
    if (!socket_) {
      result = BXL_ERROR(kBXLErrorNoSocket, "No socket to write to");
      return;
    }
    Status written = socket_->writeDictionary(dictionary);
    // A dictionary too big to send was not sent at all: the stream is still in step.
    if (!written && !written.error().is(kBXLErrorDomain, kBXLErrorDictionaryTooBig)) {
      resetBecauseOfError(written.error());
    }
    result = written;
  });
  return *result;
}

void BXLRVXSocketManager::armTeardownTimer() {
  // One teardown timer at a time: a take disarms the old one before its give-back can arm another.
  assert(teardownTimer_ == 0);
  // The queued block cannot be cancelled, so it carries a number instead. Armed as 5 and then
  // disarmed, the field is 0 and block 5 does nothing; rearmed as 6, block 5 still sees a
  // mismatch. The counter is shared with the set-up timer, so no number serves both.
  std::uint64_t generation = teardownTimer_ = ++timerGeneration_;
  std::weak_ptr<BXLRVXSocketManager> weak = weak_from_this();
  internalQueue_->after(kBXLSocketIdleTimeout, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->teardownTimer_ != generation) return;
    BXLLog().log("Socket went unused for %llu seconds; tearing it down.",
                 static_cast<unsigned long long>(kBXLSocketIdleTimeout));
    if (self->socket_) {
      if (Status shutdown = self->socket_->writeShutdownMessage(); !shutdown) {
        BXLLog().error("Failed to write orderly shutdown message to socket: %@", shutdown.error());
      }
      self->resetBecauseOfError(std::nullopt);
    } else {
      // The reset in the other branch disarms the timer itself; without a socket it must be done
      // here, or the assert would fail on the next arming.
      self->teardownTimer_ = 0;
    }
    if (self->wiFiAsserted_ && self->service_) {
      self->service_->setPreferInfraWiFi(false);
      self->wiFiAsserted_ = false;
    }
  });
}

void BXLRVXSocketManager::disarmTeardownTimer() { teardownTimer_ = 0; }

// Runs on internalQueue_. Drops the socket and, given an error and a holder, reports it; nullopt
// means a deliberate close that nobody is told about. The holder's delegate, queue and hold stay
// in place until endUsingSocket.
void BXLRVXSocketManager::resetBecauseOfError(const std::optional<Error>& error) {
  disarmTeardownTimer();
  if (socket_) socket_->invalidate();
  socket_.reset();
  if (error && delegate_ && queue_) {
    // The copy keeps the delegate alive until the queued block runs, even if endUsingSocket clears
    // the member first.
    auto delegate = delegate_;
    BXLDispatchAsyncInTransaction(queue_, [delegate, error] { delegate->socketDidCloseWithError(*error); });
  }
}

std::shared_ptr<BXLSocket> BXLRVXSocketManager::makeSocket(std::shared_ptr<messaging::RVXDeviceConnection> connection) {
  // The handler must know which socket it speaks for, but is built before that socket exists, so
  // it shares a slot filled in afterwards. The slot is weak because a strong pointer would make
  // the socket own itself through its handler.
  auto holder = std::make_shared<std::weak_ptr<BXLSocket>>();
  std::weak_ptr<BXLRVXSocketManager> weak = weak_from_this();
  auto socket = BXLSocket::initWithRVXDeviceConnection(
      std::move(connection), [weak, holder](const std::optional<Value>& object, const std::optional<Error>& error) {
        if (auto self = weak.lock()) self->received(*holder, object, error);
      });
  *holder = socket;
  return socket;
}

void BXLRVXSocketManager::received(const std::weak_ptr<BXLSocket>& from, const std::optional<Value>& object,
                                   const std::optional<Error>& error) {
  if (object) {
    std::shared_ptr<BXLRVXSocketManagerDelegate> delegate;
    std::shared_ptr<platform::dispatch::Queue> queue;
    // Only the lookup is done on internalQueue_. The delegate is called after leaving it, because
    // a delegate that answers with writeDictionary enters that queue with sync and would deadlock.
    // A packet from a socket since replaced does not reach the new holder.
    internalQueue_->sync([&] {
      if (socket_ == from.lock()) {
        delegate = delegate_;
        queue = queue_;
      }
    });
    if (delegate && queue) {
      queue->sync([&] { delegate->receivedDictionaryOrData(*object); });
    } else {
      BXLLog().error("No delegate/queue set; dropping received message: %@", *object);
    }
    return;
  }
  internalQueue_->sync([&] {
    // A late error from a replaced socket must not close its successor.
    if (socket_ && socket_ == from.lock()) resetBecauseOfError(error);
  });
}

// Runs on internalQueue_. The completion may be called before this returns, when there is no
// service or the send fails; otherwise a timeout, a send report or the connection callback calls
// it later.
void BXLRVXSocketManager::initiateConnection(Completion completion) {
  if (!service_) {
    completion(BXL_ERROR(kBXLErrorNoSocket, "The device-to-device service is not available"));
    return;
  }
  initiateCB_ = std::move(completion);
  // Sent in the request and used again as the stream name once delivery is confirmed.
  currentConnectionUUID_ = platform::Uuid::random().string();
  platform::Dictionary request{{"type", Value(std::uint64_t{1})}, {"UUID", Value(currentConnectionUUID_)}};
  BXLLog().log("Starting socket bringup");
  std::uint64_t generation = setupTimer_ = ++timerGeneration_;
  std::weak_ptr<BXLRVXSocketManager> weak = weak_from_this();
  internalQueue_->after(kBXLSocketSetupTimeout, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->setupTimer_ != generation) return;
    // This also forgets the message identifier, so an acknowledgement arriving after the timeout
    // is logged as unknown and opens no connection.
    self->stopSetupTimer();
    self->finishSetup(BXL_ERROR(kBXLErrorSetupNotDelivered,
                                BXLFormat("Didn't receive reply to RVX setup request after %llu seconds.",
                                          static_cast<unsigned long long>(kBXLSocketSetupTimeout))));
  });
  auto encoded = platform::plist::encode(Value(request), platform::plist::Format::Binary);
  platform::Result<std::string> sent =
      encoded ? service_->sendData(*encoded, {messaging::RVXDefaultPairedDevice}, 300,
                                   {{messaging::RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}})
              : platform::Result<std::string>(encoded.error());
  if (!sent) {
    BXLLog().error("RVX send failed (id: %@): %@", std::string(), sent.error());
    stopSetupTimer();
    finishSetup(sent.error());
    return;
  }
  BXLLog().log("Sent message with RVX GUID %@", *sent);
  // Reports are matched against this identifier. They come through internalQueue_, which this call
  // still occupies, so none is handled before it is stored.
  currentSetupMessageUUID_ = *sent;
}

// Whichever outcome comes first takes the callback, and later ones find none and return. The
// member is nulled explicitly because a moved-from std::function has an unspecified value, and
// takeSetUp reads it to tell whether a set-up is running.
void BXLRVXSocketManager::finishSetup(const std::optional<Error>& error) {
  if (!initiateCB_) return;
  auto callback = std::move(initiateCB_);
  initiateCB_ = nullptr;
  callback(error);
}

void BXLRVXSocketManager::stopSetupTimer() {
  // With no timer armed, both identifiers are already empty.
  if (setupTimer_ == 0) return;
  setupTimer_ = 0;
  currentConnectionUUID_.clear();
  currentSetupMessageUUID_.clear();
}

void BXLRVXSocketManager::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                                     const std::shared_ptr<messaging::RVXAccount>&,
                                                                     const std::string& identifier, bool success,
                                                                     const std::optional<Error>& error) {
  if (success) return;
  Error failure = error ? *error
                        : BXL_ERROR(kBXLErrorGeneral, "RVX called its didSend callback for failure but with a nil error message");
  BXLLog().error("Error occurred sending message %@ : %@", identifier, failure);
  // Only the set-up request's own failure ends the set-up.
  if (identifier.empty() || identifier != currentSetupMessageUUID_) return;
  stopSetupTimer();
  finishSetup(failure);
}

void BXLRVXSocketManager::serviceAccountIdentifierHasBeenDeliveredWithContext(
    const std::shared_ptr<messaging::RVXService>&, const std::shared_ptr<messaging::RVXAccount>&,
    const std::string& identifier, const messaging::RVXMessageContext&) {
  if (identifier.empty() || identifier != currentSetupMessageUUID_) {
    BXLLog().error("Got message delivery confirmation for unknown message ID %@", identifier);
    return;
  }
  BXLLog().log("Got delivery acknowledgement for ID %@", identifier);
  // Copied first, because stopSetupTimer clears the member.
  std::string streamName = currentConnectionUUID_;
  stopSetupTimer();
  // Looked up at delivery time, so a change of active device during the wait is taken into
  // account.
  std::shared_ptr<messaging::RVXDevice> active = activePairedDevice();
  if (!active) {
    finishSetup(BXL_ERROR(kBXLErrorNoSocket,
                          "Failed to create RVXDeviceConnection because an active device could not be located."));
    return;
  }
  std::weak_ptr<BXLRVXSocketManager> weak = weak_from_this();
  // The member keeps the connection alive until its callback takes it over. The set-up timer is
  // already stopped, so from here only this callback ends the set-up.
  pendingConnection_ = messaging::RVXDeviceConnection::initSocketWithDevice(
      active, connectionOptions(streamName),
      [weak, active](int fd, const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        auto connection = std::move(self->pendingConnection_);
        self->pendingConnection_.reset();
        if (error) {
          BXLLog().error("Failed to create RVXDeviceConnection (error: %@)!", *error);
          return self->finishSetup(*error);
        }
        if (auto failed = removeNonBlock(fd)) {
          if (connection) connection->close();
          return self->finishSetup(*failed);
        }
        // A socket the wrist device set up meanwhile is replaced by the one asked for.
        if (self->socket_) self->resetBecauseOfError(std::nullopt);
        self->socket_ = self->makeSocket(connection);
        // Remembered so that the next take can tell whether the kept socket still goes to the
        // active device.
        self->socketDevice_ = active->uniqueID();
        self->finishSetup(std::nullopt);
      },
      internalQueue_);
}

std::shared_ptr<BXLRVXSocketManager::PeerEndpoint> BXLRVXSocketManager::makeEndpoint(
    std::weak_ptr<BXLRVXSocketManager> manager) {
  namespace peer = platform::messaging::peer;
  auto endpoint = std::make_shared<PeerEndpoint>(peer::Side::Phone, nullptr);
  // Bound weakly, since the manager owns the endpoint and a strong binding would keep both alive
  // forever.
  endpoint->on(BXLSocketProtocol::kSetUp, peer::weakly(manager, &BXLRVXSocketManager::takeSetUp));
  // The note is accepted and needs no action.
  endpoint->on(BXLSocketProtocol::kSetUpNote, [](peer::RequestFor<BXLSocketProtocol::kSetUpNote>, const BXLSocketRecord&) {});
  return endpoint;
}

void BXLRVXSocketManager::serviceAccountIncomingData(const std::shared_ptr<messaging::RVXService>&,
                                                     const std::shared_ptr<messaging::RVXAccount>&,
                                                     const platform::Data& data, const std::string& fromID,
                                                     const messaging::RVXMessageContext& context) {
  auto parsed = platform::plist::decode(data);
  const platform::Dictionary* message = parsed ? parsed->asDictionary() : nullptr;
  BXLLog().debug("Got RVX message from identifier %@: %@", fromID, parsed ? *parsed : Value());
  std::optional<std::uint16_t> type = message ? BXLSocketTypeOf(*message) : std::nullopt;
  // Data that does not decode, is not a dictionary or has no known type ends here, before an
  // endpoint is made for it.
  if (!type || (*type != BXLSocketProtocol::kSetUp.type && *type != BXLSocketProtocol::kSetUpNote.type)) {
    BXLLog().error("Error: unknown message!");
    return;
  }
  if (!peer_) peer_ = makeEndpoint(weak_from_this());
  platform::messaging::peer::Envelope envelope;
  envelope.type = *type;
  envelope.identifier = context.outgoingResponseIdentifier;
  envelope.fromID = fromID;
  (void)peer_->deliver(envelope, std::make_shared<const BXLSocketRecord>(BXLSocketRecord{*message}));
}

// Runs on internalQueue_ and answers a refused request with nothing but a log entry.
void BXLRVXSocketManager::takeSetUp(platform::messaging::peer::RequestFor<BXLSocketProtocol::kSetUp> request,
                                    const BXLSocketRecord& record) {
  const platform::Dictionary* message = &record.values;
  const std::string& fromID = request.envelope().fromID;
  const std::string* uuid = (*message)["UUID"].asString();
  BXLLog().log("Got connection request with RVX ID %@", request.envelope().identifier);
  if (!service_) return;
  auto device = service_->deviceForFromID(fromID);
  if (!device) {
    BXLLog().error("Failed to look up RVXDevice for from ID %@", fromID);
    return;
  }
  // Only the active paired device may set a socket up, and never under a holder or a
  // set-up of our own: either would lose the socket the holder or the set-up is using.
  auto active = activePairedDevice();
  // Both views must agree: the service reports the sender active, and the daemon's own record
  // names the same device.
  bool isActive = device->isActive() && active && active->uniqueID() == device->uniqueID();
  if (!isActive || !uuid || holding_ || initiateCB_ || pendingConnection_) {
    BXLLog().error("Ignoring connection request from %@ (active %@, held %@)", fromID, isActive, holding_);
    return;
  }
  std::weak_ptr<BXLRVXSocketManager> weak = weak_from_this();
  pendingConnection_ = messaging::RVXDeviceConnection::initSocketWithDevice(
      device, connectionOptions(*uuid),
      [weak, device](int fd, const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        auto connection = std::move(self->pendingConnection_);
        self->pendingConnection_.reset();
        if (error) return BXLLog().error("Error creating RVXDeviceConnection (error: %@)!", *error);
        BXLLog().log("Connection complete");
        if (removeNonBlock(fd)) {
          if (connection) connection->close();
          return;
        }
        // The test before connecting is no longer enough: holding_ may have been false then and
        // have turned true while the connection was being made.
        if (self->holding_) {
          // A take began meanwhile; it keeps the socket it finds.
          if (connection) connection->close();
          return;
        }
        // With no holder there is no delegate to tell, so this just drops an idle socket and
        // disarms its timer, which armTeardownTimer below requires.
        self->resetBecauseOfError(BXL_ERROR(kBXLErrorStreamClosed, "Force-closing socket"));
        self->socket_ = self->makeSocket(connection);
        self->socketDevice_ = device->uniqueID();
        // Nobody holds the new socket yet, so it gets the same idle limit as one given back.
        self->armTeardownTimer();
      },
      internalQueue_);
}

}  // namespace braxil

/*
 * Connects a store peer to the sync framework and leaves the store itself to subclasses. The
 * handler makes and starts the peer on first use, then passes it the phone's messages through
 * take() and control commands through command(). Both renew the transport's outbox first, so
 * replies follow the latest caller. Commands such as collide and fail-next only set a flag under
 * the mutex, which a later message or answer uses up.
 */
#include "tools/wrist-sim/sync/SyncedStorePeer.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace wristsim {

namespace sy = platform::companionsync;

// The framework holds this rather than the peer, which holds the framework.
class SyncedStorePeer::StateStore : public sy::SYIncomingStateStore {
 public:
  explicit StateStore(std::weak_ptr<SyncedStorePeer> peer) : peer_(std::move(peer)) {}
  std::optional<platform::Data> loadIncomingState() override {
    auto peer = peer_.lock();
    return peer ? peer->loadIncomingState() : std::nullopt;
  }
  bool keepIncomingState(const std::optional<platform::Data>& state) override {
    auto peer = peer_.lock();
    // With the peer gone, the state is reported as not kept.
    return peer && peer->keepIncomingState(state);
  }

 private:
  std::weak_ptr<SyncedStorePeer> peer_;
};

SyncedStorePeer::SyncedStorePeer(std::string service, const std::string& queueLabel, std::string bufferPath, std::string build)
    : serviceName_(std::move(service)),
      build_(std::move(build)),
      queue_(platform::dispatch::Queue::serial(queueLabel)),
      transport_(std::make_shared<OutboxTransport>(serviceName_)),
      bufferPath_(std::move(bufferPath)) {}

SyncedStorePeer::~SyncedStorePeer() = default;

// Calls weak_from_this(), so the peer must already be owned by a shared_ptr; the handler calls
// this right after makePeer().
bool SyncedStorePeer::start() {
  service_ = sy::SYService::initWithService(serviceName_, 0, false,
                                            {{sy::SYServiceOptionDiskBufferProtectionClass, 3},
                                             {sy::SYServiceOptionDiskBufferPath, platform::files::devicePath(bufferPath_).string()},
                                             {sy::SYServiceOptionSystemBuildVersion, build_}},
                                            transport_);
  service_->setDelegate(weak_from_this(), queue_);
  // Set before resume(), like the delegate, so that the framework has both when it begins to call.
  service_->setIncomingStateStore(std::make_shared<StateStore>(weak_from_this()));
  std::optional<platform::Error> error;
  return service_->resume(&error);
}

void SyncedStorePeer::take(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  transport_->setOutbox(outbox);
  if (message.payloadKind != platform::messaging::wire::PayloadKind::Message) return;
  auto value = platform::plist::decode(message.payload);
  if (!value.ok() || !value.value().asDictionary()) return;
  const platform::Dictionary& dictionary = *value.value().asDictionary();
  bool collides = false;
  {
    std::lock_guard lock(mutex_);
    // Only a start uses up the flag. It is cleared under the lock, while collide() runs after the
    // lock is released.
    if (collide_ && dictionary.get("t").stringValue() == "start") {
      collide_ = false;
      collides = true;
    }
  }
  // The device's own session goes out before the phone's start is taken in: both at once.
  if (collides) collide();
  transport_->deliver(dictionary);
}

std::string SyncedStorePeer::command(const std::vector<std::string>& words, const std::shared_ptr<Outbox>& outbox) {
  transport_->setOutbox(outbox);
  const std::string& what = words[0];
  if (what == "list") return list();
  if (what == "reset") {
    service_->setNeedsResetSync();
    return "ok";
  }
  if (what == "collide") {
    std::lock_guard lock(mutex_);
    collide_ = true;
    return "ok collide armed";
  }
  if (what == "cancel") {
    auto session = service_->currentSession();
    if (!session) return "error no session runs";
    session->cancel();
    return "ok";
  }
  if (what == "fail-next") {
    std::lock_guard lock(mutex_);
    failNext_ = true;
    return "ok";
  }
  // The shared words are tried first, so a subclass cannot give "list" or "reset" another meaning
  // here.
  return ownCommand(words, outbox);
}

// Reads and clears in one step, so the caller must hold mutex_. Two fail-next commands before one
// answer still make only one answer fail.
bool SyncedStorePeer::takeFailNextLocked() {
  const bool fail = failNext_;
  failNext_ = false;
  return fail;
}

SyncedStoreHandler::SyncedStoreHandler(std::string service, ControlCommand::Verb verb, std::string noun)
    : service_(std::move(service)), verb_(verb), noun_(std::move(noun)) {}

SyncedStoreHandler::~SyncedStoreHandler() = default;

void SyncedStoreHandler::identitySettled(const Identity& identity, const std::string&) {
  std::lock_guard lock(mutex_);
  build_ = identity.osBuild;
}

// The lock is held while the peer is made and started, so concurrent callers get the same one. A
// failed start is not remembered and the next call tries again. build_ is read only here, so a
// later identity does not change a running peer.
std::shared_ptr<SyncedStorePeer> SyncedStoreHandler::peer() {
  std::lock_guard lock(mutex_);
  if (peer_) return peer_;
  auto made = makePeer(build_);
  if (!made || !made->start()) return nullptr;
  peer_ = made;
  return peer_;
}

void SyncedStoreHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != service_) return;
  if (auto p = peer()) p->take(message, outbox);
}

std::optional<std::string> SyncedStoreHandler::control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != verb_) return std::nullopt;
  // Also protects command(), which reads words[0] without a check.
  if (command.arguments.empty()) return "error " + noun_ + " needs a command";
  auto p = peer();
  if (!p) return "error the wrist " + noun_ + " could not start";
  return p->command(command.arguments, outbox);
}

}  // namespace wristsim

#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"

#include <cmath>

#include "daemons/pairing-helpers/locarnd/ZSKDaemonLog.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/telephony/CTCallCenter.h"

namespace locarnd {

namespace msg = platform::messaging;
namespace ipc = platform::ipc;
using platform::Value;
namespace peer = platform::messaging::peer;
using P = zsk::ZSKFindLocallyProtocol;
using S = zsk::ZSKSeekwellController;
using C = zsk::ZSKWhereIsMyCompanionConnectionProtocol;

namespace {
double now1970() { return platform::Date::now().unixTime(); }
}  // namespace

std::shared_ptr<ZSKRemoteFindLocally> ZSKRemoteFindLocally::create(Environment config) {
  auto daemon = std::make_shared<ZSKRemoteFindLocally>(Private{}, std::move(config));
  daemon->start();
  return daemon;
}

ZSKRemoteFindLocally::ZSKRemoteFindLocally(Private, Environment config) : config_(std::move(config)) {}

ZSKRemoteFindLocally::~ZSKRemoteFindLocally() {
  for (auto token : tokens_) platform::notify::cancel(token);
  if (localListener_) localListener_->invalidate();
  for (auto& [pid, client] : localConnections_) {
    if (auto connection = client.connection.lock()) connection->invalidate();
  }
}

void ZSKRemoteFindLocally::start() {
  auto& log = ZSKDaemonLog();
  alert_ = ZSKFindLocallyAlert::create(config_.queue, config_.sound, config_.findMe);
  std::weak_ptr<ZSKRemoteFindLocally> weak = weak_from_this();
  auto observe = [&](const char* name, auto body) {
    auto registration = platform::notify::registerDispatch(name, config_.queue, [weak, body](platform::notify::Token) {
      if (auto self = weak.lock()) body(*self);
    });
    if (registration.ok()) tokens_.push_back(registration.token);
  };
  // Any call starting or ending silences the phone at once.
  observe(platform::telephony::kCTCallStatusChangeNotification,
          [](ZSKRemoteFindLocally& self) { self.alert_->cancelAllAlerts(); });
  observe(platform::telephony::kCTVideoCallStatusChangeNotification,
          [](ZSKRemoteFindLocally& self) { self.alert_->cancelAllAlerts(); });
  platform::telephony::CTCallCenter::sharedCenter().touch();
  observe(zsk::kZSKCancelAllAlertsNotification, [](ZSKRemoteFindLocally& self) { self.alert_->cancelAllAlerts(); });
  observe(zsk::kZSKPlaySoundNotification, [](ZSKRemoteFindLocally& self) { self.alert_->playFindLocallySound(); });
  observe(zsk::kZSKPlaySoundAndFlashNotification,
          [](ZSKRemoteFindLocally& self) { self.alert_->playSoundAndFlash(); });

  kivraService_ = std::make_shared<msg::RVXService>(P::kServiceName);
  endpoint_ = makeEndpoint(weak, config_.queue);
  peer::attach(*kivraService_, endpoint_);
  kivraService_->addDelegate(weak_from_this(), config_.queue);
  log.log("########### SETUP COMP-SIDE DAEMON");

  if (config_.listen) {
    localListener_ = ipc::Listener::create(zsk::kZSKFindLocalDeviceServerName);
    localListener_->setDelegate(weak_from_this());
    localListener_->resume();
  }
}

ZSKRequestWindow::Verdict ZSKRequestWindow::admit(double timeStamp, double now) {
  // Stamps taken so long ago that they could no longer pass are forgotten.
  for (auto it = seen_.begin(); it != seen_.end();) {
    it = now - it->second > kMaximumAge + kFutureTolerance ? seen_.erase(it) : std::next(it);
  }
  const double age = now - timeStamp;
  if (!(age < kMaximumAge)) return Verdict::TooOld;  // NaN counts as too old
  if (age < -kFutureTolerance) return Verdict::Future;
  if (!seen_.emplace(timeStamp, now).second) return Verdict::Replay;
  return Verdict::Fresh;
}

bool ZSKRemoteFindLocally::admitRequest(double timeStamp, const char* kind, const char* tooOld) {
  auto& log = ZSKDaemonLog();
  const double now = now1970();
  log.log(std::string("########### ") + kind + " timeSinceReferenceDate %f", now - timeStamp);
  switch (window_.admit(timeStamp, now)) {
    case ZSKRequestWindow::Verdict::Fresh: return true;
    case ZSKRequestWindow::Verdict::TooOld: log.error(tooOld); return false;
    case ZSKRequestWindow::Verdict::Future:
      log.error("########### Refused; stamped %f s ahead of this clock.", timeStamp - now);
      return false;
    case ZSKRequestWindow::Verdict::Replay:
      log.error("########### Refused; a replay of an earlier request.");
      return false;
  }
  return false;
}

std::shared_ptr<ZSKRemoteFindLocally::PeerEndpoint> ZSKRemoteFindLocally::makeEndpoint(
    std::weak_ptr<ZSKRemoteFindLocally> daemon, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<PeerEndpoint>(peer::Side::Phone, std::move(queue));
  endpoint->on(P::kPlaySound, peer::weakly(daemon, &ZSKRemoteFindLocally::playSound));
  endpoint->on(P::kPlaySoundAndFlashLED, peer::weakly(daemon, &ZSKRemoteFindLocally::playSoundAndFlash));
  // The wrist device waits for an answer to every request, so one that does not read is
  // answered too: nothing played.
  endpoint->onUndecodable(P::kPlaySound, [](peer::Unreadable<std::remove_cvref_t<decltype(P::kPlaySound)>> request) {
    ZSKDaemonLog().error("########### Dropped (Sound); the request does not read.");
    zsk::ZSKProtoDidPlaySoundResponse response;
    (void)request.respond(response);
  });
  endpoint->onUndecodable(P::kPlaySoundAndFlashLED,
                          [](peer::Unreadable<std::remove_cvref_t<decltype(P::kPlaySoundAndFlashLED)>> request) {
                            ZSKDaemonLog().error("########### Dropped (Sound+Flash); the request does not read.");
                            zsk::ZSKProtoDidPlaySoundAndFlashLEDResponse response;
                            ZSKDaemonLog().log("########### Sending Response %{public}@", std::string("didPlay: NO"));
                            (void)request.respond(response);
                          });
  endpoint->onAnswer(P::kPlaySound, [daemon](const peer::Envelope&, auto answer) {
    auto self = daemon.lock();
    if (!self) return;
    if (!answer.ok()) ZSKDaemonLog().error("A sound answer of the wrist device does not read; dropped");
    self->answerAsker(zsk::kZSKTypePlaySound, answer.ok() ? std::optional<bool>((*answer)->didPlay) : std::nullopt);
  });
  endpoint->onAnswer(P::kPlaySoundAndFlashLED, [daemon](const peer::Envelope&, auto answer) {
    auto self = daemon.lock();
    if (!self) return;
    if (!answer.ok()) ZSKDaemonLog().error("A sound-and-light answer of the wrist device does not read; dropped");
    self->answerAsker(zsk::kZSKTypePlaySoundAndFlashLED,
                      answer.ok() ? std::optional<bool>((*answer)->didPlay) : std::nullopt);
  });
  return endpoint;
}

void ZSKRemoteFindLocally::playSound(peer::RequestFor<P::kPlaySound> request, const zsk::ZSKProtoPlaySoundRequest& record) {
  bool didPlay = false;
  if (admitRequest(record.timeStamp, "playSound", "########### Dropped (Sound); too old.")) {
    ZSKDaemonLog().log("########### Play Sound");
    didPlay = alert_->playFindLocallySound();
  }
  zsk::ZSKProtoDidPlaySoundResponse response;
  response.didPlay = didPlay;
  if (auto sent = request.respond(response); !sent.ok()) {
    ZSKDaemonLog().error("Could not send type %d: %{public}@", static_cast<int>(zsk::kZSKTypePlaySound),
                         sent.error().description());
  }
}

void ZSKRemoteFindLocally::playSoundAndFlash(peer::RequestFor<P::kPlaySoundAndFlashLED> request,
                                             const zsk::ZSKProtoPlaySoundAndFlashLEDRequest& record) {
  bool didPlay = false;
  if (admitRequest(record.timeStamp, "playSoundAndFlash", "########### Dropped (Sound+Flash); too old.")) {
    didPlay = alert_->playSoundAndFlash();
  }
  zsk::ZSKProtoDidPlaySoundAndFlashLEDResponse response;
  response.didPlay = didPlay;
  ZSKDaemonLog().log("########### Sending Response %{public}@", std::string(didPlay ? "didPlay: YES" : "didPlay: NO"));
  if (auto sent = request.respond(response); !sent.ok()) {
    ZSKDaemonLog().error("Could not send type %d: %{public}@", static_cast<int>(zsk::kZSKTypePlaySoundAndFlashLED),
                         sent.error().description());
  }
}

void ZSKRemoteFindLocally::send(std::function<platform::Result<std::string>()> post, int retries) {
  auto sent = post();
  if (!sent.ok()) {
    ZSKDaemonLog().error("Could not send: %{public}@", sent.error().description());
    return;
  }
  if (retries > 0) pendingSends_.emplace(*sent, PendingSend{std::move(post), retries});
}

void ZSKRemoteFindLocally::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                                      const std::shared_ptr<msg::RVXAccount>&,
                                                                      const std::string& identifier, bool success,
                                                                      const std::optional<platform::Error>&) {
  auto it = pendingSends_.find(identifier);
  if (it == pendingSends_.end()) return;
  PendingSend pending = std::move(it->second);
  pendingSends_.erase(it);
  if (success) return;
  std::weak_ptr<ZSKRemoteFindLocally> weak = weak_from_this();
  config_.queue->after(kRetryInterval, [weak, pending] {
    if (auto self = weak.lock()) self->send(pending.send, pending.retriesLeft - 1);
  });
}

void ZSKRemoteFindLocally::requestRemotely(pid_t asker, std::uint16_t type) {
  const double stamp = now1970();
  std::function<platform::Result<std::string>()> post;
  std::weak_ptr<PeerEndpoint> endpoint = endpoint_;
  if (type == zsk::kZSKTypePlaySound) {
    zsk::ZSKProtoPlaySoundRequest request;
    request.timeStamp = stamp;
    ZSKDaemonLog().log("########### %d %{public}@ protobuf %{public}@", __LINE__, std::string("locarnd"),
                       platform::Value(request.dictionaryRepresentation()).description());
    post = [endpoint, request]() -> platform::Result<std::string> {
      auto end = endpoint.lock();
      if (!end) return peer::peerError(peer::PeerError::NotSent, "the daemon is gone");
      return end->post(P::kPlaySound, request);
    };
  } else {
    zsk::ZSKProtoPlaySoundAndFlashLEDRequest request;
    request.timeStamp = stamp;
    post = [endpoint, request]() -> platform::Result<std::string> {
      auto end = endpoint.lock();
      if (!end) return peer::peerError(peer::PeerError::NotSent, "the daemon is gone");
      return end->post(P::kPlaySoundAndFlashLED, request);
    };
  }
  // A wrist device that never answers must not make the list grow without end.
  auto& waiting = askers_[type];
  if (waiting.size() >= kMaximumWaiting) waiting.pop_front();
  waiting.push_back(asker);
  send(std::move(post), 1);
}

void ZSKRemoteFindLocally::answerAsker(std::uint16_t type, std::optional<bool> didPlay) {
  auto& waiting = askers_[type];
  while (!waiting.empty()) {
    const pid_t asker = waiting.front();
    waiting.pop_front();
    // A garbled answer closes the request it answers, and tells its asker nothing.
    if (!didPlay) return;
    auto it = localConnections_.find(asker);
    if (it == localConnections_.end() || !it->second.connection.lock()) continue;
    if (type == zsk::kZSKTypePlaySound) {
      it->second.proxy.send(C::kPlayedSound, *didPlay);
    } else {
      it->second.proxy.send(C::kPlayedSoundAndLED, *didPlay);
    }
    return;
  }
  ZSKDaemonLog().log("An answer of the wrist device that no client waits for; dropped");
}

std::shared_ptr<ZSKRemoteFindLocally::ControllerService> ZSKRemoteFindLocally::makeService(
    std::weak_ptr<ZSKRemoteFindLocally> weak, pid_t asker) {
  auto service = std::make_shared<ControllerService>();
  auto ask = [weak, asker](std::uint16_t type) {
    if (auto self = weak.lock()) {
      self->config_.queue->async([weak, asker, type] {
        if (auto s = weak.lock()) s->requestRemotely(asker, type);
      });
    }
  };
  service->on(S::kPlaySoundRemotely, [ask] { ask(zsk::kZSKTypePlaySound); });
  service->on(S::kPlaySoundAndFlashRemotely, [ask] { ask(zsk::kZSKTypePlaySoundAndFlashLED); });
  return service;
}

bool ZSKRemoteFindLocally::shouldAcceptNewConnection(ipc::Listener&,
                                                     const std::shared_ptr<ipc::Connection>& connection) {
  auto& log = ZSKDaemonLog();
  log.log("listener:shouldAcceptNewConnection:");
  const pid_t pid = connection->processIdentifier();
  if (!connection->hasEntitlement(zsk::kZSKFindLocalDeviceEntitlementName)) {
    log.error("########### Warning: Missing entitlement to play sounds on Companion.");
    return false;
  }
  std::weak_ptr<ZSKRemoteFindLocally> weak = weak_from_this();
  connection->setQueue(config_.queue);
  ControllerService::exportOn(*connection, makeService(weak, pid));
  const ipc::Connection* raw = connection.get();
  connection->setInterruptionHandler([weak, pid, raw] {
    ZSKDaemonLog().error("########### Interrupt process ID: %{public}@", std::to_string(pid));
    if (auto self = weak.lock()) {
      self->config_.queue->async([weak, pid, raw] {
        if (auto s = weak.lock()) s->removeClient(pid, raw);
      });
    }
  });
  connection->setInvalidationHandler([weak, pid, raw] {
    ZSKDaemonLog().error("########### Invalidate process ID: %{public}@", std::to_string(pid));
    if (auto self = weak.lock()) {
      self->config_.queue->async([weak, pid, raw] {
        if (auto s = weak.lock()) s->removeClient(pid, raw);
      });
    }
  });
  auto proxy = ClientProxy::weak(connection);
  config_.queue->async([weak, pid, connection = std::weak_ptr<ipc::Connection>(connection), proxy] {
    auto self = weak.lock();
    if (!self) return;
    ZSKDaemonLog().log("########### Had proper entitlement");
    self->localConnections_[pid] = LocalClient{connection, proxy};
    proxy.call(C::kApplicationIdentifier, [pid](platform::Result<std::string> identifier) {
      ZSKDaemonLog().log("########### Added application: %{public}@ with process ID: %{public}@",
                         identifier.ok() ? *identifier : std::string("(no answer)"), std::to_string(pid));
    });
  });
  connection->resume();
  return true;
}

void ZSKRemoteFindLocally::removeClient(pid_t pid, const ipc::Connection* connection) {
  auto it = localConnections_.find(pid);
  if (it == localConnections_.end()) return;
  // Only the entry of this connection: a newer connection of the process replaced it.
  auto current = it->second.connection.lock();
  if (current && current.get() != connection) return;
  localConnections_.erase(it);
}

}  // namespace locarnd

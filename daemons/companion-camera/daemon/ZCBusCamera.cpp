/*
 * Connects the companion camera object to the bus in both directions, and answers wake messages on
 * a second service. ZCBusCamera listens under the camera service's name and admits a connection
 * only if its entitlement names the camera application. For an admitted one it builds a BusPeer,
 * which carries the daemon's commands out, and a Service, which forwards the application's events
 * in. Handlers hold the camera weakly, whereas peer and connection hold each other until
 * invalidation breaks the cycle. In each listener, queue, delegate and exported service are set
 * before anything is resumed.
 */
#include "daemons/companion-camera/daemon/ZCBusCamera.h"

#include <chrono>

#include "platform/ipc/Client.h"
#include "platform/log/Log.h"

namespace companioncamera {

namespace ipc = platform::ipc;
using P = CCCameraConnectionProtocol;
using S = CCCameraServerProtocol;

namespace {

const platform::log::Logger& busCameraLog() { return platform::log::Logger::get("com.orvek.VeskCamera", "control"); }

// The log is the one place an error's details survive: callers of the peer get just false or an
// empty value.
void logError(const platform::Error& error) { busCameraLog().error("%@", error); }

// The daemon's calls on one camera connection.
class BusPeer : public ZCCameraPeer {
 public:
  // Two holds on the same connection: connection_ is the strong one that release() gives up, while
  // client_ is made through weak() and is not meant to keep the connection alive.
  explicit BusPeer(const std::shared_ptr<ipc::Connection>& connection)
      : connection_(connection), client_(ipc::Client<P>::weak(connection)) {}
  // Ends the connection's keeping by its peer (once it was invalidated).
  void release() { connection_.reset(); }

  // The callback's true means that the application answered without an error, not that a
  // particular mode is now active.
  void ensureSwitchedToOneOfSupportedCaptureModes(const std::vector<std::int64_t>& modes,
                                                  std::function<void(bool)> reply) override {
    client_.call(P::kEnsureSwitchedToOneOfSupportedCaptureModes, modes, [reply](platform::Status status) {
      if (!status.ok()) logError(status.error());
      reply(status.ok());
    });
  }
  // There is no callback, so a failed request shows up in the log and nowhere else.
  void takePhotoWithCountdown(std::uint64_t countdown) override {
    client_.call(P::kTakePhotoWithCountdown, countdown, [](platform::Status status) {
      if (!status.ok()) logError(status.error());
    });
  }
  // An empty optional means the call failed, which the caller must keep apart from false, the
  // application's own refusal.
  void beginBurstCapture(std::function<void(std::optional<bool>)> reply) override {
    client_.call(P::kBeginBurstCapture, [reply](platform::Result<bool> r) { reply(value(r)); });
  }
  void endBurstCapture(std::function<void(std::optional<bool>)> reply) override {
    client_.call(P::kEndBurstCapture, [reply](platform::Result<bool> r) { reply(value(r)); });
  }
  void setCaptureMode(std::int64_t mode, std::function<void(std::optional<bool>)> reply) override {
    client_.call(P::kSetCaptureMode, mode, [reply](platform::Result<bool> r) { reply(value(r)); });
  }
  void startCaptureWithMode(std::int64_t mode, std::function<void(bool)> reply) override {
    client_.call(P::kStartCaptureWithMode, mode, [reply](platform::Status status) {
      if (!status.ok()) logError(status.error());
      reply(status.ok());
    });
  }
  void stopCapture(std::function<void(bool)> reply) override {
    client_.call(P::kStopCapture, [reply](platform::Status status) {
      if (!status.ok()) logError(status.error());
      reply(status.ok());
    });
  }
  void setPreviewEndpoint(const std::optional<std::string>& endpoint) override {
    client_.send(P::kSetPreviewEndpoint, endpoint);
  }
  void setFocusPoint(double x, double y) override { client_.send(P::kSetFocusPoint, x, y); }
  // Unlike the calls with a callback, this one waits for the reply on the calling thread, for up
  // to the given time. An error, running out of time included, is logged and comes back as
  // nullopt.
  std::optional<CCCameraStateReply> fetchCurrentState(bool include, double timeoutSeconds) override {
    // The timeout is set on a local copy of the client, so that client_ itself is not reconfigured
    // for the other calls.
    auto client = client_;
    // Seconds become whole milliseconds and the rest is cut off: 2.5 gives 2500, and anything
    // under 0.001 gives 0.
    client.setTimeout(std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds * 1000)));
    auto reply = client.call(P::kFetchCurrentState, include);
    if (!reply.ok()) {
      logError(reply.error());
      return std::nullopt;
    }
    return *reply;
  }
  void cancelCountdown() override { client_.send(P::kCancelCountdown); }
  void setZoom(double amount, std::function<void(std::optional<double>)> reply) override {
    client_.call(P::kSetZoom, amount, [reply](platform::Result<double> r) { reply(value(r)); });
  }
  void setFlashMode(std::int64_t mode) override { client_.send(P::kSetFlashMode, mode); }
  void setHDRMode(std::int64_t mode) override { client_.send(P::kSetHDRMode, mode); }
  void setLumentoMode(std::int64_t mode) override { client_.send(P::kSetLumentoMode, mode); }
  void toggleCameraDevice() override { client_.send(P::kToggleCameraDevice); }

 private:
  // Turns a result into the optional the callbacks expect, logging the error on the way since the
  // optional cannot carry it.
  template <class T>
  static std::optional<T> value(const platform::Result<T>& r) {
    if (!r.ok()) {
      logError(r.error());
      return std::nullopt;
    }
    return *r;
  }
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<P> client_;
};

}  // namespace

// The service is exported on a connection that may outlive the camera object, which is why it gets
// a weak pointer. Once the camera is gone, one-way events are dropped, but the two methods with a
// reply are still answered, so the application is not left waiting.
std::shared_ptr<ipc::Service<S>> ZCBusCamera::makeService(std::weak_ptr<ZCCompanionCamera> weak) {
  auto service = std::make_shared<ipc::Service<S>>();
  // Locking keeps the camera alive for the whole of f. It calls f before returning, which is what
  // lets the handlers below capture their arguments by reference.
  auto with = [weak](auto f) {
    if (auto camera = weak.lock()) f(*camera);
  };
  service->on(S::kCheckin, [with](ipc::RequestFor<S::kCheckin> request) {
    with([](ZCCompanionCamera& c) { c.checkin(); });
    // Stands outside `with` on purpose of the protocol: the reply is due whether or not a camera
    // was there to take the call.
    request.reply();
  });
  service->on(S::kDidUpdateThumbnail,
              [with](ipc::RequestFor<S::kDidUpdateThumbnail> request, const platform::Data& jpeg, bool isVideo) {
                with([&](ZCCompanionCamera& c) { c.didUpdateThumbnail(jpeg, isVideo); });
                request.reply();
              });
  service->on(S::kWillStartCapturing, [with]() { with([](ZCCompanionCamera& c) { c.willStartCapturing(); }); });
  service->on(S::kDidStartCaptureTimer,
              [with](platform::Date date) { with([&](ZCCompanionCamera& c) { c.didStartCaptureTimer(date); }); });
  service->on(S::kDidStopCapture, [with]() { with([](ZCCompanionCamera& c) { c.didStopCapture(); }); });
  service->on(S::kBurstCaptureWillStart, [with]() { with([](ZCCompanionCamera& c) { c.burstCaptureWillStart(); }); });
  service->on(S::kBurstCaptureNumberOfPhotosDidChange, [with](std::uint64_t n) {
    with([&](ZCCompanionCamera& c) { c.burstCaptureNumberOfPhotosDidChange(n); });
  });
  service->on(S::kBurstCaptureDidStop, [with]() { with([](ZCCompanionCamera& c) { c.burstCaptureDidStop(); }); });
  service->on(S::kCaptureModeSelected,
              [with](std::int64_t mode) { with([&](ZCCompanionCamera& c) { c.captureModeSelected(mode); }); });
  service->on(S::kOrientationChanged,
              [with](std::int64_t o) { with([&](ZCCompanionCamera& c) { c.orientationChanged(o); }); });
  service->on(S::kCountdownCanceled, [with]() { with([](ZCCompanionCamera& c) { c.countdownCanceled(); }); });
  service->on(S::kZoomChanged, [with](double z) { with([&](ZCCompanionCamera& c) { c.zoomChanged(z); }); });
  service->on(S::kDidUpdateShallowDepthOfFieldStatus, [with](std::int64_t s) {
    with([&](ZCCompanionCamera& c) { c.didUpdateShallowDepthOfFieldStatus(s); });
  });
  service->on(S::kCaptureDeviceDidChange, [with]() { with([](ZCCompanionCamera& c) { c.captureDeviceDidChange(); }); });
  service->on(S::kFlashModeDidChange,
              [with](std::int64_t m) { with([&](ZCCompanionCamera& c) { c.flashModeDidChange(m); }); });
  service->on(S::kHdrModeDidChange, [with](std::int64_t m) { with([&](ZCCompanionCamera& c) { c.hdrModeDidChange(m); }); });
  service->on(S::kLumentoModeDidChange,
              [with](std::int64_t m) { with([&](ZCCompanionCamera& c) { c.lumentoModeDidChange(m); }); });
  service->on(S::kShowingLivePreviewDidChange,
              [with](bool s) { with([&](ZCCompanionCamera& c) { c.showingLivePreviewDidChange(s); }); });
  return service;
}

// The object must already be owned by a shared_ptr, as weak_from_this() otherwise yields an empty
// delegate. False means the name could not be claimed.
bool ZCBusCamera::start() {
  listener_ = ipc::Listener::create(kCCCameraServiceName);
  listener_->setQueue(queue_);
  listener_->setDelegate(weak_from_this());
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    busCameraLog().error("Cannot listen as %{public}@: %@", listener_->serviceName(), owned.error());
    return false;
  }
  return true;
}

bool ZCBusCamera::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  // The identity the bus and the signing manifest give the process, never a claim of its own.
  const platform::Value entitlement = connection->valueForEntitlement(kCCApplicationIdentifierEntitlement);
  const auto* identity = entitlement.asString();
  // A missing entitlement, or one that is not a string, leaves this empty, so it fails the
  // comparison below like any foreign identifier.
  const std::string application = identity ? *identity : std::string();
  if (application != kCCCameraApplicationIdentifier) {
    // The camera object is told of the refused application too, with a null peer; its answer is
    // not needed, because the connection is turned down either way.
    camera_->acceptConnection(application, nullptr);
    return false;
  }
  auto peer = std::make_shared<BusPeer>(connection);
  std::weak_ptr<ZCCompanionCamera> weak = camera_;
  std::weak_ptr<ZCCameraPeer> weakPeer = peer;
  // Serves both interruption and invalidation. An interruption leaves the peer in place, so the
  // camera can be told twice about the same peer. Both captures are weak, so this handler on its
  // own keeps neither object alive.
  auto tearDown = [weak, weakPeer] {
    auto camera = weak.lock();
    auto p = weakPeer.lock();
    if (camera && p) camera->connectionDidTearDown(p);
  };
  connection->setInterruptionHandler(tearDown);
  ipc::Service<S>::exportOn(*connection, makeService(camera_));
  // The peer keeps the connection, and the connection the peer, until it is invalidated.
  connection->setInvalidationHandler([tearDown, peer]() mutable {
    // Has to come before the peer is let go: tearDown finds it through a weak pointer, which would
    // be empty if this had been the last owner.
    tearDown();
    if (peer) peer->release();
    peer.reset();
  });
  // The camera object has the last word. The connection is resumed only after it agrees, by which
  // time handlers and service are all in place.
  if (!camera_->acceptConnection(application, peer)) return false;
  connection->resume();
  return true;
}

// Receiving the message is all there is to it: the handler logs whose traffic is waiting and
// replies, without touching the camera object.
std::shared_ptr<ZCWakeListener::Service> ZCWakeListener::makeService() {
  auto service = std::make_shared<Service>();
  service->on(platform::messaging::RVXWakeInterface::kMessageWaiting,
              [](ipc::RequestFor<platform::messaging::RVXWakeInterface::kMessageWaiting> request, const std::string& waiting) {
                busCameraLog().log("Woken for the traffic of %{public}@", waiting);
                request.reply();
              });
  return service;
}

// The name is derived from the proxy service's own, so a change to kZCCameraProxyService moves
// this listener as well. Start-up order and the meaning of false are as in ZCBusCamera::start().
bool ZCWakeListener::start() {
  listener_ = ipc::Listener::create(platform::messaging::RVXWakeServiceName(kZCCameraProxyService));
  listener_->setQueue(queue_);
  listener_->setDelegate(weak_from_this());
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    busCameraLog().error("Cannot listen as %{public}@: %@", listener_->serviceName(), owned.error());
    return false;
  }
  return true;
}

bool ZCWakeListener::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  connection->setQueue(queue_);
  Service::exportOn(*connection, makeService());
  connection->resume();
  // Keeps a strong reference after this call returns, so the connection does not depend on the
  // caller's pointer.
  connections_.push_back(connection);
  return true;
}

}  // namespace companioncamera

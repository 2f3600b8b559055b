/*
 * Keeps a wrist's remote camera in step with the camera application by turning message center
 * requests into peer calls and peer reports into messages. State lives in activeCamera_,
 * remoteCameraState_ and a few capture fields; peer callbacks and reports reach it through
 * onQueue(), while wrist handlers touch it directly and so must already run on the center's action
 * queue. remoteCameraState_ starts as 0 (unknown), becomes 1 on openCamera() or an acknowledged
 * open announcement, and 2 on closeCamera(). start() must run before wrist requests can arrive.
 */
#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"

#include <algorithm>
#include <cmath>

#include "platform/log/Log.h"

namespace companioncamera {

using platform::Data;
using platform::Error;

namespace {

const platform::log::Logger& cameraLog() { return platform::log::Logger::get("com.orvek.VeskCamera", "control"); }

// Logged where work or a message is dropped because remoteCameraState_ rules it out.
constexpr const char* kNotActive = "Remote camera is not active, ignoring send message.";
// Compared with the center's timeSinceLastDataReceived(); above it, thumbnails and countdown
// cancellations are dropped. A value of exactly 240 still passes, since the test is a strict
// greater-than.
constexpr double kSilenceLimit = 240.0;

}  // namespace

// Goes through make_shared because start(), onQueue() and the callbacks use weak_from_this(),
// which yields an empty pointer unless a shared_ptr owns the object.
std::shared_ptr<ZCCompanionCamera> ZCCompanionCamera::create(Environment environment) {
  return std::make_shared<ZCCompanionCamera>(Private{}, std::move(environment));
}

// Only the clock gets a default. The center is dereferenced without a check and must be supplied,
// while the other hooks called here are tested before use and may be left empty.
ZCCompanionCamera::ZCCompanionCamera(Private, ZCCompanionCamera::Environment environment) : env_(std::move(environment)) {
  cameraLog().log("trace");
  if (!env_.now) env_.now = [] { return platform::Date::now().unixTime(); };
}

// Never returns null, so handlers read fields without a check; a missing field then takes whatever
// the record gives for an absent one.
template <class Record>
std::shared_ptr<Record> ZCCompanionCamera::recordOf(const Incoming& request) {
  // An absent record, or one cut short, counts as one with every field absent.
  auto record = request->pbRequestAs<Record>();
  return record ? record : std::make_shared<Record>();
}

// The one table that pairs wrist messages with their handlers. Both start() and makeEndpoint()
// bind through it, so a line added here reaches both, and a message missing here gets no handler
// from either.
template <class Bind>
void ZCCompanionCamera::forEachHandler(Bind&& bind) {
  using P = ZCCameraPeerProtocol;
  bind(P::kOpenCamera, &ZCCompanionCamera::openCamera);
  bind(P::kPressShutter, &ZCCompanionCamera::pressShutter);
  bind(P::kBeginBurstCapture, &ZCCompanionCamera::beginBurstCapture);
  bind(P::kEndBurstCapture, &ZCCompanionCamera::endBurstCapture);
  bind(P::kCloseCamera, &ZCCompanionCamera::closeCamera);
  bind(P::kSetCaptureMode, &ZCCompanionCamera::setCaptureMode);
  bind(P::kStartCapture, &ZCCompanionCamera::startCapture);
  bind(P::kStopCapture, &ZCCompanionCamera::stopCapture);
  bind(P::kSetFocusPoint, &ZCCompanionCamera::setFocusPoint);
  bind(P::kCancelCountdown, &ZCCompanionCamera::cancelCountdown);
  bind(P::kSetZoom, &ZCCompanionCamera::zoom);
  bind(P::kSetFlashMode, &ZCCompanionCamera::setFlashMode);
  bind(P::kSetHDRMode, &ZCCompanionCamera::setHDRMode);
  bind(P::kSetLumentoMode, &ZCCompanionCamera::setLumentoMode);
  bind(P::kToggleCameraDevice, &ZCCompanionCamera::toggleCameraDevice);
}

// The handlers hold the object weakly: the object owns the center through env_, so a strong
// pointer here would form a cycle and neither would be freed. The lock also keeps the object alive
// until the handler returns.
void ZCCompanionCamera::addHandlers(ZMSMessageCenter& center, const std::weak_ptr<ZCCompanionCamera>& camera) {
  forEachHandler([&](const auto& message, void (ZCCompanionCamera::*handler)(const Incoming&)) {
    center.addHandler(message.type, [camera, handler](const Incoming& request) {
      if (auto self = camera.lock()) ((*self).*handler)(request);
    });
  });
}

std::shared_ptr<ZCCompanionCamera::Endpoint> ZCCompanionCamera::makeEndpoint(
    std::weak_ptr<ZCCompanionCamera> camera, std::shared_ptr<platform::dispatch::Queue>) {
  // The endpoint of a center of its own, never resumed, bound as start() binds the
  // daemon's: the center's queue runs its time-outs.
  auto center = ZMSMessageCenter::create(kZCCameraProxyService);
  // The weak pointer may be empty or expired; the handlers then do nothing when called.
  addHandlers(*center, camera);
  return center->endpoint();
}

namespace {

// Unwraps the record type from ZCWire<R>. The primary template is left undefined, so a message
// whose Request is not a ZCWire stops the build in start().
template <class R>
struct WireRecord;
template <class R>
struct WireRecord<ZCWire<R>> {
  using type = R;
};

}  // namespace

// Call this once the object is owned by the shared_ptr from create(), never from the constructor.
// The delegate, the record types and the handlers are set first and resume() comes last, so
// nothing can be delivered to a half-configured center.
void ZCCompanionCamera::start() {
  namespace peer = platform::messaging::peer;
  auto& c = *env_.center;
  c.setDelegate(weak_from_this());
  peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    using Message = std::remove_cvref_t<decltype(message)>;
    using Request = typename WireRecord<typename Message::Request>::type;
    // Messages with no fields have no request type to register. For the others, the response type
    // is registered as well only when the message is marked as answered.
    if constexpr (!std::is_same_v<Request, ZCNoFields>) {
      if constexpr (Message::kAnswered) {
        c.mapPBRequest<Request, typename WireRecord<typename Message::Response>::type>(message.type);
      } else {
        c.mapPBRequest<Request>(message.type);
      }
    }
  });
  // The center's endpoint drops what is no camera record before any handler sees it.
  addHandlers(c, weak_from_this());
  endpoint_ = c.endpoint();
  c.resume();
}

// Runs work on the center's action queue, the one place where this object's state may be touched.
// The queued block holds the object weakly, so work still waiting when the object dies is dropped
// instead of prolonging its life.
void ZCCompanionCamera::onQueue(std::function<void(ZCCompanionCamera&)> work) {
  env_.center->actionQ()->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void ZCCompanionCamera::messageCenterDidChangeConnectedState(ZMSMessageCenter&, bool connected) {
  cameraLog().log("isConnected: %d", connected ? 1 : 0);
  if (env_.post) env_.post(connected ? kZCDeviceConnectedNotification : kZCDeviceDisconnectedNotification);
}

// Common defaults for messages to the wrist. Callers change the returned request before sending
// it, as didUpdateThumbnail() does with the priority and the send time-out.
std::shared_ptr<ZMSOutgoingRequest> ZCCompanionCamera::makeRequest(std::uint16_t messageID) const {
  auto request = ZMSOutgoingRequest::request();
  request->messageID = messageID;
  request->priority = 0;
  request->replyTimeout = 10;
  request->sendTimeout = 10;
  request->fireAndForget = true;
  return request;
}

// Gives 0 when no device is connected, which compares as older than any real version.
std::int64_t ZCCompanionCamera::peerMajorVersion() const {
  auto device = env_.center->connectedDevice();
  return device ? device->operatingSystemMajorVersion() : 0;
}

// A null record sends a response with no payload, which is how handlers finish a request they
// could not carry out. A response already sent is not sent again.
void ZCCompanionCamera::answer(const Incoming& request, const std::shared_ptr<ZCRecord>& record) {
  auto& response = request->response();
  if (record) response->setPbResponse(record);
  response->fireAndForget = true;
  if (response->isSent()) return;
  response->send();
}

// ---- Camera connections -------------------------------------------------------------------

bool ZCCompanionCamera::acceptConnection(const std::string& verifiedApplication,
                                         const std::shared_ptr<ZCCameraPeer>& peer) {
  // The identifier must be the one verified for the process, not one the peer claims. A null peer
  // is refused here too, because the later steps dereference it.
  if (verifiedApplication != kCCCameraApplicationIdentifier || !peer) {
    cameraLog().error("Refused a camera connection from %{public}@, which is not the camera application",
                      verifiedApplication.empty() ? std::string("(unsigned)") : verifiedApplication);
    return false;
  }
  cameraLog().log("trace");
  cameraLog().log("Incrementing hln_transation");
  // Created before the hop to the queue, so the transaction already exists while the block waits.
  // The block's copy then passes into transactions_, which holds it until the connection is torn
  // down.
  auto transaction = platform::launch::createTransaction("CameraConnection");
  onQueue([peer, transaction](ZCCompanionCamera& self) {
    // Keyed by the raw pointer. The entry also marks the connection as live, and
    // connectionDidTearDown() relies on it to recognise a repeated report.
    self.transactions_[peer.get()] = transaction;
    self.configureConnection(peer);
  });
  return true;
}

// Makes the peer the active camera and continues from what the wrist last asked. In state 0 the
// open state is announced and the preview waits for the wrist's acknowledgement; in state 1 the
// wrist is already waiting, so the preview endpoint is set at once; in state 2 nothing is sent.
void ZCCompanionCamera::configureConnection(const std::shared_ptr<ZCCameraPeer>& peer) {
  // The connection it replaces ends on its own; its teardown then finds it replaced.
  activeCamera_ = peer;
  switch (remoteCameraState_) {
    case 0:
      cameraLog().log("Remote camera state is unknown.");
      openStateStep();
      break;
    case 1:
      peer->setPreviewEndpoint(std::string(kZCPreviewEndpoint));
      // Set by openCamera() when it had to launch the application. It is cleared before the
      // asynchronous switch, so another connection arriving meanwhile does not start the switch
      // again.
      if (pendingSwitchToSupportedMode_) {
        pendingSwitchToSupportedMode_ = false;
        // The result is ignored: the open state goes out even if the switch failed, and carries
        // whatever mode the camera then reports. The callback returns to the queue first, because
        // openStateStep() reads shared state.
        peer->ensureSwitchedToOneOfSupportedCaptureModes(clientSupportedCaptureModes_, [this_ = weak_from_this()](bool) {
          if (auto self = this_.lock()) self->onQueue([](ZCCompanionCamera& s) { s.openStateStep(); });
        });
      } else {
        openStateStep();
      }
      break;
    default:
      cameraLog().log(kNotActive);
      break;
  }
}

void ZCCompanionCamera::openStateStep() {
  cameraLog().log("Sending open state change.");
  sendOpenStateChange(ZCOpenStateOpen, fetchCurrentCameraStateIncludingSupportedCaptureModes(true));
}

// Ends the connection's transaction, and reports the camera as closed only if this peer is still
// the active one. When A has been replaced by B, A's teardown just erases A's entry and leaves B
// and capturing_ alone.
void ZCCompanionCamera::connectionDidTearDown(const std::shared_ptr<ZCCameraPeer>& peer) {
  onQueue([peer](ZCCompanionCamera& self) {
    auto it = self.transactions_.find(peer.get());
    if (it == self.transactions_.end()) return;  // its end was reported before
    if (self.activeCamera_ == peer) {
      self.activeCamera_.reset();
      // A camera that goes away records nothing any more.
      self.capturing_ = false;
      cameraLog().log("Companion camera closed, sending open state change");
      // After closeCamera() the state is 2 and sendOpenStateChange() drops this, so the wrist
      // hears of a close only if it did not ask for it.
      self.sendOpenStateChange(ZCOpenStateClosed, nullptr);
    }
    // Comes last, so the transaction lasts until the closing message has been handed to the
    // center.
    self.transactions_.erase(it);
  });
}

// ---- Wrist requests ---------------------------------------------------------------------

void ZCCompanionCamera::openCamera(const Incoming& request) {
  cameraLog().log("openCamera. RVX ID %@", request->rvxIdentifier);
  remoteCameraState_ = 1;
  // Drops a switch left over from an earlier launch; only the launch path below sets it again.
  pendingSwitchToSupportedMode_ = false;
  auto record = recordOf<ZCOpenCameraRequest>(request);
  std::vector<std::int64_t> modes;
  // Removes duplicates but keeps the wrist's order: 2, 0, 2 becomes 2, 0. An empty list falls back
  // to photo mode, so the peer is never handed an empty choice.
  for (std::uint64_t i = 0; i < record->supportedCaptureModesCount(); ++i) {
    const std::int64_t mode = record->supportedCaptureModes()[i];
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
  }
  if (modes.empty()) modes.push_back(ZCCaptureModePhoto);
  // Kept for configureConnection(), which needs the list when a launched camera connects later.
  clientSupportedCaptureModes_ = modes;
  if (activeCamera_) {
    cameraLog().log("Opening connection to already running Camera instance.");
    auto camera = activeCamera_;
    camera->setPreviewEndpoint(std::string(kZCPreviewEndpoint));
    camera->ensureSwitchedToOneOfSupportedCaptureModes(modes, [weak = weak_from_this(), request](bool ok) {
      auto self = weak.lock();
      if (!self) return;
      self->onQueue([request, ok](ZCCompanionCamera& s) {
        auto response = std::make_shared<ZCOpenCameraResponse>();
        // A running camera that cannot reach a supported mode is reported as closed to the wrist,
        // though its connection stays active here.
        if (!ok) {
          response->setOpenState(ZCOpenStateClosed);
          s.answer(request, response);
          return;
        }
        // The camera may have gone between the callback and this block; state is then null and the
        // answer carries no internal state.
        auto state = s.fetchCurrentCameraStateIncludingSupportedCaptureModes(true);
        cameraLog().log("Sending open state response.");
        response->setOpenState(ZCOpenStateOpen);
        response->setInternalState(state);
        s.answer(request, response);
        if (s.oldPeer(2)) s.sendCurrentCameraState();
      });
    });
    return;
  }
  auto response = std::make_shared<ZCOpenCameraResponse>();
  response->setOpenState(ZCOpenStateOpening);
  // Answered before the launch, so the wrist's request does not wait for the application to start.
  answer(request, response);
  // Tells configureConnection() to switch modes before it announces the open state.
  pendingSwitchToSupportedMode_ = true;
  bool relock = false;
  const bool locked = env_.screenLockStatus ? env_.screenLockStatus(&relock) : false;
  cameraLog().log(locked ? "Attempting to open lock screen camera" : "Device unlocked. Attempting to launch Camera.app");
  const double started = env_.now();
  if (!env_.launchCamera) return;
  env_.launchCamera([weak = weak_from_this(), started](const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([error, started](ZCCompanionCamera& s) {
      if (error) {
        cameraLog().error("Error opening com.orvek.camera: %@", *error);
        // No connection will follow a failed launch, so this message is what moves the wrist on
        // from "opening".
        s.sendOpenStateChange(ZCOpenStateClosed, nullptr);
        return;
      }
      cameraLog().log("Success opening com.orvek.camera (in %.2fs)", s.env_.now() - started);
    });
  });
}

// Stops the preview and, when it can, puts the camera away. The state becomes 2 first, even with
// no camera connected, so later reports and open state changes are held back.
void ZCCompanionCamera::closeCamera(const Incoming& request) {
  cameraLog().log("closeCamera. RVX ID %@", request->rvxIdentifier);
  remoteCameraState_ = 2;
  if (!activeCamera_) return;
  activeCamera_->setPreviewEndpoint(std::nullopt);
  // A capture in progress goes on: the application stays in front and only the preview ends.
  if (capturing_) return;
  bool relock = false;
  const bool locked = env_.screenLockStatus ? env_.screenLockStatus(&relock) : false;
  cameraLog().log(locked ? "Device locked" : "Device unlocked");
  // Only the camera itself goes: an application the user has turned to since stays.
  const std::string front = env_.frontmostApplication ? env_.frontmostApplication() : std::string();
  if (front != kCCCameraApplicationIdentifier) {
    cameraLog().log("The camera is not in front (%{public}@); nothing is suspended", front);
    return;
  }
  if (env_.suspendFrontmostApplication) env_.suspendFrontmostApplication();
  // Reached only after the camera was suspended, and relock is true only if screenLockStatus() set
  // it, so the device is not locked when another application is in front.
  if (relock && env_.lockDevice) env_.lockDevice();
}

void ZCCompanionCamera::pressShutter(const Incoming& request) {
  // Stamped when the press arrives, before any countdown. didUpdateThumbnail() measures from here,
  // so a 3 second countdown counts towards the reported capture duration.
  shutterLastPressed_ = env_.now();
  auto record = recordOf<ZCPressShutterRequest>(request);
  auto response = std::make_shared<ZCPressShutterResponse>();
  const std::int32_t countdown = record->hasCountdown() ? record->countdown() : 0;
  // For example, -1 would turn into 18446744073709551615 in the cast below.
  if (countdown < 0) {
    // Widened to the camera's unsigned argument it would be a countdown of ages.
    cameraLog().error("Refused a shutter press with the countdown %d", countdown);
    response->setSuccess(false);
    answer(request, response);
    return;
  }
  if (activeCamera_) activeCamera_->takePhotoWithCountdown(static_cast<std::uint64_t>(countdown));
  // Success means that a camera was there to take the command, not that a photo was taken.
  response->setSuccess(activeCamera_ != nullptr);
  answer(request, response);
}

// Both the camera's callback and the case without a camera end in step, which goes back to the
// queue and answers once. The lambda keeps the request alive until then.
void ZCCompanionCamera::setCaptureMode(const Incoming& request) {
  auto record = recordOf<ZCSetCaptureModeRequest>(request);
  auto step = [weak = weak_from_this(), request](bool success) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, success](ZCCompanionCamera& s) {
      auto response = std::make_shared<ZCSetCaptureModeResponse>();
      response->setSuccess(success);
      if (success) response->setInternalState(s.fetchCurrentCameraStateIncludingSupportedCaptureModes(false));
      // A peer that oldPeer(3) picks out also gets the mode outside the internal state. After a
      // failed switch there is no internal state yet, so it is fetched here and the wrist learns
      // the mode really in use; 0 is sent if the camera gives none.
      const bool old = s.oldPeer(3);
      if (old) {
        auto state = response->internalState();
        if (!state) state = s.fetchCurrentCameraStateIncludingSupportedCaptureModes(false);
        response->setCaptureMode(state ? state->captureMode() : 0);
      }
      s.answer(request, response);
      if (old) s.sendCurrentCameraState();
    });
  };
  if (!activeCamera_) return step(false);
  // An empty optional, meaning no result from the camera, counts as failure.
  activeCamera_->setCaptureMode(record->captureMode(), [step](std::optional<bool> ok) { step(ok.value_or(false)); });
}

void ZCCompanionCamera::beginBurstCapture(const Incoming& request) {
  auto reply = [weak = weak_from_this(), request](bool success) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, success](ZCCompanionCamera& s) {
      auto response = std::make_shared<ZCBeginBurstCaptureResponse>();
      response->setSuccess(success);
      s.answer(request, response);
    });
  };
  if (!activeCamera_) return reply(false);
  activeCamera_->beginBurstCapture([reply](std::optional<bool> ok) { reply(ok.value_or(false)); });
}

void ZCCompanionCamera::endBurstCapture(const Incoming& request) {
  // Read before the camera is told to stop, because burstCaptureDidStop() sets the count back to 0
  // and could run before the reply. With 12 photos reported so far, the answer says 12 even if the
  // reset comes first.
  const std::uint64_t count = lastBurstCaptureNumberOfPhotos_;
  auto reply = [weak = weak_from_this(), request, count](bool success) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, success, count](ZCCompanionCamera& s) {
      auto response = std::make_shared<ZCEndBurstCaptureResponse>();
      response->setSuccess(success);
      response->setNumberOfPhotos(static_cast<std::uint32_t>(count));
      s.answer(request, response);
    });
  };
  if (!activeCamera_) return reply(false);
  activeCamera_->endBurstCapture([reply](std::optional<bool> ok) { reply(ok.value_or(false)); });
}

void ZCCompanionCamera::startCapture(const Incoming& request) {
  auto record = recordOf<ZCStartCaptureRequest>(request);
  auto reply = [weak = weak_from_this(), request](bool success) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, success](ZCCompanionCamera& s) {
      auto response = std::make_shared<ZCStartCaptureResponse>();
      response->setSuccess(success);
      s.answer(request, response);
    });
  };
  if (!activeCamera_) return reply(false);
  activeCamera_->startCaptureWithMode(record->captureMode(), reply);
}

void ZCCompanionCamera::stopCapture(const Incoming& request) {
  auto reply = [weak = weak_from_this(), request](bool success) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, success](ZCCompanionCamera& s) {
      auto response = std::make_shared<ZCStopCaptureResponse>();
      response->setSuccess(success);
      s.answer(request, response);
    });
  };
  if (!activeCamera_) return reply(false);
  activeCamera_->stopCapture(reply);
}

// Non-finite amounts never reach the camera. Without a camera or a result the wrist still gets an
// empty answer, and otherwise the amount the camera reports, which may differ from the one
// requested.
void ZCCompanionCamera::zoom(const Incoming& request) {
  auto record = recordOf<ZCSetZoomRequest>(request);
  const float amount = record->zoomAmount();
  if (!std::isfinite(amount)) {
    cameraLog().error("Refused a zoom to %f", static_cast<double>(amount));
    return answer(request, nullptr);
  }
  if (!activeCamera_) return answer(request, nullptr);
  activeCamera_->setZoom(amount, [weak = weak_from_this(), request](std::optional<double> result) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([request, result](ZCCompanionCamera& s) {
      if (!result) return s.answer(request, nullptr);
      auto response = std::make_shared<ZCSetZoomResponse>();
      response->setZoomAmount(static_cast<float>(*result));
      s.answer(request, response);
    });
  });
}

void ZCCompanionCamera::setFlashMode(const Incoming& request) {
  auto record = recordOf<ZCSetFlashModeRequest>(request);
  if (!activeCamera_) return answer(request, nullptr);
  activeCamera_->setFlashMode(record->flashMode());
  auto response = std::make_shared<ZCSetFlashModeResponse>();
  // The camera call gives no result, so the answer echoes the requested mode. setHDRMode() and
  // setLumentoMode() work the same way.
  response->setFlashMode(record->flashMode());
  answer(request, response);
}

void ZCCompanionCamera::setHDRMode(const Incoming& request) {
  auto record = recordOf<ZCSetHDRModeRequest>(request);
  if (!activeCamera_) return answer(request, nullptr);
  activeCamera_->setHDRMode(record->hdrMode());
  auto response = std::make_shared<ZCSetHDRModeResponse>();
  response->setHdrMode(record->hdrMode());
  answer(request, response);
}

void ZCCompanionCamera::setLumentoMode(const Incoming& request) {
  auto record = recordOf<ZCSetLumentoModeRequest>(request);
  if (!activeCamera_) return answer(request, nullptr);
  activeCamera_->setLumentoMode(record->lumentoMode());
  auto response = std::make_shared<ZCSetLumentoModeResponse>();
  response->setLumentoMode(record->lumentoMode());
  answer(request, response);
}

void ZCCompanionCamera::setFocusPoint(const Incoming& request) {
  auto record = recordOf<ZCSetFocusPointRequest>(request);
  // Exactly two values are needed, since points()[0] and points()[1] are read next. This request
  // is never answered, whether it is carried out or ignored.
  if (record->pointsCount() != 2) {
    cameraLog().log("Ignored a focus point of %d values", static_cast<int>(record->pointsCount()));
    return;
  }
  const double x = record->points()[0];
  const double y = record->points()[1];
  if (!std::isfinite(x) || !std::isfinite(y)) {
    cameraLog().error("Refused the focus point (%f, %f)", x, y);
    return;
  }
  if (activeCamera_) activeCamera_->setFocusPoint(x, y);
}

void ZCCompanionCamera::cancelCountdown(const Incoming&) {
  if (activeCamera_) activeCamera_->cancelCountdown();
}

void ZCCompanionCamera::toggleCameraDevice(const Incoming&) {
  if (activeCamera_) activeCamera_->toggleCameraDevice();
  // The toggle reports no completion, so the state is fetched 0.1 seconds later rather than at
  // once, when the old device's values could still be returned.
  env_.center->actionQ()->after(0.1, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sendCurrentCameraState();
  });
}

// ---- Messages to the wrist --------------------------------------------------------------

void ZCCompanionCamera::sendCameraStateChangedRequest(const std::shared_ptr<ZCCameraStateChangedRequest>& record) {
  onQueue([record](ZCCompanionCamera& s) {
    cameraLog().log("%@", record->description());
    if (s.remoteCameraState_ != 1) {
      cameraLog().debug(kNotActive);
      return;
    }
    auto request = s.makeRequest(kZCCameraStateChanged);
    request->setPbRequest(record);
    s.env_.center->sendRequest(request);
  });
}

// Sends the whole state instead of a single change. It reads shared state without a hop, so it
// must be called on the queue. If no state can be had, the request still goes out, without a
// record.
void ZCCompanionCamera::sendCurrentCameraState() {
  if (remoteCameraState_ != 1) {
    cameraLog().debug(kNotActive);
    return;
  }
  auto request = makeRequest(kZCCameraStateChanged);
  if (auto state = fetchCurrentCameraStateIncludingSupportedCaptureModes(false)) request->setPbRequest(state);
  env_.center->sendRequest(request);
}

// Asks the active camera for its state and converts it to a wire record, or returns null without a
// camera or a reply. The reply is awaited in place, so the queue can be held up for as long as
// env_.stateFetchTimeout allows.
std::shared_ptr<ZCCameraStateChangedRequest> ZCCompanionCamera::fetchCurrentCameraStateIncludingSupportedCaptureModes(
    bool include) {
  if (!activeCamera_) return nullptr;
  auto reply = activeCamera_->fetchCurrentState(include, env_.stateFetchTimeout);
  if (!reply) {
    cameraLog().error("%@", std::string("The camera gave no state"));
    return nullptr;
  }
  // Bound by position: the names must follow the order of the peer's reply. Swapping two of the
  // same type would still compile and silently mix up fields.
  const auto& [modes, captureMode, capturing, startDate, orientation, toggleSupport, zoomSupport, zoomAmount,
               flashSupport, flashMode, hdrSupport, hdrMode, lumentoSupport, lumentoMode, burstSupport,
               showingLivePreview, depthStatus] = *reply;
  cameraLog().log(
      "supportedCaptureModes:%@ captureMode:%@ capturing:%d captureStartDate:%@ orientation:%@ "
      "toggleCameraDeviceSupport:%d zoomSupport:%d zoomAmount:%f flashSupport:%@ flashMode:%@ hdrSupport:%@ hdrMode:%@ "
      "lumentoSupport:%@ lumentoMode:%@ burstSupport:%d showingLivePreview:%d shallowDepthOfFieldStatus:%@",
      modes ? std::to_string(modes->size()) + " modes" : std::string("(none)"),
      ZCCaptureModeNames().name(static_cast<std::int32_t>(captureMode)), capturing ? 1 : 0,
      startDate ? startDate->iso8601() : std::string("(none)"),
      ZCOrientationNames().name(static_cast<std::int32_t>(orientation)), toggleSupport ? 1 : 0, zoomSupport ? 1 : 0,
      zoomAmount, ZCFlashSupportNames().name(static_cast<std::int32_t>(flashSupport)),
      ZCFlashModeNames().name(static_cast<std::int32_t>(flashMode)),
      ZCHDRSupportNames().name(static_cast<std::int32_t>(hdrSupport)),
      ZCHDRModeNames().name(static_cast<std::int32_t>(hdrMode)),
      ZCLumentoSupportNames().name(static_cast<std::int32_t>(lumentoSupport)),
      ZCLumentoModeNames().name(static_cast<std::int32_t>(lumentoMode)), burstSupport ? 1 : 0,
      showingLivePreview ? 1 : 0, ZCShallowDepthOfFieldStatusNames().name(static_cast<std::int32_t>(depthStatus)));
  auto state = std::make_shared<ZCCameraStateChangedRequest>();
  if (modes) {
    for (auto mode : *modes) state->addSupportedCaptureModes(static_cast<std::int32_t>(mode));
  }
  // Only 1 to 4 go on the wire; for 0 or 5 the field stays absent.
  if (orientation >= 1 && orientation <= 4) state->setOrientation(static_cast<std::int32_t>(orientation));
  state->setCaptureMode(static_cast<std::int32_t>(captureMode));
  state->setCapturing(capturing);
  if (startDate) state->setCaptureStartDate(startDate->secondsSinceReferenceDate);
  state->setToggleCameraDeviceSupport(toggleSupport);
  state->setZoomSupport(zoomSupport);
  // Values that mean nothing without support are left out, so the wrist sees an absent field and
  // not a stale one. The flash, HDR and Lumento modes below follow the same rule.
  if (zoomSupport) state->setZoomAmount(static_cast<float>(zoomAmount));
  state->setFlashSupport(static_cast<std::int32_t>(flashSupport));
  if (flashSupport != 0) state->setFlashMode(static_cast<std::int32_t>(flashMode));
  state->setHdrSupport(static_cast<std::int32_t>(hdrSupport));
  if (hdrSupport != 0) state->setHdrMode(static_cast<std::int32_t>(hdrMode));
  state->setLumentoSupport(static_cast<std::int32_t>(lumentoSupport));
  if (lumentoSupport != 0) state->setLumentoMode(static_cast<std::int32_t>(lumentoMode));
  state->setBurstSupport(burstSupport);
  state->setShowingLivePreview(showingLivePreview);
  state->setShallowDepthOfFieldStatus(static_cast<std::int32_t>(depthStatus));
  // Overrides the mode set above for a peer that oldPeer(3) picks out. A hidden preview wins: a
  // video being recorded with no preview gives 2, with the preview 4. A running timelapse gives 6,
  // and other cases keep the real mode.
  if (oldPeer(3)) {
    if (!showingLivePreview) {
      state->setCaptureMode(2);
    } else if (capturing && captureMode == ZCCaptureModeVideo) {
      state->setCaptureMode(4);
    } else if (capturing && captureMode == ZCCaptureModeTimelapse) {
      state->setCaptureMode(6);
    }
  }
  return state;
}

// Announces an open state, with the camera's internal state if there is one. Must run on the
// queue.
void ZCCompanionCamera::sendOpenStateChange(std::int32_t openState,
                                            const std::shared_ptr<ZCCameraStateChangedRequest>& internalState) {
  cameraLog().log("newOpenState: %d", openState);
  // Only state 2 blocks this, unlike the state messages, which need 1. In state 0 the announcement
  // must go out, because its acknowledgement is what moves the state to 1.
  if (remoteCameraState_ == 2) {
    cameraLog().debug(kNotActive);
    return;
  }
  auto record = std::make_shared<ZCCameraOpenStateChangeRequest>();
  record->setOpenState(openState);
  if (internalState) record->setInternalState(internalState);
  auto request = makeRequest(kZCCameraOpenStateChange);
  request->setPbRequest(record);
  if (openState == ZCOpenStateOpen) {
    request->setPbResponseHandler([weak = weak_from_this()](const std::shared_ptr<ZCRecord>& response) {
      auto self = weak.lock();
      auto ack = std::dynamic_pointer_cast<ZCCameraOpenStateChangeResponse>(response);
      // Acts only while the state is still 0. If closeCamera() has set it to 2 in the meantime, a
      // late acknowledgement does not bring the preview back.
      if (!self || !ack || !ack->acknowledge() || self->remoteCameraState_ != 0) return;
      self->remoteCameraState_ = 1;
      cameraLog().log("Remote side is active. Poking Camera.");
      if (self->activeCamera_) self->activeCamera_->setPreviewEndpoint(std::string(kZCPreviewEndpoint));
    });
  }
  env_.center->sendRequest(request);
  // Such a peer also gets a plain state message, which sendCurrentCameraState() drops unless the
  // wrist is active.
  if (oldPeer(2)) sendCurrentCameraState();
}

// ---- Camera reports ------------------------------------------------------------------------

void ZCCompanionCamera::checkin() { cameraLog().log("trace"); }

// Forwards a thumbnail if the wrist has been heard from recently and is active. The lambda is
// mutable so that setJpegData() can be given a non-const pointer to its own jpeg.
void ZCCompanionCamera::didUpdateThumbnail(Data jpeg, bool isVideo) {
  onQueue([jpeg = std::move(jpeg), isVideo](ZCCompanionCamera& s) mutable {
    if (s.env_.center->timeSinceLastDataReceived() > kSilenceLimit) {
      cameraLog().log("Too long since last message received, not sending photo");
      return;
    }
    if (s.remoteCameraState_ != 1) {
      cameraLog().debug(kNotActive);
      return;
    }
    // Without a shutter press there is nothing to measure from.
    const bool pressed = s.shutterLastPressed_ > 0;
    // A press at 1000.0 and a thumbnail at 1001.25 give 1.25, logged as 1250 ms. Without a press
    // the field is left out of the record instead of being sent as 0.
    const double duration = pressed ? s.env_.now() - s.shutterLastPressed_ : 0;
    cameraLog().log("photoData length: %ld. Capture duration: %.0lfms", static_cast<long>(jpeg.size()), duration * 1000);
    if (jpeg.empty()) return;
    cameraLog().log("Sending resized photo of size: %ld", static_cast<long>(jpeg.size()));
    auto record = std::make_shared<ZCUpdateThumbnailRequest>();
    record->setJpegData(&jpeg);
    if (pressed) record->setCaptureDuration(duration);
    record->setIsVideo(isVideo);
    auto request = s.makeRequest(kZCUpdateThumbnail);
    request->setPbRequest(record);
    request->priority = 1;
    // JPEG data is already compressed, so another pass would cost time and save little.
    request->doNotCompress = true;
    request->sendTimeout = 30;
    s.env_.center->sendRequest(request);
  });
}

void ZCCompanionCamera::willStartCapturing() {
  // closeCamera() reads this flag to leave a running capture alone; didStopCapture() or the active
  // camera's teardown clears it.
  onQueue([](ZCCompanionCamera& s) { s.capturing_ = true; });
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setCapturing(true);
  sendCameraStateChangedRequest(record);
}

void ZCCompanionCamera::didStartCaptureTimer(platform::Date date) {
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setCaptureStartDate(date.secondsSinceReferenceDate);
  sendCameraStateChangedRequest(record);
}

void ZCCompanionCamera::didStopCapture() {
  onQueue([](ZCCompanionCamera& s) { s.capturing_ = false; });
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setCapturing(false);
  sendCameraStateChangedRequest(record);
}

// The count runs from 0 through the reported numbers back to 0 for each burst, and
// endBurstCapture() takes its copy in between.
void ZCCompanionCamera::burstCaptureWillStart() {
  onQueue([](ZCCompanionCamera& s) { s.lastBurstCaptureNumberOfPhotos_ = 0; });
}
void ZCCompanionCamera::burstCaptureNumberOfPhotosDidChange(std::uint64_t count) {
  onQueue([count](ZCCompanionCamera& s) { s.lastBurstCaptureNumberOfPhotos_ = count; });
}
void ZCCompanionCamera::burstCaptureDidStop() {
  onQueue([](ZCCompanionCamera& s) { s.lastBurstCaptureNumberOfPhotos_ = 0; });
}

// The mode passed in is not used. The full state is fetched instead, so the message also carries
// the support fields and the mode substitutions for old peers, which a one-field record would
// lack.
void ZCCompanionCamera::captureModeSelected(std::int64_t) {
  onQueue([](ZCCompanionCamera& s) {
    cameraLog().log("trace");
    s.sendCurrentCameraState();
  });
}

void ZCCompanionCamera::orientationChanged(std::int64_t orientation) {
  cameraLog().log("orientation: %@", ZCOrientationNames().name(static_cast<std::int32_t>(orientation)));
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setOrientation(static_cast<std::int32_t>(orientation));
  sendCameraStateChangedRequest(record);
}

// Tells the wrist by message type alone, with no record. The same silence and state checks apply
// as for thumbnails.
void ZCCompanionCamera::countdownCanceled() {
  onQueue([](ZCCompanionCamera& s) {
    if (s.env_.center->timeSinceLastDataReceived() > kSilenceLimit) {
      cameraLog().log("Too long since last message received, not sending cancel");
      return;
    }
    cameraLog().log("trace");
    if (s.remoteCameraState_ != 1) {
      cameraLog().debug(kNotActive);
      return;
    }
    s.env_.center->sendRequest(s.makeRequest(kZCCancelCountdown));
  });
}

void ZCCompanionCamera::zoomChanged(double amount) {
  cameraLog().log("%f", amount);
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setZoomAmount(static_cast<float>(amount));
  sendCameraStateChangedRequest(record);
}

void ZCCompanionCamera::didUpdateShallowDepthOfFieldStatus(std::int64_t status) {
  cameraLog().log("%@", ZCShallowDepthOfFieldStatusNames().name(static_cast<std::int32_t>(status)));
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setShallowDepthOfFieldStatus(static_cast<std::int32_t>(status));
  sendCameraStateChangedRequest(record);
}

// Sends the full state because another capture device can differ in zoom, flash and other support,
// not just in one value.
void ZCCompanionCamera::captureDeviceDidChange() {
  onQueue([](ZCCompanionCamera& s) {
    cameraLog().log("trace");
    s.sendCurrentCameraState();
  });
}

// This and the reports below send one field each; sendCameraStateChangedRequest() does the queue
// hop and the state check for them.
void ZCCompanionCamera::flashModeDidChange(std::int64_t mode) {
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setFlashMode(static_cast<std::int32_t>(mode));
  sendCameraStateChangedRequest(record);
}
void ZCCompanionCamera::hdrModeDidChange(std::int64_t mode) {
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setHdrMode(static_cast<std::int32_t>(mode));
  sendCameraStateChangedRequest(record);
}
void ZCCompanionCamera::lumentoModeDidChange(std::int64_t mode) {
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setLumentoMode(static_cast<std::int32_t>(mode));
  sendCameraStateChangedRequest(record);
}
void ZCCompanionCamera::showingLivePreviewDidChange(bool showing) {
  auto record = std::make_shared<ZCCameraStateChangedRequest>();
  record->setShowingLivePreview(showing);
  sendCameraStateChangedRequest(record);
}

}  // namespace companioncamera

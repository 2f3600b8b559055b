// sanquid's central object: lets the paired wrist device work the phone's camera
// application as a remote. It answers the wrist's numbered requests through its message
// center, launches the camera application when the wrist opens the remote and none is
// connected, passes each command to the connected camera application, and relays the
// camera's open state, state, captures and cancelled countdowns back to the wrist.
//
// Contract:
// - All of its state lives on the message center's queue (actionQ): the wrist's requests,
//   the camera application's reports and replies, connection changes and timers are all
//   moved there before they touch it.
// - The camera connection is accepted only for the camera application, as the platform
//   verified it (the caller passes the identity it read from the connection's signing,
//   never one the client claimed). Each accepted connection holds one transaction, ended
//   exactly once however often its end is reported.
// - The remote's state goes unknown -> active (open request, or the wrist acknowledging an
//   Open) -> closed (close request); state, captures and countdown cancels go to the wrist
//   only while it is active, open-state changes unless it is closed.
// - Old peers (the connected device's system major version; 0 without one) get the
//   rewrites their remote expects: 2 or lower a full state after the open answer and
//   after each open-state change; 3 or lower the capture-mode answer's mode and a full
//   state after it, and the live-preview and recording rewrite of the capture mode.
// - Input from the wrist is checked: a negative countdown, a zoom that is not a finite
//   number and a focus point that is not two finite numbers are refused and logged; an
//   absent or undecodable record counts as one with every field absent.
// - The camera state fetch waits at most stateFetchTimeout seconds: a camera that hangs
//   counts as none.
// - Close suspends the frontmost application only when it is the camera application, and
//   relocks the device after it when the screen-lock status says the device was unlocked
//   for it; never while the camera records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/companion-camera/client/CCCameraService.h"
#include "daemons/companion-camera/messagecenter/ZMSMessageCenter.h"
#include "daemons/companion-camera/records/ZCPeerProtocol.h"
#include "platform/base/Error.h"
#include "platform/launch/Transaction.h"
#include "platform/messaging/peer/Endpoint.h"

namespace companioncamera {

inline constexpr const char* kZCCameraProxyService = "com.orvek.private.velmet.camera.proxy";
inline constexpr const char* kZCDeviceConnectedNotification = "com.orvek.companion.camera.device-connected";
inline constexpr const char* kZCDeviceDisconnectedNotification = "com.orvek.companion.camera.device-disconnected";
inline constexpr const char* kZCPreviewEndpoint = "proxy";

enum ZCMessageID : std::uint16_t {
  kZCOpenCamera = 1,
  kZCPressShutter = 2,
  kZCSetCaptureMode = 4,
  kZCStartCapture = 5,
  kZCStopCapture = 6,
  kZCSetFocusPoint = 7,
  kZCCameraOpenStateChange = 8,
  kZCUpdateThumbnail = 9,
  kZCCameraStateChanged = 10,
  kZCCloseCamera = 11,
  kZCCancelCountdown = 12,
  kZCSetZoom = 13,
  kZCSetFlashMode = 14,
  kZCToggleCameraDevice = 15,
  kZCSetHDRMode = 16,
  kZCSetLumentoMode = 17,
  kZCBeginBurstCapture = 18,
  kZCEndBurstCapture = 19,
};

// One accepted connection to the camera application, as the daemon calls it. Replies run
// once, on any queue; an empty optional (or false for the calls without a value) is the
// connection's error.
class ZCCameraPeer {
 public:
  virtual ~ZCCameraPeer() = default;
  virtual void ensureSwitchedToOneOfSupportedCaptureModes(const std::vector<std::int64_t>& modes,
                                                          std::function<void(bool ok)> reply) = 0;
  virtual void takePhotoWithCountdown(std::uint64_t countdown) = 0;
  virtual void beginBurstCapture(std::function<void(std::optional<bool>)> reply) = 0;
  virtual void endBurstCapture(std::function<void(std::optional<bool>)> reply) = 0;
  virtual void setCaptureMode(std::int64_t mode, std::function<void(std::optional<bool>)> reply) = 0;
  virtual void startCaptureWithMode(std::int64_t mode, std::function<void(bool ok)> reply) = 0;
  virtual void stopCapture(std::function<void(bool ok)> reply) = 0;
  virtual void setPreviewEndpoint(const std::optional<std::string>& endpoint) = 0;
  virtual void setFocusPoint(double x, double y) = 0;
  // Waits for the reply, at most `timeoutSeconds`; nothing on an error or time-out.
  virtual std::optional<CCCameraStateReply> fetchCurrentState(bool includeSupportedModes, double timeoutSeconds) = 0;
  virtual void cancelCountdown() = 0;
  virtual void setZoom(double amount, std::function<void(std::optional<double>)> reply) = 0;
  virtual void setFlashMode(std::int64_t mode) = 0;
  virtual void setHDRMode(std::int64_t mode) = 0;
  virtual void setLumentoMode(std::int64_t mode) = 0;
  virtual void toggleCameraDevice() = 0;
};

class ZCCompanionCamera : public ZMSMessageCenterDelegate, public std::enable_shared_from_this<ZCCompanionCamera> {
 public:
  struct Environment {
    std::shared_ptr<ZMSMessageCenter> center;
    // The system notification broadcast.
    std::function<void(const std::string& name)> post;
    // Opens the camera application, unlocking the device; the result runs once, on any queue.
    std::function<void(std::function<void(const std::optional<platform::Error>&)>)> launchCamera;
    // Whether the screen is locked; *relock says the device was unlocked for an application
    // and locks again once that application leaves.
    std::function<bool(bool* relock)> screenLockStatus;
    std::function<std::string()> frontmostApplication;
    std::function<void()> suspendFrontmostApplication;
    std::function<void()> lockDevice;
    // Wall-clock seconds (since 1970).
    std::function<double()> now;
    double stateFetchTimeout = 5.0;

    // The messaging service, the notification broadcast and the home screen (sanquid's main).
    static Environment production();
  };

  using Endpoint = platform::messaging::peer::Endpoint<ZCCameraPeerProtocol>;

  static std::shared_ptr<ZCCompanionCamera> create(Environment environment);
  // The phone's end of the camera's messages, each bound to its handler on `camera` as
  // the message center binds them (the center's own queue runs its time-outs).
  static std::shared_ptr<Endpoint> makeEndpoint(std::weak_ptr<ZCCompanionCamera> camera,
                                                std::shared_ptr<platform::dispatch::Queue> queue);
  // Maps the message table, registers the handlers and resumes the message center: each
  // request the center takes goes through its endpoint (endpoint()), which drops one that
  // is no camera record before any handler sees it.
  void start();
  const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }

  // The listener's decision (on any queue): true when accepted. `verifiedApplication` is
  // the identity the platform verified for the connecting process.
  bool acceptConnection(const std::string& verifiedApplication, const std::shared_ptr<ZCCameraPeer>& peer);
  // The connection of `peer` ended (interrupted or invalidated; any number of times).
  void connectionDidTearDown(const std::shared_ptr<ZCCameraPeer>& peer);

  // CCCameraServerProtocol, as the camera application calls it (on any queue).
  void checkin();
  void didUpdateThumbnail(platform::Data jpeg, bool isVideo);
  void willStartCapturing();
  void didStartCaptureTimer(platform::Date date);
  void didStopCapture();
  void burstCaptureWillStart();
  void burstCaptureNumberOfPhotosDidChange(std::uint64_t count);
  void burstCaptureDidStop();
  void captureModeSelected(std::int64_t mode);
  void orientationChanged(std::int64_t orientation);
  void countdownCanceled();
  void zoomChanged(double amount);
  void didUpdateShallowDepthOfFieldStatus(std::int64_t status);
  void captureDeviceDidChange();
  void flashModeDidChange(std::int64_t mode);
  void hdrModeDidChange(std::int64_t mode);
  void lumentoModeDidChange(std::int64_t mode);
  void showingLivePreviewDidChange(bool showing);

  void messageCenterDidChangeConnectedState(ZMSMessageCenter& center, bool connected) override;

  // For tests, read on the queue.
  std::uint64_t remoteCameraState() const { return remoteCameraState_; }
  bool capturing() const { return capturing_; }
  std::size_t openConnectionTransactions() const { return transactions_.size(); }
  const std::vector<std::int64_t>& clientSupportedCaptureModes() const { return clientSupportedCaptureModes_; }
  const std::shared_ptr<ZMSMessageCenter>& messageCenter() const { return env_.center; }

  struct Private {};
  ZCCompanionCamera(Private, Environment environment);

 private:
  using Incoming = std::shared_ptr<ZMSIncomingRequest>;
  template <class Record>
  static std::shared_ptr<Record> recordOf(const Incoming& request);
  // Calls bind(message, handler) for each message the wrist sends.
  template <class Bind>
  static void forEachHandler(Bind&& bind);
  static void addHandlers(ZMSMessageCenter& center, const std::weak_ptr<ZCCompanionCamera>& camera);
  void onQueue(std::function<void(ZCCompanionCamera&)> work);
  void answer(const Incoming& request, const std::shared_ptr<ZCRecord>& record);
  std::shared_ptr<ZMSOutgoingRequest> makeRequest(std::uint16_t messageID) const;
  std::int64_t peerMajorVersion() const;
  bool oldPeer(std::int64_t threshold) const { return peerMajorVersion() <= threshold; }

  void configureConnection(const std::shared_ptr<ZCCameraPeer>& peer);
  void openStateStep();

  void openCamera(const Incoming& request);
  void closeCamera(const Incoming& request);
  void pressShutter(const Incoming& request);
  void setCaptureMode(const Incoming& request);
  void beginBurstCapture(const Incoming& request);
  void endBurstCapture(const Incoming& request);
  void startCapture(const Incoming& request);
  void stopCapture(const Incoming& request);
  void zoom(const Incoming& request);
  void setFlashMode(const Incoming& request);
  void setHDRMode(const Incoming& request);
  void setLumentoMode(const Incoming& request);
  void setFocusPoint(const Incoming& request);
  void cancelCountdown(const Incoming& request);
  void toggleCameraDevice(const Incoming& request);

  void sendCameraStateChangedRequest(const std::shared_ptr<ZCCameraStateChangedRequest>& record);
  void sendCurrentCameraState();
  std::shared_ptr<ZCCameraStateChangedRequest> fetchCurrentCameraStateIncludingSupportedCaptureModes(bool include);
  void sendOpenStateChange(std::int32_t openState, const std::shared_ptr<ZCCameraStateChangedRequest>& internalState);

  Environment env_;
  // The message center's.
  std::shared_ptr<Endpoint> endpoint_;
  std::vector<std::int64_t> clientSupportedCaptureModes_;
  bool pendingSwitchToSupportedMode_ = false;
  std::shared_ptr<ZCCameraPeer> activeCamera_;
  double shutterLastPressed_ = 0;
  std::uint64_t lastBurstCaptureNumberOfPhotos_ = 0;
  std::uint64_t remoteCameraState_ = 0;
  bool capturing_ = false;
  std::map<const ZCCameraPeer*, std::shared_ptr<platform::launch::Transaction>> transactions_;
};

}  // namespace companioncamera

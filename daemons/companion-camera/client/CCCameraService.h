// The camera proxy's local service "com.orvek.companion.camera", served by sanquid to the
// camera application only: the application reports its events through
// CCCameraServerProtocol and takes the daemon's commands through CCCameraConnectionProtocol,
// which it exports on the same connection.
//
// Values on the bus: capture, flash, HDR and moving-photo modes, orientations and statuses
// as integers; zoom amounts as doubles; the focus point as its two coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace companioncamera {

// ZCBusCamera::start() claims this name for its listener, and only one owner can hold it, so the
// application has to look up exactly this string.
inline constexpr const char* kCCCameraServiceName = "com.orvek.companion.camera";
// Compared as a whole string with the connecting process's entitlement; a longer identifier that
// merely begins with it does not match.
inline constexpr const char* kCCCameraApplicationIdentifier = "com.orvek.camera";
// The entitlement whose value names the application a process is signed as.
inline constexpr const char* kCCApplicationIdentifierEntitlement = "application-identifier";

// Application to daemon. The first template argument sets the shape of the handler: a Returns<>
// method hands it a request that it must answer, even though the answer holds no value, while a
// OneWay method hands it the arguments alone and the sender learns nothing of the outcome.
// Changing a method from one kind to the other therefore means changing its handler in
// ZCBusCamera::makeService as well.
struct CCCameraServerProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.companion.camera.Server";
  using I = std::int64_t;
  // Answered only after the camera object has handled it, so the reply tells the application that
  // its check-in has been taken in.
  static constexpr platform::ipc::Method<platform::ipc::Returns<>> kCheckin{"checkin"};
  // (JPEG bytes, is video)
  static constexpr platform::ipc::Method<platform::ipc::Returns<>, platform::Data, bool> kDidUpdateThumbnail{
      "hln_didUpdateThumbnailWithDataIsVideo"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kWillStartCapturing{"hln_willStartCapturing"};
  // Carries a point in time and not an elapsed duration, so the value does not go stale while the
  // message is on its way.
  static constexpr platform::ipc::Method<platform::ipc::OneWay, platform::Date> kDidStartCaptureTimer{
      "hln_didStartCaptureTimerWithDate"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kDidStopCapture{"hln_didStopCapture"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kBurstCaptureWillStart{"hln_burstCaptureWillStart"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::uint64_t> kBurstCaptureNumberOfPhotosDidChange{
      "hln_burstCaptureNumberOfPhotosDidChange"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kBurstCaptureDidStop{"hln_burstCaptureDidStop"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kCaptureModeSelected{"hln_captureModeSelected"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kOrientationChanged{"hln_orientationChanged"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kCountdownCanceled{"hln_countdownCanceled"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, double> kZoomChanged{"hln_zoomChanged"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kDidUpdateShallowDepthOfFieldStatus{
      "hln_didUpdateShallowDepthOfFieldStatus"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kCaptureDeviceDidChange{"hln_captureDeviceDidChange"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kFlashModeDidChange{"hln_flashModeDidChange"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kHdrModeDidChange{"hln_hdrModeDidChange"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kLumentoModeDidChange{"hln_lumentoModeDidChange"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, bool> kShowingLivePreviewDidChange{
      "hln_showingLivePreviewDidChange"};
  // Names every method declared above; one added to the protocol belongs here too, and needs its
  // handler in makeService.
  static constexpr auto kMethods =
      std::tuple(kCheckin, kDidUpdateThumbnail, kWillStartCapturing, kDidStartCaptureTimer, kDidStopCapture,
                 kBurstCaptureWillStart, kBurstCaptureNumberOfPhotosDidChange, kBurstCaptureDidStop,
                 kCaptureModeSelected, kOrientationChanged, kCountdownCanceled, kZoomChanged,
                 kDidUpdateShallowDepthOfFieldStatus, kCaptureDeviceDidChange, kFlashModeDidChange, kHdrModeDidChange,
                 kLumentoModeDidChange, kShowingLivePreviewDidChange);
};

// The camera's state as the fetch answers it, in the order of the reply.
using CCCameraStateReply =
    std::tuple<std::optional<std::vector<std::int64_t>>, std::int64_t, bool, std::optional<platform::Date>, std::int64_t,
               bool, bool, double, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
               bool, bool, std::int64_t>;

// Daemon to application; BusPeer makes these calls. Three shapes occur: Returns<> tells the caller
// only whether the call went through, Returns with a value also brings back what the application
// answered, and OneWay is sent without any report of failure.
struct CCCameraConnectionProtocol {
  static constexpr const char* kInterfaceName = "com.orvek.companion.camera.Connection";
  using I = std::int64_t;
  // The reply is empty, so the daemon can tell that the request was answered but not which mode
  // the application ended up in.
  static constexpr platform::ipc::Method<platform::ipc::Returns<>, std::vector<I>> kEnsureSwitchedToOneOfSupportedCaptureModes{
      "hln_ensureSwitchedToOneOfSupportedCaptureModesReply"};
  // The method string has no "hln_" prefix, unlike the others in this protocol. Both ends must use
  // the same text, so it cannot be made uniform on one side alone.
  static constexpr platform::ipc::Method<platform::ipc::Returns<>, std::uint64_t> kTakePhotoWithCountdown{
      "takePhotoWithCountdown"};
  // The answer has three outcomes for the daemon: true, false, or no value when the call itself
  // failed. The same holds for ending a burst and for setting the capture mode.
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>> kBeginBurstCapture{"hln_beginBurstCaptureWithReply"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>> kEndBurstCapture{"hln_endBurstCaptureWithReply"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<bool>, I> kSetCaptureMode{"hln_setCaptureModeReply"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<>, I> kStartCaptureWithMode{"hln_startCaptureWithModeReply"};
  static constexpr platform::ipc::Method<platform::ipc::Returns<>> kStopCapture{"hln_stopCaptureWithReply"};
  // No endpoint is a value of its own here, distinct from an empty string.
  static constexpr platform::ipc::Method<platform::ipc::OneWay, std::optional<std::string>> kSetPreviewEndpoint{
      "hln_setPreviewEndpoint"};
  // (x, y)
  static constexpr platform::ipc::Method<platform::ipc::OneWay, double, double> kSetFocusPoint{"hln_setFocusPoint"};
  // These seventeen types have to follow CCCameraStateReply one for one, because fetchCurrentState
  // returns the reply as that tuple. Six integers stand side by side after the zoom amount, so
  // swapping two of them would still compile and silently mix up their meanings. The bool argument
  // asks for the supported capture modes; the first value is optional and can be absent.
  static constexpr platform::ipc::Method<
      platform::ipc::Returns<std::optional<std::vector<I>>, I, bool, std::optional<platform::Date>, I, bool, bool, double,
                             I, I, I, I, I, I, bool, bool, I>,
      bool>
      kFetchCurrentState{"hln_fetchCurrentStateIncludingSupportedCaptureModesReply"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kCancelCountdown{"hln_cancelCountdown"};
  // Takes the wanted amount and answers with an amount of its own, which the caller should use
  // instead of assuming the request was met exactly.
  static constexpr platform::ipc::Method<platform::ipc::Returns<double>, double> kSetZoom{"hln_setZoomReply"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kSetFlashMode{"hln_setFlashMode"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kSetHDRMode{"hln_setHDRMode"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay, I> kSetLumentoMode{"hln_setLumentoMode"};
  static constexpr platform::ipc::Method<platform::ipc::OneWay> kToggleCameraDevice{"hln_toggleCameraDevice"};
  static constexpr auto kMethods =
      std::tuple(kEnsureSwitchedToOneOfSupportedCaptureModes, kTakePhotoWithCountdown, kBeginBurstCapture,
                 kEndBurstCapture, kSetCaptureMode, kStartCaptureWithMode, kStopCapture, kSetPreviewEndpoint,
                 kSetFocusPoint, kFetchCurrentState, kCancelCountdown, kSetZoom, kSetFlashMode, kSetHDRMode,
                 kSetLumentoMode, kToggleCameraDevice);
};

}  // namespace companioncamera

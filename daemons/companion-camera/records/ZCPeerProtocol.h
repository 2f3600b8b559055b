// The remote camera's messages between sanquid and the wrist device, one definition both
// ends bind from (platform/messaging/peer/Definition.h).
//
// Frames: every request carries its message ID inside the payload (16-bit little-endian,
// then one priority byte) on link type 0; the message center and wrist-sim's remote strip
// and add that header, so the endpoint sees the record's bytes under the ID.
//
// Records: a camera record reads a value cut short, or an absent record, as one whose
// missing fields are absent (the wrist's older remotes send such), so those are handled.
// What no camera record can be is refused: a known field under a wire type its kind never
// takes, a length that runs past the end of the payload, or a wire type that does not exist.
#pragma once

#include <memory>
#include <span>
#include <tuple>

#include "daemons/companion-camera/records/ZCRecords.h"
#include "platform/base/Result.h"
#include "platform/messaging/peer/Definition.h"

namespace companioncamera {

// Whether bytes may be a record with these fields (see above); a record cut short may.
bool ZCWireShapeFits(const std::vector<ZCFieldSpec>& fields, std::span<const std::uint8_t> bytes);
platform::Error ZCWireShapeError();

// A camera record as the peer endpoint carries it.
template <class R>
struct ZCWire {
  std::shared_ptr<R> record = std::make_shared<R>();

  platform::Data encode() const { return record->data(); }
  static platform::Result<ZCWire> decode(const platform::Data& bytes) {
    if (!ZCWireShapeFits(R::kFields(), bytes)) return ZCWireShapeError();
    ZCWire wire;
    // A read cut short keeps nothing of what it read: the record counts as empty.
    if (auto read = ZCRecordFromData<R>(bytes)) wire.record = std::move(read);
    return wire;
  }
};

// The requests that carry no fields at all.
struct ZCNoFields {
  static const std::vector<ZCFieldSpec>& kFields();
  platform::Data data() const { return {}; }
};
template <>
struct ZCWire<ZCNoFields> {
  platform::Data encode() const { return {}; }
  static platform::Result<ZCWire> decode(const platform::Data& bytes) {
    if (!ZCWireShapeFits(ZCNoFields::kFields(), bytes)) return ZCWireShapeError();
    return ZCWire{};
  }
};

struct ZCCameraPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.camera.proxy";
  template <class Q, class R = platform::messaging::peer::NoResponse>
  using M = platform::messaging::peer::Message<Q, R>;
  using S = platform::messaging::peer::Sender;

  static constexpr M<ZCWire<ZCOpenCameraRequest>, ZCWire<ZCOpenCameraResponse>> kOpenCamera{1, "open-camera", S::Device};
  static constexpr M<ZCWire<ZCPressShutterRequest>, ZCWire<ZCPressShutterResponse>> kPressShutter{2, "press-shutter",
                                                                                                   S::Device};
  static constexpr M<ZCWire<ZCSetCaptureModeRequest>, ZCWire<ZCSetCaptureModeResponse>> kSetCaptureMode{
      4, "set-capture-mode", S::Device};
  static constexpr M<ZCWire<ZCStartCaptureRequest>, ZCWire<ZCStartCaptureResponse>> kStartCapture{5, "start-capture",
                                                                                                  S::Device};
  static constexpr M<ZCWire<ZCStopCaptureRequest>, ZCWire<ZCStopCaptureResponse>> kStopCapture{6, "stop-capture",
                                                                                               S::Device};
  // Never answered, though the wrist may ask.
  static constexpr M<ZCWire<ZCSetFocusPointRequest>> kSetFocusPoint{7, "set-focus-point", S::Device};
  // Answered with the wrist's acknowledgement.
  static constexpr M<ZCWire<ZCCameraOpenStateChangeRequest>, ZCWire<ZCCameraOpenStateChangeResponse>>
      kCameraOpenStateChange{8, "camera-open-state-change", S::Phone};
  static constexpr M<ZCWire<ZCUpdateThumbnailRequest>> kUpdateThumbnail{9, "update-thumbnail", S::Phone};
  static constexpr M<ZCWire<ZCCameraStateChangedRequest>> kCameraStateChanged{10, "camera-state-changed", S::Phone};
  static constexpr M<ZCWire<ZCNoFields>> kCloseCamera{11, "close-camera", S::Device};
  // The wrist cancels a countdown; the phone tells it one was cancelled.
  static constexpr M<ZCWire<ZCNoFields>> kCancelCountdown{12, "cancel-countdown", S::Either};
  static constexpr M<ZCWire<ZCSetZoomRequest>, ZCWire<ZCSetZoomResponse>> kSetZoom{13, "set-zoom", S::Device};
  static constexpr M<ZCWire<ZCSetFlashModeRequest>, ZCWire<ZCSetFlashModeResponse>> kSetFlashMode{14, "set-flash-mode",
                                                                                                  S::Device};
  static constexpr M<ZCWire<ZCNoFields>> kToggleCameraDevice{15, "toggle-camera-device", S::Device};
  static constexpr M<ZCWire<ZCSetHDRModeRequest>, ZCWire<ZCSetHDRModeResponse>> kSetHDRMode{16, "set-hdr-mode",
                                                                                            S::Device};
  static constexpr M<ZCWire<ZCSetLumentoModeRequest>, ZCWire<ZCSetLumentoModeResponse>> kSetLumentoMode{
      17, "set-lumento-mode", S::Device};
  static constexpr M<ZCWire<ZCBeginBurstCaptureRequest>, ZCWire<ZCBeginBurstCaptureResponse>> kBeginBurstCapture{
      18, "begin-burst-capture", S::Device};
  static constexpr M<ZCWire<ZCEndBurstCaptureRequest>, ZCWire<ZCEndBurstCaptureResponse>> kEndBurstCapture{
      19, "end-burst-capture", S::Device};

  static constexpr auto kMessages =
      std::tuple(kOpenCamera, kPressShutter, kSetCaptureMode, kStartCapture, kStopCapture, kSetFocusPoint,
                 kCameraOpenStateChange, kUpdateThumbnail, kCameraStateChanged, kCloseCamera, kCancelCountdown,
                 kSetZoom, kSetFlashMode, kToggleCameraDevice, kSetHDRMode, kSetLumentoMode, kBeginBurstCapture,
                 kEndBurstCapture);
};

}  // namespace companioncamera

// The call service's video device controller: which camera the local preview shows, the
// layer it shows it on, and the preview itself, over platform/camera's capture session.
//
// Contract:
// - The input devices are those set by the process's wiring (or a test); by default the
//   process's camera (CaptureDevice::defaultVideoDevice()) when it has one.
// - startPreview() runs a capture session on the current input device; with none it logs
//   and starts nothing. Each start posts kTUVideoDeviceControllerDidStartPreviewNotification
//   and, once its first frame arrived, kTUVideoDeviceControllerReceivedFirstPreviewFrame-
//   Notification, both on the main queue's in-process notification centre.
// - deviceDidReceiveError() and deviceBecameAvailable() are what the camera tells the
//   controller (another client took it, or gave it back); they post
//   kTUVideoDeviceControllerDeviceDidReceiveErrorNotification (user info "code") and
//   kTUVideoDeviceControllerDeviceBecameAvailableNotification on the main queue.
// - Used from the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/camera/Capture.h"
#include "platform/ui/View.h"

namespace platform::telephony {

inline constexpr const char* kTUVideoDeviceControllerReceivedFirstPreviewFrameNotification =
    "TUVideoDeviceControllerReceivedFirstPreviewFrameNotification";
inline constexpr const char* kTUVideoDeviceControllerDeviceDidReceiveErrorNotification =
    "TUVideoDeviceControllerDeviceDidReceiveErrorNotification";
inline constexpr const char* kTUVideoDeviceControllerDeviceBecameAvailableNotification =
    "TUVideoDeviceControllerDeviceBecameAvailableNotification";
inline constexpr const char* kTUVideoDeviceControllerDidStartPreviewNotification =
    "TUVideoDeviceControllerDidStartPreviewNotification";
// The error code of a camera taken by another client.
inline constexpr std::int64_t kTUVideoDeviceErrorPreempted = 32023;

class TUVideoDeviceController {
 public:
  static TUVideoDeviceController& shared();

  std::vector<std::shared_ptr<camera::CaptureDevice>> inputDevices() const;
  void setInputDevices(std::vector<std::shared_ptr<camera::CaptureDevice>> devices);
  const std::shared_ptr<camera::CaptureDevice>& currentInputDevice() const { return current_; }
  void setCurrentInputDevice(std::shared_ptr<camera::CaptureDevice> device);

  ui::CALayer* localFrontLayer() const { return localFrontLayer_; }
  void setLocalFrontLayer(ui::CALayer* layer) { localFrontLayer_ = layer; }
  // 0 portrait, 1 upside down, 2 landscape left, 3 landscape right.
  std::int64_t currentVideoOrientation() const { return orientation_; }
  void setCurrentVideoOrientation(std::int64_t orientation) { orientation_ = orientation; }

  void startPreview();
  void stopPreview();
  bool isPreviewRunning() const { return session_ != nullptr; }
  // Frames the running preview showed; 0 when stopped.
  std::uint64_t previewFrames() const;

  void deviceDidReceiveError(std::int64_t code);
  void deviceBecameAvailable();

  // Back to the process's defaults, for tests.
  void reset();

 private:
  std::vector<std::shared_ptr<camera::CaptureDevice>> devices_;
  bool devicesSet_ = false;
  std::shared_ptr<camera::CaptureDevice> current_;
  ui::CALayer* localFrontLayer_ = nullptr;
  std::int64_t orientation_ = 0;
  std::shared_ptr<camera::CaptureSession> session_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::telephony

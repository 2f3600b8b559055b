/*
 * Keeps the chosen camera and runs at most one capture session on it; a non-null session_ is what
 * "running" means. Frames arrive on a private serial queue, while the state belongs to the main
 * queue, so the first frame is reported by hopping there. generation_ changes at each start and
 * stop, which lets that hop recognise a preview that has since ended.
 */
#include "platform/telephony/TUVideoDeviceController.h"

#include <atomic>

#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace platform::telephony {

namespace {

log::Logger& videoLog() { return log::Logger::get("com.orvek.telephony", "VideoDeviceController"); }

// Asynchronous even when called on the main queue: observers run after the caller has returned, so
// the name and info are owned by the block.
void postOnMain(std::string name, Dictionary userInfo = {}) {
  dispatch::Queue::main()->async([name = std::move(name), userInfo = std::move(userInfo)] {
    ui::NSNotificationCenter::defaultCenter().postNotificationName(name, &TUVideoDeviceController::shared(), userInfo);
  });
}

}  // namespace

TUVideoDeviceController& TUVideoDeviceController::shared() {
  static TUVideoDeviceController controller;
  return controller;
}

std::vector<std::shared_ptr<camera::CaptureDevice>> TUVideoDeviceController::inputDevices() const {
  // The flag tells "set to nothing" from "never set": after an empty list was set, there is no
  // fallback to the default camera.
  if (devicesSet_) return devices_;
  if (auto device = camera::CaptureDevice::defaultVideoDevice()) return {device};
  return {};
}

void TUVideoDeviceController::setInputDevices(std::vector<std::shared_ptr<camera::CaptureDevice>> devices) {
  devices_ = std::move(devices);
  devicesSet_ = true;
}

void TUVideoDeviceController::setCurrentInputDevice(std::shared_ptr<camera::CaptureDevice> device) {
  if (device == current_) return;
  // Read before stopPreview(), which clears the session this depends on. A running preview is
  // restarted because its session took the old device as input; with a null device it stops and
  // startPreview() only logs.
  const bool running = isPreviewRunning();
  if (running) stopPreview();
  current_ = std::move(device);
  if (running) startPreview();
}

void TUVideoDeviceController::startPreview() {
  if (session_) return;
  if (!current_) {
    videoLog().error("No current input device; the preview does not start");
    return;
  }
  if (!queue_) queue_ = dispatch::Queue::serial("com.orvek.telephony.video-preview");
  // Starting, stopping and starting again gives 1, 2, 3: a late block from the first preview
  // carries 1, finds 3 and is dropped, although a session exists.
  const std::uint64_t generation = ++generation_;
  auto firstFrameSeen = std::make_shared<std::atomic<bool>>(false);
  auto output = std::make_shared<camera::VideoDataOutput>();
  output->setSampleBufferDelegate(
      [firstFrameSeen, generation](std::shared_ptr<camera::PixelBuffer>) {
        // exchange() returns the previous value, so just the first frame of this start goes on to
        // the main queue.
        if (firstFrameSeen->exchange(true)) return;
        dispatch::Queue::main()->async([generation] {
          // A frame of a preview already stopped tells nothing.
          if (shared().generation_ != generation || !shared().session_) return;
          ui::NSNotificationCenter::defaultCenter().postNotificationName(
              kTUVideoDeviceControllerReceivedFirstPreviewFrameNotification, &shared());
        });
      },
      queue_);
  session_ = camera::CaptureSession::create();
  session_->addInput(current_);
  session_->addOutput(output);
  session_->setRuntimeErrorHandler([](const Error& error) {
    videoLog().error("The preview's camera failed: %{public}@", error.description());
  });
  session_->startRunning();
  postOnMain(kTUVideoDeviceControllerDidStartPreviewNotification);
}

void TUVideoDeviceController::stopPreview() {
  if (!session_) return;
  ++generation_;
  session_->stopRunning();
  session_.reset();
}

std::uint64_t TUVideoDeviceController::previewFrames() const { return session_ ? session_->deliveredFrames() : 0; }

void TUVideoDeviceController::deviceDidReceiveError(std::int64_t code) {
  Dictionary info;
  info.set("code", Value(code));
  postOnMain(kTUVideoDeviceControllerDeviceDidReceiveErrorNotification, std::move(info));
}

void TUVideoDeviceController::deviceBecameAvailable() { postOnMain(kTUVideoDeviceControllerDeviceBecameAvailableNotification); }

void TUVideoDeviceController::reset() {
  // generation_ is deliberately not reset with the rest: counting again from 0 could make a block
  // still queued from an earlier preview match a new one.
  stopPreview();
  devices_.clear();
  devicesSet_ = false;
  current_.reset();
  localFrontLayer_ = nullptr;
  orientation_ = 0;
}

}  // namespace platform::telephony

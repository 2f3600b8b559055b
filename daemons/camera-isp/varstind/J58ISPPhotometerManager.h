// The photometer manager: one flicker detector while the daemon has client processes,
// its results filtered and passed to the signal processor whenever the flicker changes
// (command 20). Every state change runs on its own serial queue
// "com.orvek.video.PhotometerManager.CommandQueue".
//
// Contract:
// - A result is dropped while paused and for 1.5 s after a pause or resume; otherwise it is
//   sent when its frequency moved by 1 Hz or more from the last one sent, or its class
//   changed. The first result is sent.
// - A resume turns the detector's gain back to 1.0 at once, so the results after it
//   measure light again rather than the muted input.
// - The device is the daemon's own (not owned); without one, results only update the state.
// - The destructor ends collection and returns when every queued result has been handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "daemons/camera-isp/varstind/J58ISPFlickerDetector.h"

namespace platform::dispatch {
class Queue;
}

namespace J58ISP {

enum PhotometerManagerCommand : std::uint32_t { kPhotometerPause = 0, kPhotometerResume = 1 };

class J58ISPPhotometerManager {
 public:
  using ClientCallback = std::function<int(void* context, void* userData, const photometer_flicker_result* result)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  J58ISPPhotometerManager(J58ISPDevice* device, ClientCallback callback = nullptr, void* userData = nullptr,
                          Clock clock = nullptr);
  ~J58ISPPhotometerManager();
  J58ISPPhotometerManager(const J58ISPPhotometerManager&) = delete;
  J58ISPPhotometerManager& operator=(const J58ISPPhotometerManager&) = delete;

  IOReturn PhotometerCommand(std::uint32_t command);
  IOReturn SetLux(std::uint32_t lux);
  // Takes the result (queued; freed when handled).
  IOReturn PhotometerAnalysisCallback(photometer_flicker_result* result);
  // Returns when every step queued so far has run.
  void flush();
  bool hasDetector();
  // The detector's gain as the light sensor holds it; kIOReturnBadArgument without detector.
  IOReturn detectorGain(float* gain);

 private:
  void startUp();
  void shutDown();
  void handle(photometer_flicker_result* result);

  ClientCallback clientCallback_;
  void* clientUserData_;
  std::shared_ptr<platform::dispatch::Queue> commandQueue_;
  J58ISPFlickerDetectorContext* detector_ = nullptr;
  Clock clock_;
  bool paused_ = false;
  std::chrono::steady_clock::time_point lastCommandTime_{};
  double lastFrequency_ = -1.0;
  std::uint32_t lastClass_ = 2;
  std::uint32_t lux_ = 0;
  float gain_ = 1.0f;
  J58ISPDevice* device_;
};

}  // namespace J58ISP

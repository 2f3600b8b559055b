/*
 * Runs a flicker detector and forwards its results only when they differ enough from the last one
 * forwarded. Results arrive on the detector's thread, and PhotometerAnalysisCallback moves them to
 * the serial command queue, where handle() filters and frees them. Start-up, shutdown, pause and
 * resume are steps on that same queue, so the detector, gain and pause state need no lock.
 */
#include "daemons/camera-isp/varstind/J58ISPPhotometerManager.h"

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace J58ISP {

namespace {

const platform::log::Logger& photometerLog() { return platform::log::Logger::get("com.orvek.isp", "varstind"); }

int detectorCallback(J58ISPFlickerDetectorContext*, void* userData, photometer_flicker_result* result) {
  if (!userData) {
    // The result belongs to this callback, so with no manager to pass it to it has to be freed
    // here.
    delete result;
    return 0;
  }
  return static_cast<int>(static_cast<J58ISPPhotometerManager*>(userData)->PhotometerAnalysisCallback(result));
}

}  // namespace

J58ISPPhotometerManager::J58ISPPhotometerManager(J58ISPDevice* device, ClientCallback callback, void* userData,
                                                 Clock clock)
    : clientCallback_(std::move(callback)),
      clientUserData_(userData),
      commandQueue_(platform::dispatch::Queue::serial("com.orvek.video.PhotometerManager.CommandQueue")),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      device_(device) {
  // The constructor can return before the detector exists; hasDetector() queues behind this step
  // and so sees its outcome.
  commandQueue_->async([this] { startUp(); });
}

J58ISPPhotometerManager::~J58ISPPhotometerManager() {
  commandQueue_->sync([this] { shutDown(); });
  // Results the audio thread queued before it stopped.
  commandQueue_->sync([] {});
}

void J58ISPPhotometerManager::startUp() {
  detector_ = J58ISPFlickerDetectorCreate();
  if (!detector_) {
    photometerLog().error("No flicker detector: the light sensor could not be prepared");
    return;
  }
  J58ISPFlickerDetectorRegisterDataCollectionCallback(detector_, this, detectorCallback);
  gain_ = 1.0f;
  J58ISPFlickerDetectorSetGain(detector_, 1.0f);
  if (const IOReturn rc = J58ISPFlickerDetectorStartDataCollection(detector_); rc != 0) {
    photometerLog().error("The light sensor did not start: 0x%08x", rc);
  }
}

void J58ISPPhotometerManager::shutDown() {
  clientCallback_ = nullptr;
  // Results still queued behind this step reach handle() after the detector is gone; a gain of 1.0
  // keeps them out of its branch that sets the detector's gain.
  gain_ = 1.0f;
  if (!detector_) return;
  J58ISPFlickerDetectorStopDataCollection(detector_);
  J58ISPFlickerDetectorDispose(detector_);
  detector_ = nullptr;
}

IOReturn J58ISPPhotometerManager::PhotometerCommand(std::uint32_t command) {
  if (command == kPhotometerPause) {
    commandQueue_->async([this] {
      paused_ = true;
      lastCommandTime_ = clock_();
      gain_ = 0.0f;
      J58ISPFlickerDetectorSetGain(detector_, 0.0f);
    });
    return 0;
  }
  if (command == kPhotometerResume) {
    commandQueue_->async([this] {
      // A resume without a pause does nothing, so it does not begin another 1.5 s of dropped
      // results.
      if (!paused_) return;
      paused_ = false;
      lastCommandTime_ = clock_();
      gain_ = 1.0f;
      J58ISPFlickerDetectorSetGain(detector_, 1.0f);
    });
    return 0;
  }
  return platform::ispdriver::kIOReturnBadArgument;
}

IOReturn J58ISPPhotometerManager::SetLux(std::uint32_t lux) {
  lux_ = lux;
  return 0;
}

IOReturn J58ISPPhotometerManager::PhotometerAnalysisCallback(photometer_flicker_result* result) {
  commandQueue_->async([this, result] { handle(result); });
  return 0;
}

// Waits for an empty step placed last on the serial queue, so it must not be called from the
// client callback, which runs on that queue and would wait for itself.
void J58ISPPhotometerManager::flush() { commandQueue_->sync([] {}); }

bool J58ISPPhotometerManager::hasDetector() {
  bool present = false;
  commandQueue_->sync([&] { present = detector_ != nullptr; });
  return present;
}

IOReturn J58ISPPhotometerManager::detectorGain(float* gain) {
  IOReturn rc = 0;
  commandQueue_->sync([&] { rc = J58ISPFlickerDetectorGetGain(detector_, gain); });
  return rc;
}

void J58ISPPhotometerManager::handle(photometer_flicker_result* result) {
  std::unique_ptr<photometer_flicker_result> owned(result);
  const double elapsed = std::chrono::duration<double>(clock_() - lastCommandTime_).count();
  if (paused_ || elapsed < 1.5) return;
  if (gain_ != 1.0f) {
    gain_ = 1.0f;
    J58ISPFlickerDetectorSetGain(detector_, 1.0f);
  }
  // The comparison is with the last result sent, not the last seen, so slow drift still gets
  // through: after 100.0 Hz, 100.6 is held back and 101.2 is sent if the class stays the same. The
  // initial -1.0 lets even a first result of 0 Hz pass.
  if (std::fabs(result->values[0] - lastFrequency_) >= 1.0 || result->word1 != lastClass_) {
    if (clientCallback_) clientCallback_(nullptr, clientUserData_, result);
    if (device_) {
      const IOReturn rc = device_->SetFlickerFrequency(*result);
      photometerLog().log("SetFlickerFrequency: %6.2f Hz, deviceStatus 0x%08x ", result->values[0], rc);
    }
    lastFrequency_ = result->values[0];
    lastClass_ = result->word1;
  }
}

}  // namespace J58ISP

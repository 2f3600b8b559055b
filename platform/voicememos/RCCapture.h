// Recording a memo: the capture device (the one session of platform/camera with its
// microphone input) and the capture session that writes what the microphone hears into
// an M4A file as it comes, block by block.
//
// Contract:
// - RCCaptureInputDevice::sharedCaptureDevice() has at most one active session; it posts
//   RCCaptureInputDeviceCaptureSessionDidChangeNotification when one begins and when it ends.
// - A session captures from its start; pause and resume keep the same file. Observers are
//   told on the session's queue (the main queue unless the options name another) of every
//   change of the destination's duration, of the state, and once of the end (success, or
//   failure with its error). Unpaced (benchmarks) the microphone gives blocks of a second.
// - Settings of "com.orvek.voicememos": "CaptureFails" (the start fails), "CaptureLagSeconds"
//   (the microphone's first block comes that late), "CaptureSilent" (nothing arrives). A
//   session that hears nothing for kRCSilenceTimeout seconds while capturing fails with
//   "The microphone gives no sound"; a microphone that fails or is interrupted ends the
//   session with its error. A failed session keeps, finished, what it had written.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/Queue.h"
#include "platform/voicememos/RCAudio.h"

namespace platform::voicememos {

inline constexpr const char* kRCCaptureInputDeviceCaptureSessionDidChangeNotification =
    "RCCaptureInputDeviceCaptureSessionDidChangeNotification";
inline constexpr double kRCSilenceTimeout = 2.0;

// Capture state 0 inactive, 2 capturing, 3 paused; preview state 0 not playing, 1
// preparing, 2 playing.
struct RCAVState {
  int AVCaptureState = 0;
  int AVPreviewState = 0;
  static RCAVState inactiveState() { return {}; }
  bool isCaptureActive() const { return AVCaptureState == 2; }
  bool isCapturePaused() const { return AVCaptureState == 3; }
  bool isPreviewActive() const { return AVPreviewState != 0; }
  RCAVState assetStateByChangingToPreviewState(int state) const { return {AVCaptureState, state}; }
  bool operator==(const RCAVState&) const = default;
};

class RCCaptureSession;

class RCCaptureSessionObserver {
 public:
  virtual ~RCCaptureSessionObserver() = default;
  virtual void captureSessionDestinationDurationDidChange(RCCaptureSession&, double) {}
  virtual void captureSessionStateDidChange(RCCaptureSession&) {}
  virtual void captureSessionDidFinish(RCCaptureSession&, bool /*success*/) {}
};

class RCCaptureSession : public std::enable_shared_from_this<RCCaptureSession> {
 public:
  struct Options {
    std::filesystem::path destination;
    double insertionTime = 0;       // where the captured audio goes in the memo
    double baseDuration = 0;        // the memo's length before this capture
    std::string recordingURI;       // the memo it records into
    std::shared_ptr<dispatch::Queue> queue;  // encoding; the main queue when null
    bool paced = true;              // false: the microphone as fast as it goes (benchmarks)
  };
  // Starts the microphone into a new file at the destination; an error when it cannot.
  static Result<std::shared_ptr<RCCaptureSession>> start(Options options);
  ~RCCaptureSession();

  void pauseCapturing();
  void resumeCapturing();
  // Stops, finishes the file and reports at once (the seconds written, or the failure).
  void finishCapturing(std::function<void(Result<double>)> done);

  RCAVState AVState() const { return {state_, 0}; }
  bool isFinished() const { return finished_; }
  double capturedDuration() const { return captured_; }
  // The memo's length with what this session has added.
  double captureDestinationComposedDuration() const;
  const Options& options() const { return options_; }
  const std::optional<Error>& failure() const { return failure_; }
  // The peaks of what this session captured so far (RCWaveformPeaks' spacing).
  const std::vector<float>& capturedPeaks() const { return peaks_; }

  void addCaptureSessionObserver(RCCaptureSessionObserver* o);
  void removeCaptureSessionObserver(RCCaptureSessionObserver* o);

  struct Private {};
  RCCaptureSession(Private, Options options);

 private:
  void take(const camera::AudioSampleBuffer& block);
  void fail(const Error& error);
  void end(bool success, std::function<void(Result<double>)> done);
  void armSilenceWatch();
  void notifyDuration();

  Options options_;
  std::shared_ptr<camera::CaptureSession> camera_;
  std::unique_ptr<RCAudioWriter> writer_;
  std::vector<RCCaptureSessionObserver*> observers_;
  int state_ = 2;
  bool finished_ = false;
  bool lagging_ = false;
  bool silent_ = false;
  double captured_ = 0;
  std::uint64_t heardGeneration_ = 0;
  std::uint64_t blocks_ = 0;
  std::optional<Error> failure_;
  std::vector<float> peaks_;
  std::vector<std::int16_t> peakCarry_;
};

class RCCaptureInputDevice {
 public:
  static RCCaptureInputDevice& sharedCaptureDevice();
  std::shared_ptr<RCCaptureSession> activeCaptureSession() const { return active_; }
  void setActiveCaptureSession(std::shared_ptr<RCCaptureSession> session);

 private:
  std::shared_ptr<RCCaptureSession> active_;
};

}  // namespace platform::voicememos

// One voicemail greeting at a time from the phone's microphone into an AMR-NB file: the
// greeting's 8 kHz mono whatever the microphone gives, at most maxRecordedDuration.
//
// Contract:
// - The client sets its delegate, setOutputFile, setMaxRecordedDuration, startWithError,
//   later stop. Path and limit are refused while recording (logged, value kept).
// - startWithError checks, in order: already recording (5), no output file (3), a limit of
//   0 or less (4), the capture chain (1: no microphone to add, 2: no output to add), a
//   microphone that cannot give 8 kHz (6). A refusal starts nothing and tells no delegate.
// - Started: the delegate hears audioRecorderStartedWithFile inside startWithError, then
//   audioRecorderContinuedWithFile every 1/30 s with the seconds recorded, then once
//   audioRecorderEndedWithFile: inside stop with the seconds rounded to the nearest whole
//   one (halves up) and at least 1; or, when the recording ends on its own, with 0 and the
//   reason: the limit reached (kPHAudioRecorderMaximumDurationReached), the capture
//   interrupted (7) or failing (8), or the file not written (its error).
// - A stop inside an end report, or a second end, reports nothing more.
// - The file holds the whole recording once the end is reported without an error; with an
//   error nothing is promised of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/camera/Capture.h"

namespace dralven {

inline constexpr const char* kPHAudioRecorderErrorDomain = "com.orvek.dralven.PHAudioController";
inline constexpr const char* kPHLocalizedFailureReasonKey = "LocalizedFailureReason";
// The capture's own code for a recording stopped at its maximum length.
inline constexpr std::int64_t kPHAudioRecorderMaximumDurationReached = -11810;
inline constexpr const char* kPHCaptureErrorDomain = "com.orvek.capture";

enum PHAudioRecorderErrorCode : std::int64_t {
  kPHAudioRecorderErrorCannotAddInput = 1,
  kPHAudioRecorderErrorCannotAddOutput = 2,
  kPHAudioRecorderErrorNoOutputFile = 3,
  kPHAudioRecorderErrorNoMaxDuration = 4,
  kPHAudioRecorderErrorAlreadyRecording = 5,
  kPHAudioRecorderErrorPresetUnsupported = 6,
  kPHAudioRecorderErrorInterrupted = 7,
  kPHAudioRecorderErrorSessionErrored = 8,
};

platform::Error PHAudioRecorderError(std::int64_t code);

class PHAudioRecorderDelegate {
 public:
  virtual ~PHAudioRecorderDelegate() = default;
  virtual void audioRecorderStartedWithFile(const std::string& path) = 0;
  virtual void audioRecorderContinuedWithFile(const std::string& path, double seconds) = 0;
  virtual void audioRecorderEndedWithFile(const std::string& path, double seconds, const std::optional<platform::Error>& error) = 0;
};

class PHAudioRecorder : public std::enable_shared_from_this<PHAudioRecorder> {
 public:
  static constexpr float kProgressInterval = 1.0f / 30.0f;
  static std::shared_ptr<PHAudioRecorder> create();
  ~PHAudioRecorder();

  // Not owned: the client clears it before it goes.
  void setAudioRecorderDelegate(PHAudioRecorderDelegate* delegate) { delegate_ = delegate; }
  PHAudioRecorderDelegate* audioRecorderDelegate() const { return delegate_; }
  void setOutputFile(const std::string& path);
  const std::string& outputFile() const { return outputFile_; }
  void setMaxRecordedDuration(double seconds);
  double maxRecordedDuration() const { return maxRecordedDuration_; }
  bool startWithError(platform::Error* error = nullptr);
  void stop();
  bool isRecording() const { return recording_; }
  // What the file output holds so far, in seconds.
  double recordedDuration() const;
  const std::optional<platform::Error>& buildCaptureSessionError() const { return buildError_; }
  std::size_t progressReports() const { return progressReports_; }

  struct Private {};
  explicit PHAudioRecorder(Private) {}

 private:
  bool buildCaptureSessionIfNecessary();
  void stopWithError(std::optional<platform::Error> error);
  void updateRecordProgress(std::uint64_t generation);
  void scheduleProgress(std::uint64_t generation);
  void received(const platform::camera::AudioSampleBuffer& block, std::uint64_t generation);
  void captureFailed(const platform::Error& error, std::uint64_t generation);
  platform::Status writeFile() const;

  PHAudioRecorderDelegate* delegate_ = nullptr;
  std::string outputFile_;
  double maxRecordedDuration_ = 0;
  bool recording_ = false, handlingStop_ = false, outputRecording_ = false;
  std::optional<platform::Error> buildError_;
  std::shared_ptr<platform::camera::CaptureSession> session_;
  std::shared_ptr<platform::camera::AudioDataOutput> output_;
  std::shared_ptr<platform::camera::AudioCaptureDevice> device_;
  std::vector<std::int16_t> samples_;
  int rate_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t progressReports_ = 0;
};

}  // namespace dralven

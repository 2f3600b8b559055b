// The camera: a capture session with one device input and one video data output that
// delivers '420f' pixel buffers on the output's queue.
//
// Contract:
// - Frames come from the device's frame source, one every frame interval of the virtual
//   or real clock (platform/dispatch), while the session runs.
// - Each frame is handed to the output's delegate on the output's queue, in order. With
//   late frames discarded (the default), a frame that comes due while the previous one is
//   still queued or being handled is dropped, so a slow consumer loses frames rather than
//   falling behind.
// - A source that fails (a short or unreadable file) stops the session and reports a
//   runtime error once, with its description, to the session's error handler on the
//   output's queue. A source that ends stops delivering without an error.
// - startRunning() and stopRunning() may be called from any queue.
// - The microphone is the same session's other input: an audio device whose sample source
//   (a file of samples or a tone) gives a block of 16-bit mono samples every block interval
//   (or, unpaced, one block after the other as fast as the output takes them), handed in
//   order to the audio output's delegate on its queue; no audio block is ever dropped. The
//   device settings of "com.orvek.camera" are read when the session starts:
//   "MicrophoneFails" refuses the start with a runtime error (code 3), and
//   "MicrophoneInterruptAfter" (seconds of audio) stops the running session with a
//   runtime error (code 4, "interrupted") once that much was delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/camera/PixelBuffer.h"
#include "platform/dispatch/Queue.h"

namespace platform::camera {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame; null at the end. An error stops the capture.
  virtual Result<std::shared_ptr<PixelBuffer>> nextFrame() = 0;
};

// Raw '420f' frames read from a file one after the other: each frame is width x height
// luma bytes, then width x height / 2 bytes of Cb Cr pairs. With `loop` the file is opened
// again at its end (by its path, so the next pass reads what the file holds then). A file
// that cannot be read (a folder), that ends inside a frame, that holds no frame or that is
// gone when a pass begins is an error.
class FileFrameSource : public FrameSource {
 public:
  static Result<std::unique_ptr<FileFrameSource>> open(const std::string& path, int width, int height,
                                                       bool loop = false);
  ~FileFrameSource() override;
  Result<std::shared_ptr<PixelBuffer>> nextFrame() override;

  // Writes frames in the same layout, for tools that record what a source made.
  static Status append(const std::string& path, PixelBuffer& frame);

 private:
  FileFrameSource(std::FILE* file, std::string path, int width, int height, bool loop);
  std::FILE* file_;
  std::string path_;
  int width_;
  int height_;
  bool loop_;
  std::uint64_t framesThisPass_ = 0;
};

// Frames made on demand, for example by the wrist simulator's pattern renderer: the
// function is given the frame index and answers null to end.
class GeneratedFrameSource : public FrameSource {
 public:
  using Generator = std::function<std::shared_ptr<PixelBuffer>(std::uint64_t index)>;
  explicit GeneratedFrameSource(Generator generator) : generator_(std::move(generator)) {}
  Result<std::shared_ptr<PixelBuffer>> nextFrame() override;

 private:
  Generator generator_;
  std::uint64_t index_ = 0;
};

enum class DevicePosition { Back, Front };

class CaptureDevice {
 public:
  CaptureDevice(DevicePosition position, std::shared_ptr<FrameSource> source, std::string activeFormat = "420f");
  DevicePosition position() const { return position_; }
  const std::string& activeFormat() const { return activeFormat_; }
  const std::shared_ptr<FrameSource>& source() const { return source_; }

  // The camera a session gets by default; null when the phone has none. Set by the
  // process's wiring (or a test).
  static std::shared_ptr<CaptureDevice> defaultVideoDevice();
  static void setDefaultVideoDevice(std::shared_ptr<CaptureDevice> device);

 private:
  DevicePosition position_;
  std::shared_ptr<FrameSource> source_;
  std::string activeFormat_;
};

class VideoDataOutput {
 public:
  using Delegate = std::function<void(std::shared_ptr<PixelBuffer>)>;
  void setAlwaysDiscardsLateVideoFrames(bool discard) { discardLate_ = discard; }
  bool alwaysDiscardsLateVideoFrames() const { return discardLate_; }
  // Only '420f' is offered; false for any other format.
  bool setVideoPixelFormat(std::uint32_t format) { return format == kPixelFormat420f; }
  void setSampleBufferDelegate(Delegate delegate, std::shared_ptr<dispatch::Queue> queue);

 private:
  friend class CaptureSession;
  bool discardLate_ = true;
  Delegate delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
};

// ---- The microphone -------------------------------------------------------------------------

inline constexpr const char* kCameraSettingsDomain = "com.orvek.camera";
inline constexpr int kCaptureErrorMicrophoneFailed = 3;
inline constexpr int kCaptureErrorInterrupted = 4;

struct AudioSampleBuffer {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  std::uint64_t firstSample = 0;  // index of the first sample since the session started
};

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual int sampleRate() const = 0;
  // At most `count` samples; none at the end. An error stops the capture.
  virtual Result<std::vector<std::int16_t>> nextSamples(std::size_t count) = 0;
};

// A sine tone at a quarter of full scale; endless when `seconds` is negative.
class ToneAudioSource : public AudioSampleSource {
 public:
  ToneAudioSource(double hz, double seconds, int sampleRate = 16000);
  int sampleRate() const override { return rate_; }
  Result<std::vector<std::int16_t>> nextSamples(std::size_t count) override;

 private:
  double hz_;
  int rate_;
  std::uint64_t total_;  // UINT64_MAX: endless
  std::uint64_t at_ = 0;
};

// Raw 16-bit little-endian mono samples read from a file; with `loop` read again from the
// start at its end. A file that cannot be opened, or that holds no whole sample, is an error.
class FileAudioSource : public AudioSampleSource {
 public:
  static Result<std::unique_ptr<FileAudioSource>> open(const std::string& path, int sampleRate, bool loop = false);
  ~FileAudioSource() override;
  int sampleRate() const override { return rate_; }
  Result<std::vector<std::int16_t>> nextSamples(std::size_t count) override;

 private:
  FileAudioSource(std::FILE* file, int rate, bool loop) : file_(file), rate_(rate), loop_(loop) {}
  std::FILE* file_;
  int rate_;
  bool loop_;
};

class AudioCaptureDevice {
 public:
  explicit AudioCaptureDevice(std::shared_ptr<AudioSampleSource> source) : source_(std::move(source)) {}
  const std::shared_ptr<AudioSampleSource>& source() const { return source_; }
  // The phone's microphone; null when it has none. Set by the process's wiring (or a test).
  static std::shared_ptr<AudioCaptureDevice> defaultAudioDevice();
  static void setDefaultAudioDevice(std::shared_ptr<AudioCaptureDevice> device);

 private:
  std::shared_ptr<AudioSampleSource> source_;
};

class AudioDataOutput {
 public:
  using Delegate = std::function<void(const AudioSampleBuffer&)>;
  void setSampleBufferDelegate(Delegate delegate, std::shared_ptr<dispatch::Queue> queue);

 private:
  friend class CaptureSession;
  Delegate delegate_;
  std::shared_ptr<dispatch::Queue> queue_;
};

enum class SessionPreset { Hd1920x1080, Medium };

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  using ErrorHandler = std::function<void(const Error&)>;
  static std::shared_ptr<CaptureSession> create(double frameInterval = 1.0 / 30.0);

  void beginConfiguration() {}
  void commitConfiguration() {}
  bool canSetSessionPreset(SessionPreset) const { return true; }
  void setSessionPreset(SessionPreset preset) { preset_ = preset; }
  SessionPreset sessionPreset() const { return preset_; }
  // False when a device is already attached.
  bool addInput(std::shared_ptr<CaptureDevice> device);
  bool addOutput(std::shared_ptr<VideoDataOutput> output);
  void setRuntimeErrorHandler(ErrorHandler handler);
  // The microphone: one audio input and one audio output, beside the camera's or alone.
  bool addAudioInput(std::shared_ptr<AudioCaptureDevice> device);
  bool addAudioOutput(std::shared_ptr<AudioDataOutput> output);
  void setAudioBlockInterval(double seconds) { audioInterval_ = seconds; }
  // Unpaced: blocks follow each other as soon as the previous one was handed on.
  void setAudioPaced(bool paced) { audioPaced_ = paced; }
  std::uint64_t deliveredAudioSamples() const { return audioSamples_; }

  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_; }
  std::uint64_t deliveredFrames() const { return delivered_; }
  std::uint64_t droppedFrames() const { return dropped_; }

 private:
  explicit CaptureSession(double frameInterval) : frameInterval_(frameInterval) {}
  void tick(std::uint64_t generation);
  void audioTick(std::uint64_t generation);
  void stopWithError(Error error);

  double frameInterval_;
  SessionPreset preset_ = SessionPreset::Medium;
  std::shared_ptr<CaptureDevice> device_;
  std::shared_ptr<VideoDataOutput> output_;
  ErrorHandler errorHandler_;
  std::shared_ptr<dispatch::Queue> timerQueue_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::atomic<bool> inFlight_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::shared_ptr<AudioCaptureDevice> audioDevice_;
  std::shared_ptr<AudioDataOutput> audioOutput_;
  double audioInterval_ = 0.1;
  bool audioPaced_ = true;
  std::uint64_t interruptAfterSamples_ = 0;  // 0: never
  std::atomic<std::uint64_t> audioSamples_{0};
};

}  // namespace platform::camera

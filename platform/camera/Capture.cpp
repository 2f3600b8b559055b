/*
 * Runs a capture session that pulls video frames and audio blocks from sources and hands them to
 * delegates on the outputs' queues. startRunning() schedules a first tick for each complete pair
 * of input and output, and from then on tick() and audioTick() arrange their own successors
 * through one serial timer queue. Every tick carries the generation it was started with, so a stop
 * or a newer start makes older ones return without effect. The session's mutex is released before
 * a source is read or a delegate runs. Inputs and outputs, with their queues, must be in place
 * before startRunning(), which otherwise does nothing.
 */
#include "platform/camera/Capture.h"

#include <cerrno>
#include <utility>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>

#include "platform/base/UserDefaults.h"

namespace platform::camera {
namespace {

constexpr const char* kDomain = "platform.camera";

// One mutex guards both the default camera and the default microphone. Being a function-local
// static, it is built on first use, whatever the order of static initialization elsewhere.
std::mutex& defaultDeviceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CaptureDevice>& defaultDevice() {
  static std::shared_ptr<CaptureDevice> device;
  return device;
}

std::shared_ptr<AudioCaptureDevice>& defaultAudio() {
  static std::shared_ptr<AudioCaptureDevice> device;
  return device;
}

struct MicrophoneSettings {
  bool fails = false;
  double interruptAfter = 0;
};

// Read by startRunning() on each start with a complete audio pair, so a changed setting takes
// effect at the next start and not in a running session.
MicrophoneSettings microphoneSettings() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCameraSettingsDomain);
  MicrophoneSettings s;
  s.fails = defaults.getAppBooleanValue("MicrophoneFails", kCameraSettingsDomain);
  bool present = false;
  const double after = defaults.getAppDoubleValue("MicrophoneInterruptAfter", kCameraSettingsDomain, &present);
  // A missing, zero or negative value leaves 0, which means no interruption.
  if (present && after > 0) s.interruptAfter = after;
  return s;
}

}  // namespace

Result<std::unique_ptr<FileFrameSource>> FileFrameSource::open(const std::string& path, int width, int height,
                                                               bool loop) {
  // This buffer is thrown away: it only borrows create()'s size checks, so nextFrame() can count
  // on a buffer of this size. A width of 641, for example, is refused as odd.
  if (!PixelBuffer::create(width, height)) {
    return Error::withDescription(kDomain, 1, "impossible frame size");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return Error::withDescription(kDomain, 2, "cannot open " + path + ": " + std::strerror(errno));
  }
  return std::unique_ptr<FileFrameSource>(new FileFrameSource(file, path, width, height, loop));
}

FileFrameSource::FileFrameSource(std::FILE* file, std::string path, int width, int height, bool loop)
    : file_(file), path_(std::move(path)), width_(width), height_(height), loop_(loop) {}

// file_ is null after nextFrame() failed to open the file again for another pass.
FileFrameSource::~FileFrameSource() {
  if (file_) std::fclose(file_);
}

Result<std::shared_ptr<PixelBuffer>> FileFrameSource::nextFrame() {
  auto frame = PixelBuffer::create(width_, height_);
  const size_t luma = static_cast<size_t>(width_) * height_;
  // Each 2 x 2 block of pixels shares one two-byte Cb Cr pair. A 640 x 480 frame is 307200 luma
  // bytes and 153600 chroma bytes.
  const size_t chroma = luma / 2;
  // The first attempt may find the end of the file; the second then reads the first frame of the
  // next pass.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!file_) return Error::withDescription(kDomain, 2, "cannot open " + path_ + ": " + std::strerror(errno));
    frame->lockBaseAddress();
    // One read can fill the whole plane because a buffer made without an extension has rows of
    // exactly width_ bytes.
    const size_t got = std::fread(frame->planeBaseAddress(0), 1, luma, file_);
    const size_t more = got == luma ? std::fread(frame->planeBaseAddress(1), 1, chroma, file_) : 0;
    frame->unlockBaseAddress();
    // Tested before the counts, because a short count alone does not tell a read error from the
    // end of the file.
    if (std::ferror(file_)) {
      // A folder, a device gone, a file cut under the reader.
      return Error::withDescription(kDomain, 3, "cannot read " + path_ + ": " + std::strerror(errno));
    }
    if (got == luma && more == chroma) {
      ++framesThisPass_;
      return frame;
    }
    // Only an end exactly between two frames is a proper one. With 4 x 2 frames of 12 bytes, a
    // 30-byte file gives two frames, then 6 stray bytes and this error.
    if (got != 0) return Error::withDescription(kDomain, 3, "frame file ends inside a frame");
    // The end of the file: a file with no frame at all is no camera.
    if (framesThisPass_ == 0) return Error::withDescription(kDomain, 3, "frame file holds no frame");
    // Null without an error is what tick() takes as a quiet end.
    if (!loop_) return std::shared_ptr<PixelBuffer>();
    // Each pass reads the file as it is now: one replaced meanwhile is filmed anew, one
    // removed ends the capture.
    std::fclose(file_);
    // A failed open leaves null here, and the test at the top of the next attempt reports it.
    // Nothing in between may disturb errno.
    file_ = std::fopen(path_.c_str(), "rb");
    framesThisPass_ = 0;
  }
  return Error::withDescription(kDomain, 3, "frame file holds no frame");
}

Status FileFrameSource::append(const std::string& path, PixelBuffer& frame) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return Error::withDescription(kDomain, 2, "cannot open " + path + ": " + std::strerror(errno));
  bool ok = frame.lockBaseAddress();
  // The picture only, without any extension.
  for (int y = 0; ok && y < frame.height(); ++y) {
    // Rows are written one by one because the stride includes the extension: a picture 4 wide
    // extended by 2 has 6-byte rows, of which 4 are written.
    ok = std::fwrite(frame.planeBaseAddress(0) + static_cast<size_t>(y) * frame.planeBytesPerRow(0), 1,
                     static_cast<size_t>(frame.width()), file) == static_cast<size_t>(frame.width());
  }
  for (int y = 0; ok && y < frame.height() / 2; ++y) {
    ok = std::fwrite(frame.planeBaseAddress(1) + static_cast<size_t>(y) * frame.planeBytesPerRow(1), 1,
                     static_cast<size_t>(frame.width()), file) == static_cast<size_t>(frame.width());
  }
  frame.unlockBaseAddress();
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) return Error::withDescription(kDomain, 4, "cannot write " + path);
  return platform::ok();
}

Result<std::shared_ptr<PixelBuffer>> GeneratedFrameSource::nextFrame() { return generator_(index_++); }

CaptureDevice::CaptureDevice(DevicePosition position, std::shared_ptr<FrameSource> source, std::string activeFormat)
    : position_(position), source_(std::move(source)), activeFormat_(std::move(activeFormat)) {}

// The caller gets its own reference, so the device stays alive even if another thread replaces the
// default meanwhile.
std::shared_ptr<CaptureDevice> CaptureDevice::defaultVideoDevice() {
  std::lock_guard lock(defaultDeviceMutex());
  return defaultDevice();
}

void CaptureDevice::setDefaultVideoDevice(std::shared_ptr<CaptureDevice> device) {
  std::lock_guard lock(defaultDeviceMutex());
  defaultDevice() = std::move(device);
}

void VideoDataOutput::setSampleBufferDelegate(Delegate delegate, std::shared_ptr<dispatch::Queue> queue) {
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

// The session has to be owned by a shared_ptr, since its timers reach it through weak_from_this().
std::shared_ptr<CaptureSession> CaptureSession::create(double frameInterval) {
  return std::shared_ptr<CaptureSession>(new CaptureSession(frameInterval));
}

bool CaptureSession::addInput(std::shared_ptr<CaptureDevice> device) {
  std::lock_guard lock(mutex_);
  if (device_ || !device) return false;
  device_ = std::move(device);
  return true;
}

bool CaptureSession::addOutput(std::shared_ptr<VideoDataOutput> output) {
  std::lock_guard lock(mutex_);
  if (output_ || !output) return false;
  output_ = std::move(output);
  return true;
}

void CaptureSession::setRuntimeErrorHandler(ErrorHandler handler) {
  std::lock_guard lock(mutex_);
  errorHandler_ = std::move(handler);
}

void CaptureSession::startRunning() {
  std::lock_guard lock(mutex_);
  // An output counts only once it has a queue, as frames, blocks and errors are all delivered
  // there. Video or audio alone is enough to start.
  const bool video = device_ && output_ && output_->queue_;
  const bool audio = audioDevice_ && audioOutput_ && audioOutput_->queue_;
  if (running_ || (!video && !audio)) return;
  // Kept across stops and starts, so ticks of an old and a new run share one serial queue and
  // never read a source at the same time.
  if (!timerQueue_) timerQueue_ = dispatch::Queue::serial("platform.camera.capture");
  const std::uint64_t generation = ++generation_;
  // Timers hold the session weakly: dropping the last owner ends the chain of ticks instead of
  // being held off by it.
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  if (audio) {
    const MicrophoneSettings settings = microphoneSettings();
    // A refused microphone returns before the video tick is scheduled and before running_ is set,
    // so the camera does not start either.
    if (settings.fails) {
      if (auto onError = errorHandler_) {
        Error error = Error::withDescription(kDomain, kCaptureErrorMicrophoneFailed, "The microphone could not start");
        // Queued rather than called here, because mutex_ is held and a handler that calls back
        // into the session would lock it again.
        audioOutput_->queue_->async([onError, error] { onError(error); });
      }
      return;
    }
    // Seconds become a sample count, cut to a whole number: 1.5 s at 16000 Hz is 24000 samples.
    interruptAfterSamples_ = settings.interruptAfter > 0
                                 ? static_cast<std::uint64_t>(settings.interruptAfter * audioDevice_->source()->sampleRate())
                                 : 0;
    audioSamples_ = 0;
    timerQueue_->after(audioPaced_ ? audioInterval_ : 0, [weak, generation] {
      if (auto self = weak.lock()) self->audioTick(generation);
    });
  }
  // Setting this after the audio tick is scheduled is fine, since that tick waits for mutex_,
  // which is held until this method returns.
  running_ = true;
  if (video) {
    timerQueue_->after(frameInterval_, [weak, generation] {
      if (auto self = weak.lock()) self->tick(generation);
    });
  }
}

// Does not wait for work under way: a frame or block already queued still reaches its delegate.
void CaptureSession::stopRunning() {
  std::lock_guard lock(mutex_);
  running_ = false;
  ++generation_;
}

void CaptureSession::tick(std::uint64_t generation) {
  std::shared_ptr<FrameSource> source;
  std::shared_ptr<VideoDataOutput> output;
  ErrorHandler onError;
  {
    // Copies what the tick needs and lets go of the lock, so a slow source does not hold up
    // stopRunning().
    std::lock_guard lock(mutex_);
    if (!running_ || generation != generation_) return;
    source = device_->source();
    output = output_;
    onError = errorHandler_;
  }
  auto frame = source ? source->nextFrame() : Result<std::shared_ptr<PixelBuffer>>(std::shared_ptr<PixelBuffer>());
  if (!frame.ok() || !*frame) {
    {
      // Clearing the shared state ends the audio ticks too, as audioTick() tests the same flag and
      // generation.
      std::lock_guard lock(mutex_);
      running_ = false;
      ++generation_;
    }
    if (!frame.ok() && onError) {
      Error error = frame.error();
      output->queue_->async([onError, error] { onError(error); });
    }
    return;
  }
  // exchange() marks a frame as under way and tells whether one already was. With a frame every 33
  // ms and a delegate taking 50 ms, the second frame is dropped and the third delivered. A dropped
  // frame has still been read, so the source moves on.
  if (output->discardLate_ && inFlight_.exchange(true)) {
    ++dropped_;
  } else {
    inFlight_ = true;
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    output->queue_->async([weak, output, buffer = *frame] {
      if (output->delegate_) output->delegate_(buffer);
      if (auto self = weak.lock()) {
        ++self->delivered_;
        self->inFlight_ = false;
      }
    });
  }
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  timerQueue_->after(frameInterval_, [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

}  // namespace platform::camera

namespace platform::camera {

ToneAudioSource::ToneAudioSource(double hz, double seconds, int sampleRate)
    : hz_(hz), rate_(sampleRate),
      total_(seconds < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(seconds * sampleRate)) {}

Result<std::vector<std::int16_t>> ToneAudioSource::nextSamples(std::size_t count) {
  // Never passes total_, so at_ cannot overrun it. With 8000 samples left and blocks of 1600, five
  // full blocks come, then an empty one that marks the end.
  const std::uint64_t n = std::min<std::uint64_t>(count, total_ - at_);
  std::vector<std::int16_t> out(static_cast<std::size_t>(n));
  // at_ runs on from call to call, so the wave continues unbroken across blocks.
  for (std::size_t i = 0; i < out.size(); ++i, ++at_)
    out[i] = static_cast<std::int16_t>(8191 * std::sin(2 * M_PI * hz_ * static_cast<double>(at_) / rate_));
  return out;
}

Result<std::unique_ptr<FileAudioSource>> FileAudioSource::open(const std::string& path, int sampleRate, bool loop) {
  if (sampleRate <= 0) return Error::withDescription(kDomain, 1, "impossible sample rate");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Error::withDescription(kDomain, 2, "The sample file " + path + " cannot be read: " + std::strerror(errno));
  std::int16_t probe = 0;
  if (std::fread(&probe, sizeof probe, 1, file) != 1) {
    std::fclose(file);
    return Error::withDescription(kDomain, 2, "The sample file " + path + " holds no sample");
  }
  // Gives the probed sample back, so the first block starts at the beginning of the file.
  std::rewind(file);
  return std::unique_ptr<FileAudioSource>(new FileAudioSource(file, sampleRate, loop));
}

FileAudioSource::~FileAudioSource() { std::fclose(file_); }

Result<std::vector<std::int16_t>> FileAudioSource::nextSamples(std::size_t count) {
  std::vector<std::int16_t> out(count);
  std::size_t got = std::fread(out.data(), sizeof(std::int16_t), count, file_);
  // Fills the rest of the block from the start of the file: with 100 samples left and 400 wanted,
  // 300 come from the next pass.
  if (got < count && loop_) {
    std::rewind(file_);
    got += std::fread(out.data() + got, sizeof(std::int16_t), count - got, file_);
  }
  if (std::ferror(file_)) return Error::withDescription(kDomain, 2, "The sample file cannot be read");
  out.resize(got);
  return out;
}

std::shared_ptr<AudioCaptureDevice> AudioCaptureDevice::defaultAudioDevice() {
  std::lock_guard lock(defaultDeviceMutex());
  return defaultAudio();
}

void AudioCaptureDevice::setDefaultAudioDevice(std::shared_ptr<AudioCaptureDevice> device) {
  std::lock_guard lock(defaultDeviceMutex());
  defaultAudio() = std::move(device);
}

void AudioDataOutput::setSampleBufferDelegate(Delegate delegate, std::shared_ptr<dispatch::Queue> queue) {
  delegate_ = std::move(delegate);
  queue_ = std::move(queue);
}

bool CaptureSession::addAudioInput(std::shared_ptr<AudioCaptureDevice> device) {
  std::lock_guard lock(mutex_);
  // The source is checked here because startRunning() and audioTick() use it without a test.
  if (audioDevice_ || !device || !device->source()) return false;
  audioDevice_ = std::move(device);
  return true;
}

bool CaptureSession::addAudioOutput(std::shared_ptr<AudioDataOutput> output) {
  std::lock_guard lock(mutex_);
  if (audioOutput_ || !output) return false;
  audioOutput_ = std::move(output);
  return true;
}

// Call without holding mutex_, which is locked here and is not recursive.
void CaptureSession::stopWithError(Error error) {
  ErrorHandler onError;
  std::shared_ptr<dispatch::Queue> queue;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    ++generation_;
    onError = errorHandler_;
    queue = audioOutput_->queue_;
  }
  if (onError) queue->async([onError, error] { onError(error); });
}

void CaptureSession::audioTick(std::uint64_t generation) {
  std::shared_ptr<AudioSampleSource> source;
  std::shared_ptr<AudioDataOutput> output;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || generation != generation_) return;
    source = audioDevice_->source();
    output = audioOutput_;
  }
  const int rate = source->sampleRate();
  // An interval of 0.1 s at 16000 Hz asks for 1600 samples. The minimum of one keeps a tiny
  // interval from asking for none, which would look like the end.
  std::size_t want = static_cast<std::size_t>(std::max(1.0, audioInterval_ * rate));
  const std::uint64_t at = audioSamples_;
  if (interruptAfterSamples_ && at >= interruptAfterSamples_) {
    stopWithError(Error::withDescription(kDomain, kCaptureErrorInterrupted, "The microphone was interrupted"));
    return;
  }
  // Shortens the last block so the interruption falls on the exact sample: a limit of 2000 gives
  // blocks of 1600 and 400, and the next tick reports the error.
  if (interruptAfterSamples_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, interruptAfterSamples_ - at));
  auto samples = source->nextSamples(want);
  if (!samples.ok()) {
    stopWithError(samples.error());
    return;
  }
  if (samples->empty()) {
    std::lock_guard lock(mutex_);
    // A session started again while the source was being read has a newer generation and must keep
    // running.
    if (generation == generation_) running_ = false;
    return;
  }
  audioSamples_ += samples->size();
  AudioSampleBuffer buffer{std::move(*samples), rate, at};
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  if (audioPaced_) {
    output->queue_->async([output, buffer = std::move(buffer)] {
      if (output->delegate_) output->delegate_(buffer);
    });
    timerQueue_->after(audioInterval_, [weak, generation] {
      if (auto self = weak.lock()) self->audioTick(generation);
    });
  } else {
    // The next block is read once this one was handed on, so an unpaced capture runs as
    // fast as its consumer and no faster.
    output->queue_->async([weak, output, generation, buffer = std::move(buffer)] {
      if (output->delegate_) output->delegate_(buffer);
      // Goes back to the timer queue so that sources are read only there, and only after the
      // delegate has returned.
      if (auto self = weak.lock()) self->timerQueue_->async([weak, generation] {
          if (auto again = weak.lock()) again->audioTick(generation);
        });
    });
  }
}

}  // namespace platform::camera

#include "platform/camera/Capture.h"

#include <cerrno>
#include <utility>
#include <cstdio>
#include <cstring>

namespace platform::camera {
namespace {

constexpr const char* kDomain = "platform.camera";

std::mutex& defaultDeviceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CaptureDevice>& defaultDevice() {
  static std::shared_ptr<CaptureDevice> device;
  return device;
}

}  // namespace

Result<std::unique_ptr<FileFrameSource>> FileFrameSource::open(const std::string& path, int width, int height,
                                                               bool loop) {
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

FileFrameSource::~FileFrameSource() {
  if (file_) std::fclose(file_);
}

Result<std::shared_ptr<PixelBuffer>> FileFrameSource::nextFrame() {
  auto frame = PixelBuffer::create(width_, height_);
  const size_t luma = static_cast<size_t>(width_) * height_;
  const size_t chroma = luma / 2;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!file_) return Error::withDescription(kDomain, 2, "cannot open " + path_ + ": " + std::strerror(errno));
    frame->lockBaseAddress();
    const size_t got = std::fread(frame->planeBaseAddress(0), 1, luma, file_);
    const size_t more = got == luma ? std::fread(frame->planeBaseAddress(1), 1, chroma, file_) : 0;
    frame->unlockBaseAddress();
    if (std::ferror(file_)) {
      // A folder, a device gone, a file cut under the reader.
      return Error::withDescription(kDomain, 3, "cannot read " + path_ + ": " + std::strerror(errno));
    }
    if (got == luma && more == chroma) {
      ++framesThisPass_;
      return frame;
    }
    if (got != 0) return Error::withDescription(kDomain, 3, "frame file ends inside a frame");
    // The end of the file: a file with no frame at all is no camera.
    if (framesThisPass_ == 0) return Error::withDescription(kDomain, 3, "frame file holds no frame");
    if (!loop_) return std::shared_ptr<PixelBuffer>();
    // Each pass reads the file as it is now: one replaced meanwhile is filmed anew, one
    // removed ends the capture.
    std::fclose(file_);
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
    ok = std::fwrite(frame.planeBaseAddress(0) + static_cast<size_t>(y) * frame.planeBytesPerRow(0), 1,
                     static_cast<size_t>(frame.width()), file) == static_cast<size_t>(frame.width());
  }
  for (int y = 0; ok && y < frame.height() / 2; ++y) {
    ok = std::fwrite(frame.planeBaseAddress(1) + static_cast<size_t>(y) * frame.planeBytesPerRow(1), 1,
                     static_cast<size_t>(frame.width()), file) == static_cast<size_t>(frame.width());
  }
  frame.unlockBaseAddress();
  if (std::fclose(file) != 0) ok = false;
  if (!ok) return Error::withDescription(kDomain, 4, "cannot write " + path);
  return platform::ok();
}

Result<std::shared_ptr<PixelBuffer>> GeneratedFrameSource::nextFrame() { return generator_(index_++); }

CaptureDevice::CaptureDevice(DevicePosition position, std::shared_ptr<FrameSource> source, std::string activeFormat)
    : position_(position), source_(std::move(source)), activeFormat_(std::move(activeFormat)) {}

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
  if (running_ || !device_ || !output_ || !output_->queue_) return;
  running_ = true;
  if (!timerQueue_) timerQueue_ = dispatch::Queue::serial("platform.camera.capture");
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  timerQueue_->after(frameInterval_, [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
}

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
    std::lock_guard lock(mutex_);
    if (!running_ || generation != generation_) return;
    source = device_->source();
    output = output_;
    onError = errorHandler_;
  }
  auto frame = source ? source->nextFrame() : Result<std::shared_ptr<PixelBuffer>>(std::shared_ptr<PixelBuffer>());
  if (!frame.ok() || !*frame) {
    {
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

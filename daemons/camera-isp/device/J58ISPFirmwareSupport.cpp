#include "daemons/camera-isp/device/J58ISPFirmwareSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemons/camera-isp/device/J58ISPThreadPriority.h"
#include "platform/camera/SurfaceBuffer.h"
#include "platform/crypto/Digest.h"

namespace J58ISP {

namespace isp = platform::ispdriver;

IOReturn J58ISPVerifyFirmwareDigest(const std::uint8_t* buffer, std::size_t size, const std::uint8_t (&expected)[32]) {
  if (size > 0x1FFFFFF) {
    std::printf("Computing signature for buffer %p whose size 0x%08zx is too large.  Failing. \n", static_cast<const void*>(buffer), size);
    return isp::kIOReturnBadArgument;
  }
  const platform::Data digest = platform::crypto::sha256(platform::crypto::ByteView(buffer, size));
  if (digest.size() != 32 || std::memcmp(digest.data(), expected, 32) != 0) return isp::kIOReturnError;
  return 0;
}

// What the logger and its detached thread share: the thread may outlive neither, but the
// block outlives both.
struct J58ISPFirmwareLogger::Shared {
  J58ISPDevice* device = nullptr;
  Callback callback = nullptr;
  void* user = nullptr;
  std::uint32_t poll = 0;
  std::uint32_t priority = 0;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  bool ended = false;
  pthread_t thread{};
};

J58ISPFirmwareLogger::J58ISPFirmwareLogger(J58ISPDevice* device, Callback callback, void* user, std::uint32_t pollMilliseconds,
                                           std::uint32_t priority)
    : shared_(std::make_shared<Shared>()) {
  shared_->device = device;
  shared_->callback = callback;
  shared_->user = user;
  shared_->poll = pollMilliseconds;
  shared_->priority = priority;
  std::thread(threadStart, shared_).detach();
  std::unique_lock lock(shared_->lock);
  shared_->changed.wait(lock, [&] { return shared_->running || shared_->ended; });
}

J58ISPFirmwareLogger::~J58ISPFirmwareLogger() {
  std::unique_lock lock(shared_->lock);
  if (!shared_->ended) (void)J58ISPSetMachThreadPriority(shared_->thread, 47);
  shared_->stop = true;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->ended; });
}

IOReturn J58ISPFirmwareLogger::SetFirmwareLoggerThreadPriority(std::uint32_t priority) {
  std::lock_guard lock(shared_->lock);
  if (!shared_->running || shared_->ended) return isp::kIOReturnNoResources;
  (void)J58ISPSetMachThreadPriority(shared_->thread, static_cast<int>(priority));
  return 0;
}

void J58ISPFirmwareLogger::threadStart(std::shared_ptr<Shared> shared) {
  static const char* const kName = "J58ISPFirmwareLoggerThreadStart";
  pthread_setname_np(pthread_self(), "J58ISPFirmwareLoggerThread");
  const auto end = [&] {
    std::lock_guard lock(shared->lock);
    shared->ended = true;
    shared->changed.notify_all();
  };
  {
    std::lock_guard lock(shared->lock);
    shared->thread = pthread_self();
    if (shared->device != nullptr) {
      if (shared->priority != 0) (void)J58ISPSetMachThreadPriority(shared->thread, static_cast<int>(shared->priority));
      shared->running = true;
    }
    shared->changed.notify_all();
  }
  if (shared->device == nullptr) return end();
  auto say = [&](const char* text) {
    if (shared->callback) shared->callback(shared->user, text);
  };
  std::shared_ptr<platform::camera::Surface> ring = platform::camera::Surface::create(kFirmwareLogRingSize);
  if (!ring) {
    std::printf("%s: Unable to create Tessaline for client logging buffer \n", kName);
  } else {
    std::memset(ring->data(), 0, ring->size());
    if (const IOReturn rc = shared->device->ISP_CreateClientLoggingSession(ring->id()); rc != 0) {
      std::printf("%s: ISP_CreateClientLoggingSession returned 0x%08x \n", kName, rc);
      ring.reset();
    }
  }
  if (!ring) {
    say("Firmware logging aborted \n");
    return end();
  }
  std::uint8_t* base = ring->data();
  auto offset = [base](std::size_t at) { return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + at)); };
  while (!shared->stop) {
    {
      std::uint32_t write = offset(0).load(), read = offset(4).load();
      const auto valid = [](std::uint32_t at) { return at >= kFirmwareLogFirstRecord && at < kFirmwareLogRingSize; };
      // A write offset gone bad is caught before the next record: read on, it never meets
      // the read offset and the ring would be read round and round.
      while (write != read && valid(write) && !shared->stop && valid(read) && read + kFirmwareLogRecordSize <= kFirmwareLogRingSize) {
        char text[kFirmwareLogRecordSize + 1] = {};
        std::memcpy(text, base + read, kFirmwareLogRecordSize);
        say(text);
        write = offset(0).load();
        read += static_cast<std::uint32_t>(kFirmwareLogRecordSize);
        if (read >= kFirmwareLogRingSize) read = static_cast<std::uint32_t>(kFirmwareLogFirstRecord);
        offset(4).store(read);
      }
      if (!valid(write)) {
        say("Logging Buffer Corruption.  Aborting Logging\n");
        shared->stop = true;
        break;
      }
    }
    std::unique_lock lock(shared->lock);
    shared->changed.wait_for(lock, std::chrono::milliseconds(shared->poll), [&] { return shared->stop.load(); });
  }
  if (const IOReturn rc = shared->device->ISP_TerminateClientLoggingSession(ring->id()); rc != 0) {
    std::printf("%s: ISP_TerminateClientLoggingSession returned 0x%08x \n", kName, rc);
  }
  ring.reset();
  end();
}

std::int32_t getFrameFormat(std::uint32_t pixelFormat) {
  namespace camera = platform::camera;
  switch (pixelFormat) {
    case camera::kPixelFormat420fCode:
    case camera::kPixelFormat420v: return 0;
    case camera::kPixelFormatYuvs:
    case camera::kPixelFormatYuvf: return 1;
    case camera::kPixelFormatBgg4: return 2;
    case camera::kPixelFormatL008: return 10;
    default: return -1;
  }
}

std::uint32_t getCameraStrobeMaxLoad() {
  const auto services = platform::ispdriver::matchServices(kDieTemperatureController);
  if (services.empty()) {
    std::fprintf(stderr, "could not find OrvekDieTempController\n");
    return kDefaultStrobeMaxLoad;
  }
  const auto value = services.front().property("CameraStrobeMaxLoad", false);
  if (!value) {
    std::fprintf(stderr, "could not find CameraStrobeMaxLoad of die temperature controller\n");
    return kDefaultStrobeMaxLoad;
  }
  // A number is the registry's 32- or 64-bit little-endian integer; anything else is not one.
  if (value->size() != 4 && value->size() != 8) {
    std::fprintf(stderr, "could not get CameraStrobeMaxLoad of die temperature controller\n");
    return kDefaultStrobeMaxLoad;
  }
  std::uint32_t load = 0;
  std::memcpy(&load, value->data(), 4);
  return load;
}

}  // namespace J58ISP

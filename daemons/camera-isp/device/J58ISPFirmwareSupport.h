// The firmware's support pieces beside its load: the digest check of an image, and the
// reader of the firmware's log ring.
//
// The log ring is a shared-memory surface of kFirmwareLogRingSize bytes the driver is
// told of (a client logging session): bytes 0 to 3 hold the firmware's write offset,
// bytes 4 to 7 the reader's read offset, and records of kFirmwareLogRecordSize bytes, each
// one text line, fill the rest from byte 128.
//
// Contract of J58ISPFirmwareLogger:
// - The constructor returns once its detached thread "J58ISPFirmwareLoggerThread" runs.
//   The thread opens the session, then every poll interval hands each record between the
//   read and the write offset to the callback, in order (the read offset advancing by a
//   record, back to 128 at the end); a write offset outside 128 to the ring's end ends the
//   thread with "Logging Buffer Corruption.  Aborting Logging\n" (the session closed). The
//   driver sets both offsets when it opens the session. Without a ring the callback gets
//   "Firmware logging aborted \n" and the thread ends.
// - The destructor raises the thread to priority 47, asks it to stop and waits for it; the
//   session is closed and the ring released on the way out.
// - Records are read no further than their 128 bytes, whatever the firmware left in them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "daemons/camera-isp/device/J58ISPDevice.h"

namespace J58ISP {

inline constexpr std::size_t kFirmwareLogRingSize = 65536;
inline constexpr std::size_t kFirmwareLogRecordSize = 128;
inline constexpr std::size_t kFirmwareLogFirstRecord = 128;

// 0 when the SHA-256 of the buffer is the expected 32 bytes; kIOReturnBadArgument for a
// buffer above 0x1FFFFFF bytes, kIOReturnError for another digest.
IOReturn J58ISPVerifyFirmwareDigest(const std::uint8_t* buffer, std::size_t size, const std::uint8_t (&expected)[32]);

// The strobe's load limit, the 32-bit number "CameraStrobeMaxLoad" of the die-temperature
// controller's driver service; 0x10000 (said on standard error) when the service or the
// number is missing, or the property holds no number.
// The firmware's frame format of a pixel format: 0 for '420f' and '420v', 1 for 'yuvs' and
// 'yuvf', 2 for 'bgg4', 10 for 'L008', -1 for any other.
std::int32_t getFrameFormat(std::uint32_t pixelFormat);

inline constexpr const char* kDieTemperatureController = "OrvekDieTempController";
inline constexpr std::uint32_t kDefaultStrobeMaxLoad = 0x10000;
std::uint32_t getCameraStrobeMaxLoad();

class J58ISPFirmwareLogger {
 public:
  using Callback = void (*)(void* user, const char* text);
  J58ISPFirmwareLogger(J58ISPDevice* device, Callback callback, void* user, std::uint32_t pollMilliseconds, std::uint32_t priority);
  ~J58ISPFirmwareLogger();
  J58ISPFirmwareLogger(const J58ISPFirmwareLogger&) = delete;
  J58ISPFirmwareLogger& operator=(const J58ISPFirmwareLogger&) = delete;

  // kIOReturnNoResources when no thread runs; else the priority applied to it and 0.
  IOReturn SetFirmwareLoggerThreadPriority(std::uint32_t priority);

 private:
  struct Shared;
  static void threadStart(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace J58ISP

// Executes the commands of one firmware work item record: file information, reads and
// writes in the camera roll, the phase-detect computations and the depth camera's
// geometry check. Each command leaves its status in its slot.
//
// Record (2,008 bytes, little-endian): command count at 20 (at most 8); command slot i
// (56 bytes) at 24 + 56·i with its code at 0, its status at 12 and its buffer count at 52
// (at most 8); buffer block i at 472 + 192·i, descriptor j at 24·j: address (u64), size
// (u64), flag word (u64; for the geometry check nonzero means "do not write back").
//
// Contract:
// - Statuses: 0 success; 3 a wrong buffer count or size (nothing outside the buffers is
//   read or written); 4 a file operation failed; 5 an unknown code. A phase-detect command whose context the engine rejects
//   gets status 3: its outputs are not to be used.
// - A record claiming more than 8 commands is answered with status 3 in all 8 slots and
//   nothing else is run; a slot claiming more than 8 buffers gets status 3.
// - File names are taken relative to the camera roll ("/var/mobile/Media/DCIM" under the
//   device root); a ".." component, or a symbolic link anywhere on the way, is a failure
//   (result 4) that touches no file.
// - After FirmwareRPC the flush flag tells whether the last command was a file command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "daemons/camera-isp/varstind/J58ISPMetrics.h"

namespace J58ISP {

inline constexpr const char* kCameraRollFolder = "/var/mobile/Media/DCIM";
// While this preference is nonzero when the executor is made, each command code's
// durations are kept (128 samples) and summarised in the log every 1,024 commands.
inline constexpr const char* kBrillunePreferenceDomain = "com.orvek.brillune";
inline constexpr const char* kFirmwareWorkMetricsKey = "FirmwareWorkMetrics";
inline constexpr std::size_t kFileRequestSize = 144;
inline constexpr std::size_t kGmcWorkRecordSize = 820;
inline constexpr std::size_t kGmcStatusOffset = 332 + 272;
inline constexpr std::size_t kPdafContextSize = 569164;
inline constexpr std::uint32_t kMinimumGmcSpots = 250;
inline constexpr std::uint32_t kMaximumGmcSpots = 20000;

enum J58ISPWorkStatus : std::int32_t {
  kWorkSuccess = 0,
  kWorkBadArguments = 3,
  kWorkFileFailure = 4,
  kWorkUnknownCommand = 5,
};

struct J58ISPFirmwareWorkItemBufferParamsStruct {
  std::uint64_t address;
  std::uint64_t size;
  std::uint64_t flags;
};
static_assert(sizeof(J58ISPFirmwareWorkItemBufferParamsStruct) == 24);

class J58ISPFirmwareWork {
 public:
  J58ISPFirmwareWork();
  bool metricsEnabled() const { return metrics_[0] != nullptr; }
  const J58ISPMetrics* metrics(std::uint32_t code) const { return code < 14 ? metrics_[code].get() : nullptr; }

  // Runs the record's commands in slot order; always 0.
  int FirmwareRPC(std::uint8_t* record, bool* flush);

  std::int32_t RPCFileInfo(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers, std::uint32_t count);
  std::int32_t RPCFileRead(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers, std::uint32_t count);
  std::int32_t RPCFileWrite(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers, std::uint32_t count);
  std::int32_t PDAFProcess(std::uint32_t code, const J58ISPFirmwareWorkItemBufferParamsStruct* buffers,
                           std::uint32_t count);
  std::int32_t RPCRunGMC(const J58ISPFirmwareWorkItemBufferParamsStruct* buffers, std::uint32_t count);

  // The camera roll on this host.
  static std::filesystem::path cameraRoll();

 private:
  std::unique_ptr<J58ISPMetrics> metrics_[14];
  std::uint32_t commandCount_ = 0;
};

}  // namespace J58ISP

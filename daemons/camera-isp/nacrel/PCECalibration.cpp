#include "daemons/camera-isp/nacrel/PCECalibration.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/Files.h"

namespace J58ISP {

namespace {

std::mutex& saveLock() {
  static std::mutex lock;
  return lock;
}

// The byte ranges of the record that hold float64 values.
struct Range {
  std::size_t begin;
  std::size_t end;
};
constexpr std::size_t kIntrinsicsDoubles = 4 + 256 + 256;
constexpr Range kDoubleRanges[] = {
    {24, 24 + kIntrinsicsDoubles * 8},      // camera A
    {4288, 4288 + kIntrinsicsDoubles * 8},  // camera B
    {8552, 8704},                           // extrinsics, projector, reference plane
    {8712, 8744},                           // auxiliary values
    {8744, 8744 + kIntrinsicsDoubles * 8},  // camera A, operational
    {13008, 13104},                         // current rotation and translation
};

std::uint32_t read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

namespace PCECalibration {

std::filesystem::path cachePath() { return platform::files::devicePath(kNacrelFolder) / "PCECalib.bin"; }

std::optional<std::string> check(const std::uint8_t* record, std::size_t size) {
  if (size != kRecordSize) return "a calibration record is " + std::to_string(kRecordSize) + " bytes, not " + std::to_string(size);
  const std::uint32_t version = read32(record);
  if (version != 0 && version != kCachedVersion) return "unexpected calibration version " + std::to_string(version);
  for (const Range& range : kDoubleRanges) {
    for (std::size_t at = range.begin; at < range.end; at += 8) {
      double value;
      std::memcpy(&value, record + at, 8);
      if (!std::isfinite(value)) return "calibration value at byte " + std::to_string(at) + " is not finite";
    }
  }
  return std::nullopt;
}

bool save(const std::uint8_t* record, std::size_t size) {
  if (auto refused = check(record, size)) {
    std::printf("Refusing calibration: %s\n", refused->c_str());
    return false;
  }
  platform::Data bytes(record, record + size);
  bytes[0] = kCachedVersion;
  bytes[1] = bytes[2] = bytes[3] = 0;
  std::lock_guard lock(saveLock());
  const auto folder = cachePath().parent_path();
  if (!platform::files::createDirectory(folder, platform::files::Intermediates::Create).ok()) return false;
  return platform::files::writeAtomically(cachePath(), bytes, platform::files::DataProtection::None).ok();
}

std::optional<platform::Data> loadCache() {
  auto bytes = platform::files::readFile(cachePath());
  if (!bytes.ok()) return std::nullopt;
  if (bytes->size() != kRecordSize || read32(bytes->data()) != kCachedVersion) {
    std::printf("\tIgnoring unexpected cached calibration (%zu bytes)\n", bytes->size());
    return std::nullopt;
  }
  if (auto refused = check(bytes->data(), bytes->size())) {
    std::printf("\tIgnoring cached calibration: %s\n", refused->c_str());
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace PCECalibration

void LoadPDEFiles(J58ISPDevice& device) {
  std::uint32_t channel = 0;
  if (!device.isKolbrinSensorSupported(&channel)) return;
  std::printf("Nacrel calibration\n\tLooking for local cache\n");
  auto record = PCECalibration::loadCache();
  if (!record) {
    std::printf("\tDidn't find calibration\n");
    return;
  }
  std::printf("\tFound\n");
  if (const IOReturn rc = device.ISP_LoadDataFile(*record, channel, kCalibrationFileType); rc != 0) {
    std::printf("Failed to send the depth calibration: %08x\n", rc);
  }
}

}  // namespace J58ISP

// The depth camera's calibration record and its cache file, and the depth data files the
// firmware load sends.
//
// Contract:
// - A record is exactly kRecordSize bytes. check() refuses one of another size, of a
//   version other than 0 (freshly assembled) or 5 (saved), or with a value that is not
//   finite; nothing that fails it replaces the cache.
// - save() sets the version to 5 and replaces the cache atomically (a reader, even after
//   a crash, finds the old record or the new one whole), owner-only; saves are
//   serialised.
// - loadCache() takes the cache only when it has the record's size, version 5 and passes
//   check().
// - LoadPDEFiles() sends the record as data file type 255 on the infrared camera's
//   channel; its failures are printed and never stop the firmware load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Value.h"

namespace J58ISP {

inline constexpr std::size_t kRecordSize = 13128;
inline constexpr std::uint32_t kCachedVersion = 5;
inline constexpr const char* kNacrelFolder = "/var/mobile/Library/ISP/Nacrel";
inline constexpr std::uint32_t kCalibrationFileType = 255;

struct sCIspCmdChNacrelCalibration {
  std::uint8_t bytes[kRecordSize] = {};
};

namespace PCECalibration {
std::filesystem::path cachePath();
// Nothing when the record may be saved, else why not.
std::optional<std::string> check(const std::uint8_t* record, std::size_t size);
bool save(const std::uint8_t* record, std::size_t size);
std::optional<platform::Data> loadCache();
}  // namespace PCECalibration

void LoadPDEFiles(J58ISPDevice& device);

}  // namespace J58ISP

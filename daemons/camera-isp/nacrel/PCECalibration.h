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
// - loadCache() takes the cache only when it has the record's size, version 5, the digest
//   it was written with (CalibrationFiles.h) and passes check(); a cache that fails is set
//   aside with an error and the record is assembled anew.
// - fill() takes the cache, else assembles the record from the override blobs or the
//   factory store, applies a new recalibration (CRC-checked) and caches the result. A
//   record assembled anew gets the recalibration again even when it was applied before
//   (the cache that held it is gone). The recalibration record, the NVM copy and the
//   cache are written atomically, owner-only, with their digests.
// - readNVMBuffer() takes the NVM copy only when it holds 1 to 65,535 bytes and its digest
//   is the one written; one that fails is set aside with an error and the factory's data
//   goes (and is copied anew).
// - LoadPDEFiles() checks the extracted reference lists and frames before sending any;
//   when one was damaged (and set aside) the factory's are extracted again first.
// - LoadPDEFiles() sends, on the infrared camera's channel, the NVM data (type 7), the
//   projector configuration (6), the reference frames (256 and up, with their trailers)
//   and the record (255); its failures are printed and never stop the firmware load.
//   A reference list may name only files of its own folder: a name with a separator or
//   a dot-only name fails the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "daemons/camera-isp/device/J58ISPDevice.h"
#include "platform/base/Value.h"

namespace J58ISP {

inline constexpr std::size_t kRecordSize = 13128;
inline constexpr std::uint32_t kCachedVersion = 5;
inline constexpr const char* kNacrelFolder = "/var/mobile/Library/ISP/Nacrel";
inline constexpr std::uint32_t kCalibrationFileType = 255;
inline constexpr const char* kBuiltInReferenceFolder = "/System/Library/Nacrel/ReferenceFrames";

struct sCIspCmdChNacrelCalibration {
  std::uint8_t bytes[kRecordSize] = {};
};

namespace PCECalibration {
std::filesystem::path cachePath();
// Nothing when the record may be saved, else why not.
std::optional<std::string> check(const std::uint8_t* record, std::size_t size);
bool save(const std::uint8_t* record, std::size_t size);
std::optional<platform::Data> loadCache();

// A registry entry's data property (searched through its parents), or nothing.
using Registry = std::function<std::optional<platform::Data>(const std::string& entry, const std::string& property)>;

void initRuntime(std::uint8_t* record);
void configure(std::uint32_t flags);
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t length);
bool fill(std::uint8_t* record, const Registry& registry);
std::optional<platform::Data> readNVMBuffer();
bool readTivernaConfiguration(std::uint16_t* power);
}  // namespace PCECalibration

// What LoadPDEFiles sends: 0 for each reference file that went, the failing status else.
std::uint32_t sendReferences(J58ISPDevice& device, const std::filesystem::path& folder, std::uint32_t channel);
bool LoadPDEFiles(J58ISPDevice& device);
// Whether the extracted calibration's "sensorSerialNum" is the fitted module's identifier
// (bytes 36 to 43 of the channel's module parameters, upper-case hexadecimal).
bool ValidatePDECalibration(J58ISPDevice& device, std::uint32_t channel);

}  // namespace J58ISP

// isp-sim's depth camera: the factory calibration store it fills, the registry entries
// it publishes ("product" and "isp") and how it describes the data files it takes.
// The blobs are invented: two cameras of 640 x 480 pixels, a 50 mm baseline, a dense
// reference set (compressed, two temperatures), a sparse one (raw) and an entry of an
// unknown type between them that a reader must step over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace ispsim {

// Camera B's focal length in pixels in the factory blobs, and in the recalibration.
inline constexpr double kFactoryFocalB = 580.0;
inline constexpr double kRecalibratedFocalB = 583.5;
inline constexpr double kPixelPitch = 0.0014;

std::map<std::string, platform::Data> factoryBlobs();
// The 256-byte recalibration record (version 1) with its checksum; `damaged` breaks it.
platform::Data recalibrationRecord(bool damaged = false);
// An .xz stream of the bytes.
platform::Data compressXz(const platform::Data& bytes);
// Writes the blobs into the store's folder under the device root unless it exists.
void installFactoryStore();

// "<entry>/<property>" of the registry; nothing for one it has none of.
std::optional<platform::Data> registryProperty(const std::string& name, bool recalibration);

// What a data file of that type holds, in a few words; for the NVM data, the calibration
// and the reference frames also a fingerprint of their bytes.
std::string describeDataFile(std::uint32_t type, const platform::Data& bytes);

}  // namespace ispsim

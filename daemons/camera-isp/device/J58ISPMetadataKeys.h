// The capture dictionary's keys past the frame path's own: one table row per key, naming
// the descriptor it needs, the fields it reads (by their dump names), the fields that must
// be non-zero, the client option it waits for and how the value is made. Every read is
// bounded by the record's buffer; a key whose fields lie outside it is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "platform/base/Value.h"

namespace J58ISP {

// What one frame brings besides its record: the face-detection record and the clocks.
struct CaptureKeyFrame {
  const std::uint8_t* faces = nullptr;
  std::size_t faceBytes = 0;
  double clockFactor = 1;
  const J58ISPCameraTimeStruct* cameraTime = nullptr;
};

// Sets the table's keys into the dictionary: without a selection every index in order (with
// the frame's number, its host time and the noise-reduction block), with one the selected
// supported keys in the selection's order.
void AddCaptureKeys(platform::Dictionary& dictionary, const J58ISPFrameMetadata& record,
                    const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs, const CaptureKeyFrame& frame);
// How many rows the table has, and the field names of rows that name no field (both for the
// tests' coverage check).
std::size_t captureKeyCount();
std::vector<std::string> unresolvedCaptureKeyFields();

}  // namespace J58ISP

// The capture dictionary's keys past the frame path's own: one table row per key, naming
// the descriptor it needs, the fields it reads (by their dump names), the fields that must
// be non-zero, the client option it waits for and how the value is made. Every read is
// bounded by the record's buffer; a key whose fields lie outside it is left out.
#pragma once

#include <cstdint>

#include "daemons/camera-isp/device/J58ISPFrameMetadata.h"
#include "platform/base/Value.h"

namespace J58ISP {

// Sets the table's keys, in index order, into the dictionary.
void AddCaptureKeys(platform::Dictionary& dictionary, const J58ISPFrameMetadata& record,
                    const J58ISPMetaDataOptionsStruct& options, const CaptureKeyInputs& inputs);
// How many keys the table can produce (for the tests' coverage check).
std::size_t captureKeyCount();

}  // namespace J58ISP

// The frames of the message centres' data messages (integers little-endian): a request is
// its message ID (2 bytes), a priority byte and the payload; a response is the ID of the
// request it answers (2 bytes) and the payload. The paired devices' peers read exactly these.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Value.h"

namespace platform::messaging::zms {

struct ZMSFrame {
  std::uint16_t messageID = 0;
  std::uint8_t priority = 0;
  Data payload;
};
Data ZMSFrameRequest(std::uint16_t messageID, std::uint8_t priority, const Data& payload);
Data ZMSFrameResponse(std::uint16_t messageID, const Data& payload);
// None when the data is too short for its header.
std::optional<ZMSFrame> ZMSParseRequestFrame(const Data& data);
std::optional<ZMSFrame> ZMSParseResponseFrame(const Data& data);

}  // namespace platform::messaging::zms

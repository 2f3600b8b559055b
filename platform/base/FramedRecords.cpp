#include "platform/base/FramedRecords.h"

#include <cstdint>

#include "platform/base/PropertyList.h"

namespace platform::plist {

Data framedRecord(const Dictionary& record) {
  auto bytes = encode(Value(record), Format::Binary);
  if (!bytes) return {};
  const auto length = static_cast<std::uint32_t>(bytes->size());
  Data out{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), bytes->begin(), bytes->end());
  return out;
}

std::optional<FramedRecord> nextFramedRecord(const Data& bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                             (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
  if (bytes.size() - at - 4 < length) return std::nullopt;
  FramedRecord out;
  out.next = at + 4 + length;
  auto decoded = decode(bytes.data() + at + 4, length);
  if (const Dictionary* record = decoded ? decoded->asDictionary() : nullptr) out.record = *record;
  return out;
}

}  // namespace platform::plist

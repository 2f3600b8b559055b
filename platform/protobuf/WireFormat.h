// The protocol-buffer wire format's small vocabulary: wire types, tags and the zig-zag
// mapping of signed integers. Shared by the reader, the writer and the records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::protobuf {

// The three low bits of a tag. Values 6 and 7 are not valid wire types; they can still
// appear in a Tag read from the wire, and skipping such a field fails.
enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

inline constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;
inline constexpr std::size_t kMaxVarintLength = 10;

struct Tag {
  std::uint32_t fieldNumber = 0;
  WireType wireType = WireType::Varint;

  bool operator==(const Tag&) const = default;
};

constexpr std::uint32_t makeTag(std::uint32_t fieldNumber, WireType wireType) {
  return (fieldNumber << 3) | static_cast<std::uint32_t>(wireType);
}

constexpr std::uint32_t zigZagEncode32(std::int32_t value) {
  return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}
constexpr std::uint64_t zigZagEncode64(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::int32_t zigZagDecode32(std::uint32_t value) {
  return static_cast<std::int32_t>((value >> 1) ^ (~(value & 1) + 1));
}
constexpr std::int64_t zigZagDecode64(std::uint64_t value) {
  return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

// Bytes a varint of this value takes: 1 to 10.
constexpr std::size_t varintSize(std::uint64_t value) {
  // Every 7 bits of significance add a byte; the | 1 keeps zero at one byte.
  const int bits = 64 - __builtin_clzll(value | 1);
  return static_cast<std::size_t>((bits * 9 + 64) / 64);
}

}  // namespace platform::protobuf

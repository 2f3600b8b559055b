// The wire form of platform::Value inside IPC messages.
//
// Every request and reply carries its values as one D-Bus byte array holding this
// compact tagged encoding. It keeps every Value kind apart (a signed and an unsigned
// integer, a date and a double, a UUID and 16 bytes of data stay what they were), costs
// one tag byte per value, and is decoded with bounds checks throughout: a truncated
// buffer, an unknown tag, a string that is not UTF-8, a repeated dictionary key or a
// nesting deeper than kMaxDepth gives an error, never a crash or a partial value.
//
// Layout: a tag byte, then
//   null, false, true        nothing
//   int64, uint64, double,   8 bytes little-endian
//   date                     8 bytes (the double of seconds since the reference date)
//   uuid                     16 bytes
//   string, data             a length (LEB128), then the bytes
//   array                    a count (LEB128), then the elements
//   dictionary               a count (LEB128), then key (length + UTF-8 bytes) and value pairs
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::ipc {

inline constexpr std::size_t kMaxDepth = 64;

void encodeValue(const Value& value, Data& out);
Data encodeValue(const Value& value);
Data encodeArguments(const Array& arguments);

// The whole buffer must hold exactly one value.
Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length);
inline Result<Value> decodeValue(const Data& data) { return decodeValue(data.data(), data.size()); }
// The whole buffer must hold exactly one array.
Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length);

}  // namespace platform::ipc

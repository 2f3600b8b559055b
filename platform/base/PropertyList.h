// Property lists, XML and binary, read and written through libplist.
//
// Reading checks what it reads: damaged or truncated input, or a node type that has no
// Value counterpart, gives an error, never a crash. Dictionaries keep the order of the
// file. Values that property lists cannot hold (null, Uuid) are refused on writing;
// unsigned integers above INT64_MAX are written as unsigned.
//
// What the two formats hold, and where they differ:
// - Integers: signed 64-bit values and unsigned ones up to UINT64_MAX both round trip.
//   Reading gives a signed integer for everything that fits in int64, an unsigned one
//   only above INT64_MAX.
// - Dates round trip exactly in binary. XML carries whole seconds only (the fraction is
//   dropped, toward zero), and only for the years 1 to 9999; other dates are refused
//   when writing XML. XML also drops the sign of a negative zero real.
// - Strings must be valid UTF-8 without NUL characters; XML, further, cannot carry the
//   control characters below U+0020 other than tab, line feed and carriage return.
//   Such strings (and keys) are refused on writing rather than silently altered.
// - Containers nest at most kMaxNestingDepth deep, on reading and on writing. Binary
//   input whose shared objects would expand to far more nodes than its size warrants
//   is refused as corrupt.
// - UID nodes (keyed archives) have no Value counterpart and are refused on reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::plist {

inline constexpr const char* kErrorDomain = "platform.plist";
enum ErrorCode : std::int64_t { kErrorCorrupt = 1, kErrorUnsupportedType = 2 };

// Arrays and dictionaries nested deeper than this are refused (on both directions), so
// hostile input cannot exhaust the stack.
inline constexpr std::size_t kMaxNestingDepth = 512;

enum class Format { Xml, Binary };

Result<Data> encode(const Value& value, Format format);
// Detects the format from the bytes.
Result<Value> decode(const Data& bytes);
Result<Value> decode(const std::uint8_t* bytes, std::size_t length);

}  // namespace platform::plist

// Property lists, XML and binary, read and written through libplist.
//
// Reading checks what it reads: damaged or truncated input, or a node type that has no
// Value counterpart, gives an error, never a crash. Dictionaries keep the order of the
// file. Values that property lists cannot hold (null, Uuid) are refused on writing;
// unsigned integers above INT64_MAX are written as unsigned.
#pragma once

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::plist {

inline constexpr const char* kErrorDomain = "platform.plist";
enum ErrorCode : std::int64_t { kErrorCorrupt = 1, kErrorUnsupportedType = 2 };

enum class Format { Xml, Binary };

Result<Data> encode(const Value& value, Format format);
// Detects the format from the bytes.
Result<Value> decode(const Data& bytes);
Result<Value> decode(const std::uint8_t* bytes, std::size_t length);

}  // namespace platform::plist

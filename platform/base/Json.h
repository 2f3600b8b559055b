// JSON, read and written through nlohmann-json.
//
// Objects keep the order of the document on reading and the dictionary's insertion order
// on writing. Integers keep their sign: reading gives a signed integer for everything that
// fits in int64 and an unsigned one only above INT64_MAX; numbers with a fraction or an
// exponent read as doubles. Data, dates and UUIDs have no JSON form, nor have NaN and the
// infinities: writing them is refused with kErrorUnsupportedType rather than silently
// substituted. Strings must be valid UTF-8 both ways. Arrays and objects nested deeper than
// kMaxNestingDepth are refused, so hostile input cannot exhaust the stack. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::json {

inline constexpr const char* kErrorDomain = "platform.json";
enum ErrorCode : std::int64_t { kErrorCorrupt = 1, kErrorUnsupportedType = 2 };

inline constexpr std::size_t kMaxNestingDepth = 512;

// Compact by default; pretty output indents by two spaces, one member per line.
Result<std::string> encode(const Value& value, bool pretty = false);
Result<Value> decode(std::string_view text);

}  // namespace platform::json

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
//
// Decoding books what the values it makes will take in memory against a budget, a small
// multiple of the message (with a floor for small ones): a message of small values (a
// list of a million nulls takes a million bytes) cannot make the receiver build a tree
// of values many times its size. A message over its budget is an error before the values
// it would cost are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"

namespace platform::ipc {

inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kDecodeBudgetFactor = 16;
inline constexpr std::size_t kDecodeBudgetFloor = 1 << 20;

// What a decoding may still allocate; the decoder's own accounting.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::size_t limit) : limit_(limit) {}
  // kDecodeBudgetFactor times the message's length, at least kDecodeBudgetFloor.
  static DecodeBudget forMessage(std::size_t length);

  // False, spending nothing, when the bytes do not fit what is left.
  bool spend(std::size_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

void encodeValue(const Value& value, Data& out);
Data encodeValue(const Value& value);
Data encodeArguments(const Array& arguments);

// The whole buffer must hold exactly one value. Without a budget of the caller's, the
// message's own (DecodeBudget::forMessage) applies.
Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length);
Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length, DecodeBudget& budget);
inline Result<Value> decodeValue(const Data& data) { return decodeValue(data.data(), data.size()); }
// The whole buffer must hold exactly one array.
Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length);
Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length, DecodeBudget& budget);

// What can be told of an argument list from its encoding alone, before any value is made:
// its form, its count, the type of each argument and of each element of those whose spec
// names element types. ArgumentsRefused (saying which argument failed) or
// MalformedMessage; nothing is allocated for the values.
Status checkArgumentsBeforeDecoding(const std::uint8_t* bytes, std::size_t length,
                                    const std::vector<ArgumentSpec>& specs);

}  // namespace platform::ipc

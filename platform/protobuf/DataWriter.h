// Appends protocol-buffer wire data to a growing buffer.
//
// Field writers take the field number first and write the tag, then the value; the raw
// writers (writeVarint, writeRawFixed32, ...) write a value alone. Field numbers must be
// 1 to 2^29-1: the records pass constants, so a bad one is a programming error and is
// only checked in debug builds.
//
// Embedded messages are length-prefixed without sizing them first: the writer keeps one
// byte for the length, writes the message, and moves the message up in the rare case
// that its length needs more than one byte.
//
// The buffer is left uninitialised as it grows (only written bytes are ever read), and
// a field is checked for room once, for its tag and value together. A varint past one
// byte is spread over its bytes in a few word operations rather than a loop whose exit
// the processor cannot predict.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/protobuf/WireFormat.h"

namespace platform::protobuf {

class Codable;

namespace detail {

// The continuation bits of an n-byte varint (n = 1 to 10): on every byte but the last,
// split over its first eight bytes and its last two.
inline constexpr std::uint64_t kContinuationLow[11] = {
    0,
    0,
    0x80,
    0x8080,
    0x808080,
    0x80808080,
    0x8080808080,
    0x808080808080,
    0x80808080808080,
    0x8080808080808080,
    0x8080808080808080,
};
inline constexpr std::uint64_t kContinuationHigh[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};

// The hot stores go through this one type, never through bytes: a byte store may alias
// anything, so the compiler would reload the writer's cursor after each of them, a
// dependency that costs more than the varint itself. Stores of one type keep their order
// among themselves, and every other store into the buffer (memcpy, a length byte) may
// alias them, so none is reordered past another. Unaligned: a field lands anywhere.
// (A typedef, not an alias declaration: clang ignores a lowered alignment on the latter.)
typedef std::uint64_t Word __attribute__((aligned(1)));
inline void storeWord(std::uint8_t* p, std::uint64_t word) { *reinterpret_cast<Word*>(p) = word; }

// Room a varint needs at p: its value is stored as two words.
inline constexpr std::size_t kVarintRoom = 16;

// Writes value as a varint at p, which has kVarintRoom bytes of room, and returns its end.
inline std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t value) {
  if constexpr (std::endian::native != std::endian::little) {
    while (value >= 0x80) {
      *p++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    return p;
  }
  if (value < 0x80) [[likely]] {
    storeWord(p, value);
    return p + 1;
  }
  const std::size_t length = varintSize(value);
  // Bits 0 to 55, seven to a byte: halves, quarters, then eighths of the word move apart
  // (the first masks leave bits 56 to 63 out). Once a word holds only the bits that stay
  // and the bits that move, moving the latter up by s is adding them (2^s - 1) times:
  // fewer operations than masking both parts apart and joining them.
  std::uint64_t low = (value & 0x000000000FFFFFFFu) | ((value << 4) & 0x0FFFFFFF00000000u);
  low += (low & 0x0FFFC0000FFFC000u) * 3;
  low += low & 0x3F803F803F803F80u;
  storeWord(p, low | kContinuationLow[length]);
  if (length > 8) {
    // Bits 56 to 63 in bytes eight and nine.
    const std::uint64_t top = value >> 56;
    storeWord(p + 8, (top & 0x7F) | ((top & 0x80) << 1) | kContinuationHigh[length]);
  }
  return p + length;
}

// Copies length bytes to p. Short values, as most strings of a record are, are copied
// here in at most two words each way rather than by a call.
inline void copyBytes(std::uint8_t* p, const std::uint8_t* from, std::size_t length) {
  if (length > 16 || std::endian::native != std::endian::little) {
    if (length != 0) std::memcpy(p, from, length);
    return;
  }
  std::uint64_t head;
  std::uint64_t tail;
  if (length >= 8) {
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    storeWord(p, head);
    storeWord(p + length - 8, tail);
  } else if (length >= 4) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + length - 4, 4);
    // One word: the second half overlaps the first when length is under eight.
    storeWord(p, a);
    storeWord(p + length - 4, b);
  } else if (length != 0) {
    // One to three bytes: the first, the middle and the last.
    storeWord(p, from[0] | (std::uint64_t{from[length / 2]} << (8 * (length / 2))) |
                     (std::uint64_t{from[length - 1]} << (8 * (length - 1))));
  }
}

}  // namespace detail

class DataWriter {
 public:
  DataWriter() = default;
  explicit DataWriter(std::size_t reserve) { grow(reserve); }

  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(cursor_ - buffer_.get()); }
  std::span<const std::uint8_t> bytes() const { return {buffer_.get(), size()}; }
  // A copy of what was written; the writer is left empty, its buffer kept for reuse.
  std::vector<std::uint8_t> takeData();
  void clear() {
    cursor_ = buffer_.get();
    openMessages_ = 0;
  }
  // Room the buffer has, written or not.
  std::size_t capacity() const { return static_cast<std::size_t>(end_ - buffer_.get()); }
  // Gives the buffer back, leaving the writer empty.
  void release();

  // Raw values.
  void writeVarint(std::uint64_t value) {
    ensure(detail::kVarintRoom);
    cursor_ = detail::putVarint(cursor_, value);
  }
  void writeRawFixed32(std::uint32_t value) {
    ensure(8);
    cursor_ = putFixed32(cursor_, value);
  }
  void writeRawFixed64(std::uint64_t value) {
    ensure(8);
    cursor_ = putFixed64(cursor_, value);
  }
  void writeRawBytes(const void* data, std::size_t length) {
    if (length == 0) return;
    ensure(length);
    std::memcpy(cursor_, data, length);
    cursor_ += length;
  }

  void writeTag(std::uint32_t fieldNumber, WireType wireType) {
    assert(fieldNumber >= 1 && fieldNumber <= kMaxFieldNumber);
    writeVarint(makeTag(fieldNumber, wireType));
  }

  // Fields: tag, then value.
  void writeInt32(std::uint32_t field, std::int32_t value) {
    // Sign-extended, so a negative int32 reads back the same as an int64.
    writeVarintField(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  }
  void writeInt64(std::uint32_t field, std::int64_t value) {
    writeVarintField(field, static_cast<std::uint64_t>(value));
  }
  void writeUInt32(std::uint32_t field, std::uint32_t value) { writeVarintField(field, value); }
  void writeUInt64(std::uint32_t field, std::uint64_t value) { writeVarintField(field, value); }
  void writeSInt32(std::uint32_t field, std::int32_t value) { writeVarintField(field, zigZagEncode32(value)); }
  void writeSInt64(std::uint32_t field, std::int64_t value) { writeVarintField(field, zigZagEncode64(value)); }
  void writeBool(std::uint32_t field, bool value) { writeVarintField(field, value ? 1 : 0); }
  void writeEnum(std::uint32_t field, std::int32_t value) { writeInt32(field, value); }

  void writeFixed32(std::uint32_t field, std::uint32_t value) {
    ensure(kFieldRoom);
    cursor_ = putFixed32(putTag(cursor_, field, WireType::Fixed32), value);
  }
  void writeFixed64(std::uint32_t field, std::uint64_t value) {
    ensure(kFieldRoom);
    cursor_ = putFixed64(putTag(cursor_, field, WireType::Fixed64), value);
  }
  void writeSFixed32(std::uint32_t field, std::int32_t value) { writeFixed32(field, static_cast<std::uint32_t>(value)); }
  void writeSFixed64(std::uint32_t field, std::int64_t value) { writeFixed64(field, static_cast<std::uint64_t>(value)); }
  void writeFloat(std::uint32_t field, float value) { writeFixed32(field, std::bit_cast<std::uint32_t>(value)); }
  void writeDouble(std::uint32_t field, double value) { writeFixed64(field, std::bit_cast<std::uint64_t>(value)); }

  void writeBytes(std::uint32_t field, std::span<const std::uint8_t> value) {
    if (value.size() >= kSpillAtLeast && spill_ && openMessages_ == 0) [[unlikely]] {
      spillBytes(field, value);
      return;
    }
    ensure(kFieldRoom + value.size());
    std::uint8_t* p = detail::putVarint(putTag(cursor_, field, WireType::LengthDelimited), value.size());
    detail::copyBytes(p, value.data(), value.size());
    cursor_ = p + value.size();
  }
  void writeString(std::uint32_t field, std::string_view value) {
    writeBytes(field, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }

  // An embedded message whose encoding body(*this) appends.
  template <typename Body>
  void writeSubMessage(std::uint32_t field, Body&& body) {
    ensure(kFieldRoom);
    cursor_ = putTag(cursor_, field, WireType::LengthDelimited);
    // An offset, not a pointer: body may grow (and so move) the buffer.
    const std::size_t lengthAt = size();
    ++cursor_;
    ++openMessages_;
    body(*this);
    --openMessages_;
    const std::size_t length = size() - lengthAt - 1;
    if (length < 0x80) [[likely]] {
      buffer_[lengthAt] = static_cast<std::uint8_t>(length);
      return;
    }
    placeLongLength(lengthAt, length);
  }

  // The same in two calls, for writers that open a length-delimited field, write its
  // content and close it later (PBCodec.h): the mark is where its length goes. Marks close
  // innermost first.
  std::size_t openLengthDelimited(std::uint32_t field) {
    ensure(kFieldRoom);
    cursor_ = putTag(cursor_, field, WireType::LengthDelimited);
    const std::size_t lengthAt = size();
    ++cursor_;
    ++openMessages_;
    return lengthAt;
  }
  void closeLengthDelimited(std::size_t lengthAt) {
    --openMessages_;
    const std::size_t length = size() - lengthAt - 1;
    if (length < 0x80) [[likely]] {
      buffer_[lengthAt] = static_cast<std::uint8_t>(length);
      return;
    }
    placeLongLength(lengthAt, length);
  }

  // An embedded record: anything with void writeTo(DataWriter&) const.
  template <typename Record>
  void writeMessage(std::uint32_t field, const Record& record) {
    writeSubMessage(field, [&record](DataWriter& writer) { record.writeTo(writer); });
  }

 private:
  friend class Codable;

  // Codable::data() hands out a copy of what was written. A value of kSpillAtLeast bytes or
  // more outside any embedded message goes straight into that copy instead (with what was
  // written before it), so that it is copied once; spill_ is the copy being made.
  static constexpr std::size_t kSpillAtLeast = 1024;
  void spillInto(std::vector<std::uint8_t>* out) { spill_ = out; }
  void spillBytes(std::uint32_t field, std::span<const std::uint8_t> value);

  // Room for one field's tag and value (or a length in front of a value): a tag takes at
  // most five bytes and its value kVarintRoom.
  static constexpr std::size_t kFieldRoom = 5 + detail::kVarintRoom;

  void writeVarintField(std::uint32_t field, std::uint64_t value) {
    ensure(kFieldRoom);
    cursor_ = detail::putVarint(putTag(cursor_, field, WireType::Varint), value);
  }
  // The put functions write at p without checking (ensure() made room first) and return
  // the end of what they wrote.
  static std::uint8_t* putTag(std::uint8_t* p, std::uint32_t fieldNumber, WireType wireType) {
    assert(fieldNumber >= 1 && fieldNumber <= kMaxFieldNumber);
    return detail::putVarint(p, makeTag(fieldNumber, wireType));
  }
  static std::uint8_t* putFixed32(std::uint8_t* p, std::uint32_t value) {
    if constexpr (std::endian::native != std::endian::little) {
      value = __builtin_bswap32(value);
      std::memcpy(p, &value, 4);
    } else {
      detail::storeWord(p, value);
    }
    return p + 4;
  }
  static std::uint8_t* putFixed64(std::uint8_t* p, std::uint64_t value) {
    if constexpr (std::endian::native != std::endian::little) {
      value = __builtin_bswap64(value);
      std::memcpy(p, &value, 8);
    } else {
      detail::storeWord(p, value);
    }
    return p + 8;
  }
  void ensure(std::size_t extra) {
    if (static_cast<std::size_t>(end_ - cursor_) < extra) [[unlikely]] grow(extra);
  }
  void grow(std::size_t extra);
  void placeLongLength(std::size_t lengthAt, std::size_t length);

  // Written bytes are [buffer_, cursor_); the room left is [cursor_, end_). Bytes past
  // cursor_ are uninitialised, or scratch that a varint wrote beyond its end.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* cursor_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::vector<std::uint8_t>* spill_ = nullptr;
  int openMessages_ = 0;
};

}  // namespace platform::protobuf

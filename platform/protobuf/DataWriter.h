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
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/protobuf/WireFormat.h"

namespace platform::protobuf {

class DataWriter {
 public:
  DataWriter() = default;
  explicit DataWriter(std::size_t reserve) { grow(reserve); }

  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(cursor_ - buffer_.data()); }
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size()}; }
  // Hands over what was written and leaves the writer empty.
  std::vector<std::uint8_t> takeData();
  void clear() { cursor_ = buffer_.data(); }

  // Raw values.
  void writeVarint(std::uint64_t value) {
    ensure(kMaxVarintLength);
    std::uint8_t* p = cursor_;
    while (value >= 0x80) {
      *p++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    cursor_ = p;
  }
  void writeRawFixed32(std::uint32_t value) {
    if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap32(value);
    writeRawBytes(&value, 4);
  }
  void writeRawFixed64(std::uint64_t value) {
    if constexpr (std::endian::native != std::endian::little) value = __builtin_bswap64(value);
    writeRawBytes(&value, 8);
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
    writeTag(field, WireType::Fixed32);
    writeRawFixed32(value);
  }
  void writeFixed64(std::uint32_t field, std::uint64_t value) {
    writeTag(field, WireType::Fixed64);
    writeRawFixed64(value);
  }
  void writeSFixed32(std::uint32_t field, std::int32_t value) { writeFixed32(field, static_cast<std::uint32_t>(value)); }
  void writeSFixed64(std::uint32_t field, std::int64_t value) { writeFixed64(field, static_cast<std::uint64_t>(value)); }
  void writeFloat(std::uint32_t field, float value) { writeFixed32(field, std::bit_cast<std::uint32_t>(value)); }
  void writeDouble(std::uint32_t field, double value) { writeFixed64(field, std::bit_cast<std::uint64_t>(value)); }

  void writeBytes(std::uint32_t field, std::span<const std::uint8_t> value) {
    writeTag(field, WireType::LengthDelimited);
    writeVarint(value.size());
    writeRawBytes(value.data(), value.size());
  }
  void writeString(std::uint32_t field, std::string_view value) {
    writeBytes(field, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }

  // An embedded message whose encoding body(*this) appends.
  template <typename Body>
  void writeSubMessage(std::uint32_t field, Body&& body) {
    writeTag(field, WireType::LengthDelimited);
    ensure(1);
    // An offset, not a pointer: body may grow (and so move) the buffer.
    const std::size_t lengthAt = size();
    ++cursor_;
    body(*this);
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
  void writeVarintField(std::uint32_t field, std::uint64_t value) {
    writeTag(field, WireType::Varint);
    writeVarint(value);
  }
  void ensure(std::size_t extra) {
    if (static_cast<std::size_t>(end_ - cursor_) < extra) [[unlikely]] grow(extra);
  }
  void grow(std::size_t extra);
  void placeLongLength(std::size_t lengthAt, std::size_t length);

  // Written bytes are [buffer_.data(), cursor_); the room left is [cursor_, end_), where
  // end_ is buffer_.data() + buffer_.size().
  std::vector<std::uint8_t> buffer_;
  std::uint8_t* cursor_ = nullptr;
  std::uint8_t* end_ = nullptr;
};

}  // namespace platform::protobuf

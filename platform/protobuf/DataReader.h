// Reads protocol-buffer wire data from a byte span that the caller keeps alive.
//
// Contract:
// - The reader never reads outside [data, data + size): every read checks the bytes left
//   in the current range (the whole buffer, or the sub-range of the embedded message being
//   read) before touching them.
// - The first failure is kept (the error is sticky): it ends the current range and every
//   range around it, hasMore() turns false, and later reads return zero or empty values
//   without moving. position() then shows where the failing read began.
// - Failures: a value cut off by the end of its range, a varint longer than ten bytes (or
//   whose tenth byte is above 1), a length past the end of its range, a tag whose field
//   number is 0 or above 2^29-1, a field that cannot be skipped (wire types 6 and 7, an
//   end-group without its start group) and nesting of embedded messages and groups deeper
//   than the depth limit.
// - Reading a field's value does not look at the wire type of the tag in front of it: the
//   record's field loop (readFields() in Codable.h) takes a known field number with another
//   wire type for an unknown field, as a standard reader does. skipField() goes by wire type.
// - Groups (wire types 3 and 4) are skipped as a whole, start tag to matching end tag. An
//   end-group tag anywhere else is an error.
// - Decoding has a memory budget that goes by the input's size (defaultBudget()):
//   readString(), readBytes() and the records' field loops charge what they keep, and a
//   charge past the budget fails with OverBudget. It keeps a hostile frame of tiny
//   elements, megabytes long, from costing a hundred times its size.
//
// Nothing here allocates except readString() and readBytes().
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/protobuf/WireFormat.h"

namespace platform::protobuf {

enum class ReadError : std::uint8_t {
  None = 0,
  Truncated,         // a varint or fixed-size value runs past the end of its range
  OverlongVarint,    // more than ten bytes, or a tenth byte above 1
  LengthPastEnd,     // a length-delimited value longer than what is left of its range
  BadFieldNumber,    // field number 0 or above 2^29-1
  BadWireType,       // wire type 6 or 7 met while skipping
  UnmatchedGroup,    // an end-group tag without its start group, or for another field
  TooDeep,           // embedded messages or groups nested past the depth limit
  RecordFailed,      // an embedded record's readFrom() gave false on its own
  MissingRequired,   // a record without one of its required fields
  OverBudget,        // decoding would keep more memory than the input allows
};

const char* readErrorName(ReadError error);

class DataReader {
 public:
  static constexpr int kDefaultDepthLimit = 100;
  // What decoding may keep (defaultBudget()): the allowance, so that small records never
  // meet the limit; this many bytes for every input byte; and more for a small input. A
  // value of tiny elements (an empty record is two bytes of input and a record, a shared
  // block and a slot to keep) costs about a hundred times its size in any reader, and a
  // list of 100,000 of them is an ordinary frame, so up to kSmallInput bytes of input may
  // cost kBudgetPerSmallInputByte each. Past it that extra shrinks, down to the
  // kLargeInputExtra that every frame from kLargeInput bytes on has: what goes past a small
  // input costs what ordinary records do, a few times their size, and a frame of megabytes
  // of tiny elements is refused at a small multiple of its size. The extra never falls
  // below what an input of any size had before it grew, so nothing that read then is
  // refused now.
  static constexpr std::size_t kBudgetAllowance = 1 << 20;
  static constexpr std::size_t kBudgetPerInputByte = 16;
  static constexpr std::size_t kSmallInput = 256 << 10;
  static constexpr std::size_t kBudgetPerSmallInputByte = 128;
  static constexpr std::size_t kLargeInput = 1 << 20;
  static constexpr std::size_t kLargeInputExtra = 6 << 20;
  static constexpr std::size_t smallInputExtra(std::size_t inputSize) {
    constexpr std::size_t top = kSmallInput * kBudgetPerSmallInputByte;
    if (inputSize <= kSmallInput) return inputSize * kBudgetPerSmallInputByte;
    if (inputSize >= kLargeInput) return kLargeInputExtra;
    return top - (top - kLargeInputExtra) * (inputSize - kSmallInput) / (kLargeInput - kSmallInput);
  }
  static constexpr std::size_t defaultBudget(std::size_t inputSize) {
    return kBudgetAllowance + inputSize * kBudgetPerInputByte + smallInputExtra(inputSize);
  }

  DataReader(const std::uint8_t* data, std::size_t size, int depthLimit = kDefaultDepthLimit)
      : begin_(data),
        pos_(data),
        limit_(data + size),
        tagAt_(data),
        depth_(depthLimit),
        budget_(defaultBudget(size)) {}
  explicit DataReader(std::span<const std::uint8_t> bytes, int depthLimit = kDefaultDepthLimit)
      : DataReader(bytes.data(), bytes.size(), depthLimit) {}

  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  // Offset from the start of the buffer.
  std::size_t position() const { return static_cast<std::size_t>(pos_ - begin_); }
  // Bytes left in the current range (the embedded message being read, or the buffer).
  std::size_t remaining() const { return static_cast<std::size_t>(limit_ - pos_); }
  // True while the current range has bytes left and no error has happened.
  bool hasMore() const { return pos_ < limit_; }
  bool hasError() const { return error_ != ReadError::None; }
  ReadError error() const { return error_; }
  // Marks the reader failed, as a record does when it meets data it refuses. The first
  // error is kept.
  void setError(ReadError error);
  // Nesting levels still allowed below the current one.
  int depthLeft() const { return depth_; }

  // Set before an embedded record is read into one read earlier: a standard reader merges
  // the two and checks required fields on the result, so this piece need not carry them.
  // The record's field loop takes the mark as it starts.
  void markMergingIntoRecord(bool merging) { merging_ = merging; }
  bool takeMergingMark() { return std::exchange(merging_, false); }

  // Bytes of memory decoding may still keep.
  std::size_t budgetLeft() const { return budget_; }
  void setBudget(std::size_t bytes) { budget_ = bytes; }
  // Takes bytes from the budget before they are allocated. False (with OverBudget set, and
  // nothing taken) when the budget has fewer left.
  bool charge(std::size_t bytes) {
    if (bytes > budget_) [[unlikely]] {
      fail(ReadError::OverBudget);
      return false;
    }
    budget_ -= bytes;
    return true;
  }

  // The next tag. On failure: {0, Varint} and the error is set.
  Tag readTag() {
    const std::uint32_t raw = readRawTag();
    if (raw == 0) [[unlikely]] return Tag{};
    return Tag{raw >> 3, static_cast<WireType>(raw & 7)};
  }
  // The same as it travels, field number and wire type together (makeTag()); 0 on failure,
  // which no valid tag is. A one-byte tag, as the first fifteen fields have, is read here.
  std::uint32_t readRawTag() {
    tagAt_ = pos_;
    if (pos_ < limit_ && *pos_ >= 8 && *pos_ < 0x80) [[likely]] return *pos_++;
    return readRawTagSlow();
  }

  std::uint64_t readVarint() {
    if (pos_ < limit_ && *pos_ < 0x80) [[likely]] return *pos_++;
    if (remaining() >= kMaxVarintLength) [[likely]] {
      // Room for the longest varint: the first eight bytes are read as one word, their
      // end found from the continuation bits and their 7-bit groups put together without
      // a branch per byte (varints of mixed lengths would mispredict one at every value).
      std::uint64_t word;
      std::memcpy(&word, pos_, 8);
      word = littleEndian64(word);
      const std::uint64_t ends = ~word & 0x8080808080808080ull;
      if (ends != 0) [[likely]] {
        const int bits = std::countr_zero(ends) + 1;  // through the last byte's top bit
        pos_ += bits / 8;
        return gatherSevenBitGroups(bits == 64 ? word : word & ((std::uint64_t{1} << bits) - 1));
      }
    }
    return readVarintSlow();
  }

  // Varint types. Narrow types take the low bits of the 64-bit varint, as the wire format
  // wants (a negative int32 travels as ten bytes).
  std::int32_t readInt32() { return static_cast<std::int32_t>(readVarint()); }
  std::int64_t readInt64() { return static_cast<std::int64_t>(readVarint()); }
  std::uint32_t readUInt32() { return static_cast<std::uint32_t>(readVarint()); }
  std::uint64_t readUInt64() { return readVarint(); }
  std::int32_t readSInt32() { return zigZagDecode32(static_cast<std::uint32_t>(readVarint())); }
  std::int64_t readSInt64() { return zigZagDecode64(readVarint()); }
  bool readBool() { return readVarint() != 0; }
  std::int32_t readEnum() { return static_cast<std::int32_t>(readVarint()); }

  std::uint32_t readFixed32() {
    if (remaining() < 4) [[unlikely]] return failTruncated();
    std::uint32_t v;
    std::memcpy(&v, pos_, 4);
    pos_ += 4;
    return littleEndian32(v);
  }
  std::uint64_t readFixed64() {
    if (remaining() < 8) [[unlikely]] return failTruncated();
    std::uint64_t v;
    std::memcpy(&v, pos_, 8);
    pos_ += 8;
    return littleEndian64(v);
  }
  std::int32_t readSFixed32() { return static_cast<std::int32_t>(readFixed32()); }
  std::int64_t readSFixed64() { return static_cast<std::int64_t>(readFixed64()); }
  float readFloat() {
    const std::uint32_t bits = readFixed32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double readDouble() {
    const std::uint64_t bits = readFixed64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

  // A length-delimited value as a view into the buffer; empty on failure.
  std::span<const std::uint8_t> readBytesView() {
    const std::uint8_t* start = pos_;
    const std::uint64_t length = readVarint();
    if (hasError()) return {};
    if (length > remaining()) [[unlikely]] {
      pos_ = start;
      fail(ReadError::LengthPastEnd);
      return {};
    }
    std::span<const std::uint8_t> view(pos_, static_cast<std::size_t>(length));
    pos_ += length;
    return view;
  }
  // The bytes are taken as they stand; no UTF-8 check is made.
  std::string readString() {
    const auto view = readBytesView();
    if (!charge(view.size())) return {};
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }
  std::vector<std::uint8_t> readBytes() {
    const auto view = readBytesView();
    if (!charge(view.size())) return {};
    return std::vector<std::uint8_t>(view.begin(), view.end());
  }

  // Reads a length-delimited embedded message: body(*this) runs with the reader bounded
  // to the message's bytes and one nesting level less; afterwards the reader continues
  // after them, whether or not body read them all. Returns false (with the error set)
  // when the length is bad, the depth limit is reached, or body fails or returns false.
  template <typename Body>
  bool readSubMessage(Body&& body) {
    const std::uint8_t* start = pos_;
    const std::uint64_t length = readVarint();
    if (hasError()) return false;
    if (length > remaining()) [[unlikely]] {
      pos_ = start;
      fail(ReadError::LengthPastEnd);
      return false;
    }
    if (depth_ <= 0) [[unlikely]] {
      pos_ = start;
      fail(ReadError::TooDeep);
      return false;
    }
    const std::uint8_t* outerLimit = limit_;
    const std::uint8_t* end = pos_ + length;
    limit_ = end;
    --depth_;
    const bool ok = body(*this);
    ++depth_;
    if (hasError()) return false;  // fail() already closed every range
    if (!ok) {
      fail(ReadError::RecordFailed);
      return false;
    }
    pos_ = end;
    limit_ = outerLimit;
    return true;
  }

  // An embedded record: anything with bool readFrom(DataReader&).
  template <typename Record>
  bool readMessage(Record& record) {
    return readSubMessage([&record](DataReader& reader) { return record.readFrom(reader); });
  }

  // Skips the value of a field whose tag was just read. Returns false (with the error set)
  // when the value cannot be skipped.
  bool skipField(Tag tag);

  // How many fields with the tag just read the current range holds from that tag on, that
  // one included: what a repeated field will hold once read, so that its storage is made
  // once at its size. Counts up to where the range stops being readable; reads nothing.
  std::size_t countFieldsLikeLastTag() const;

 private:
  // Any varint at the position: what readVarint() does not read at once.
  std::uint64_t readVarintSlow();
  std::uint32_t readRawTagSlow();
  bool skipGroup(std::uint32_t fieldNumber);
  void fail(ReadError error);
  std::uint32_t failTruncated() {
    fail(ReadError::Truncated);
    return 0;
  }

  // The low seven bits of each of a word's eight bytes, side by side: 56 bits of value.
  static std::uint64_t gatherSevenBitGroups(std::uint64_t word) {
    word = ((word & 0x7F007F007F007F00ull) >> 1) | (word & 0x007F007F007F007Full);
    word = ((word & 0x3FFF00003FFF0000ull) >> 2) | (word & 0x00003FFF00003FFFull);
    return ((word & 0x0FFFFFFF00000000ull) >> 4) | (word & 0x000000000FFFFFFFull);
  }
  static std::uint32_t littleEndian32(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap32(v);
  }
  static std::uint64_t littleEndian64(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap64(v);
  }

  const std::uint8_t* begin_;
  const std::uint8_t* pos_;
  // End of the current range. After a failure it equals pos_, so nothing more is read.
  const std::uint8_t* limit_;
  // Where the tag read last begins.
  const std::uint8_t* tagAt_;
  int depth_;
  std::size_t budget_;
  bool merging_ = false;
  ReadError error_ = ReadError::None;
};

}  // namespace platform::protobuf

// The codec of records that read themselves byte by byte from the reader's state (the
// cellular records of apps/Morquist/records): a reader whose state the records read and
// move in place, marks that bound a nested value, typed writes that take the value first
// and the field number second, and inline lists of 32-bit values.
//
// Contract:
// - PBReader's state is public: bytes, position, length (the end of what may be read) and
//   the error flag, which a reader raises (1) when a byte it wants lies at or past length.
//   Nothing here reads a byte at or past length.
// - A mark can only narrow: PBReaderPlaceMark refuses a nested length that reaches past the
//   current length (or overflows), so a record that trusts length never leaves its value.
//   PBReaderRecallMark gives the kept length back and moves behind the nested value.
// - PBReaderSkipValue skips one value by its wire type (a group up to its end-group, at a
//   bounded depth) and answers false, with the flag up, for a value cut off by length and
//   for wire types 4, 6 and 7.
// - Strings are taken as they come; bytes that are no UTF-8 are kept, not checked.
// - Writes take (value, field number); the field number kPBValueAlone writes the value
//   with no key, as inside a packed list. A writer mark opens a length-delimited field and
//   its recall closes it with the length filled in.
// - PBRepeated32 owns its values and frees them on clear and destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/DataWriter.h"

namespace platform::protobuf {

inline constexpr std::uint32_t kPBValueAlone = 0xFFFFFFFFu;

struct PBReader {
  PBReader() = default;
  explicit PBReader(std::span<const std::uint8_t> data) : bytes(data.data()), length(data.size()) {}

  const std::uint8_t* bytes = nullptr;
  std::int64_t position = 0;
  std::uint64_t length = 0;
  std::uint8_t error = 0;

  bool atEnd() const { return static_cast<std::uint64_t>(position) >= length; }
};

// What a placed mark keeps: the length before it, and where the nested value ends.
struct PBReaderMark {
  std::uint64_t length = 0;
  std::uint64_t end = 0;
};

// One varint at the position, by the records' rule: a byte is taken only while position
// + 1 is at most length (else the flag goes up and the varint ends as 0); at most ten
// bytes, a tenth with its top bit set reading as 0 with no error.
inline std::uint64_t PBReaderReadVarint(PBReader& r) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(r.position);
    if (r.position == -1 || at + 1 > r.length) {
      r.error = 1;
      return 0;
    }
    const std::uint8_t byte = r.bytes[at];
    r.position += 1;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return r.error ? 0 : value;
  }
  return 0;
}

bool PBReaderSkipValue(PBReader& r, std::uint32_t fieldNumber, std::uint8_t wireType);
bool PBReaderPlaceMark(PBReader& r, PBReaderMark* mark);
void PBReaderRecallMark(PBReader& r, const PBReaderMark& mark);
std::string PBReaderReadString(PBReader& r);
Data PBReaderReadData(PBReader& r);

// ---- Writes ------------------------------------------------------------------------

namespace detail {
inline void pbKey(DataWriter& w, std::uint32_t field, WireType type) {
  if (field != kPBValueAlone) w.writeTag(field, type);
}
}  // namespace detail

inline void PBDataWriterWriteUint64Field(DataWriter& w, std::uint64_t value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::Varint);
  w.writeVarint(value);
}
inline void PBDataWriterWriteUint32Field(DataWriter& w, std::uint32_t value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::Varint);
  w.writeVarint(value);
}
inline void PBDataWriterWriteInt32Field(DataWriter& w, std::int32_t value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::Varint);
  w.writeVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}
inline void PBDataWriterWriteSint32Field(DataWriter& w, std::int32_t value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::Varint);
  w.writeVarint(zigZagEncode32(value));
}
inline void PBDataWriterWriteBOOLField(DataWriter& w, bool value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::Varint);
  w.writeVarint(value ? 1 : 0);
}
inline void PBDataWriterWriteDataField(DataWriter& w, std::span<const std::uint8_t> value, std::uint32_t field) {
  detail::pbKey(w, field, WireType::LengthDelimited);
  w.writeVarint(value.size());
  w.writeRawBytes(value.data(), value.size());
}
inline void PBDataWriterWriteStringField(DataWriter& w, std::string_view value, std::uint32_t field) {
  PBDataWriterWriteDataField(w, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, field);
}

struct PBDataWriterMark {
  std::size_t lengthAt = 0;
};
inline PBDataWriterMark PBDataWriterPlaceMark(DataWriter& w, std::uint32_t field) {
  return PBDataWriterMark{w.openLengthDelimited(field)};
}
inline void PBDataWriterRecallMark(DataWriter& w, const PBDataWriterMark& mark) { w.closeLengthDelimited(mark.lengthAt); }

// A record written as a length-delimited field: anything with void writeTo(DataWriter&).
template <typename Record>
void PBDataWriterWriteSubmessage(DataWriter& w, const Record& record, std::uint32_t field) {
  const PBDataWriterMark mark = PBDataWriterPlaceMark(w, field);
  record.writeTo(w);
  PBDataWriterRecallMark(w, mark);
}

// ---- Inline lists of 32-bit values ---------------------------------------------------

template <typename T>
  requires(std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>)
struct PBRepeated32 {
  PBRepeated32() = default;
  PBRepeated32(const PBRepeated32& other) { PBRepeatedCopy(this, other); }
  PBRepeated32& operator=(const PBRepeated32& other) {
    if (this != &other) PBRepeatedCopy(this, other);
    return *this;
  }
  ~PBRepeated32() { std::free(list); }

  T* list = nullptr;
  std::size_t count = 0;
  std::size_t size = 0;  // capacity

  friend void PBRepeatedAppend(PBRepeated32* r, T value) {
    if (r->count == r->size) {
      const std::size_t room = r->size ? r->size * 2 : 4;
      T* grown = static_cast<T*>(std::realloc(r->list, room * sizeof(T)));
      if (!grown) std::abort();
      r->list = grown;
      r->size = room;
    }
    r->list[r->count++] = value;
  }
  friend void PBRepeatedClear(PBRepeated32* r) {
    std::free(r->list);
    r->list = nullptr;
    r->count = r->size = 0;
  }
  friend void PBRepeatedSet(PBRepeated32* r, const T* values, std::size_t count) {
    PBRepeatedClear(r);
    for (std::size_t i = 0; i < count; ++i) PBRepeatedAppend(r, values[i]);
  }
  friend void PBRepeatedCopy(PBRepeated32* into, const PBRepeated32& from) { PBRepeatedSet(into, from.list, from.count); }
  friend bool PBRepeatedIsEqual(const PBRepeated32& a, const PBRepeated32& b) {
    return a.count == b.count && (a.count == 0 || std::memcmp(a.list, b.list, a.count * sizeof(T)) == 0);
  }
  friend std::uint64_t PBRepeatedHash(const PBRepeated32& r) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < r.count; ++i) h = (h ^ static_cast<std::uint32_t>(r.list[i])) * 1099511628211ull;
    return r.count ? h : 0;
  }
  friend Array PBRepeatedNSArray(const PBRepeated32& r) {
    Array out;
    out.reserve(r.count);
    for (std::size_t i = 0; i < r.count; ++i) out.emplace_back(Value(r.list[i]));
    return out;
  }
};
using PBRepeatedUInt32 = PBRepeated32<std::uint32_t>;
using PBRepeatedInt32 = PBRepeated32<std::int32_t>;

}  // namespace platform::protobuf

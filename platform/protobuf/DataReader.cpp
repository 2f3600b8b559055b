/*
 * Holds the reader's less common paths: varints and tags that the inline versions in the header do
 * not finish, and the skipping of fields. Both kinds work on the same pos_ and limit_ as the
 * inline reads. Failures end in fail(), which closes the range, so callers need only test
 * hasError(). skipField() and skipGroup() call each other to walk nested groups, with depth_
 * bounding the recursion.
 */
#include "platform/protobuf/DataReader.h"

namespace platform::protobuf {


const char* readErrorName(ReadError error) {
  switch (error) {
    case ReadError::None: return "none";
    case ReadError::Truncated: return "truncated value";
    case ReadError::OverlongVarint: return "over-long varint";
    case ReadError::LengthPastEnd: return "length past the end";
    case ReadError::BadFieldNumber: return "bad field number";
    case ReadError::BadWireType: return "bad wire type";
    case ReadError::UnmatchedGroup: return "unmatched end of group";
    case ReadError::TooDeep: return "nesting too deep";
    case ReadError::RecordFailed: return "embedded record failed";
    case ReadError::MissingRequired: return "required field missing";
    case ReadError::OverBudget: return "over the memory budget";
  }
  return "unknown";
}

void DataReader::fail(ReadError error) {
  if (error_ == ReadError::None) error_ = error;
  // Callers that want position() to show the start of a failing read put pos_ back before calling.
  limit_ = pos_;
}

void DataReader::setError(ReadError error) {
  // None would close the range yet leave hasError() false, which looks like a normal end of data.
  fail(error == ReadError::None ? ReadError::RecordFailed : error);
}

std::uint64_t DataReader::readVarintSlow() {
  const std::uint8_t* p = pos_;
  const std::size_t available = remaining();
  if (available >= kMaxVarintLength) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word = littleEndian64(word);
    if ((~word & 0x8080808080808080ull) == 0) {
      // Nine or ten bytes: the first eight are all continued.
      const std::uint64_t low = gatherSevenBitGroups(word);
      if (p[8] < 0x80) {
        pos_ = p + 9;
        return low | (std::uint64_t{p[8]} << 56);
      }
      // The tenth byte holds bit 63 only; anything more would not fit in 64 bits.
      if (p[9] > 1) {
        fail(ReadError::OverlongVarint);
        return 0;
      }
      pos_ = p + kMaxVarintLength;
      // For nine bytes of FF and then 01, low fills bits 0 to 55, p[8] bits 56 to 62 and p[9] bit
      // 63.
      return low | (std::uint64_t{p[8] & 0x7Fu} << 56) | (std::uint64_t{p[9]} << 63);
    }
  }
  // Byte by byte: near the end of the range, or a varint that ends in its first eight
  // bytes (which the loop finds before it could pass them).
  std::uint64_t result = 0;
  // The shift never passes 56, as fewer than ten bytes are left or the end is in the first eight.
  // AC 02 gives 0x2C | (2 << 7) = 300.
  for (std::size_t i = 0; i < available; ++i) {
    const std::uint64_t byte = p[i];
    result |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      pos_ = p + i + 1;
      return result;
    }
  }
  fail(ReadError::Truncated);
  return 0;
}

std::uint32_t DataReader::readRawTagSlow() {
  const std::uint8_t* start = pos_;
  const std::uint64_t raw = readVarint();
  if (raw > 0xFFFFFFFFu || (raw >> 3) == 0) {
    // A failed readVarint() also gives 0, so its own error and position are kept.
    if (!hasError()) {
      pos_ = start;
      fail(ReadError::BadFieldNumber);
    }
    return 0;
  }
  return static_cast<std::uint32_t>(raw);
}

bool DataReader::skipField(Tag tag) {
  if (hasError()) return false;
  switch (tag.wireType) {
    case WireType::Varint:
      readVarint();
      break;
    case WireType::Fixed64:
      readFixed64();
      break;
    case WireType::LengthDelimited:
      readBytesView();
      break;
    case WireType::Fixed32:
      readFixed32();
      break;
    case WireType::StartGroup:
      return skipGroup(tag.fieldNumber);
    case WireType::EndGroup:
      fail(ReadError::UnmatchedGroup);
      break;
    default:
      fail(ReadError::BadWireType);
      break;
  }
  return !hasError();
}

// A second reader does the scan, so its errors and moves leave this one untouched.
std::size_t DataReader::countFieldsLikeLastTag() const {
  if (hasError() || tagAt_ >= limit_) return 0;
  DataReader scan(tagAt_, static_cast<std::size_t>(limit_ - tagAt_), depth_);
  const Tag wanted = scan.readTag();
  if (scan.hasError()) return 0;
  std::size_t count = 1;
  if (!scan.skipField(wanted)) return count;
  while (scan.hasMore()) {
    const Tag tag = scan.readTag();
    if (scan.hasError()) break;
    if (tag == wanted) ++count;
    if (!scan.skipField(tag)) break;
  }
  return count;
}

bool DataReader::skipGroup(std::uint32_t fieldNumber) {
  if (depth_ <= 0) {
    fail(ReadError::TooDeep);
    return false;
  }
  --depth_;
  bool ok = false;
  while (true) {
    // If the range ends before the group does, this read fails as Truncated and the loop stops.
    const Tag tag = readTag();
    if (hasError()) break;
    if (tag.wireType == WireType::EndGroup) {
      // Nested groups consume their own end tags in skipField(), so this one must match: 1B 08 05
      // 1C is group 3 around one varint field.
      ok = tag.fieldNumber == fieldNumber;
      if (!ok) fail(ReadError::UnmatchedGroup);
      break;
    }
    if (!skipField(tag)) break;
  }
  ++depth_;
  return ok;
}

}  // namespace platform::protobuf

/*
 * Walks wire data through a reader's shared position, length and error flag. Each length is
 * checked against what is left before position moves over the value, and a failure raises a flag
 * that nothing here lowers. Placing a mark lowers length to the nested value's end; recalling it
 * must follow, innermost first, to restore the outer limit.
 */
#include "platform/protobuf/PBCodec.h"

namespace platform::protobuf {

namespace {

// Groups inside groups: a hostile payload of nested start-groups ends here, not in the
// stack.
constexpr int kMaxGroupDepth = 64;

bool fail(PBReader& r) {
  r.error = 1;
  return false;
}

bool take(PBReader& r, std::uint64_t bytes) {
  const std::uint64_t at = static_cast<std::uint64_t>(r.position);
  // Testing at first keeps the subtraction from wrapping, and comparing with the remainder avoids
  // overflow in at + bytes. With length 10 and position 4, at most 6 bytes pass.
  if (r.position < 0 || at > r.length || bytes > r.length - at) return fail(r);
  r.position += static_cast<std::int64_t>(bytes);
  return true;
}

bool skip(PBReader& r, std::uint32_t fieldNumber, std::uint8_t wireType, int depth) {
  switch (wireType) {
    case 0:
      (void)PBReaderReadVarint(r);
      return r.error == 0;
    case 1:
      return take(r, 8);
    case 2: {
      const std::uint64_t n = PBReaderReadVarint(r);
      return r.error == 0 && take(r, n);
    }
    case 3: {
      if (depth >= kMaxGroupDepth) return fail(r);
      while (!r.atEnd()) {
        const std::uint64_t key = PBReaderReadVarint(r);
        if (r.error) return false;
        const auto type = static_cast<std::uint8_t>(key & 7);
        const auto number = static_cast<std::uint32_t>(key >> 3);
        // The end-group must carry the number that opened the group: 5b opens field 11 and only 5c
        // closes it.
        if (type == 4) return number == fieldNumber ? true : fail(r);
        if (!skip(r, number, type, depth + 1)) return false;
      }
      return fail(r);  // the group never ended
    }
    case 5:
      return take(r, 4);
    default:
      return fail(r);
  }
}

}  // namespace

bool PBReaderSkipValue(PBReader& r, std::uint32_t fieldNumber, std::uint8_t wireType) {
  return skip(r, fieldNumber, wireType, 0);
}

bool PBReaderPlaceMark(PBReader& r, PBReaderMark* mark) {
  const std::uint64_t n = PBReaderReadVarint(r);
  if (r.error) return false;
  const std::uint64_t at = static_cast<std::uint64_t>(r.position);
  // Never wider than the span around it: a nested length past its record is refused.
  if (at > r.length || n > r.length - at) return fail(r);
  mark->length = r.length;
  mark->end = at + n;
  // With position 4 after the varint, length 20 and n 6, length becomes 10 and the mark keeps 20.
  r.length = at + n;
  return true;
}

void PBReaderRecallMark(PBReader& r, const PBReaderMark& mark) {
  r.length = mark.length;
  // Jumps over whatever the nested record left unread; after an error, position stays where
  // reading stopped.
  if (!r.error) r.position = static_cast<std::int64_t>(mark.end);
}

Data PBReaderReadData(PBReader& r) {
  const std::uint64_t n = PBReaderReadVarint(r);
  // Empty data also comes from a zero length, so only the error flag tells failure apart.
  if (r.error) return {};
  const std::uint64_t at = static_cast<std::uint64_t>(r.position);
  if (at > r.length || n > r.length - at) {
    r.error = 1;
    return {};
  }
  Data out(r.bytes + at, r.bytes + at + n);
  r.position += static_cast<std::int64_t>(n);
  return out;
}

std::string PBReaderReadString(PBReader& r) {
  const std::uint64_t n = PBReaderReadVarint(r);
  if (r.error) return {};
  const std::uint64_t at = static_cast<std::uint64_t>(r.position);
  if (at > r.length || n > r.length - at) {
    r.error = 1;
    return {};
  }
  std::string out(reinterpret_cast<const char*>(r.bytes) + at, static_cast<std::size_t>(n));
  r.position += static_cast<std::int64_t>(n);
  return out;
}

}  // namespace platform::protobuf

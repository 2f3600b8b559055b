// The field layout of the metadata record's 49 descriptors: one row per item the dump
// shows, in the dump's order, with the depth of the sub-list it sits in. The dump walks
// these rows, and the capture dictionary finds the fields it reads by their item names,
// so an offset is written down once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace J58ISP::metadata {

enum class Kind : std::uint8_t {
  Field,      // one value
  List,       // starts a sub-list holding the following rows one level deeper
  Ellipsis,   // an array shown as "..."
  Chars,      // text up to the first zero byte, at most `a` bytes
  Three,      // three values `a` bytes apart, each divided by `b`
  MeterRows,  // the 32 x 16 metering-weight grid, one item per row
};
enum class Type : std::uint8_t { U8, U16, I16, U32, I32, U64, F32, F64 };
enum class Shown : std::uint8_t {
  Decimal, Hex, YesNo, OnOff, Per, Number, HexBigEndian, HexBits, Bit, Truncated, Text, NonZeroText,
};

struct FieldRow {
  std::uint8_t descriptor;
  std::uint8_t depth;
  std::uint32_t offset;
  Kind kind;
  Type type;
  const char* name;
  Shown shown;
  std::uint32_t a;  // Per: divisor; HexBits: first bit; Bit: the bit; Text: number of texts
  std::uint32_t b;  // HexBits: last bit
  const char* const* texts;  // Text: a texts then the one for any other value
};

std::size_t typeWidth(Type type);
// The rows of one descriptor, in dump order (empty past 48).
std::span<const FieldRow> rowsOf(std::uint32_t descriptor);
// The first plain field of that name in the descriptor.
const FieldRow* findField(std::uint32_t descriptor, const char* name);

}  // namespace J58ISP::metadata

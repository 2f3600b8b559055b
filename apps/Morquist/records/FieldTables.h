// What every family's table file writes its field tables with: one builder a wire form for a
// table's rows, and the descriptor of a record class made once from its rows. Only the
// records' own sources include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "apps/Morquist/records/CellularRecord.h"

namespace morquist::records::tables {

constexpr FieldDescriptor u64(std::uint32_t n, const char* key) { return {n, FieldForm::UInt64, key}; }
constexpr FieldDescriptor u32(std::uint32_t n, const char* key) { return {n, FieldForm::UInt32, key}; }
constexpr FieldDescriptor s32(std::uint32_t n, const char* key) { return {n, FieldForm::SInt32, key}; }
constexpr FieldDescriptor boolean(std::uint32_t n, const char* key) { return {n, FieldForm::Bool, key}; }
constexpr FieldDescriptor text(std::uint32_t n, const char* key) { return {n, FieldForm::String, key}; }
constexpr FieldDescriptor bytes(std::uint32_t n, const char* key) { return {n, FieldForm::Bytes, key}; }
constexpr FieldDescriptor packedU32(std::uint32_t n, const char* key) { return {n, FieldForm::PackedUInt32, key}; }
constexpr FieldDescriptor packedS32(std::uint32_t n, const char* key) { return {n, FieldForm::PackedSInt32, key}; }
// `byDefault` is what the getter answers while the field is absent.
inline FieldDescriptor enumeration(std::uint32_t n, const char* key, const EnumTable& table, std::int32_t byDefault = 0) {
  return {n, FieldForm::Enum, key, nullptr, &table, byDefault};
}
inline FieldDescriptor message(std::uint32_t n, const char* key, const RecordDescriptor& d) {
  return {n, FieldForm::Message, key, &d};
}
inline FieldDescriptor repeated(std::uint32_t n, const char* key, const RecordDescriptor& d) {
  return {n, FieldForm::RepeatedMessage, key, &d};
}

template <typename Record>
std::shared_ptr<CellularRecord> make() {
  return std::make_shared<Record>();
}

// The class's descriptor over its rows, made on the first call. `tagCheck` false gives the
// secondary-cell readers' form: all 32 bits of a field number, no metric tags consulted.
template <typename Record, std::size_t N>
const RecordDescriptor& describe(const char* name, const FieldDescriptor (&fields)[N], bool tagCheck = true) {
  static const RecordDescriptor d{name, std::span<const FieldDescriptor>(fields, N), &make<Record>, tagCheck, !tagCheck};
  return d;
}

}  // namespace morquist::records::tables

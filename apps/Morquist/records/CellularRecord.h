// The cellular records a baseband metric payload decodes into: one engine driven by a
// table of field descriptors per record class, and thin classes over it.
//
// Contract:
// - A record keeps one presence flag per scalar field; strings, bytes and nested records
//   are present when set; repeated records are a list that exists once made (an empty
//   list is not an absent one); packed lists always exist.
// - readFrom() reads keys to the end of the reader's span by the field's own form, whatever
//   wire type the key carries (packed lists take both forms). A field number the record
//   does not define that is a metric tag (KBBMetricUtility) has one varint consumed and
//   logged; any other is skipped by its wire type. A singular nested record that comes
//   in several pieces is their merge (later fields win, lists append), as the wire
//   format has it. It answers false when the reader's flag is up or a skip or nested
//   read failed, keeping what it read up to there.
// - initWithData() answers a record only when the whole payload read: a payload that does
//   not decode makes no record, so nothing half-read is ever shown.
// - A nested value never reaches past its record: its length is refused by the codec's
//   mark (platform/protobuf/PBCodec.h).
// - Element getters check their index: listAt() and packedAt() throw std::out_of_range
//   ("idx (%tu) is out of range (%tu)").
// - Records have no locks; one thread reads, converts and drops a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/PBCodec.h"

namespace morquist::records {

enum class FieldForm : std::uint8_t {
  UInt64,
  UInt32,
  SInt32,
  Enum,  // int32 with a table of names
  Bool,
  String,
  Bytes,
  Message,
  RepeatedMessage,
  PackedUInt32,
  PackedSInt32,
};

struct EnumName {
  std::int32_t value;
  const char* name;
};
struct EnumTable {
  std::span<const EnumName> names;
  // The stored name, or "(unknown: %i)".
  std::string nameOf(std::int32_t value) const;
};

class CellularRecord;
struct RecordDescriptor;

struct FieldDescriptor {
  std::uint32_t number;
  FieldForm form;
  const char* key;
  const RecordDescriptor* message = nullptr;  // Message and RepeatedMessage
  const EnumTable* enums = nullptr;           // Enum
  std::int32_t enumDefault = 0;
};

struct RecordDescriptor {
  const char* className;
  std::span<const FieldDescriptor> fields;  // ascending field numbers
  std::shared_ptr<CellularRecord> (*make)();
  // The readers of the secondary-cell records keep all 32 bits of a field number and never
  // consult the metric tags.
  bool metricTagCheck = true;
  bool fullFieldNumbers = false;

  // The index of the field with this number, or -1.
  int indexOf(std::uint32_t number) const;
};

class CellularRecord {
 public:
  explicit CellularRecord(const RecordDescriptor& descriptor);
  CellularRecord(const CellularRecord&) = delete;
  CellularRecord& operator=(const CellularRecord&) = delete;
  virtual ~CellularRecord() = default;

  const RecordDescriptor& descriptor() const { return *descriptor_; }
  std::string className() const { return descriptor_->className; }

  // A new record of the descriptor's class read from the payload, or none when it does
  // not decode.
  static std::shared_ptr<CellularRecord> initWithData(const RecordDescriptor& descriptor,
                                                      std::span<const std::uint8_t> payload);
  template <typename Record>
  static std::shared_ptr<Record> initWithData(std::span<const std::uint8_t> payload) {
    auto record = std::make_shared<Record>();
    platform::protobuf::PBReader reader(payload);
    if (!record->readFrom(reader)) return nullptr;
    return record;
  }

  bool readFrom(platform::protobuf::PBReader& reader);
  void writeTo(platform::protobuf::DataWriter& writer) const;
  platform::Data data() const;
  platform::Dictionary dictionaryRepresentation() const;
  std::string description() const;
  void copyTo(CellularRecord& other) const;
  std::shared_ptr<CellularRecord> copy() const;
  bool isEqual(const CellularRecord& other) const;
  std::uint64_t hash() const;
  void mergeFrom(const CellularRecord& other);

  // ---- Access by field number (the classes' accessors are thin wrappers) ----
  bool has(std::uint32_t number) const;
  void setHas(std::uint32_t number, bool has);
  std::uint64_t scalar(std::uint32_t number) const;  // stored bits, whatever the flag
  void setScalar(std::uint32_t number, std::uint64_t value);
  std::uint32_t uint32Value(std::uint32_t number) const { return static_cast<std::uint32_t>(scalar(number)); }
  std::int32_t int32Value(std::uint32_t number) const { return static_cast<std::int32_t>(scalar(number)); }
  // An enum's value when present, its default otherwise.
  std::int32_t enumValue(std::uint32_t number) const;

  const std::string* text(std::uint32_t number) const;
  void setText(std::uint32_t number, std::string value);
  const platform::Data* bytes(std::uint32_t number) const;
  void setBytes(std::uint32_t number, platform::Data value);
  std::shared_ptr<CellularRecord> message(std::uint32_t number) const;
  void setMessage(std::uint32_t number, std::shared_ptr<CellularRecord> record);

  std::size_t count(std::uint32_t number) const;  // a repeated record's or a packed list's
  std::shared_ptr<CellularRecord> listAt(std::uint32_t number, std::size_t index) const;
  void addToList(std::uint32_t number, std::shared_ptr<CellularRecord> record);
  void clearList(std::uint32_t number);
  std::uint32_t packedAt(std::uint32_t number, std::size_t index) const;  // int32 lists as their bits
  void addPacked(std::uint32_t number, std::uint32_t value);
  void clearPacked(std::uint32_t number);

 private:
  struct Slot {
    std::uint64_t scalar = 0;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const platform::Data> data;
    std::shared_ptr<CellularRecord> message;
    std::vector<std::shared_ptr<CellularRecord>> list;
    platform::protobuf::PBRepeatedUInt32 packedU;
    platform::protobuf::PBRepeatedInt32 packedS;
  };

  int indexOrDie(std::uint32_t number, const char* what) const;
  bool bit(int index) const { return (flags_ >> index) & 1u; }
  void setBit(int index, bool on) {
    if (on) flags_ |= std::uint64_t{1} << index;
    else flags_ &= ~(std::uint64_t{1} << index);
  }
  bool readField(platform::protobuf::PBReader& reader, int index, std::uint8_t wireType);
  platform::Value valueOf(int index) const;

  const RecordDescriptor* descriptor_;
  // Presence of scalars, and for repeated records whether the list was made.
  std::uint64_t flags_ = 0;
  std::unique_ptr<Slot[]> slots_;
};

// The metric tags (the low half of a metric ID) the baseband reports.
class KBBMetricUtility {
 public:
  // True when the number (compared by value) is one of the table's tags; logs
  // "valid metricId tag" then. The class takes no part in the answer.
  static bool isValidMetricIdTag(const platform::Value& number, const RecordDescriptor* forClass);
  // The table, built once.
  static const platform::Dictionary& tagTable();
};

// A record class over the engine; its descriptor's make() makes one of these. The body
// holds the class's typed accessors (the macros below), thin wrappers of the access by
// field number.
#define MORQUIST_RECORD_CLASS(Name, ...)                                             \
  const ::morquist::records::RecordDescriptor& Name##Descriptor();                   \
  class Name : public ::morquist::records::CellularRecord {                          \
   public:                                                                           \
    Name() : ::morquist::records::CellularRecord(Name##Descriptor()) {}              \
    static const ::morquist::records::RecordDescriptor& classDescriptor() {         \
      return Name##Descriptor();                                                     \
    }                                                                                \
    static std::shared_ptr<Name> initWithData(std::span<const std::uint8_t> bytes) { \
      return ::morquist::records::CellularRecord::initWithData<Name>(bytes);         \
    }                                                                                \
    __VA_ARGS__                                                                      \
  }

// A scalar's getter, setter, presence reader and presence setter.
#define MORQUIST_SCALAR(Type, name, Name, number)                                                   \
  Type name() const { return static_cast<Type>(scalar(number)); }                                   \
  void set##Name(Type value) { setScalar(number, static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<Type>>(value))); } \
  bool has##Name() const { return has(number); }                                                    \
  void setHas##Name(bool on) { setHas(number, on); }
#define MORQUIST_BOOL(name, Name, number)                              \
  bool name() const { return scalar(number) != 0; }                    \
  void set##Name(bool value) { setScalar(number, value ? 1 : 0); }     \
  bool has##Name() const { return has(number); }                       \
  void setHas##Name(bool on) { setHas(number, on); }
// An enum's: the getter answers the default while the field is absent.
#define MORQUIST_ENUM(name, Name, number)                                                     \
  std::int32_t name() const { return enumValue(number); }                                     \
  void set##Name(std::int32_t value) { setScalar(number, static_cast<std::uint32_t>(value)); } \
  bool has##Name() const { return has(number); }                                              \
  void setHas##Name(bool on) { setHas(number, on); }
// A repeated record's list operations.
#define MORQUIST_LIST(Element, element, Elements, number)                                              \
  void add##Element(std::shared_ptr<::morquist::records::CellularRecord> e) { addToList(number, std::move(e)); } \
  std::shared_ptr<::morquist::records::CellularRecord> element##AtIndex(std::size_t i) const { return listAt(number, i); } \
  std::size_t Elements##Count() const { return count(number); }                                        \
  void clear##Element##s() { clearList(number); }

}  // namespace morquist::records

/*
 * Decodes, encodes, compares and merges records whose layout comes from a table of field
 * descriptors rather than from code written per class. A descriptor index ties together a field's
 * description, its slot and its presence bit, so the methods walk the table and branch on the
 * field's form. Bytes enter through readFrom, which resolves each key to an index and hands the
 * value to readField; nested records recurse through the same pair. writeTo goes the other way,
 * and the dictionary form serves as readable output. Typed access goes through field numbers,
 * which are turned into indexes before a slot is touched.
 */
#include "apps/Morquist/records/CellularRecord.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "platform/log/Log.h"

namespace morquist::records {

namespace pb = platform::protobuf;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& recordLog() { return platform::log::Logger::get("com.orvek.Morquist", "records"); }

constexpr std::uint64_t kHashMultiplier = 2654435761u;

// These forms keep their value in Slot::scalar and their presence in a flag bit. Copying,
// comparing, hashing and merging test this first and send the rest to a switch whose default does
// nothing, so a new scalar form left out here would be silently ignored there.
bool isScalar(FieldForm form) {
  return form == FieldForm::UInt64 || form == FieldForm::UInt32 || form == FieldForm::SInt32 || form == FieldForm::Enum ||
         form == FieldForm::Bool;
}

// The stored bits widened to 64 for the hash: unsigned fields zero-extended, signed ones
// sign-extended.
std::uint64_t widened(FieldForm form, std::uint64_t bits) {
  // Signed forms need the sign extension because slots hold them as 32-bit patterns: -1 is stored
  // as 0xFFFFFFFF and widens to 0xFFFFFFFFFFFFFFFF, while a UInt32 with the same bits stays
  // 0xFFFFFFFF. Stray high bits passed to setScalar are dropped, so they affect neither isEqual
  // nor hash.
  switch (form) {
    case FieldForm::UInt32:
      return static_cast<std::uint32_t>(bits);
    case FieldForm::SInt32:
    case FieldForm::Enum:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits)));
    // Any nonzero bits count as true, so a Bool set to 2 through setScalar equals one decoded as
    // 1.
    case FieldForm::Bool:
      return bits ? 1 : 0;
    default:
      return bits;
  }
}

// Each byte is xored in before the multiply, so the order of the bytes matters. With size 0 the
// pointer is not read and the starting value comes back.
std::uint64_t hashBytes(const void* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Index 3 in a list of three gives "idx (3) is out of range (3)". The buffer has room for two
// 20-digit numbers.
std::string outOfRange(std::size_t index, std::size_t count) {
  char text[96];
  std::snprintf(text, sizeof text, "idx (%zu) is out of range (%zu)", index, count);
  return text;
}

}  // namespace

// The scan stops at the first match, so if a table lists a value twice the earlier name wins. A
// value of 7 with no entry gives "(unknown: 7)".
std::string EnumTable::nameOf(std::int32_t value) const {
  for (const EnumName& n : names)
    if (n.value == value) return n.name;
  char text[32];
  std::snprintf(text, sizeof text, "(unknown: %i)", value);
  return text;
}

int RecordDescriptor::indexOf(std::uint32_t number) const {
  // Most tables number their fields 1, 2, 3, ...: the field sits at number - 1.
  if (number >= 1 && number <= fields.size() && fields[number - 1].number == number) return static_cast<int>(number - 1);
  // Tables with gaps end up here. With fields 1, 2, 5, number 5 exceeds the size of 3 and the scan
  // finds it at index 2; number 3 lands on the slot of field 5, does not match, and the scan ends
  // in -1.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].number == number) return static_cast<int>(i);
  return -1;
}

// The descriptor is kept by pointer and must outlive the record. Slots are made once, one per
// field in table order, and start empty. Presence lives in a 64-bit word, so a flagged field has
// to sit at index 0 to 63.
CellularRecord::CellularRecord(const RecordDescriptor& descriptor)
    : descriptor_(&descriptor), slots_(std::make_unique<Slot[]>(descriptor.fields.size())) {}

// Building through descriptor.make() gives the record its derived class, which isEqual later
// checks with typeid. make() must return a record, since the result is used at once.
std::shared_ptr<CellularRecord> CellularRecord::initWithData(const RecordDescriptor& descriptor,
                                                             std::span<const std::uint8_t> payload) {
  auto record = descriptor.make();
  pb::PBReader reader(payload);
  if (!record->readFrom(reader)) return nullptr;
  return record;
}

// ---- Reading ---------------------------------------------------------------------------

bool CellularRecord::readField(pb::PBReader& r, int index, std::uint8_t wireType) {
  // False comes back only for a refused mark or a failed nested read. A varint, string or data
  // read that fails still returns true here; readFrom notices it through the reader's error flag.
  const FieldDescriptor& f = descriptor_->fields[index];
  Slot& s = slots_[index];
  switch (f.form) {
    case FieldForm::UInt64:
      setBit(index, true);
      s.scalar = pb::PBReaderReadVarint(r);
      return true;
    case FieldForm::UInt32:
    case FieldForm::Enum:
      setBit(index, true);
      // Keeping the low 32 bits also suits negative enums: -1 sent as a 64-bit varint of all ones
      // is stored as 0xFFFFFFFF and becomes -1 again when cast to int32.
      s.scalar = static_cast<std::uint32_t>(pb::PBReaderReadVarint(r));
      return true;
    case FieldForm::SInt32:
      setBit(index, true);
      // Zigzag maps small negatives to small varints: 3 on the wire decodes to -2, stored as
      // 0xFFFFFFFE.
      s.scalar = static_cast<std::uint32_t>(pb::zigZagDecode32(static_cast<std::uint32_t>(pb::PBReaderReadVarint(r))));
      return true;
    case FieldForm::Bool:
      setBit(index, true);
      s.scalar = pb::PBReaderReadVarint(r) != 0 ? 1 : 0;
      return true;
    case FieldForm::String:
      // A repeated occurrence replaces the earlier string. A new object is made rather than the
      // old one edited, so a record sharing the old string keeps it.
      s.text = std::make_shared<const std::string>(pb::PBReaderReadString(r));
      return true;
    case FieldForm::Bytes:
      s.data = std::make_shared<const Data>(pb::PBReaderReadData(r));
      return true;
    case FieldForm::Message:
    case FieldForm::RepeatedMessage: {
      // A singular record that arrives in several pieces is their merge, as the wire
      // format has it: each later piece reads into what the earlier ones made. One shared
      // with another record (copyTo, mergeFrom share them) is copied first, so the other
      // never changes under it.
      std::shared_ptr<CellularRecord> nested;
      if (f.form == FieldForm::Message) {
        if (!s.message) s.message = f.message->make();
        else if (s.message.use_count() > 1) s.message = s.message->copy();
        nested = s.message;
      } else {
        nested = f.message->make();
        setBit(index, true);
        // The element joins the list before it is read, so a nested read that fails leaves its
        // partly filled element at the end.
        s.list.push_back(nested);
      }
      pb::PBReaderMark mark;
      if (!pb::PBReaderPlaceMark(r, &mark)) return false;
      // readFrom runs to the end of the reader's span, so the mark has to confine it to the nested
      // length first. The result is held in ok so that the mark is recalled on failure as well as
      // success.
      const bool ok = nested->readFrom(r);
      pb::PBReaderRecallMark(r, mark);
      return ok;
    }
    case FieldForm::PackedUInt32:
    case FieldForm::PackedSInt32: {
      const bool zigzag = f.form == FieldForm::PackedSInt32;
      auto append = [&](std::uint64_t v) {
        if (zigzag) PBRepeatedAppend(&s.packedS, pb::zigZagDecode32(static_cast<std::uint32_t>(v)));
        else PBRepeatedAppend(&s.packedU, static_cast<std::uint32_t>(v));
      };
      // Wire type 2 carries a whole run of values; anything else is taken as one element. Both
      // append, so a field sent partly packed and partly one by one keeps its arrival order.
      if (wireType != 2) {
        append(pb::PBReaderReadVarint(r));
        return true;
      }
      pb::PBReaderMark mark;
      if (!pb::PBReaderPlaceMark(r, &mark)) return false;
      while (!r.atEnd() && !r.error) {
        const std::uint64_t v = pb::PBReaderReadVarint(r);
        // Leaving before the append keeps the result of a failed read out of the list.
        if (r.error) break;
        append(v);
      }
      pb::PBReaderRecallMark(r, mark);
      return true;
    }
  }
  return true;
}

bool CellularRecord::readFrom(pb::PBReader& r) {
  // A zero-length nested record is valid and simply has no fields. The loop reads a key before it
  // tests for the end, so an empty span has to be answered here.
  if (r.atEnd()) return r.error == 0;
  while (r.error == 0) {
    const std::uint64_t key = pb::PBReaderReadVarint(r);
    // The low three bits of a key are the wire type and the rest is the field number: key 26 is
    // wire type 2, field 3.
    const auto wireType = static_cast<std::uint8_t>(key & 7);
    // Wire type 4 is the end of a group. It stops this record without counting as a failure, and
    // bytes after it are not read.
    if (r.error || wireType == 4) break;
    // Without fullFieldNumbers the number wraps at 16 bits, so 65537 is treated as field 1; with
    // it, 65537 stays as it is and is looked up as such.
    const std::uint32_t number = descriptor_->fullFieldNumbers ? static_cast<std::uint32_t>(key >> 3)
                                                               : static_cast<std::uint32_t>((key >> 3) & 0xFFFF);
    const int index = descriptor_->indexOf(number);
    if (index >= 0) {
      if (!readField(r, index, wireType)) return false;
    } else if (descriptor_->metricTagCheck &&
               KBBMetricUtility::isValidMetricIdTag(Value(static_cast<unsigned>(static_cast<std::uint16_t>(number))),
                                                    descriptor_)) {
      // Reading the value moves the reader on to the next key. The log shows the tag in hex, so
      // 19972 appears as 4e04, and just the low 32 bits of the value.
      const std::uint64_t v = pb::PBReaderReadVarint(r);
      recordLog().log("Unknown tag: %x:%u", number, static_cast<unsigned>(static_cast<std::uint32_t>(v)));
    } else if (!pb::PBReaderSkipValue(r, number, wireType)) {
      return false;
    }
    // Testing after each field lets a span that ends exactly on a field boundary finish cleanly
    // instead of trying to read another key.
    if (r.atEnd()) break;
  }
  return r.error == 0;
}

// ---- Writing -------------------------------------------------------------------------

void CellularRecord::writeTo(pb::DataWriter& w) const {
  // Output follows table order, not arrival order. A scalar is written whenever its flag is up,
  // even when it is 0. Fields that readFrom skipped were never stored, so decoding and writing
  // again drops them.
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& s = slots_[i];
    const int index = static_cast<int>(i);
    switch (f.form) {
      case FieldForm::UInt64:
        if (bit(index)) pb::PBDataWriterWriteUint64Field(w, s.scalar, f.number);
        break;
      case FieldForm::UInt32:
        if (bit(index)) pb::PBDataWriterWriteUint32Field(w, static_cast<std::uint32_t>(s.scalar), f.number);
        break;
      case FieldForm::SInt32:
        if (bit(index)) pb::PBDataWriterWriteSint32Field(w, static_cast<std::int32_t>(s.scalar), f.number);
        break;
      case FieldForm::Enum:
        if (bit(index)) pb::PBDataWriterWriteInt32Field(w, static_cast<std::int32_t>(s.scalar), f.number);
        break;
      case FieldForm::Bool:
        if (bit(index)) pb::PBDataWriterWriteBOOLField(w, s.scalar != 0, f.number);
        break;
      case FieldForm::String:
        if (s.text) pb::PBDataWriterWriteStringField(w, *s.text, f.number);
        break;
      case FieldForm::Bytes:
        if (s.data) pb::PBDataWriterWriteDataField(w, *s.data, f.number);
        break;
      case FieldForm::Message:
        if (s.message) pb::PBDataWriterWriteSubmessage(w, *s.message, f.number);
        break;
      case FieldForm::RepeatedMessage:
        // Null elements are left out, so a list of a, null, b is written as two records.
        for (const auto& e : s.list)
          if (e) pb::PBDataWriterWriteSubmessage(w, *e, f.number);
        break;
      case FieldForm::PackedUInt32:
        // An empty list writes nothing, not even a key. Elements go out with kPBValueAlone instead
        // of the field number because the mark already carries it. Values that arrived one by one
        // are written back packed.
        if (s.packedU.count) {
          const auto mark = pb::PBDataWriterPlaceMark(w, f.number);
          for (std::size_t k = 0; k < s.packedU.count; ++k)
            pb::PBDataWriterWriteUint32Field(w, s.packedU.list[k], pb::kPBValueAlone);
          pb::PBDataWriterRecallMark(w, mark);
        }
        break;
      case FieldForm::PackedSInt32:
        if (s.packedS.count) {
          const auto mark = pb::PBDataWriterPlaceMark(w, f.number);
          for (std::size_t k = 0; k < s.packedS.count; ++k)
            pb::PBDataWriterWriteSint32Field(w, s.packedS.list[k], pb::kPBValueAlone);
          pb::PBDataWriterRecallMark(w, mark);
        }
        break;
    }
  }
}

Data CellularRecord::data() const {
  pb::DataWriter w;
  writeTo(w);
  auto bytes = w.bytes();
  return Data(bytes.begin(), bytes.end());
}

// ---- Dictionary form -------------------------------------------------------------------

Value CellularRecord::valueOf(int index) const {
  // Presence is not checked here; the caller tests the flag first. Forms that are not scalar give
  // an empty Value.
  const FieldDescriptor& f = descriptor_->fields[index];
  const Slot& s = slots_[index];
  switch (f.form) {
    case FieldForm::UInt64:
      return Value(static_cast<unsigned long long>(s.scalar));
    case FieldForm::UInt32:
      return Value(static_cast<unsigned>(s.scalar));
    case FieldForm::SInt32:
      return Value(static_cast<int>(static_cast<std::int32_t>(s.scalar)));
    case FieldForm::Enum:
      // An enum is shown by name, so its descriptor must have an enums table.
      return Value(f.enums->nameOf(static_cast<std::int32_t>(s.scalar)));
    case FieldForm::Bool:
      return Value(s.scalar != 0);
    default:
      return Value();
  }
}

Dictionary CellularRecord::dictionaryRepresentation() const {
  Dictionary out;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& s = slots_[i];
    const int index = static_cast<int>(i);
    if (isScalar(f.form)) {
      if (bit(index)) out.set(f.key, valueOf(index));
      continue;
    }
    switch (f.form) {
      case FieldForm::String:
        if (s.text) out.set(f.key, Value(*s.text));
        break;
      case FieldForm::Bytes:
        if (s.data) out.set(f.key, Value(*s.data));
        break;
      case FieldForm::Message:
        if (s.message) out.set(f.key, Value(s.message->dictionaryRepresentation()));
        break;
      case FieldForm::RepeatedMessage:
        if (!s.list.empty()) {
          Array array;
          array.reserve(s.list.size());
          // A null element becomes an empty Value, so later elements keep their positions, unlike
          // in writeTo.
          for (const auto& e : s.list) array.emplace_back(e ? Value(e->dictionaryRepresentation()) : Value());
          out.set(f.key, Value(std::move(array)));
        }
        break;
      case FieldForm::PackedUInt32:
        // Set without a count check, so an empty packed list appears as an empty array, whereas an
        // empty repeated record list gets no key.
        out.set(f.key, Value(PBRepeatedNSArray(s.packedU)));
        break;
      case FieldForm::PackedSInt32:
        out.set(f.key, Value(PBRepeatedNSArray(s.packedS)));
        break;
      default:
        break;
    }
  }
  return out;
}

std::string CellularRecord::description() const {
  char base[64];
  // A long class name is cut to fit the buffer. The address makes the text differ between equal
  // records, so it cannot be used to compare them.
  std::snprintf(base, sizeof base, "<%s: %p>", descriptor_->className, static_cast<const void*>(this));
  return std::string(base) + " " + Value(dictionaryRepresentation()).description();
}

// ---- Copying, equality, hash, merge -----------------------------------------------------

void CellularRecord::copyTo(CellularRecord& other) const {
  // A record of another descriptor is left untouched, with no error. Otherwise this is an overlay:
  // what is present here replaces the other's value, and what is absent here leaves the other's as
  // it was.
  if (other.descriptor_ != descriptor_) return;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& s = slots_[i];
    Slot& o = other.slots_[i];
    const int index = static_cast<int>(i);
    if (isScalar(f.form)) {
      if (bit(index)) {
        o.scalar = s.scalar;
        other.setBit(index, true);
      }
      continue;
    }
    switch (f.form) {
      case FieldForm::String:
        // The string is shared, not duplicated. It is const and setText swaps the pointer, so
        // neither record sees the other's later changes.
        if (s.text) o.text = s.text;
        break;
      case FieldForm::Bytes:
        if (s.data) o.data = s.data;
        break;
      case FieldForm::Message:
        if (s.message) o.message = s.message;
        break;
      case FieldForm::RepeatedMessage:
        if (!s.list.empty()) {
          // The vector is copied but its elements are shared: adding to one list does not lengthen
          // the other, while editing an element shows in both.
          o.list = s.list;
          other.setBit(index, true);
        }
        break;
      case FieldForm::PackedUInt32:
        // The other's packed list is replaced here, where mergeFrom would append to it.
        if (s.packedU.count) PBRepeatedCopy(&o.packedU, s.packedU);
        break;
      case FieldForm::PackedSInt32:
        if (s.packedS.count) PBRepeatedCopy(&o.packedS, s.packedS);
        break;
      default:
        break;
    }
  }
}

std::shared_ptr<CellularRecord> CellularRecord::copy() const {
  auto made = descriptor_->make();
  // Unlike copyTo, this is a deep copy that shares no strings, data or nested records. Taking all
  // the flags at once also keeps a list that was made but is now empty marked as present.
  made->flags_ = flags_;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Slot& s = slots_[i];
    Slot& o = made->slots_[i];
    o.scalar = s.scalar;
    if (s.text) o.text = std::make_shared<const std::string>(*s.text);
    if (s.data) o.data = std::make_shared<const Data>(*s.data);
    if (s.message) o.message = s.message->copy();
    // Nulls are copied as nulls so that positions and count stay equal.
    for (const auto& e : s.list) o.list.push_back(e ? e->copy() : nullptr);
    o.packedU = s.packedU;
    o.packedS = s.packedS;
  }
  return made;
}

bool CellularRecord::isEqual(const CellularRecord& other) const {
  // Both the C++ class and the descriptor must match. After that the slots line up by index and
  // hold the same forms.
  if (typeid(other) != typeid(*this) || other.descriptor_ != descriptor_) return false;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& a = slots_[i];
    const Slot& b = other.slots_[i];
    const int index = static_cast<int>(i);
    if (isScalar(f.form)) {
      if (bit(index) != other.bit(index)) return false;
      // Values are compared only when both are present. setHas can lower a flag and leave old bits
      // behind, and those must not make two records differ.
      if (bit(index) && widened(f.form, a.scalar) != widened(f.form, b.scalar)) return false;
      continue;
    }
    switch (f.form) {
      case FieldForm::String:
        // The negations compare presence alone. Once they agree, a non-null left side means the
        // right side can be dereferenced too.
        if (!a.text != !b.text || (a.text && *a.text != *b.text)) return false;
        break;
      case FieldForm::Bytes:
        if (!a.data != !b.data || (a.data && *a.data != *b.data)) return false;
        break;
      case FieldForm::Message:
        if (!a.message != !b.message || (a.message && !a.message->isEqual(*b.message))) return false;
        break;
      case FieldForm::RepeatedMessage:
        // The flag separates a list that was made and emptied from one that never existed, which
        // the sizes alone cannot do.
        if (bit(index) != other.bit(index) || a.list.size() != b.list.size()) return false;
        for (std::size_t k = 0; k < a.list.size(); ++k) {
          if (!a.list[k] != !b.list[k]) return false;
          if (a.list[k] && !a.list[k]->isEqual(*b.list[k])) return false;
        }
        break;
      case FieldForm::PackedUInt32:
        if (!PBRepeatedIsEqual(a.packedU, b.packedU)) return false;
        break;
      case FieldForm::PackedSInt32:
        if (!PBRepeatedIsEqual(a.packedS, b.packedS)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

std::uint64_t CellularRecord::hash() const {
  // Only content that isEqual also compares goes in, so equal records hash alike. Any change to
  // one of the two methods needs a matching change in the other. Equal hashes do not prove
  // equality.
  std::uint64_t h = 0;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& s = slots_[i];
    const int index = static_cast<int>(i);
    if (isScalar(f.form)) {
      if (bit(index)) h ^= widened(f.form, s.scalar) * kHashMultiplier;
      continue;
    }
    switch (f.form) {
      case FieldForm::String:
        if (s.text) h ^= std::hash<std::string>{}(*s.text);
        break;
      case FieldForm::Bytes:
        if (s.data) h ^= hashBytes(s.data->data(), s.data->size());
        break;
      case FieldForm::Message:
        if (s.message) h ^= s.message->hash();
        break;
      case FieldForm::RepeatedMessage:
        if (bit(index)) {
          // Starting from the size and multiplying by 31 makes order count: element hashes 5 and 7
          // give (2 * 31 + 5) * 31 + 7 = 2084, and 7 then 5 give 2144. A null adds 0 but still
          // takes its step.
          std::uint64_t l = s.list.size();
          for (const auto& e : s.list) l = l * 31 + (e ? e->hash() : 0);
          h ^= l;
        }
        break;
      case FieldForm::PackedUInt32:
        h ^= PBRepeatedHash(s.packedU);
        break;
      case FieldForm::PackedSInt32:
        h ^= PBRepeatedHash(s.packedS);
        break;
      default:
        break;
    }
  }
  return h;
}

void CellularRecord::mergeFrom(const CellularRecord& other) {
  // Merging with itself must stop here: the packed loops below would append to the list they are
  // counting and never reach its end, and the list insert would read from the vector it is
  // growing.
  if (other.descriptor_ != descriptor_ || &other == this) return;
  const auto& fields = descriptor_->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDescriptor& f = fields[i];
    const Slot& s = other.slots_[i];
    Slot& o = slots_[i];
    const int index = static_cast<int>(i);
    if (isScalar(f.form)) {
      if (other.bit(index)) {
        o.scalar = s.scalar;
        setBit(index, true);
      }
      continue;
    }
    switch (f.form) {
      case FieldForm::String:
        if (s.text) o.text = s.text;
        break;
      case FieldForm::Bytes:
        if (s.data) o.data = s.data;
        break;
      case FieldForm::Message:
        if (s.message) {
          if (o.message) o.message->mergeFrom(*s.message);
          else o.message = s.message;
        }
        break;
      case FieldForm::RepeatedMessage:
        if (!s.list.empty()) {
          // Lists join rather than replace: a merged with b, c gives a, b, c. The appended
          // elements are shared with the other record.
          o.list.insert(o.list.end(), s.list.begin(), s.list.end());
          setBit(index, true);
        }
        break;
      case FieldForm::PackedUInt32:
        for (std::size_t k = 0; k < s.packedU.count; ++k) PBRepeatedAppend(&o.packedU, s.packedU.list[k]);
        break;
      case FieldForm::PackedSInt32:
        for (std::size_t k = 0; k < s.packedS.count; ++k) PBRepeatedAppend(&o.packedS, s.packedS.list[k]);
        break;
      default:
        break;
    }
  }
}

// ---- Access by field number -----------------------------------------------------------

int CellularRecord::indexOrDie(std::uint32_t number, const char* what) const {
  // Turns an unknown number into an exception whose text names the class, the number and the
  // calling operation. The field's form is not checked, so calling text() on a scalar field finds
  // an empty slot and returns null.
  const int index = descriptor_->indexOf(number);
  if (index < 0) throw std::invalid_argument(std::string(descriptor_->className) + " has no field " + std::to_string(number) + " (" + what + ")");
  return index;
}

bool CellularRecord::has(std::uint32_t number) const {
  const int index = indexOrDie(number, "has");
  const FieldForm form = descriptor_->fields[index].form;
  if (isScalar(form)) return bit(index);
  const Slot& s = slots_[index];
  if (form == FieldForm::String) return s.text != nullptr;
  if (form == FieldForm::Bytes) return s.data != nullptr;
  if (form == FieldForm::Message) return s.message != nullptr;
  // Stays true after clearList, which empties the list but leaves the flag up.
  if (form == FieldForm::RepeatedMessage) return bit(index);
  return true;
}
// Moves only the flag. Lowering and raising it again brings the old scalar back, since the stored
// bits are untouched. For strings, bytes and nested records has() looks at the pointer, so this
// does not change its answer.
void CellularRecord::setHas(std::uint32_t number, bool on) { setBit(indexOrDie(number, "setHas"), on); }
std::uint64_t CellularRecord::scalar(std::uint32_t number) const { return slots_[indexOrDie(number, "scalar")].scalar; }
void CellularRecord::setScalar(std::uint32_t number, std::uint64_t value) {
  const int index = indexOrDie(number, "setScalar");
  // Setting 0 still marks the field present, so it will be written.
  slots_[index].scalar = value;
  setBit(index, true);
}
std::int32_t CellularRecord::enumValue(std::uint32_t number) const {
  const int index = indexOrDie(number, "enum");
  return bit(index) ? static_cast<std::int32_t>(slots_[index].scalar) : descriptor_->fields[index].enumDefault;
}
// The pointer is borrowed from the record: null when absent, and not to be kept past a setText or
// the end of the record.
const std::string* CellularRecord::text(std::uint32_t number) const { return slots_[indexOrDie(number, "text")].text.get(); }
// An empty string still counts as present, because presence is the pointer and not the length.
void CellularRecord::setText(std::uint32_t number, std::string value) {
  slots_[indexOrDie(number, "setText")].text = std::make_shared<const std::string>(std::move(value));
}
const Data* CellularRecord::bytes(std::uint32_t number) const { return slots_[indexOrDie(number, "bytes")].data.get(); }
void CellularRecord::setBytes(std::uint32_t number, Data value) {
  slots_[indexOrDie(number, "setBytes")].data = std::make_shared<const Data>(std::move(value));
}
std::shared_ptr<CellularRecord> CellularRecord::message(std::uint32_t number) const {
  // Hands out the live nested record, not a copy, so changes made through it show up here.
  return slots_[indexOrDie(number, "message")].message;
}
void CellularRecord::setMessage(std::uint32_t number, std::shared_ptr<CellularRecord> record) {
  // Passing null removes the nested record, and has() then answers false.
  slots_[indexOrDie(number, "setMessage")].message = std::move(record);
}
std::size_t CellularRecord::count(std::uint32_t number) const {
  const int index = indexOrDie(number, "count");
  const Slot& s = slots_[index];
  switch (descriptor_->fields[index].form) {
    case FieldForm::PackedUInt32:
      return s.packedU.count;
    case FieldForm::PackedSInt32:
      return s.packedS.count;
    default:
      // Forms that hold no list also land here and give 0, since their list stays empty.
      return s.list.size();
  }
}
std::shared_ptr<CellularRecord> CellularRecord::listAt(std::uint32_t number, std::size_t index) const {
  const Slot& s = slots_[indexOrDie(number, "listAt")];
  if (index >= s.list.size()) throw std::out_of_range(outOfRange(index, s.list.size()));
  return s.list[index];
}
void CellularRecord::addToList(std::uint32_t number, std::shared_ptr<CellularRecord> record) {
  const int index = indexOrDie(number, "add");
  slots_[index].list.push_back(std::move(record));
  setBit(index, true);
}
// The presence flag is left up, so the record still differs from one whose list was never made,
// though neither writes anything for the field.
void CellularRecord::clearList(std::uint32_t number) { slots_[indexOrDie(number, "clear")].list.clear(); }
std::uint32_t CellularRecord::packedAt(std::uint32_t number, std::size_t index) const {
  const int i = indexOrDie(number, "packedAt");
  const Slot& s = slots_[i];
  const bool zigzag = descriptor_->fields[i].form == FieldForm::PackedSInt32;
  const std::size_t n = zigzag ? s.packedS.count : s.packedU.count;
  if (index >= n) throw std::out_of_range(outOfRange(index, n));
  // A signed element comes back as its bit pattern, so -2 is returned as 0xFFFFFFFE and the caller
  // casts it to int32. addPacked takes its value the same way.
  return zigzag ? static_cast<std::uint32_t>(s.packedS.list[index]) : s.packedU.list[index];
}
void CellularRecord::addPacked(std::uint32_t number, std::uint32_t value) {
  const int i = indexOrDie(number, "addPacked");
  if (descriptor_->fields[i].form == FieldForm::PackedSInt32) PBRepeatedAppend(&slots_[i].packedS, static_cast<std::int32_t>(value));
  else PBRepeatedAppend(&slots_[i].packedU, value);
}
void CellularRecord::clearPacked(std::uint32_t number) {
  const int i = indexOrDie(number, "clearPacked");
  // Both lists are cleared without asking for the form; the one the field does not use is empty
  // anyway.
  PBRepeatedClear(&slots_[i].packedU);
  PBRepeatedClear(&slots_[i].packedS);
}

// ---- The metric tag table -----------------------------------------------------------------

const Dictionary& KBBMetricUtility::tagTable() {
  // Built on the first call and kept until the program ends, so the returned reference can be
  // held.
  static const Dictionary table = [] {
    static constexpr std::pair<unsigned, const char*> kRows[] = {
        {19972, "KCellularLteRrcState"},
        {19992, "KCellularLteCdrxConfig"},
        {20005, "KCellularLteRadioLinkFailure"},
        {16578, "KCellularLteScellInfo"},
        {54030, "KCellularLteSelReselCellInfo"},
        {54017, "KCellularLteServingCellMeasurement"},
        {54018, "KCellularLteTxPower"},
        {20330, "KCellularRsrpRsrqSinr"},
        {54540, "KCellularEmmContext"},
        {54027, "KCellularLteComponentCarrierInfo"},
        {54035, "KCellularLteCarrierAggregationStatus"},
        {54032, "KCellularLteNbrInterRatCellMeas"},
        {54031, "KCellularLteNbrEutraCellMeas"},
        {54537, "KCellularMmCommonInfo"},
        {54541, "KCellularActivatedBearerContexts"},
        {53522, "KCellularWcdmaRrcConnectionState"},
        {12300, "KCellularWcdmaCellInfo"},
        {53506, "KCellularWcdmaScellMeasurement"},
        {53507, "KCellularWcdmaTxPower"},
        {53509, "KCellularWcdmaNbrCellMeas"},
        {53508, "KCellularWcdmaSelReselCellInfo"},
        {53523, "KCellularWcdmaRrcConfiguration"},
        {54538, "KCellularMmContext"},
        {54539, "KCellularGmmContext"},
        {11788, "kCellularGsmScellInfo"},
        {53249, "kCellularGsmIdleConfig"},
        {53250, "kCellularGsmIdleScellMeasurement"},
        {53251, "kCellularGsmCsRfMeasurement"},
        {53257, "kCellularGsmGrrEventMeasCr"},
        {53260, "kCellularGsmGprsConfig"},
        {19, "kCellularSimCardFiles"},
    };
    Dictionary made;
    // Keys are the tags in decimal, such as "19972"; lookups must format their number the same
    // way.
    for (const auto& [tag, name] : kRows) made.set(std::to_string(tag), Value(name));
    return made;
  }();
  return table;
}

bool KBBMetricUtility::isValidMetricIdTag(const Value& number, const RecordDescriptor*) {
  if (!number.isInteger() && !number.isNumber()) return false;
  const double value = number.doubleValue();
  // The range test comes first because converting an out-of-range double to an integer is
  // undefined. The last comparison refuses fractions: 19972.0 passes, 19972.5 does not.
  if (value < 0 || value > 0xFFFF || value != static_cast<double>(static_cast<std::uint32_t>(value))) return false;
  // Going through uint32 gives "19972", the form of the table's keys; formatting the double itself
  // would add decimals and never match.
  if (!tagTable().contains(std::to_string(static_cast<std::uint32_t>(value)))) return false;
  recordLog().log("valid metricId tag");
  return true;
}

}  // namespace morquist::records

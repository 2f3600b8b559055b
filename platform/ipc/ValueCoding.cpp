/*
 * Turns Value trees into tagged bytes and back, and can vet an encoded argument list without
 * building it. Encoding recurses through encode(), which appends to one growing buffer. Decoding
 * runs a Reader over the bytes: value() builds the tree and books memory in a DecodeBudget before
 * making it, while skip() walks the same layout and books nothing. Both move one shared cursor
 * forward, so after an error the cursor rests wherever reading stopped and that Reader is done.
 * The public decoders also demand that the cursor end exactly at the buffer's end.
 */
#include "platform/ipc/ValueCoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/base/Utf8.h"
#include "platform/ipc/Errors.h"

namespace platform::ipc {

namespace {

// These numbers go out as the tag bytes, so renumbering one changes the wire form. A boolean has
// no payload: its value is in the choice between two tags, which typeOfTag() folds back into one
// type.
enum Tag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kUInt = 4,
  kDouble = 5,
  kString = 6,
  kData = 7,
  kDate = 8,
  kUuid = 9,
  kArray = 10,
  kDictionary = 11,
};

// Seven bits a byte, lowest group first, the high bit set while more follow. 300 goes out as AC
// 02: its low seven bits 2C with the high bit added, then 300 >> 7 = 2.
void putVarint(Data& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Shifting instead of copying memory gives the same byte order on any host: 0x0102 is written as
// 02 01 and six zero bytes.
void putFixed(Data& out, std::uint64_t v) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes, bytes + 8);
}

void putBytes(Data& out, const void* bytes, std::size_t length) {
  putVarint(out, length);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), p, p + length);
}

// Appends the tag and then the payload, recursing into containers. Each as...() result is
// dereferenced unchecked because the switch on type() has already settled which kind is held.
void encode(const Value& value, Data& out) {
  switch (value.type()) {
    case ValueType::Null: out.push_back(kNull); break;
    case ValueType::Bool: out.push_back(*value.asBool() ? kTrue : kFalse); break;
    case ValueType::Int:
      out.push_back(kInt);
      // The cast keeps the two's complement bits, so -1 becomes eight FF bytes and value() casts
      // it back unchanged.
      putFixed(out, static_cast<std::uint64_t>(*value.asInt64()));
      break;
    case ValueType::UInt:
      out.push_back(kUInt);
      putFixed(out, *value.asUInt64());
      break;
    case ValueType::Double:
      out.push_back(kDouble);
      // The bit pattern is sent, not a converted number, so negative zero and NaN survive the
      // trip.
      putFixed(out, std::bit_cast<std::uint64_t>(*value.asDouble()));
      break;
    case ValueType::String: {
      out.push_back(kString);
      const std::string& s = *value.asString();
      putBytes(out, s.data(), s.size());
      break;
    }
    case ValueType::Data: {
      out.push_back(kData);
      const Data& d = *value.asData();
      putBytes(out, d.data(), d.size());
      break;
    }
    case ValueType::Date:
      out.push_back(kDate);
      putFixed(out, std::bit_cast<std::uint64_t>(value.asDate()->secondsSinceReferenceDate));
      break;
    case ValueType::Uuid: {
      out.push_back(kUuid);
      const Uuid uuid = *value.asUuid();  // asUuid() answers a copy
      out.insert(out.end(), uuid.bytes().begin(), uuid.bytes().end());
      break;
    }
    case ValueType::Array: {
      out.push_back(kArray);
      const Array& a = *value.asArray();
      putVarint(out, a.size());
      for (const Value& element : a) encode(element, out);
      break;
    }
    case ValueType::Dictionary: {
      out.push_back(kDictionary);
      const Dictionary& d = *value.asDictionary();
      putVarint(out, d.size());
      // Entries go out in the dictionary's own iteration order, with no sorting. Keys carry no
      // tag, since they can only be strings.
      for (const auto& [key, element] : d) {
        putBytes(out, key.data(), key.size());
        encode(element, out);
      }
      break;
    }
  }
}

std::optional<ValueType> typeOfTag(std::uint8_t tag) {
  switch (tag) {
    case kNull: return ValueType::Null;
    case kFalse:
    case kTrue: return ValueType::Bool;
    case kInt: return ValueType::Int;
    case kUInt: return ValueType::UInt;
    case kDouble: return ValueType::Double;
    case kString: return ValueType::String;
    case kData: return ValueType::Data;
    case kDate: return ValueType::Date;
    case kUuid: return ValueType::Uuid;
    case kArray: return ValueType::Array;
    case kDictionary: return ValueType::Dictionary;
    default: return std::nullopt;
  }
}

// What decoded values cost beyond their slots, as the decoder books it against the budget.
// A string past the short-string buffer owns a heap block.
constexpr std::size_t kShortString = 15;
// Fifteen characters cost nothing extra; sixteen cost 17, the one more being for the terminator.
std::size_t stringCost(std::size_t n) { return n > kShortString ? n + 1 : 0; }

// A dictionary of n entries: its vector of entries grows by doubling, every size it takes
// on the way booked (the last two are alive at once while it grows), and from two dozen keys
// on it keeps an index of a node and a bucket or two for each key.
std::size_t dictionaryCost(std::uint64_t n) {
  // Needed because bit_ceil(0) is 1, which would charge an empty dictionary for one entry.
  if (n == 0) return 0;
  std::uint64_t capacity = std::bit_ceil(n);
  // The sizes 1, 2, 4 and so on up to capacity add up to 2 * capacity - 1. Five entries round up
  // to 8 and are booked as 15; 24 round up to 32 and are booked as 63, plus 24 * 96 = 2304 bytes
  // for the index.
  std::size_t cost = (2 * capacity - 1) * sizeof(Dictionary::Entry);
  if (n >= 24) cost += n * 96;
  return cost;
}

// A cursor over a borrowed buffer. It owns neither the bytes nor the budget, so both must outlive
// it.
class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t length, DecodeBudget& budget)
      : p_(bytes), end_(bytes + length), budget_(budget) {}

  bool atEnd() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // Builds the next value and leaves the cursor just past it. The outermost value has depth 0, so
  // one inside 64 containers is still read and one inside 65 is refused. Testing depth before
  // anything else bounds the recursion, whatever the bytes say.
  Result<Value> value(std::size_t depth) {
    if (depth > kMaxDepth) return fail("values nested too deeply");
    if (atEnd()) return fail("truncated value");
    std::uint8_t tag = *p_++;
    switch (tag) {
      case kNull: return Value();
      case kFalse: return Value(false);
      case kTrue: return Value(true);
      case kInt: {
        std::uint64_t v;
        if (!fixed(v)) return fail("truncated integer");
        return Value(static_cast<std::int64_t>(v));
      }
      case kUInt: {
        std::uint64_t v;
        if (!fixed(v)) return fail("truncated integer");
        return Value(v);
      }
      case kDouble: {
        std::uint64_t v;
        if (!fixed(v)) return fail("truncated number");
        return Value(std::bit_cast<double>(v));
      }
      case kDate: {
        std::uint64_t v;
        if (!fixed(v)) return fail("truncated date");
        return Value(Date{std::bit_cast<double>(v)});
      }
      case kUuid: {
        if (remaining() < 16) return fail("truncated UUID");
        auto uuid = Uuid::fromBytes(p_, 16);
        p_ += 16;
        return Value(*uuid);
      }
      case kString: {
        auto s = string();
        if (!s) return s.error();
        return Value(std::move(*s));
      }
      case kData: {
        std::uint64_t n;
        // The length is compared with what is left before the budget is charged or the pointer
        // moved, so the copy below stays inside the buffer.
        if (!varint(n) || n > remaining()) return fail("truncated data");
        if (!budget_.spend(n)) return overBudget();
        Data d(p_, p_ + n);
        p_ += n;
        return Value(std::move(d));
      }
      case kArray: {
        std::uint64_t n;
        // Every element takes at least one byte, so a count past what is left is a lie.
        if (!varint(n) || n > remaining()) return fail("truncated array");
        // Booked before the elements are made: a count of small values costs far more
        // than its bytes.
        if (!budget_.spend(n * sizeof(Value))) return overBudget();
        Array a;
        // The whole count is reserved at once, in line with the slots booked above, so adding
        // elements does not regrow the storage.
        a.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          // Elements book their own strings, data and nested containers as they are read. The
          // first failure drops the partial array and becomes the result.
          auto element = value(depth + 1);
          if (!element) return element.error();
          a.push_back(std::move(*element));
        }
        return Value(std::move(a));
      }
      case kDictionary: {
        std::uint64_t n;
        // An entry takes at least two bytes, one for the key's length and one for the value's tag.
        // With 9 bytes left, a count of 5 is refused at once.
        if (!varint(n) || n > remaining() / 2) return fail("truncated dictionary");
        if (!budget_.spend(dictionaryCost(n))) return overBudget();
        Dictionary d;
        // Within what was booked above: the count's entries, at most twice over.
        d.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          // string() books the key once itself, so with the charge below a 20-byte key costs 21
          // twice, 42 in all.
          auto key = string();
          if (!key) return key.error();
          // The index holds a second copy of a long key.
          if (!budget_.spend(stringCost(key->size()))) return overBudget();
          auto element = value(depth + 1);
          if (!element) return element.error();
          d.set(std::move(*key), std::move(*element));
          // Setting a key already present adds no entry. With the same key twice, the size is
          // still 1 at i = 1, where 2 is expected.
          if (d.size() != i + 1) return fail("repeated dictionary key");
        }
        return Value(std::move(d));
      }
      default: return fail("unknown value tag " + std::to_string(tag));
    }
  }

  // The type of the value that comes next, without moving past it.
  Result<ValueType> peekType() const {
    if (atEnd()) return fail("truncated value");
    auto type = typeOfTag(*p_);
    if (!type) return fail("unknown value tag " + std::to_string(*p_));
    return *type;
  }

  // Moves past one value, checking its form as value() does but making nothing. When
  // `elements` is given, the elements of an array (or the values of a dictionary) must
  // be of those types.
  Status skip(std::size_t depth, const std::vector<ValueType>* elements = nullptr) {
    if (depth > kMaxDepth) return fail("values nested too deeply");
    // peekType() has already refused an empty rest and an unknown tag, so the read of the tag
    // below has a byte to take.
    auto type = peekType();
    if (!type) return type.error();
    std::uint8_t tag = *p_++;
    switch (tag) {
      case kNull:
      case kFalse:
      case kTrue: return ok();
      case kInt:
      case kUInt:
      case kDouble:
      case kDate: return advance(8) ? ok() : Status(fail("truncated number"));
      case kUuid: return advance(16) ? ok() : Status(fail("truncated UUID"));
      case kString: {
        auto s = stringView();
        return s ? ok() : Status(s.error());
      }
      case kData: {
        std::uint64_t n;
        if (!varint(n) || !advance(n)) return fail("truncated data");
        return ok();
      }
      case kArray:
      case kDictionary: {
        std::uint64_t n;
        // One bound serves both kinds and keeps the loop from running past the byte count. A
        // dictionary count that passes it but is still too large runs out of bytes inside the
        // loop.
        if (!varint(n) || n > remaining()) return fail("truncated list");
        for (std::uint64_t i = 0; i < n; ++i) {
          if (tag == kDictionary) {
            auto key = stringView();
            if (!key) return key.error();
          }
          // The type is peeked before the element is skipped, and a mismatch gets
          // ArgumentsRefused, not MalformedMessage, so the caller can tell a well-formed but
          // unwanted element from broken bytes.
          if (elements) {
            auto element = peekType();
            if (!element) return element.error();
            if (std::find(elements->begin(), elements->end(), *element) == elements->end()) {
              return makeError(ErrorCode::ArgumentsRefused,
                               "element " + std::to_string(i) + " is " + valueTypeName(*element));
            }
          }
          // The element types are not passed down, so they bind only the direct children of the
          // outer container.
          if (Status skipped = skip(depth + 1); !skipped) return skipped;
        }
        return ok();
      }
      default: return fail("unknown value tag " + std::to_string(tag));
    }
  }

  // Reads what putVarint() writes; v is meaningful only when this answers true. AC 02 gives 2C | 2
  // << 7 = 300, while 80 00 is refused as a longer spelling of zero. The tenth byte, at shift 63,
  // has room for a single bit.
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (atEnd()) return false;
      std::uint8_t b = *p_++;
      if (shift == 63 && (b & 0x7E)) return false;  // past 64 bits
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      // One encoding per number: a trailing zero group would be a second one.
      if (!(b & 0x80)) return b != 0 || shift == 0;
    }
    // Reached when the tenth byte still announces another.
    return false;
  }

 private:
  static Error fail(std::string why) { return makeError(ErrorCode::MalformedMessage, std::move(why)); }
  // Shares its code with malformed input, so only the text tells the two apart.
  Error overBudget() const {
    return makeError(ErrorCode::MalformedMessage, "the values would take more than " +
                                                      std::to_string(budget_.limit()) +
                                                      " bytes of memory, more than this message may");
  }

  // Compares counts, not pointers: p_ + n with a huge n from the wire could overflow before it was
  // compared.
  bool advance(std::uint64_t n) {
    if (n > remaining()) return false;
    p_ += n;
    return true;
  }

  bool fixed(std::uint64_t& v) {
    if (remaining() < 8) return false;
    v = 0;
    // Each byte is widened before the shift, since a shift by 32 or more on a plain int would be
    // undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return true;
  }

  // The view points into the message buffer and copies nothing, which lets skip() check strings
  // without spending budget. It is valid only as long as those bytes are.
  Result<std::string_view> stringView() {
    std::uint64_t n;
    if (!varint(n) || n > remaining()) return fail("truncated string");
    if (!isValidUtf8(std::string_view(reinterpret_cast<const char*>(p_), n))) return fail("string is not UTF-8");
    std::string_view s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  Result<std::string> string() {
    auto view = stringView();
    if (!view) return view.error();
    // Charged after the length and UTF-8 checks but before the copy, so a refused string is never
    // allocated.
    if (!budget_.spend(stringCost(view->size()))) return overBudget();
    return std::string(*view);
  }

  // The next unread byte. It never passes end_, because each advance is preceded by a bounds
  // check.
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  // The caller's own budget, so decodings that share one add up against the same limit.
  DecodeBudget& budget_;
};

}  // namespace

Error makeError(ErrorCode code, std::string description) {
  return Error::withDescription(kErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

// Appends to out without clearing it, so a value can follow bytes already there.
void encodeValue(const Value& value, Data& out) { encode(value, out); }

Data encodeValue(const Value& value) {
  Data out;
  encode(value, out);
  return out;
}

// Writes the same bytes as the Array case of encode(), straight from the list. The two must change
// together, since decodeArguments() reads this through the general decoder.
Data encodeArguments(const Array& arguments) {
  Data out;
  out.push_back(kArray);
  putVarint(out, arguments.size());
  for (const Value& v : arguments) encode(v, out);
  return out;
}

DecodeBudget DecodeBudget::forMessage(std::size_t length) {
  // The floor governs up to 65536 bytes, where 16 * length reaches 1 << 20. A 1000-byte message
  // gets 1048576, a 100000-byte one 1600000.
  return DecodeBudget(std::max(kDecodeBudgetFloor, kDecodeBudgetFactor * length));
}

Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length, DecodeBudget& budget) {
  Reader reader(bytes, length, budget);
  auto value = reader.value(0);
  if (!value) return value;
  if (!reader.atEnd()) return makeError(ErrorCode::MalformedMessage, "trailing bytes after value");
  return value;
}

Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length) {
  DecodeBudget budget = DecodeBudget::forMessage(length);
  return decodeValue(bytes, length, budget);
}

Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length, DecodeBudget& budget) {
  // Testing the tag first refuses other kinds before any value is made, and it is what lets the
  // asArray() result below be used unchecked. The length test must come first, as an empty buffer
  // has no byte to look at.
  if (length == 0 || bytes[0] != kArray) return makeError(ErrorCode::MalformedMessage, "message body is not a list of values");
  auto value = decodeValue(bytes, length, budget);
  if (!value) return value.error();
  return std::move(*value->asArray());
}

Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length) {
  DecodeBudget budget = DecodeBudget::forMessage(length);
  return decodeArguments(bytes, length, budget);
}

Status checkArgumentsBeforeDecoding(const std::uint8_t* bytes, std::size_t length,
                                    const std::vector<ArgumentSpec>& specs) {
  if (length == 0 || bytes[0] != kArray) return makeError(ErrorCode::MalformedMessage, "message body is not a list of values");
  // A limit of zero is enough because varint(), peekType() and skip() never spend.
  DecodeBudget unused(0);
  // Starts past the array tag just tested, so the count is the first thing read.
  Reader reader(bytes + 1, length - 1, unused);
  std::uint64_t count;
  if (!reader.varint(count) || count > reader.remaining()) {
    return makeError(ErrorCode::MalformedMessage, "truncated argument list");
  }
  // Exactly one argument per spec is required, which also lets the loop below index both by i.
  if (count != specs.size()) {
    return makeError(ErrorCode::ArgumentsRefused,
                     "expected " + std::to_string(specs.size()) + " arguments, got " + std::to_string(count));
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    auto type = reader.peekType();
    if (!type) return type.error();
    const ArgumentSpec& spec = specs[i];
    if (std::find(spec.types.begin(), spec.types.end(), *type) == spec.types.end()) {
      return makeError(ErrorCode::ArgumentsRefused, "argument " + std::to_string(i) + " is " + valueTypeName(*type) +
                                                        ", allowed " + spec.description());
    }
    // Element types apply only when the argument is really a container; a spec that also allows a
    // scalar accepts that scalar without them.
    bool checkElements = !spec.elements.empty() && (*type == ValueType::Array || *type == ValueType::Dictionary);
    if (Status skipped = reader.skip(0, checkElements ? &spec.elements : nullptr); !skipped) {
      // skip() knows only the element's index, so the argument's index and the allowed types are
      // added here, giving "argument 1: element 2 is ...". Other errors pass through unchanged.
      if (isError(skipped.error(), ErrorCode::ArgumentsRefused)) {
        return makeError(ErrorCode::ArgumentsRefused, "argument " + std::to_string(i) + ": " +
                                                          skipped.error().localizedDescription() + ", allowed " +
                                                          spec.description());
      }
      return skipped;
    }
  }
  if (!reader.atEnd()) return makeError(ErrorCode::MalformedMessage, "trailing bytes after value");
  return ok();
}

}  // namespace platform::ipc

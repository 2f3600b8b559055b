#include "platform/ipc/ValueCoding.h"

#include <bit>
#include <cstring>

#include "platform/base/Utf8.h"
#include "platform/ipc/Errors.h"

namespace platform::ipc {

namespace {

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

void putVarint(Data& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void putFixed(Data& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBytes(Data& out, const void* bytes, std::size_t length) {
  putVarint(out, length);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), p, p + length);
}

void encode(const Value& value, Data& out) {
  switch (value.type()) {
    case ValueType::Null: out.push_back(kNull); break;
    case ValueType::Bool: out.push_back(*value.asBool() ? kTrue : kFalse); break;
    case ValueType::Int:
      out.push_back(kInt);
      putFixed(out, static_cast<std::uint64_t>(*value.asInt64()));
      break;
    case ValueType::UInt:
      out.push_back(kUInt);
      putFixed(out, *value.asUInt64());
      break;
    case ValueType::Double:
      out.push_back(kDouble);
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
      for (const auto& [key, element] : d) {
        putBytes(out, key.data(), key.size());
        encode(element, out);
      }
      break;
    }
  }
}

class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t length) : p_(bytes), end_(bytes + length) {}

  bool atEnd() const { return p_ == end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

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
        if (!varint(n) || n > remaining()) return fail("truncated data");
        Data d(p_, p_ + n);
        p_ += n;
        return Value(std::move(d));
      }
      case kArray: {
        std::uint64_t n;
        // Every element takes at least one byte, so a count past what is left is a lie;
        // checking it first keeps a forged count from reserving gigabytes.
        if (!varint(n) || n > remaining()) return fail("truncated array");
        Array a;
        a.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          auto element = value(depth + 1);
          if (!element) return element.error();
          a.push_back(std::move(*element));
        }
        return Value(std::move(a));
      }
      case kDictionary: {
        std::uint64_t n;
        if (!varint(n) || n > remaining() / 2) return fail("truncated dictionary");
        Dictionary d;
        for (std::uint64_t i = 0; i < n; ++i) {
          auto key = string();
          if (!key) return key.error();
          auto element = value(depth + 1);
          if (!element) return element.error();
          if (d.contains(*key)) return fail("repeated dictionary key");
          d.set(std::move(*key), std::move(*element));
        }
        return Value(std::move(d));
      }
      default: return fail("unknown value tag " + std::to_string(tag));
    }
  }

 private:
  static Error fail(std::string why) { return makeError(ErrorCode::MalformedMessage, std::move(why)); }

  bool fixed(std::uint64_t& v) {
    if (remaining() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return true;
  }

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
    return false;
  }

  Result<std::string> string() {
    std::uint64_t n;
    if (!varint(n) || n > remaining()) return fail("truncated string");
    if (!isValidUtf8(std::string_view(reinterpret_cast<const char*>(p_), n))) return fail("string is not UTF-8");
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

Error makeError(ErrorCode code, std::string description) {
  return Error::withDescription(kErrorDomain, static_cast<std::int64_t>(code), std::move(description));
}

void encodeValue(const Value& value, Data& out) { encode(value, out); }

Data encodeValue(const Value& value) {
  Data out;
  encode(value, out);
  return out;
}

Data encodeArguments(const Array& arguments) {
  Data out;
  out.push_back(kArray);
  putVarint(out, arguments.size());
  for (const Value& v : arguments) encode(v, out);
  return out;
}

Result<Value> decodeValue(const std::uint8_t* bytes, std::size_t length) {
  Reader reader(bytes, length);
  auto value = reader.value(0);
  if (!value) return value;
  if (!reader.atEnd()) return makeError(ErrorCode::MalformedMessage, "trailing bytes after value");
  return value;
}

Result<Array> decodeArguments(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0 || bytes[0] != kArray) return makeError(ErrorCode::MalformedMessage, "message body is not a list of values");
  auto value = decodeValue(bytes, length);
  if (!value) return value.error();
  return std::move(*value->asArray());
}

}  // namespace platform::ipc

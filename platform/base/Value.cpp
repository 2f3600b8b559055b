/*
 * Implements a value that can hold any of several types, with its conversions, equality, hashing
 * and printed form. Accessors check the stored type and give none or a null pointer when it does
 * not fit, while lookups by key or index fall back to one shared null value. Dictionary keeps its
 * entries in a vector in insertion order and, once large, adds a hash index of positions that must
 * be kept in step with them. Equality and hash have to be changed together, since equal numbers of
 * different kinds must hash alike. The replaceable clock is process-wide state behind a mutex.
 */
#include "platform/base/Value.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>

#include <sys/random.h>

namespace platform {

namespace {

constexpr std::size_t kIndexThreshold = 24;
constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

// Guards nowSource(). Both are function-local statics, so they are constructed on first use, even
// when a date is taken while other static objects are still being initialized.
std::mutex& nowMutex() {
  static std::mutex m;
  return m;
}
Date::NowSource& nowSource() {
  static Date::NowSource source;
  return source;
}

std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// 17 digits identify each finite double but print 0.1 as 0.10000000000000001, so fewer are tried
// first. The text does not always tell a double from an integer: 3.0 gives 3, and 100.0 gives
// 1e+02.
std::string formatDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Prefer the shortest form that reads back exactly.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

void describe(const Value& v, std::string& out);

}  // namespace

// ---- Data helpers -----------------------------------------------------------------------

Data dataFromString(std::string_view text) { return Data(text.begin(), text.end()); }

std::string stringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

std::string hexString(const Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// ---- Date -------------------------------------------------------------------------------

namespace {

std::string undescribable(double secondsSinceReferenceDate) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<date %.17g s from 2001-01-01>", secondsSinceReferenceDate);
  return buf;
}

}  // namespace

Date Date::now() {
  NowSource source;
  {
    // The source is copied under the lock and called after its release, so a slow source holds up
    // no other thread, and one that calls setNowSource does not deadlock.
    std::lock_guard lock(nowMutex());
    source = nowSource();
  }
  if (source) return fromUnixTime(source());
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnixTime(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

// The source gives Unix time in seconds. An empty one brings back the system clock.
void Date::setNowSource(NowSource source) {
  std::lock_guard lock(nowMutex());
  nowSource() = std::move(source);
}

std::string Date::iso8601() const {
  double unix = unixTime();
  // Dates come from files, archives and peers. One that is not a number, or lies beyond
  // what time_t and struct tm can hold (this bound is about 300 million years either way),
  // is described by its seconds instead of being converted.
  constexpr double kDescribableSeconds = 1e16;
  // Written as a negated less-than so that NaN, for which the comparison is false, also leaves
  // here, before the conversions to integers below.
  if (!(std::fabs(unix) < kDescribableSeconds)) return undescribable(secondsSinceReferenceDate);
  // floor, not truncation, keeps the milliseconds from going negative before 1970: -0.25 gives
  // whole -1 and 750 ms, printed as 1969-12-31T23:59:59.750Z.
  double whole = std::floor(unix);
  auto millis = static_cast<int>(std::llround((unix - whole) * 1000.0));
  auto seconds = static_cast<std::time_t>(whole);
  // Rounding can reach a full second: 5.9996 gives 5 and 1000 ms, which would print four digits,
  // so it is carried to 6 and 0.
  if (millis == 1000) {
    millis = 0;
    ++seconds;
  }
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return undescribable(secondsSinceReferenceDate);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

// ---- Uuid -------------------------------------------------------------------------------

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The exact length lets the loop read text[i + 1] without another check. The groups between the
  // dashes have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash position and
  // exactly 16 bytes are written.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexDigit(text[i]);
    int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromBytes(const std::uint8_t* bytes, std::size_t length) {
  if (length != 16 || bytes == nullptr) return std::nullopt;
  std::array<std::uint8_t, 16> copy{};
  std::copy(bytes, bytes + 16, copy.begin());
  return Uuid(copy);
}

Uuid Uuid::random() {
  // The kernel's source, not the crypto library's: identifiers are made on worker threads
  // that may still run while the process exits, after the library's locks are torn down.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop then
    // goes on after the bytes already filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // The secure source failing is not expected; fall back rather than hand out zeros.
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
      break;
    }
  }
  // Marks the identifier as a version 4 UUID: a byte 6 of 0xa7 becomes 0x47 and a byte 8 of 0xff
  // becomes 0xbf. With these bits set, the result is never the null UUID.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

bool Uuid::isNull() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xf];
  }
  return out;
}

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "bool";
    case ValueType::Int: return "integer";
    case ValueType::UInt: return "unsigned integer";
    case ValueType::Double: return "double";
    case ValueType::String: return "string";
    case ValueType::Data: return "data";
    case ValueType::Date: return "date";
    case ValueType::Uuid: return "uuid";
    case ValueType::Array: return "array";
    case ValueType::Dictionary: return "dictionary";
  }
  return "unknown";
}

// ---- Dictionary -------------------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // The rectangles and small records made by the thousand: one allocation, not one per doubling.
  reserve(entries.size());
  // set, not a plain append, so a key listed twice keeps its first place and takes the last value:
  // a=1, b=2, a=3 gives a=3, b=2.
  for (const auto& e : entries) set(e.first, e.second);
}

// Finds the slot that holds the key, or the free slot where it would go, by linear probing. The
// index must not be empty, and its size must be a power of two for the mask: with 64 slots, a hash
// of 190 starts at 62 and goes on to 63, then 0. A slot holds a position in entries_ plus one, or
// 0 when free. At least one slot must be free, or the search for an absent key would not end.
std::size_t Dictionary::slotOf(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = slots_[slot];
    if (at == 0 || entries_[at - 1].first == key) return slot;
  }
}

std::size_t Dictionary::indexOf(std::string_view key) const {
  if (!slots_.empty()) {
    const std::uint32_t at = slots_[slotOf(key)];
    return at == 0 ? kNpos : at - 1;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return kNpos;
}

// Builds the index afresh for the larger of room and the present entries, or leaves slots_ empty,
// which makes lookups scan. The size is a power of two, at least 64 and at least twice that count:
// 24 entries get 64 slots, 33 get 128.
void Dictionary::rebuildIndex(std::size_t room) {
  slots_.clear();
  if (std::max(room, entries_.size()) < kIndexThreshold) return;
  std::size_t size = 64;
  while (size < 2 * std::max(room, entries_.size())) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A key the entries hold twice (set through an iterator) keeps its first place.
    std::uint32_t& slot = slots_[slotOf(entries_[i].first)];
    if (slot == 0) slot = static_cast<std::uint32_t>(i + 1);
  }
}

void Dictionary::reserve(std::size_t n) {
  entries_.reserve(n);
  if (n >= kIndexThreshold && 2 * n > slots_.size()) rebuildIndex(n);
}

// The pointer goes into entries_, so adding or erasing a key may leave it dangling. Unlike get,
// find tells a missing key (null pointer) from a key whose value is null.
const Value* Dictionary::find(std::string_view key) const {
  auto i = indexOf(key);
  return i == kNpos ? nullptr : &entries_[i].second;
}

Value* Dictionary::find(std::string_view key) {
  auto i = indexOf(key);
  return i == kNpos ? nullptr : &entries_[i].second;
}

const Value& Dictionary::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

void Dictionary::set(std::string key, Value value) {
  if (slots_.empty()) {
    auto i = indexOf(key);
    if (i != kNpos) {
      entries_[i].second = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() >= kIndexThreshold) rebuildIndex(entries_.size());
    return;
  }
  // One hash: the slot found is where the new key goes.
  std::uint32_t& slot = slots_[slotOf(key)];
  if (slot != 0) {
    entries_[slot - 1].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // The size after the append is the new position plus one. slot is still valid because only
  // entries_ grew; rebuildIndex below may replace the storage of slots_, so slot must not be used
  // after it.
  slot = static_cast<std::uint32_t>(entries_.size());
  if (2 * entries_.size() > slots_.size()) rebuildIndex(entries_.size());
}

bool Dictionary::erase(std::string_view key) {
  auto i = indexOf(key);
  if (i == kNpos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  // The entries after the erased one have moved down a place, so their stored positions are stale
  // and the whole index is made again. Half the slot count as room keeps its size: 64 slots give
  // room 32, which gives 64 again. With no index the room is 0 and none is built.
  rebuildIndex(slots_.size() / 2);
  return true;
}

// Both must go together, since a slot left behind would point past the end of entries_.
void Dictionary::clear() {
  entries_.clear();
  slots_.clear();
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Order does not count: with equal sizes and no key held twice, finding each key of one side in
// the other is enough.
bool Dictionary::operator==(const Dictionary& other) const {
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    if (!theirs || !(*theirs == value)) return false;
  }
  return true;
}

// ---- Value ------------------------------------------------------------------------------

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

std::optional<bool> Value::asBool() const {
  switch (type()) {
    case ValueType::Bool: return std::get<bool>(storage_);
    case ValueType::Int: return std::get<std::int64_t>(storage_) != 0;
    case ValueType::UInt: return std::get<std::uint64_t>(storage_) != 0;
    case ValueType::Double: return std::get<double>(storage_) != 0.0;
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> Value::asInt64() const {
  switch (type()) {
    case ValueType::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case ValueType::Int: return std::get<std::int64_t>(storage_);
    case ValueType::UInt: {
      auto u = std::get<std::uint64_t>(storage_);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case ValueType::Double: {
      // Truncation goes toward zero, so 3.9 gives 3 and -0.5 gives 0. The range is checked before
      // the cast because casting a double that does not fit is undefined; NaN fails the test as
      // well.
      double d = std::trunc(std::get<double>(storage_));
      // 2^63 is exactly representable; anything at or past it does not fit.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> Value::asUInt64() const {
  switch (type()) {
    case ValueType::Bool: return std::get<bool>(storage_) ? 1u : 0u;
    case ValueType::Int: {
      auto i = std::get<std::int64_t>(storage_);
      if (i < 0) return std::nullopt;
      return static_cast<std::uint64_t>(i);
    }
    case ValueType::UInt: return std::get<std::uint64_t>(storage_);
    case ValueType::Double: {
      double d = std::trunc(std::get<double>(storage_));
      // -0.5 has become -0.0, which passes as 0, while -1.0 gives none. The upper limit is 2^64,
      // itself excluded.
      if (!(d >= 0.0 && d < 18446744073709551616.0)) return std::nullopt;
      return static_cast<std::uint64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<double> Value::asDouble() const {
  switch (type()) {
    case ValueType::Bool: return std::get<bool>(storage_) ? 1.0 : 0.0;
    case ValueType::Int: return static_cast<double>(std::get<std::int64_t>(storage_));
    case ValueType::UInt: return static_cast<double>(std::get<std::uint64_t>(storage_));
    case ValueType::Double: return std::get<double>(storage_);
    default: return std::nullopt;
  }
}

const std::string* Value::asString() const { return std::get_if<std::string>(&storage_); }
const Data* Value::asData() const { return std::get_if<Data>(&storage_); }
Data* Value::asData() { return std::get_if<Data>(&storage_); }
std::optional<Date> Value::asDate() const {
  if (auto* d = std::get_if<Date>(&storage_)) return *d;
  return std::nullopt;
}
std::optional<Uuid> Value::asUuid() const {
  if (auto* u = std::get_if<Uuid>(&storage_)) return *u;
  return std::nullopt;
}
const Array* Value::asArray() const { return std::get_if<Array>(&storage_); }
Array* Value::asArray() { return std::get_if<Array>(&storage_); }
const Dictionary* Value::asDictionary() const { return std::get_if<Dictionary>(&storage_); }
Dictionary* Value::asDictionary() { return std::get_if<Dictionary>(&storage_); }

std::string Value::stringValue(std::string_view fallback) const {
  if (auto* s = asString()) return *s;
  return std::string(fallback);
}

// A value that is no dictionary and an absent key both give the shared null, so lookups can be
// chained through levels that may not exist.
const Value& Value::operator[](std::string_view key) const {
  if (auto* d = asDictionary()) return d->get(key);
  return null();
}

const Value& Value::at(std::size_t index) const {
  if (auto* a = asArray(); a && index < a->size()) return (*a)[index];
  return null();
}

namespace {

// Numbers compare by value across the three numeric kinds; booleans only with booleans.
bool numbersEqual(const Value& a, const Value& b) {
  if (a.type() == ValueType::Double || b.type() == ValueType::Double) {
    if (a.type() == ValueType::Double && b.type() == ValueType::Double) return *a.asDouble() == *b.asDouble();
    const Value& d = a.type() == ValueType::Double ? a : b;
    const Value& i = a.type() == ValueType::Double ? b : a;
    double dv = *d.asDouble();
    // The double is turned into the integer kind, not the other way round, because large integers
    // lose digits as doubles: Int 9007199254740993 would become 9007199254740992.0 and wrongly
    // equal it. A fraction or NaN ends here; an infinity passes but then has no integer form.
    if (dv != std::trunc(dv)) return false;
    if (i.type() == ValueType::Int) {
      auto conv = d.asInt64();
      return conv && *conv == *i.asInt64();
    }
    auto conv = d.asUInt64();
    return conv && *conv == *i.asUInt64();
  }
  if (a.type() == b.type()) return a.type() == ValueType::Int ? *a.asInt64() == *b.asInt64() : *a.asUInt64() == *b.asUInt64();
  // One signed, one unsigned.
  const Value& s = a.type() == ValueType::Int ? a : b;
  const Value& u = a.type() == ValueType::Int ? b : a;
  auto sv = *s.asInt64();
  // A negative number equals no unsigned one; without the sign test, -1 would be cast to 2^64 - 1
  // and match it.
  return sv >= 0 && static_cast<std::uint64_t>(sv) == *u.asUInt64();
}

}  // namespace

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) return numbersEqual(*this, other);
  if (type() != other.type()) return false;
  return storage_ == other.storage_;
}

std::size_t Value::hash() const {
  std::size_t seed = static_cast<std::size_t>(type());
  switch (type()) {
    case ValueType::Null: return 0x6e756c6c;
    case ValueType::Bool: return mix(seed, std::get<bool>(storage_) ? 1 : 2);
    case ValueType::Int:
    case ValueType::UInt:
    case ValueType::Double: {
      // Numerically equal numbers must hash alike, whatever their kind.
      bool integral = type() != ValueType::Double || std::trunc(*asDouble()) == *asDouble();
      if (integral) {
        // One seed serves the three numeric kinds, and the first integer form that fits decides:
        // Int 3, UInt 3 and 3.0 all hash the signed 3. From 2^63 up to 2^64 the unsigned form is
        // used; other numbers hash as doubles.
        if (auto i = asInt64()) return mix(0x4e554d, std::hash<std::int64_t>{}(*i));
        if (auto u = asUInt64()) return mix(0x4e554d, std::hash<std::uint64_t>{}(*u));
      }
      return mix(0x4e554d, std::hash<double>{}(*asDouble()));
    }
    case ValueType::String: return mix(seed, std::hash<std::string>{}(std::get<std::string>(storage_)));
    case ValueType::Data: {
      const auto& d = std::get<Data>(storage_);
      return mix(seed, std::hash<std::string_view>{}(
                           std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
    }
    case ValueType::Date: return mix(seed, std::hash<double>{}(std::get<Date>(storage_).secondsSinceReferenceDate));
    case ValueType::Uuid: return mix(seed, std::hash<Uuid>{}(std::get<Uuid>(storage_)));
    case ValueType::Array: {
      for (const auto& v : std::get<Array>(storage_)) seed = mix(seed, v.hash());
      return seed;
    }
    case ValueType::Dictionary: {
      // Order-independent, like equality.
      std::size_t acc = 0;
      // Key and value are mixed per entry and the results added, as a sum is the same in any
      // order; overflow only wraps, since size_t is unsigned.
      for (const auto& [k, v] : std::get<Dictionary>(storage_))
        acc += mix(std::hash<std::string>{}(k), v.hash());
      return mix(seed, acc);
    }
  }
  return seed;
}

namespace {

void describe(const Value& v, std::string& out) {
  switch (v.type()) {
    case ValueType::Null: out += "null"; break;
    case ValueType::Bool: out += *v.asBool() ? "true" : "false"; break;
    case ValueType::Int: out += std::to_string(*v.asInt64()); break;
    case ValueType::UInt: out += std::to_string(*v.asUInt64()); break;
    case ValueType::Double: out += formatDouble(*v.asDouble()); break;
    case ValueType::String: appendQuoted(out, *v.asString()); break;
    case ValueType::Data: {
      const Data& d = *v.asData();
      out += '<';
      // Up to 64 bytes are shown in full; of 100 bytes, the first 32 are shown, followed by the
      // total.
      if (d.size() <= 64) {
        out += hexString(d);
      } else {
        out += hexString(Data(d.begin(), d.begin() + 32));
        out += "... " + std::to_string(d.size()) + " bytes";
      }
      out += '>';
      break;
    }
    case ValueType::Date: out += v.asDate()->iso8601(); break;
    case ValueType::Uuid: out += v.asUuid()->string(); break;
    case ValueType::Array: {
      out += '(';
      bool first = true;
      for (const auto& item : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        describe(item, out);
      }
      out += ')';
      break;
    }
    case ValueType::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.asDictionary()) {
        if (!first) out += "; ";
        first = false;
        appendQuoted(out, key);
        out += " = ";
        describe(item, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, out);
  return out;
}

}  // namespace platform

std::size_t std::hash<platform::Uuid>::operator()(const platform::Uuid& u) const noexcept {
  std::size_t h = 0;
  // Folds the bytes in order, like digits in base 131, wrapping on overflow.
  for (auto b : u.bytes()) h = h * 131 + b;
  return h;
}

#include "platform/base/PropertyList.h"

#include <plist/plist.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

#include "platform/base/Utf8.h"

namespace platform::plist {

namespace {

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// XML dates are written with a four-digit year; outside 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z the writer produces an unreadable or empty element.
constexpr double kXmlEarliestDate = -63113904000.0;
constexpr double kXmlLatestDate = 252423993599.0;

constexpr std::string_view kBinaryMagic = "bplist";
constexpr std::string_view kBinaryMagicVersion = "bplist00";
constexpr std::size_t kTrailerSize = 32;

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

struct BinBufferDeleter {
  void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};
struct XmlBufferDeleter {
  void operator()(char* bytes) const { plist_to_xml_free(bytes); }
};
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

Error corrupt(const std::string& why) {
  return Error::withDescription(kErrorDomain, kErrorCorrupt, "The property list could not be read: " + why + ".");
}

Error unsupported(const std::string& why) {
  return Error::withDescription(kErrorDomain, kErrorUnsupportedType, "The value cannot be written as a property list: " + why + ".");
}

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool isWellFormedUtf16(const std::uint8_t* units, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned unit = static_cast<unsigned>(units[2 * i] << 8 | units[2 * i + 1]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (++i == count) return false;
      unsigned low = static_cast<unsigned>(units[2 * i] << 8 | units[2 * i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
  }
  return true;
}

// ---- Nodes libplist's constructors cannot make ---------------------------------------
//
// plist_new_uint always makes an 8-byte integer, which both writers emit as signed, and
// plist_new_date takes whole seconds and microseconds as int32. A one-object binary
// property list parsed by libplist yields the node exactly: a 16-byte integer (written
// back as unsigned) or a date holding the double as it is.

plist_t nodeFromSingleObject(const std::vector<std::uint8_t>& object) {
  std::vector<std::uint8_t> buf(kBinaryMagicVersion.begin(), kBinaryMagicVersion.end());
  buf.insert(buf.end(), object.begin(), object.end());
  const std::size_t tableOffset = buf.size();
  buf.push_back(8);  // the only object sits right after the magic
  std::array<std::uint8_t, kTrailerSize> trailer{};
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 1;  // one object; the top object is 0
  trailer[31] = static_cast<std::uint8_t>(tableOffset);
  buf.insert(buf.end(), trailer.begin(), trailer.end());
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(buf.data()), static_cast<std::uint32_t>(buf.size()), &node);
  return node;
}

plist_t newWideUnsignedNode(std::uint64_t v) {
  std::vector<std::uint8_t> object{0x14};
  appendBigEndian(object, 0, 8);
  appendBigEndian(object, v, 8);
  return nodeFromSingleObject(object);
}

plist_t newExactDateNode(double seconds) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  std::vector<std::uint8_t> object{0x33};
  appendBigEndian(object, bits, 8);
  return nodeFromSingleObject(object);
}

// plist_get_date_val splits into int32 seconds and a microsecond magnitude, which loses
// the sign of fractions (-1.5 reads back as -0.5) and anything past 2038; the binary
// writer emits the stored double as is. Serialising costs a few microseconds of set-up,
// so all dates of a document go through one array, read back here.
bool readExactDates(const std::vector<plist_t>& dates, std::vector<double>& seconds) {
  NodePtr array(plist_new_array());
  for (plist_t date : dates) plist_array_append_item(array.get(), plist_copy(date));
  char* raw = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(array.get(), &raw, &length);
  std::unique_ptr<char, BinBufferDeleter> bytes(raw);
  if (!bytes || length < kBinaryMagicVersion.size() + kTrailerSize) return false;

  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.get());
  const std::size_t end = length - kTrailerSize;
  const std::size_t offsetSize = b[end + 6];
  const std::size_t refSize = b[end + 7];
  const std::uint64_t numObjects = readBigEndian(b + end + 8, 8);
  const std::uint64_t top = readBigEndian(b + end + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(b + end + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || top >= numObjects ||
      tableOffset > end || numObjects > (end - tableOffset) / offsetSize)
    return false;
  auto offsetOf = [&](std::uint64_t index) { return readBigEndian(b + tableOffset + index * offsetSize, offsetSize); };

  std::uint64_t p = offsetOf(top);
  if (p >= end || (b[p] >> 4) != 0xA) return false;
  std::uint64_t count = b[p] & 0x0F;
  ++p;
  if (count == 0x0F) {
    if (p >= end || (b[p] >> 4) != 0x1 || (b[p] & 0x0F) > 3) return false;
    std::size_t size = std::size_t{1} << (b[p] & 0x0F);
    if (end - p - 1 < size) return false;
    count = readBigEndian(b + p + 1, size);
    p += 1 + size;
  }
  if (count != dates.size() || count > (end - p) / refSize) return false;
  seconds.clear();
  seconds.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t ref = readBigEndian(b + p + i * refSize, refSize);
    if (ref >= numObjects) return false;
    std::uint64_t at = offsetOf(ref);
    if (at >= end || end - at < 9 || b[at] != 0x33) return false;
    std::uint64_t bits = readBigEndian(b + at + 1, 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    seconds.push_back(d);
  }
  return true;
}

// Puts the exact dates in, in the order toValue met them.
void fillDates(Value& value, const std::vector<double>& seconds, std::size_t& next) {
  switch (value.type()) {
    case ValueType::Date: value = Value(Date{seconds[next++]}); break;
    case ValueType::Array:
      for (Value& item : *value.asArray()) fillDates(item, seconds, next);
      break;
    case ValueType::Dictionary:
      for (auto& entry : *value.asDictionary()) fillDates(entry.second, seconds, next);
      break;
    default: break;
  }
}

// ---- Writing ----------------------------------------------------------------------------

std::optional<Error> checkString(std::string_view s, Format format, const char* what) {
  if (s.find('\0') != std::string_view::npos) return unsupported(std::string(what) + " contains a NUL character");
  if (!isValidUtf8(s)) return unsupported(std::string(what) + " is not valid UTF-8");
  if (format == Format::Xml) {
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
        return unsupported(std::string(what) + " holds a control character that XML cannot carry");
    }
  }
  return std::nullopt;
}

plist_t toNode(const Value& value, Format format, std::size_t depth, std::optional<Error>& error) {
  switch (value.type()) {
    case ValueType::Null:
    case ValueType::Uuid:
      error = unsupported(std::string("a ") + valueTypeName(value.type()) + " has no property list form");
      return nullptr;
    case ValueType::Bool: return plist_new_bool(*value.asBool() ? 1 : 0);
    case ValueType::Int: return plist_new_uint(static_cast<std::uint64_t>(*value.asInt64()));
    case ValueType::UInt: {
      std::uint64_t u = *value.asUInt64();
      if (u <= kInt64Max) return plist_new_uint(u);
      plist_t node = newWideUnsignedNode(u);
      if (!node) error = unsupported("the unsigned integer could not be made");
      return node;
    }
    case ValueType::Double: return plist_new_real(*value.asDouble());
    case ValueType::String: {
      const std::string& s = *value.asString();
      if ((error = checkString(s, format, "a string"))) return nullptr;
      return plist_new_string(s.c_str());
    }
    case ValueType::Data: {
      static const char kEmpty = 0;
      const Data& d = *value.asData();
      return plist_new_data(d.empty() ? &kEmpty : reinterpret_cast<const char*>(d.data()), d.size());
    }
    case ValueType::Date: {
      double seconds = value.asDate()->secondsSinceReferenceDate;
      if (format == Format::Xml && !(seconds >= kXmlEarliestDate && seconds <= kXmlLatestDate)) {
        error = unsupported("XML dates are limited to the years 1 to 9999");
        return nullptr;
      }
      plist_t node = newExactDateNode(seconds);
      if (!node) error = unsupported("the date could not be made");
      return node;
    }
    case ValueType::Array: {
      if (depth >= kMaxNestingDepth) {
        error = unsupported("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep");
        return nullptr;
      }
      NodePtr node(plist_new_array());
      for (const Value& item : *value.asArray()) {
        plist_t child = toNode(item, format, depth + 1, error);
        if (!child) return nullptr;
        plist_array_append_item(node.get(), child);
      }
      return node.release();
    }
    case ValueType::Dictionary: {
      if (depth >= kMaxNestingDepth) {
        error = unsupported("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep");
        return nullptr;
      }
      NodePtr node(plist_new_dict());
      for (const auto& [key, item] : *value.asDictionary()) {
        if ((error = checkString(key, format, "a dictionary key"))) return nullptr;
        plist_t child = toNode(item, format, depth + 1, error);
        if (!child) return nullptr;
        plist_dict_set_item(node.get(), key.c_str(), child);
      }
      return node.release();
    }
  }
  error = unsupported("unknown value type");
  return nullptr;
}

// ---- Checks before libplist sees the bytes ----------------------------------------------

// libplist parses binary containers recursively and expands every reference to a shared
// object into a copy, so a deep chain overflows the stack and a small file whose
// containers share children blows up exponentially. Walk the object graph once, without
// recursion, bounding nesting depth and the number of nodes the parse would make, and
// make sure every offset, count and reference stays within the buffer.
Status checkBinary(const std::uint8_t* b, std::size_t length) {
  if (length < kBinaryMagicVersion.size() + 1 + kTrailerSize) return corrupt("the binary data is truncated");
  if (std::memcmp(b, kBinaryMagicVersion.data(), kBinaryMagicVersion.size()) != 0)
    return corrupt("the binary format version is not supported");

  const std::size_t end = length - kTrailerSize;  // objects and the offset table lie before it
  const std::uint8_t* trailer = b + end;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t numObjects = readBigEndian(trailer + 8, 8);
  const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  // Any width from 1 to 8 bytes: the writer picks the fewest bytes that hold the largest
  // offset, so a list between 64 KiB and 16 MiB has 3-byte offsets.
  auto validSize = [](std::size_t s) { return s >= 1 && s <= 8; };
  if (!validSize(offsetSize) || !validSize(refSize)) return corrupt("the binary trailer is damaged");
  if (numObjects == 0 || topObject >= numObjects) return corrupt("the binary trailer is damaged");
  if (tableOffset < kBinaryMagicVersion.size() || tableOffset > end ||
      numObjects > (end - tableOffset) / offsetSize)
    return corrupt("the binary offset table lies outside the data");

  auto objectOffset = [&](std::uint64_t index, std::uint64_t& offset) {
    offset = readBigEndian(b + tableOffset + index * offsetSize, offsetSize);
    return offset >= kBinaryMagicVersion.size() && offset < end;
  };

  // Object header: the marker, then for counts of 15 or more an integer object.
  struct Header {
    std::uint8_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t payload = 0;  // offset of the first byte after the header
  };
  auto readHeader = [&](std::uint64_t offset, Header& h) {
    std::uint8_t marker = b[offset];
    h.type = marker >> 4;
    h.count = marker & 0x0F;
    h.payload = offset + 1;
    bool sized = h.type == 0x4 || h.type == 0x5 || h.type == 0x6 || h.type == 0xA || h.type == 0xC || h.type == 0xD;
    if (sized && h.count == 0x0F) {
      if (h.payload >= end) return false;
      std::uint8_t intMarker = b[h.payload];
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
      std::size_t size = std::size_t{1} << (intMarker & 0x0F);
      if (end - h.payload - 1 < size) return false;
      h.count = readBigEndian(b + h.payload + 1, size);
      h.payload += 1 + size;
    }
    std::uint64_t available = end - h.payload;
    switch (h.type) {
      case 0x1:
      case 0x2:
      case 0x3:
        if (h.count > 4) return false;
        return (std::uint64_t{1} << h.count) <= available;
      case 0x4:
      case 0x5: return h.count <= available;
      case 0x6: return h.count <= available / 2;
      case 0x8: return h.count + 1 <= available;
      case 0xA:
      case 0xC: return h.count <= available / refSize;
      case 0xD: return h.count <= available / refSize / 2;
      default: return true;  // one-byte objects; libplist judges unknown markers
    }
  };
  auto isContainer = [](std::uint8_t type) { return type == 0xA || type == 0xC || type == 0xD; };

  // A tree-shaped file spends at least one byte per node; allow generous sharing beyond.
  const std::uint64_t nodeLimit = 4 * static_cast<std::uint64_t>(length) + 1024;
  enum : std::uint8_t { kUnseen, kOpen, kDone };
  std::vector<std::uint8_t> state(numObjects, kUnseen);
  std::vector<std::uint64_t> nodes(numObjects, 0);
  struct Frame {
    std::uint64_t object;
    std::uint64_t refs;   // offset of the first reference
    std::uint64_t count;  // number of references; a dictionary's keys come first
    bool isDictionary;
    std::uint64_t next = 0;
    std::uint64_t nodes = 1;
  };

  // libplist asserts (and so aborts the process) when a dictionary key holds a NUL.
  std::vector<bool> keyChecked(numObjects, false);
  auto keyHasNul = [&](std::uint64_t index) {
    if (keyChecked[index]) return false;
    keyChecked[index] = true;
    std::uint64_t offset = 0;
    Header h;
    if (!objectOffset(index, offset) || !readHeader(offset, h)) return false;  // reported when visited
    const std::uint8_t* p = b + h.payload;
    if (h.type == 0x5) return std::memchr(p, 0, h.count) != nullptr;
    if (h.type == 0x6) {
      for (std::uint64_t i = 0; i < h.count; ++i)
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) return true;
    }
    return false;
  };
  std::vector<Frame> stack;

  // Visits an object not yet seen: leaves finish at once, containers are pushed.
  auto visit = [&](std::uint64_t index, std::uint64_t& leafNodes) -> Status {
    std::uint64_t offset = 0;
    Header h;
    if (!objectOffset(index, offset)) return corrupt("a binary object offset lies outside the data");
    if (!readHeader(offset, h)) return corrupt("a binary object runs past the end of the data");
    if (!isContainer(h.type)) {
      // libplist turns unpaired surrogates into an empty string without a word.
      if (h.type == 0x6 && !isWellFormedUtf16(b + h.payload, h.count)) return corrupt("a string is not valid UTF-16");
      state[index] = kDone;
      nodes[index] = 1;
      leafNodes = 1;
      return ok();
    }
    if (stack.size() >= kMaxNestingDepth)
      return corrupt("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep");
    state[index] = kOpen;
    stack.push_back(Frame{index, h.payload, h.type == 0xD ? 2 * h.count : h.count, h.type == 0xD});
    leafNodes = 0;
    return ok();
  };

  std::uint64_t ignored = 0;
  if (Status s = visit(topObject, ignored); !s) return s;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.count) {
      Frame done = frame;
      stack.pop_back();
      state[done.object] = kDone;
      nodes[done.object] = done.nodes;
      if (!stack.empty()) stack.back().nodes = std::min(nodeLimit + 1, stack.back().nodes + done.nodes);
      if (done.nodes > nodeLimit) return corrupt("shared binary objects expand beyond a sane size");
      continue;
    }
    std::uint64_t child = readBigEndian(b + frame.refs + frame.next * refSize, refSize);
    const bool isKey = frame.isDictionary && frame.next < frame.count / 2;
    ++frame.next;
    if (child >= numObjects) return corrupt("a binary object reference is out of range");
    if (isKey && keyHasNul(child)) return corrupt("a dictionary key contains a NUL character");
    if (state[child] == kOpen) return corrupt("a binary container contains itself");
    if (state[child] == kDone) {
      frame.nodes = std::min(nodeLimit + 1, frame.nodes + nodes[child]);
      continue;
    }
    std::uint64_t leafNodes = 0;
    // `frame` may dangle once visit pushes; add the leaf count through the index.
    std::size_t parent = stack.size() - 1;
    if (Status s = visit(child, leafNodes); !s) return s;
    stack[parent].nodes = std::min(nodeLimit + 1, stack[parent].nodes + leafNodes);
  }
  return ok();
}

// libplist's XML reader builds iteratively but frees and copies recursively; refuse
// documents whose containers nest too deep before it builds anything. Openings inside
// comments, CDATA sections and declarations count too (the count can only err high);
// closings count only outside them, so hidden closings cannot mask real depth.
Status checkXmlNesting(const std::uint8_t* bytes, std::size_t length) {
  std::string_view s(reinterpret_cast<const char*>(bytes), length);
  auto nameEnds = [&](std::size_t at) {
    if (at >= s.size()) return true;
    char c = s[at];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  auto containerNameAt = [&](std::size_t at) -> std::size_t {  // length of the name or 0
    for (std::string_view name : {std::string_view("array"), std::string_view("dict")})
      if (s.compare(at, name.size(), name) == 0 && nameEnds(at + name.size())) return name.size();
    return 0;
  };
  auto opensWithin = [&](std::size_t from, std::size_t to) {
    std::size_t count = 0;
    for (std::size_t p = s.find('<', from); p < to; p = s.find('<', p + 1))
      if (containerNameAt(p + 1) != 0) ++count;
    return count;
  };

  std::size_t depth = 0;
  auto tooDeep = [&] { return corrupt("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep"); };
  std::size_t pos = 0;
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    std::string_view rest = s.substr(pos);
    std::string_view closer;
    if (rest.starts_with("<!--")) closer = "-->";
    else if (rest.starts_with("<![CDATA[")) closer = "]]>";
    else if (rest.starts_with("<?")) closer = "?>";
    else if (rest.starts_with("<!")) closer = ">";
    if (!closer.empty()) {
      std::size_t close = s.find(closer, pos + 2);
      std::size_t regionEnd = close == std::string_view::npos ? s.size() : close;
      depth += opensWithin(pos + 2, regionEnd);
      if (depth > kMaxNestingDepth) return tooDeep();
      pos = close == std::string_view::npos ? s.size() : close + closer.size();
      continue;
    }
    if (rest.starts_with("</")) {
      if (containerNameAt(pos + 2) != 0 && depth > 0) --depth;
      pos += 2;
      continue;
    }
    if (std::size_t nameLength = containerNameAt(pos + 1); nameLength != 0) {
      std::size_t tagEnd = s.find('>', pos + 1 + nameLength);
      if (tagEnd == std::string_view::npos) break;  // unterminated: the reader rejects it
      if (s[tagEnd - 1] != '/' && ++depth > kMaxNestingDepth) return tooDeep();
      pos = tagEnd + 1;
      continue;
    }
    ++pos;
  }
  return ok();
}

// ---- Reading ----------------------------------------------------------------------------

struct ReadState {
  std::optional<Error> error;
  std::vector<plist_t> dates;  // in the order their placeholders were made
};

std::optional<Value> toValue(plist_t node, std::size_t depth, ReadState& state) {
  std::optional<Error>& error = state.error;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      if (v <= kInt64Max) return Value(static_cast<std::int64_t>(v));
      // Above INT64_MAX the bits are either a negative signed integer (8 bytes in the
      // file) or an unsigned one (16 bytes). libplist keeps that width privately but
      // compares it, so an 8-byte node of the same value tells them apart.
      NodePtr narrow(plist_new_uint(v));
      if (plist_compare_node_value(node, narrow.get())) return Value(static_cast<std::int64_t>(v));
      return Value(v);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      std::string_view s(text ? text : "", text ? length : 0);
      if (!isValidUtf8(s)) {
        error = corrupt("a string is not valid Unicode");
        return std::nullopt;
      }
      return Value(s);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (!bytes || length == 0) return Value(Data{});
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes);
      return Value(Data(b, b + length));
    }
    case PLIST_DATE:
      state.dates.push_back(node);
      return Value(Date{});
    case PLIST_ARRAY: {
      if (depth >= kMaxNestingDepth) {
        error = corrupt("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep");
        return std::nullopt;
      }
      Array items;
      items.reserve(plist_array_get_size(node));
      plist_array_iter rawIter = nullptr;
      plist_array_new_iter(node, &rawIter);
      std::unique_ptr<void, MallocDeleter> iter(rawIter);
      for (;;) {
        plist_t child = nullptr;
        plist_array_next_item(node, iter.get(), &child);
        if (!child) break;
        std::optional<Value> item = toValue(child, depth + 1, state);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    case PLIST_DICT: {
      if (depth >= kMaxNestingDepth) {
        error = corrupt("containers are nested more than " + std::to_string(kMaxNestingDepth) + " deep");
        return std::nullopt;
      }
      Dictionary dict;
      plist_dict_iter rawIter = nullptr;
      plist_dict_new_iter(node, &rawIter);
      std::unique_ptr<void, MallocDeleter> iter(rawIter);
      for (;;) {
        char* rawKey = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter.get(), &rawKey, &child);
        std::unique_ptr<char, MallocDeleter> key(rawKey);
        if (!child) break;
        if (!key || !isValidUtf8(key.get())) {
          error = corrupt("a dictionary key is missing or not valid Unicode");
          return std::nullopt;
        }
        std::optional<Value> item = toValue(child, depth + 1, state);
        if (!item) return std::nullopt;
        dict.set(key.get(), std::move(*item));
      }
      return Value(std::move(dict));
    }
    case PLIST_UID:
      error = Error::withDescription(kErrorDomain, kErrorUnsupportedType,
                                     "The property list holds a UID, which only keyed archives use.");
      return std::nullopt;
    default:
      error = corrupt("it holds a node of an unknown type");
      return std::nullopt;
  }
}

// Reads a binary document that checkBinary accepted straight into values, without
// libplist's node tree: the usual documents (strings, numbers, dates, data, booleans,
// arrays, dictionaries) cost a third as much. Anything else (16-byte integers, null, fill,
// sets, UIDs, unknown markers) answers nothing, and libplist's road decides as before.
class DirectBinaryReader {
 public:
  DirectBinaryReader(const std::uint8_t* b, std::size_t length) : b_(b) {
    const std::uint8_t* trailer = b + length - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    top_ = readBigEndian(trailer + 16, 8);
    table_ = readBigEndian(trailer + 24, 8);
  }
  std::optional<Value> read() { return object(top_, 0); }
  // A string held invalid Unicode: an error, not a reason for the other road.
  bool badString() const { return badString_; }

 private:
  struct Header {
    std::uint8_t type;
    std::uint64_t count;
    std::uint64_t payload;
  };
  Header header(std::uint64_t index) const {
    const std::uint64_t offset = readBigEndian(b_ + table_ + index * offsetSize_, offsetSize_);
    Header h{static_cast<std::uint8_t>(b_[offset] >> 4), static_cast<std::uint64_t>(b_[offset] & 0x0F), offset + 1};
    const bool sized = h.type == 0x4 || h.type == 0x5 || h.type == 0x6 || h.type == 0xA || h.type == 0xD;
    if (sized && h.count == 0x0F) {
      const std::size_t size = std::size_t{1} << (b_[h.payload] & 0x0F);
      h.count = readBigEndian(b_ + h.payload + 1, size);
      h.payload += 1 + size;
    }
    return h;
  }
  std::uint64_t ref(std::uint64_t at, std::uint64_t i) const { return readBigEndian(b_ + at + i * refSize_, refSize_); }
  std::optional<std::string> text(const Header& h) {
    const std::uint8_t* p = b_ + h.payload;
    std::string out;
    if (h.type == 0x5) {
      out.assign(reinterpret_cast<const char*>(p), h.count);
    } else {
      out.reserve(h.count);
      for (std::uint64_t i = 0; i < h.count; ++i) {
        std::uint32_t c = (static_cast<std::uint32_t>(p[2 * i]) << 8) | p[2 * i + 1];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < h.count) {
          const std::uint32_t low = (static_cast<std::uint32_t>(p[2 * i + 2]) << 8) | p[2 * i + 3];
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
        if (c < 0x80) {
          out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (c >> 6)));
          out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
          out.push_back(static_cast<char>(0xE0 | (c >> 12)));
          out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xF0 | (c >> 18)));
          out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
    }
    if (!isValidUtf8(out)) {
      badString_ = true;
      return std::nullopt;
    }
    return out;
  }
  // Objects shared along one path may nest deeper than any one walk of checkBinary saw:
  // past the limit the other road reports it.
  std::optional<Value> object(std::uint64_t index, std::size_t depth) {
    const Header h = header(index);
    const std::uint8_t* p = b_ + h.payload;
    switch (h.type) {
      case 0x0:
        if (h.count == 0x8) return Value(false);
        if (h.count == 0x9) return Value(true);
        return std::nullopt;
      case 0x1: {
        if (h.count > 3) return std::nullopt;
        const std::uint64_t v = readBigEndian(p, std::size_t{1} << h.count);
        return Value(static_cast<std::int64_t>(v));
      }
      case 0x2: {
        if (h.count == 2) {
          std::uint32_t bits = static_cast<std::uint32_t>(readBigEndian(p, 4));
          float f = 0;
          std::memcpy(&f, &bits, sizeof f);
          return Value(static_cast<double>(f));
        }
        if (h.count != 3) return std::nullopt;
        std::uint64_t bits = readBigEndian(p, 8);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return Value(d);
      }
      case 0x3: {
        if (h.count != 3) return std::nullopt;
        std::uint64_t bits = readBigEndian(p, 8);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return Value(Date{d});
      }
      case 0x4: return Value(Data(p, p + h.count));
      case 0x5:
      case 0x6: {
        auto s = text(h);
        if (!s) return std::nullopt;
        return Value(std::move(*s));
      }
      case 0xA: {
        if (depth >= kMaxNestingDepth) return std::nullopt;
        Array items;
        items.reserve(h.count);
        for (std::uint64_t i = 0; i < h.count; ++i) {
          auto item = object(ref(h.payload, i), depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return Value(std::move(items));
      }
      case 0xD: {
        if (depth >= kMaxNestingDepth) return std::nullopt;
        Dictionary dict;
        for (std::uint64_t i = 0; i < h.count; ++i) {
          const Header k = header(ref(h.payload, i));
          if (k.type != 0x5 && k.type != 0x6) return std::nullopt;
          auto key = text(k);
          if (!key) return std::nullopt;
          auto item = object(ref(h.payload, h.count + i), depth + 1);
          if (!item) return std::nullopt;
          dict.set(*key, std::move(*item));
        }
        return Value(std::move(dict));
      }
      default: return std::nullopt;
    }
  }

  const std::uint8_t* b_;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::uint64_t top_ = 0, table_ = 0;
  bool badString_ = false;
};

}  // namespace

Result<Data> encode(const Value& value, Format format) {
  std::optional<Error> error;
  NodePtr root(toNode(value, format, 0, error));
  if (!root) return error ? *error : unsupported("the value could not be converted");

  char* raw = nullptr;
  std::uint32_t length = 0;
  if (format == Format::Xml) {
    plist_to_xml(root.get(), &raw, &length);
    std::unique_ptr<char, XmlBufferDeleter> out(raw);
    if (!out) return unsupported("the XML writer failed");
    std::string_view text(out.get(), length);
    // The writer names an outside document type definition; ours is the plain form, which
    // every reader accepts and which points nowhere.
    std::string xml;
    if (auto start = text.find("<!DOCTYPE"); start != std::string_view::npos) {
      auto end = text.find('>', start);
      if (end != std::string_view::npos) {
        xml.reserve(text.size());
        xml.append(text.substr(0, start));
        xml.append("<!DOCTYPE plist>");
        xml.append(text.substr(end + 1));
        text = xml;
      }
    }
    return Data(text.begin(), text.end());
  }
  plist_to_bin(root.get(), &raw, &length);
  std::unique_ptr<char, BinBufferDeleter> out(raw);
  if (!out) return unsupported("the binary writer failed");
  const auto* b = reinterpret_cast<const std::uint8_t*>(out.get());
  return Data(b, b + length);
}

Result<Value> decode(const Data& bytes) { return decode(bytes.data(), bytes.size()); }

Result<Value> decode(const std::uint8_t* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return corrupt("the data is empty");
  if (length > std::numeric_limits<std::uint32_t>::max()) return corrupt("the data is too large");

  const auto* chars = reinterpret_cast<const char*>(bytes);
  const auto size = static_cast<std::uint32_t>(length);
  plist_t raw = nullptr;
  if (length >= kBinaryMagic.size() && std::memcmp(bytes, kBinaryMagic.data(), kBinaryMagic.size()) == 0) {
    if (Status s = checkBinary(bytes, length); !s) return s.error();
    DirectBinaryReader direct(bytes, length);
    if (auto value = direct.read()) return std::move(*value);
    if (direct.badString()) return corrupt("a string is not valid Unicode");
    plist_from_bin(chars, size, &raw);
  } else {
    // XML cannot carry U+0000; libplist would cut strings and keys short at it.
    if (std::memchr(bytes, 0, length) != nullptr) return corrupt("the XML text contains a NUL character");
    if (Status s = checkXmlNesting(bytes, length); !s) return s.error();
    plist_from_xml(chars, size, &raw);
  }
  NodePtr root(raw);
  if (!root) return corrupt("the data is not a well-formed property list");

  ReadState state;
  std::optional<Value> value = toValue(root.get(), 0, state);
  if (!value) return state.error ? *state.error : corrupt("the data is not a well-formed property list");
  if (!state.dates.empty()) {
    std::vector<double> seconds;
    if (!readExactDates(state.dates, seconds)) return corrupt("its dates could not be read");
    std::size_t next = 0;
    fillDates(*value, seconds, next);
  }
  return std::move(*value);
}

}  // namespace platform::plist

/*
 * Writes graphs of Codable objects, or one plain Value, as a binary property list and reads them
 * back. When writing, each object becomes a dictionary in a flat table and is referred to by a UID
 * node holding its table index, so an object met twice is stored once. When reading, the raw bytes
 * are checked for shape, libplist parses them, and the objects are then built on demand by the
 * decoders registered under their class names, which must be registered beforehand. In both
 * directions nested calls share a State that holds a stack of the objects in progress and the
 * first error. The entry points turn that error, if there is one, into a failed Result.
 */
#include "platform/base/Archive.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/base/Utf8.h"

namespace platform::archive {

namespace {

// A PlistPtr owns a node that has no parent yet. plist_free frees a node together with its
// children, so a node handed to a container must be released from its PlistPtr first, or it would
// be freed twice.
struct PlistDeleter {
  void operator()(void* node) const {
    if (node) plist_free(node);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Sits in the same dictionary as an object's own fields. A field that is itself named "$class" is
// stored as "$$class", so it cannot overwrite this entry.
constexpr const char* kClassKey = "$class";
constexpr const char* kFormatKey = "$format";
constexpr const char* kVersionKey = "$version";
constexpr const char* kTopKey = "$top";
constexpr const char* kObjectsKey = "$objects";
constexpr const char* kRootKey = "root";

// Values a property list has no node for travel as one-entry dictionaries under a
// reserved key. Keys of our own that start with '$' are written with one more '$', so a
// stored key that starts with a single '$' is always one of these.
constexpr const char* kNullMarker = "$null";
constexpr const char* kUIntMarker = "$uint";  // unsigned integers above INT64_MAX
constexpr const char* kDateMarker = "$date";  // seconds since the reference date, as a real
constexpr const char* kUuidMarker = "$uuid";  // the 16 bytes

// Property-list nesting the decoder lets libplist parse: the document, the object table
// and an object's dictionary around a value of kMaxDepth containers, plus a marker.
constexpr std::size_t kMaxPlistDepth = kMaxDepth + 8;

// An empty key or class name is left out of the error's info instead of being stored as an empty
// string.
Error makeError(std::int64_t code, std::string description, std::string_view key = {},
                std::string_view className = {}) {
  Dictionary info{{kLocalizedDescriptionKey, Value(std::move(description))}};
  if (!key.empty()) info.set(kErrorKeyKey, Value(std::string(key)));
  if (!className.empty()) info.set(kErrorClassNameKey, Value(std::string(className)));
  return Error(kErrorDomain, code, std::move(info));
}

// UTF-8 without NUL characters: what libplist's C strings carry without loss.
bool isStorableText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

// "$class" becomes "$$class" and "$$x" becomes "$$$x"; "name" and the empty key stay as they are.
std::string escapeKey(std::string_view key) {
  std::string stored;
  stored.reserve(key.size() + 1);
  if (!key.empty() && key.front() == '$') stored += '$';
  stored += key;
  return stored;
}

// True for one '$' that is not followed by another. A lone "$" counts as reserved too: escapeKey
// writes that key as "$$", so it never produces "$" itself.
bool isReservedKey(std::string_view stored) {
  return !stored.empty() && stored.front() == '$' && (stored.size() < 2 || stored[1] != '$');
}

// Takes off the one '$' that escapeKey added: "$$class" gives "$class". A key with a single
// leading '$' comes back unchanged, so callers sort those out with isReservedKey beforehand.
std::string unescapeKey(std::string_view stored) {
  if (stored.size() >= 2 && stored[0] == '$' && stored[1] == '$') stored.remove_prefix(1);
  return std::string(stored);
}

// The names are worded to fit into the middle of an error message. A UID reads as "an object"
// because the archive uses UID nodes only as references into the object table.
const char* plistTypeName(plist_type type) {
  switch (type) {
    case PLIST_BOOLEAN: return "a boolean";
    case PLIST_UINT: return "an integer";
    case PLIST_REAL: return "a real number";
    case PLIST_STRING: return "a string";
    case PLIST_ARRAY: return "an array";
    case PLIST_DICT: return "a dictionary";
    case PLIST_DATE: return "a date";
    case PLIST_DATA: return "data";
    case PLIST_UID: return "an object";
    default: return "an unknown node";
  }
}

const char* valueKindName(const Value& value) {
  switch (value.type()) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "a boolean";
    case ValueType::Int:
    case ValueType::UInt: return "an integer";
    case ValueType::Double: return "a real number";
    case ValueType::String: return "a string";
    case ValueType::Data: return "data";
    case ValueType::Date: return "a date";
    case ValueType::Uuid: return "a UUID";
    case ValueType::Array: return "an array";
    case ValueType::Dictionary: return "a dictionary";
  }
  return "a value";
}

// Walks the children of an array or dictionary node in order; libplist's indexed access
// is linear per call.
template <typename Visit>
void forEachArrayItem(plist_t array, Visit&& visit) {
  // libplist allocates the iterator and leaves freeing it to the caller. That is why a visitor
  // that returns false ends the loop with a break and not a return.
  plist_array_iter iter = nullptr;
  plist_array_new_iter(array, &iter);
  if (!iter) return;
  const std::uint32_t size = plist_array_get_size(array);
  for (std::uint32_t i = 0; i < size; ++i) {
    plist_t item = nullptr;
    plist_array_next_item(array, iter, &item);
    if (!item || !visit(item)) break;
  }
  std::free(iter);
}

// The visitor gets the key as a view of a string that is freed right after the call, so it must
// copy a key it wants to keep. The item still belongs to the dictionary and stays valid as long as
// that does.
template <typename Visit>
void forEachDictItem(plist_t dict, Visit&& visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (!iter) return;
  const std::uint32_t size = plist_dict_get_size(dict);
  for (std::uint32_t i = 0; i < size; ++i) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, iter, &key, &item);
    const bool more = key && item && visit(std::string_view(key), item);
    std::free(key);
    if (!more) break;
  }
  std::free(iter);
}

// The view points into the node's own memory, so it must not outlive the node. It is empty when
// libplist gives no text.
std::string_view stringOf(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string_view(text, static_cast<std::size_t>(length)) : std::string_view();
}

// ---- A look at the shape of a binary property list before libplist parses it ---------
//
// libplist parses nested containers recursively and copies every container each time it
// is referenced, so a small file of deeply nested or widely shared containers would make
// it run out of stack or memory. This walks the object table without recursion and
// refuses such files first.

enum class Shape { Ok, Malformed, TooDeep, TooLarge };

// The bytes 01 02 give 258. A width above 8 would push the first bytes out of the result, so the
// widths read from the file are limited before they are used here.
std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Walks depth first with its own stack and gives each finished object the number of nodes it
// expands to, counting a shared child again at each reference without walking it again. The work
// thus grows with the references in the file, while the total shows what libplist would have to
// allocate: 30 arrays that each refer twice to the next, ending in one number, come to 2^31 - 1
// nodes.
Shape checkBinaryShape(const std::uint8_t* bytes, std::size_t length, std::size_t maxDepth, std::uint64_t maxNodes) {
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  // Without this check the trailer pointer below would start before the buffer for short input.
  if (length < kHeader + kTrailer) return Shape::Malformed;
  const std::uint8_t* trailer = bytes + length - kTrailer;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  const std::uint64_t tableEnd = length - kTrailer;
  // A width of 0 would divide by zero in the checks further down, and more than 8 bytes do not fit
  // the 64-bit values they are read into.
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return Shape::Malformed;
  if (tableOffset < kHeader || tableOffset > tableEnd) return Shape::Malformed;
  // Every object takes at least one byte between the header and the offset table.
  if (objectCount == 0 || objectCount > tableOffset - kHeader || topObject >= objectCount) return Shape::Malformed;
  // Dividing the space avoids the overflow that multiplying a huge count could cause: 10 table
  // bytes with 2-byte offsets allow at most 5 objects. With this check passed, the offset of each
  // object below objectCount can be read inside the buffer, and the per-object vectors below stay
  // in proportion to the file's length.
  if (objectCount > (tableEnd - tableOffset) / offsetSize) return Shape::Malformed;

  // A container's references, still as big-endian bytes in the file. For an object that is not a
  // container the count is 0, so the walk finishes it at once.
  struct Refs {
    const std::uint8_t* first = nullptr;
    std::uint64_t count = 0;
  };
  // The caller must have checked that object is below objectCount. The offset that comes back is
  // straight from the file and needs its own range check.
  auto offsetOf = [&](std::uint64_t object) {
    return readBigEndian(bytes + tableOffset + object * offsetSize, offsetSize);
  };
  // The length in an object's marker, and where the object's body starts.
  auto lengthAt = [&](std::uint64_t offset, std::uint64_t& count, std::uint64_t& position) {
    // The marker's low four bits hold lengths up to 14; 0x0F says that an integer object with the
    // length follows. For AF 10 14 the count marker 10 means one byte, so the count is 0x14 = 20
    // and the body starts three bytes after the marker.
    count = bytes[offset] & 0x0F;
    position = offset + 1;
    if (count != 0x0F) return true;
    if (position >= tableOffset) return false;
    const std::uint8_t countMarker = bytes[position];
    // The low bits are the power of two of the width, so a limit of 3 allows 1, 2, 4 or 8 bytes.
    if ((countMarker >> 4) != 0x1 || (countMarker & 0x0F) > 3) return false;
    const std::size_t width = std::size_t{1} << (countMarker & 0x0F);
    if (width > tableOffset - position - 1) return false;
    count = readBigEndian(bytes + position + 1, width);
    position += 1 + width;
    return true;
  };
  // libplist aborts on a dictionary key that holds a NUL character, so keys must be
  // strings without one. Checked once per key object, however often it is used.
  std::vector<std::uint8_t> keyState(objectCount, 0);  // 0 unchecked, 1 good, 2 bad
  auto isGoodKey = [&](std::uint64_t object) {
    if (object >= objectCount) return false;
    if (keyState[object] == 0) {
      bool good = false;
      const std::uint64_t offset = offsetOf(object);
      std::uint64_t count = 0, position = 0;
      // An offset outside the object area gives type 0, which is not a string type and so makes
      // the key bad without reading the byte.
      const unsigned type = offset >= kHeader && offset < tableOffset ? bytes[offset] >> 4 : 0;
      if ((type == 0x5 || type == 0x6) && lengthAt(offset, count, position)) {
        // Type 5 strings hold one byte per character and type 6 strings two, as UTF-16. The count
        // is in characters, so the space left is divided by the unit before the comparison.
        const std::uint64_t unit = type == 0x5 ? 1 : 2;
        if (count <= (tableOffset - position) / unit) {
          good = true;
          for (std::uint64_t i = 0; i < count && good; ++i) {
            const std::uint8_t* at = bytes + position + i * unit;
            // A UTF-16 unit is NUL only when both bytes are zero: 'A' is stored as 00 41 and
            // passes.
            good = unit == 1 ? at[0] != 0 : (at[0] | at[1]) != 0;
          }
        }
      }
      keyState[object] = good ? 1 : 2;
    }
    return keyState[object] == 1;
  };
  // Returns false for a damaged object. For one that is not a container it returns true with no
  // references and without looking at its length, which is left for libplist to check.
  auto refsOf = [&](std::uint64_t object, Refs& refs) {
    const std::uint64_t offset = offsetOf(object);
    if (offset < kHeader || offset >= tableOffset) return false;
    const unsigned type = bytes[offset] >> 4;
    refs = {};
    if (type != 0xA && type != 0xC && type != 0xD) return true;  // not a container
    std::uint64_t count = 0, position = 0;
    if (!lengthAt(offset, count, position)) return false;
    // Keeps the doubling on the next line from wrapping round to a small number that would pass
    // the space check.
    if (type == 0xD && count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
    // A dictionary stores the references to all its keys first and then those to its values, so n
    // entries take 2n references. The keys are therefore walked and counted as children like the
    // values.
    const std::uint64_t refCount = type == 0xD ? count * 2 : count;
    if (refCount > (tableOffset - position) / refSize) return false;
    refs = {bytes + position, refCount};
    if (type == 0xD) {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!isGoodKey(readBigEndian(refs.first + i * refSize, refSize))) return false;
      }
    }
    return true;
  };

  // kOnPath marks an object whose frame is still on the stack, so a reference to it from below
  // closes a cycle. kDone means that its totals are final and can be added to another parent.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(objectCount, kUnseen);
  std::vector<std::uint32_t> depthOf(objectCount, 0);
  std::vector<std::uint64_t> nodesOf(objectCount, 0);
  // next is the index of the reference to follow next, and nodes starts at 1 for the object
  // itself.
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next = 0;
    std::uint32_t childDepth = 0;
    std::uint64_t nodes = 1;
  };
  std::vector<Frame> path;
  auto enter = [&](std::uint64_t object) {
    Refs refs;
    if (!refsOf(object, refs)) return Shape::Malformed;
    state[object] = kOnPath;
    path.push_back(Frame{object, refs});
    return path.size() > maxDepth ? Shape::TooDeep : Shape::Ok;
  };
  auto addChild = [&](Frame& parent, std::uint32_t depth, std::uint64_t nodes) {
    parent.childDepth = std::max(parent.childDepth, depth);
    // The sum stops at one above the limit. That is enough to be recognised as too large and keeps
    // repeated doubling from overflowing.
    parent.nodes = std::min(parent.nodes + nodes, maxNodes + 1);
    return parent.nodes > maxNodes ? Shape::TooLarge : Shape::Ok;
  };

  if (Shape shape = enter(topObject); shape != Shape::Ok) return shape;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.refs.count) {
      // Copied out because pop_back destroys the frame, while the index is still needed to pass
      // the totals on to the parent.
      const std::uint64_t object = frame.object;
      depthOf[object] = frame.childDepth + 1;
      nodesOf[object] = frame.nodes;
      state[object] = kDone;
      path.pop_back();
      if (!path.empty()) {
        if (Shape shape = addChild(path.back(), depthOf[object], nodesOf[object]); shape != Shape::Ok) return shape;
      }
      continue;
    }
    const std::uint64_t child = readBigEndian(frame.refs.first + frame.next * refSize, refSize);
    // Must happen before enter is called: its push_back may move the frames in memory, after which
    // this reference is no longer valid.
    ++frame.next;
    if (child >= objectCount || state[child] == kOnPath) return Shape::Malformed;  // out of range, or a cycle
    // A shared child adds its full total once more, because libplist copies it for each reference.
    if (state[child] == kDone) {
      if (Shape shape = addChild(frame, depthOf[child], nodesOf[child]); shape != Shape::Ok) return shape;
      continue;
    }
    if (Shape shape = enter(child); shape != Shape::Ok) return shape;
  }
  return Shape::Ok;
}

}  // namespace

// ---- Registry and class sets --------------------------------------------------------

CoderRegistry& CoderRegistry::shared() {
  // Never destroyed: a dispatch worker may still decode an archive while the exit
  // handlers run, and a registry torn down under it is a use after free.
  static CoderRegistry* registry = new CoderRegistry;
  return *registry;
}

// Registering the same decoder again under a name succeeds, so repeated registration does no harm.
// A different decoder for a taken name is refused and the first one stays. Names starting with '$'
// are refused here just as the archiver refuses to write them.
bool CoderRegistry::registerDecoder(std::string_view className, Decoder decoder) {
  if (className.empty() || className.front() == '$' || !decoder) return false;
  std::unique_lock lock(mutex_);
  auto [it, inserted] = decoders_.try_emplace(std::string(className), decoder);
  return inserted || it->second == decoder;
}

// The decoder is handed out and the lock released before anyone runs it. Decoding nested objects
// comes back here for each of them, so the lock must not be held around a decoder.
Decoder CoderRegistry::decoderFor(std::string_view className) const {
  std::shared_lock lock(mutex_);
  auto it = decoders_.find(className);
  return it == decoders_.end() ? nullptr : it->second;
}

ClassSet::ClassSet(std::initializer_list<std::string_view> classNames) {
  for (auto name : classNames) add(name);
}

// Names already present are skipped, so the set keeps the order of first addition.
ClassSet& ClassSet::add(std::string_view className) {
  if (!contains(className)) names_.emplace_back(className);
  return *this;
}

// Adding a set to itself changes nothing: each name is already there, so the list does not grow
// while it is being walked.
ClassSet& ClassSet::add(const ClassSet& other) {
  for (const auto& name : other.names_) add(name);
  return *this;
}

bool ClassSet::contains(std::string_view className) const {
  return std::find(names_.begin(), names_.end(), className) != names_.end();
}

// Gives "{A, B}" for two names and "{}" for an empty set.
std::string ClassSet::description() const {
  std::string out = "{";
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i) out += ", ";
    out += names_[i];
  }
  return out + "}";
}

// ---- Archiving ----------------------------------------------------------------------

struct KeyedArchiver::State {
  std::vector<PlistPtr> objects;  // the object table, in order of first appearance
  // Runs parallel to objects. An entry is false while that object's encodeWithCoder is running,
  // which is how reference notices an object that contains itself.
  std::vector<bool> finished;
  // Objects are told apart by address. Each must therefore stay alive until the archive is
  // complete, or a new object at a reused address would be taken for the old one. Two equal
  // objects at different addresses are stored separately.
  std::unordered_map<const Codable*, std::uint64_t> indexOf;
  // Borrowed from objects, which owns the nodes. Growth of that vector moves only the owning
  // pointers, so these stay valid.
  std::vector<plist_t> frames;  // dictionaries of the objects being encoded, innermost last
  std::vector<std::string> frameClasses;
  std::optional<Error> error;

  void fail(std::int64_t code, std::string description, std::string_view key = {}) {
    // The first error is kept, since later ones are often just its consequences.
    if (error) return;
    error = makeError(code, std::move(description), key, frameClasses.empty() ? std::string_view() : frameClasses.back());
  }

  PlistPtr stringNode(std::string_view text, std::string_view key) {
    if (!isStorableText(text)) {
      fail(kErrorUnsupportedValue, "A string that is not UTF-8 text or holds a NUL character cannot be archived", key);
      return nullptr;
    }
    // The view need not end in a NUL, which libplist's C string needs, so the text is copied into
    // a std::string first.
    return PlistPtr(plist_new_string(std::string(text).c_str()));
  }

  // Takes ownership of inner and wraps it in a dictionary with one entry. The unsigned number 2^63
  // becomes {"$uint": 9223372036854775808}.
  static PlistPtr marker(const char* name, plist_t inner) {
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), name, inner);
    return dict;
  }

  // An empty buffer may have a null data pointer, so a pointer to a static byte is passed with
  // length 0 instead.
  PlistPtr dataNode(const std::uint8_t* bytes, std::size_t length) {
    static const char kEmpty = 0;
    return PlistPtr(plist_new_data(length ? reinterpret_cast<const char*>(bytes) : &kEmpty, length));
  }

  // Builds the node tree for a value by recursion. The depth is the number of containers already
  // around the value, and the key serves only for error messages. When the value cannot be stored,
  // the error is recorded and null returned, which put then ignores.
  PlistPtr valueNode(const Value& value, std::size_t depth, std::string_view key) {
    switch (value.type()) {
      case ValueType::Null:
        return marker(kNullMarker, plist_new_bool(1));
      case ValueType::Bool:
        return PlistPtr(plist_new_bool(*value.asBool() ? 1 : 0));
      case ValueType::Int:
        // Negative numbers travel as their two's complement bits: -1 is passed as 2^64 - 1, and
        // valueFromNode casts it back to -1.
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInt64())));
      case ValueType::UInt: {
        const std::uint64_t number = *value.asUInt64();
        // A plain integer node is read back as signed, so a number above INT64_MAX would return
        // negative without its marker. Smaller unsigned numbers need none and read back through
        // the signed path.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return PlistPtr(plist_new_uint(number));
        return marker(kUIntMarker, plist_new_uint(number));
      }
      case ValueType::Double:
        return PlistPtr(plist_new_real(*value.asDouble()));
      case ValueType::String:
        return stringNode(*value.asString(), key);
      case ValueType::Data:
        return dataNode(value.asData()->data(), value.asData()->size());
      case ValueType::Date:
        return marker(kDateMarker, plist_new_real(value.asDate()->secondsSinceReferenceDate));
      case ValueType::Uuid: {
        const auto bytes = value.asUuid()->bytes();
        return marker(kUuidMarker, dataNode(bytes.data(), bytes.size()).release());
      }
      case ValueType::Array: {
        // The outermost container has depth 0, so kMaxDepth containers may be nested. Only
        // containers are checked, so a number or date inside the deepest one is still accepted.
        if (depth >= kMaxDepth) {
          fail(kErrorTooDeep, "A value nested deeper than the archive allows", key);
          return nullptr;
        }
        PlistPtr array(plist_new_array());
        for (const auto& element : *value.asArray()) {
          PlistPtr node = valueNode(element, depth + 1, key);
          // Returning here frees the array along with the elements already appended, as array
          // still owns them.
          if (!node) return nullptr;
          plist_array_append_item(array.get(), node.release());
        }
        return array;
      }
      case ValueType::Dictionary: {
        if (depth >= kMaxDepth) {
          fail(kErrorTooDeep, "A value nested deeper than the archive allows", key);
          return nullptr;
        }
        PlistPtr dict(plist_new_dict());
        for (const auto& [name, element] : *value.asDictionary()) {
          if (!isStorableText(name)) {
            fail(kErrorUnsupportedValue, "A dictionary key that is not UTF-8 text cannot be archived", key);
            return nullptr;
          }
          // Passes on the key of the encoded field, not the entry's name, so an error deep inside
          // a value names the field it was encoded under.
          PlistPtr node = valueNode(element, depth + 1, key);
          if (!node) return nullptr;
          plist_dict_set_item(dict.get(), escapeKey(name).c_str(), node.release());
        }
        return dict;
      }
    }
    fail(kErrorUnsupportedValue, "A value of unknown type cannot be archived", key);
    return nullptr;
  }

  // The object's index in the table, encoding it on first sight.
  std::optional<std::uint64_t> reference(const Codable& object, KeyedArchiver& archiver, std::string_view key) {
    if (error) return std::nullopt;
    if (auto it = indexOf.find(&object); it != indexOf.end()) {
      // The object is in the table but its encodeWithCoder has not returned, so this reference
      // lies inside the object itself.
      if (!finished[it->second]) {
        fail(kErrorCycle, "An object of class " + std::string(object.className()) + " contains itself", key);
        return std::nullopt;
      }
      return it->second;
    }
    const std::string className(object.className());
    if (className.empty() || className.front() == '$' || !isStorableText(className)) {
      fail(kErrorUnsupportedValue, "The class name \"" + className + "\" cannot be archived", key);
      return std::nullopt;
    }
    // There is one frame per running encodeWithCoder, so this limits the recursion through nested
    // objects, separately from the nesting inside a single value.
    if (frames.size() >= kMaxDepth) {
      fail(kErrorTooDeep, "Objects nested deeper than the archive allows", key);
      return std::nullopt;
    }
    // The index is taken before the object's contents are encoded, so a parent comes before the
    // objects first met inside it, and a root object has index 0.
    const std::uint64_t index = objects.size();
    plist_t dict = plist_new_dict();
    objects.emplace_back(dict);
    finished.push_back(false);
    // The object must be entered here, before encodeWithCoder runs. Otherwise a reference back to
    // it would start encoding it again instead of being reported as a cycle.
    indexOf.emplace(&object, index);
    plist_dict_set_item(dict, kClassKey, plist_new_string(className.c_str()));
    frames.push_back(dict);
    frameClasses.push_back(className);
    // Calls back into the archiver's encode methods, which write to the innermost frame. Nested
    // objects push and pop their own frames and may add to the table, so afterwards the entry is
    // reached by index and not as the last one.
    object.encodeWithCoder(archiver);
    frames.pop_back();
    frameClasses.pop_back();
    finished[index] = true;
    if (error) return std::nullopt;
    return index;
  }

  // The last step of the encode methods: it stores the node in the dictionary of the object being
  // encoded. A null node means that the error is already recorded. A node that is not stored is
  // freed with its PlistPtr.
  void put(std::string_view key, PlistPtr node) {
    if (error || !node) return;
    if (frames.empty()) {
      fail(kErrorInvalidObject, "A key was encoded outside encodeWithCoder", key);
      return;
    }
    if (!isStorableText(key)) {
      fail(kErrorUnsupportedValue, "A key that is not UTF-8 text or holds a NUL character cannot be archived", key);
      return;
    }
    // Encoding the same key twice within one object replaces the first value.
    plist_dict_set_item(frames.back(), escapeKey(key).c_str(), node.release());
  }
};

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

Result<Data> KeyedArchiver::archivedData(const Codable& root) { return archive(&root, nullptr); }

Result<Data> KeyedArchiver::archivedData(const std::shared_ptr<const Codable>& root) {
  if (!root) return makeError(kErrorUnsupportedValue, "There is no root object to archive");
  return archive(root.get(), nullptr);
}

Result<Data> KeyedArchiver::archivedDataWithRootValue(const Value& root) { return archive(nullptr, &root); }

// Exactly one of the two pointers must be set; the value is dereferenced without a check when
// there is no root object.
Result<Data> KeyedArchiver::archive(const Codable* rootObject, const Value* rootValue) {
  KeyedArchiver archiver;
  State& state = *archiver.state_;
  PlistPtr rootNode;
  // The calls below run the encodeWithCoder methods of the objects, so an exception from one
  // becomes an error in the Result. If an error was recorded before the exception, fail keeps the
  // earlier one.
  try {
    if (rootObject) {
      if (auto index = state.reference(*rootObject, archiver, {})) rootNode.reset(plist_new_uid(*index));
    } else {
      rootNode = state.valueNode(*rootValue, 0, {});
    }
  } catch (const std::exception& e) {
    state.fail(kErrorInvalidObject, std::string("Archiving failed: ") + e.what());
  } catch (...) {
    state.fail(kErrorInvalidObject, "Archiving failed with an exception");
  }
  if (state.error) return *state.error;

  // The document is {"$format", "$version", "$top": {"root": ...}, "$objects": [...]}. The root is
  // a UID for an object and the value itself otherwise; in the second case the object table is
  // empty.
  PlistPtr document(plist_new_dict());
  plist_dict_set_item(document.get(), kFormatKey, plist_new_string(kFormatName));
  plist_dict_set_item(document.get(), kVersionKey, plist_new_uint(kFormatVersion));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, kRootKey, rootNode.release());
  plist_dict_set_item(document.get(), kTopKey, top);
  plist_t objects = plist_new_array();
  // The order must be kept, because the UIDs already written are positions in this array.
  for (auto& object : state.objects) plist_array_append_item(objects, object.release());
  plist_dict_set_item(document.get(), kObjectsKey, objects);

  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(document.get(), &bytes, &length);
  if (!bytes) return makeError(kErrorUnsupportedValue, "The archive could not be written as a property list");
  // The buffer belongs to libplist, so its bytes are copied before it is given back.
  Data data(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
  plist_to_bin_free(bytes);
  return data;
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) { state_->put(key, PlistPtr(plist_new_bool(value ? 1 : 0))); }

void KeyedArchiver::encodeInt64(std::string_view key, std::int64_t value) {
  // int64_t is long on some platforms and long long on others. The cast gives Value the same
  // argument type on all of them.
  state_->put(key, state_->valueNode(Value(static_cast<long long>(value)), 0, key));
}

void KeyedArchiver::encodeUInt64(std::string_view key, std::uint64_t value) {
  state_->put(key, state_->valueNode(Value(static_cast<unsigned long long>(value)), 0, key));
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) { state_->put(key, PlistPtr(plist_new_real(value))); }

void KeyedArchiver::encodeString(std::string_view key, std::string_view value) {
  state_->put(key, state_->stringNode(value, key));
}

void KeyedArchiver::encodeData(std::string_view key, const Data& value) {
  state_->put(key, state_->dataNode(value.data(), value.size()));
}

void KeyedArchiver::encodeDate(std::string_view key, const Date& value) { state_->put(key, state_->valueNode(Value(value), 0, key)); }

void KeyedArchiver::encodeUuid(std::string_view key, const Uuid& value) { state_->put(key, state_->valueNode(Value(value), 0, key)); }

void KeyedArchiver::encodeValue(std::string_view key, const Value& value) { state_->put(key, state_->valueNode(value, 0, key)); }

void KeyedArchiver::encodeObject(std::string_view key, const std::shared_ptr<const Codable>& object) {
  // A null object writes nothing, so the key is absent and decodes to null without an error.
  if (!object) return;
  // reference may first encode the whole object with a frame of its own. That frame is gone again
  // when it returns, so put writes the UID into the object that made this call.
  if (auto index = state_->reference(*object, *this, key)) state_->put(key, PlistPtr(plist_new_uid(*index)));
}

void KeyedArchiver::encodeObjectArray(std::string_view key, const std::vector<const Codable*>& objects) {
  // Built apart and stored only at the end, so a failure on the way leaves no partial array under
  // the key. An object listed twice appears as the same UID twice.
  PlistPtr array(plist_new_array());
  for (const Codable* object : objects) {
    if (!object) {
      // Unlike a single null object, a null element is an error and is not silently left out,
      // which would shift the elements after it.
      state_->fail(kErrorUnsupportedValue, "An array of objects holds an empty object", key);
      return;
    }
    auto index = state_->reference(*object, *this, key);
    if (!index) return;
    plist_array_append_item(array.get(), plist_new_uid(*index));
  }
  state_->put(key, std::move(array));
}

void KeyedArchiver::encodeObjectDictionary(std::string_view key,
                                           const std::vector<std::pair<std::string_view, const Codable*>>& entries) {
  PlistPtr dict(plist_new_dict());
  for (const auto& [name, object] : entries) {
    if (!object) {
      state_->fail(kErrorUnsupportedValue, "A dictionary of objects holds an empty object", key);
      return;
    }
    if (!isStorableText(name)) {
      state_->fail(kErrorUnsupportedValue, "A dictionary key that is not UTF-8 text cannot be archived", key);
      return;
    }
    auto index = state_->reference(*object, *this, key);
    if (!index) return;
    // If two entries have the same name, the later one replaces the earlier.
    plist_dict_set_item(dict.get(), escapeKey(name).c_str(), plist_new_uid(*index));
  }
  state_->put(key, std::move(dict));
}

// Lets an object report an error of its own from encodeWithCoder. The error is kept as given,
// without adding a key or class name, and only if none came before.
void KeyedArchiver::failWithError(Error error) {
  if (!state_->error) state_->error = std::move(error);
}

bool KeyedArchiver::hasFailed() const { return state_->error.has_value(); }

// ---- Unarchiving --------------------------------------------------------------------

struct KeyedUnarchiver::State {
  // An entry is kDecoding while its decoder runs. A reference that finds it in this state closes a
  // cycle.
  enum : std::uint8_t { kUnseen, kDecoding, kDecoded };
  struct Frame {
    plist_t dict;
    std::string className;
  };

  // Owns the whole parsed tree. The nodes in objects and frames point into it, so they are valid
  // only as long as it is.
  PlistPtr document;
  std::vector<plist_t> objects;
  std::vector<std::uint8_t> status;
  // Keeps each finished object, so that several references to one index yield the same shared
  // object, as they did when it was archived.
  std::vector<std::shared_ptr<Codable>> decoded;
  std::vector<Frame> frames;  // the objects being decoded, innermost last
  std::optional<Error> error;

  void fail(std::int64_t code, std::string description, std::string_view key = {}, std::string_view className = {}) {
    if (error) return;
    // Without an explicit class the error names the innermost object being decoded. resolve passes
    // a class when the error concerns the object it is about to enter.
    if (className.empty() && !frames.empty()) className = frames.back().className;
    error = makeError(code, std::move(description), key, className);
  }

  std::string where(std::string_view key) const {
    std::string text = "key \"" + std::string(key) + "\"";
    if (!frames.empty()) text += " of " + frames.back().className;
    return text;
  }

  // The root node of a well-formed archive, or nothing with the error recorded.
  plist_t parse(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length < 8 || std::memcmp(bytes, "bplist00", 8) != 0) {
      fail(kErrorCorrupt, "The data is not a keyed archive");
      return nullptr;
    }
    // libplist takes a 32-bit length, so the cast below would cut off a larger one.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      fail(kErrorCorrupt, "The archive is too large");
      return nullptr;
    }
    // A 100-byte file may expand to 1824 nodes. Each reference takes at least one byte, so a file
    // without shared objects has fewer nodes than bytes, and the factor of 8 leaves room for
    // sharing.
    const std::uint64_t maxNodes = std::uint64_t{8} * length + 1024;
    switch (checkBinaryShape(bytes, length, kMaxPlistDepth, maxNodes)) {
      case Shape::Ok: break;
      case Shape::Malformed:
        fail(kErrorCorrupt, "The archive is truncated or damaged");
        return nullptr;
      case Shape::TooDeep:
        fail(kErrorTooDeep, "The archive is nested deeper than allowed");
        return nullptr;
      case Shape::TooLarge:
        fail(kErrorCorrupt, "The archive's structure is far larger than its size");
        return nullptr;
    }
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(length), &parsed);
    // Hands over ownership straight away, so the early returns below do not leak the tree.
    document.reset(parsed);
    if (!parsed) {
      fail(kErrorCorrupt, "The archive is truncated or damaged");
      return nullptr;
    }
    if (plist_get_node_type(parsed) != PLIST_DICT) {
      fail(kErrorCorrupt, "The data is not a keyed archive");
      return nullptr;
    }
    plist_t format = plist_dict_get_item(parsed, kFormatKey);
    if (!format || plist_get_node_type(format) != PLIST_STRING || stringOf(format) != kFormatName) {
      fail(kErrorCorrupt, "The data is not a keyed archive");
      return nullptr;
    }
    plist_t version = plist_dict_get_item(parsed, kVersionKey);
    if (!version || plist_get_node_type(version) != PLIST_UINT) {
      fail(kErrorCorrupt, "The archive has no format version");
      return nullptr;
    }
    std::uint64_t versionNumber = 0;
    plist_get_uint_val(version, &versionNumber);
    // Only the exact version is accepted; older and newer ones are refused alike.
    if (versionNumber != static_cast<std::uint64_t>(kFormatVersion)) {
      fail(kErrorUnsupportedVersion, "The archive has format version " + std::to_string(versionNumber));
      return nullptr;
    }
    plist_t table = plist_dict_get_item(parsed, kObjectsKey);
    plist_t top = plist_dict_get_item(parsed, kTopKey);
    plist_t root = top && plist_get_node_type(top) == PLIST_DICT ? plist_dict_get_item(top, kRootKey) : nullptr;
    if (!table || plist_get_node_type(table) != PLIST_ARRAY || !root) {
      fail(kErrorCorrupt, "The archive is damaged: its object table or root is missing");
      return nullptr;
    }
    // Copied into a vector because references are looked up by index, which in the plist array
    // could cost a walk each time.
    forEachArrayItem(table, [&](plist_t item) {
      objects.push_back(item);
      return true;
    });
    // Both get the length of objects, so the one range check in resolve covers all three.
    status.assign(objects.size(), kUnseen);
    decoded.resize(objects.size());
    return root;
  }

  // Returns null for an absent key, but also once an error is recorded. A decoder may therefore
  // read on after a failure: it gets defaults and the first error stands. Escaping the key means
  // that asking for "$class" looks up "$$class" and does not reach the class entry.
  plist_t lookup(std::string_view key) const {
    if (error || frames.empty() || key.find('\0') != std::string_view::npos) return nullptr;
    return plist_dict_get_item(frames.back().dict, escapeKey(key).c_str());
  }

  std::optional<Value> valueFromNode(plist_t node, std::size_t depth, std::string_view key) {
    switch (plist_get_node_type(node)) {
      case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return Value(flag != 0);
      }
      case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // Undoes the cast made when archiving: 2^64 - 1 becomes -1 again. Numbers that are really
        // that large arrive through the "$uint" marker instead.
        return Value(static_cast<long long>(static_cast<std::int64_t>(number)));
      }
      case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return Value(number);
      }
      case PLIST_STRING: {
        // What the archiver refuses to write is damage here, or an object would read in
        // that can never be saved again.
        std::string_view text = stringOf(node);
        if (!isStorableText(text)) {
          fail(kErrorCorrupt, "The value for " + where(key) + " holds a string that is not UTF-8 text", key);
          return std::nullopt;
        }
        return Value(std::string(text));
      }
      case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (!bytes) return Value(Data());
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        return Value(Data(first, first + length));
      }
      case PLIST_DATE: {
        // The archiver writes dates as markers, but a property list's own date nodes are accepted
        // too: 10 seconds and 500000 microseconds give 10.5.
        std::int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return Value(Date{seconds + microseconds / 1e6});
      }
      case PLIST_ARRAY: {
        if (depth >= kMaxDepth) {
          fail(kErrorTooDeep, "The value for " + where(key) + " is nested deeper than allowed", key);
          return std::nullopt;
        }
        Array array;
        array.reserve(plist_array_get_size(node));
        forEachArrayItem(node, [&](plist_t item) {
          auto element = valueFromNode(item, depth + 1, key);
          if (element) array.push_back(std::move(*element));
          // An element that fails has already recorded the error, so the walk stops there and the
          // check below drops the partial array.
          return element.has_value();
        });
        if (error) return std::nullopt;
        return Value(std::move(array));
      }
      case PLIST_DICT:
        return dictionaryFromNode(node, depth, key);
      case PLIST_UID:
        fail(kErrorWrongType, "The value for " + where(key) + " holds an object where a value was expected", key);
        return std::nullopt;
      default:
        fail(kErrorCorrupt, "The value for " + where(key) + " is damaged", key);
        return std::nullopt;
    }
  }

  // The marker's name and the type of its content must both fit. An unknown marker, a wrong type,
  // or bytes that Uuid::fromBytes does not accept all end in the damage error at the bottom. For
  // "$null" only the type matters, not whether the boolean is true.
  std::optional<Value> markerValue(std::string_view marker, plist_t inner, std::string_view key) {
    const plist_type type = plist_get_node_type(inner);
    if (marker == kNullMarker && type == PLIST_BOOLEAN) return Value();
    if (marker == kUIntMarker && type == PLIST_UINT) {
      std::uint64_t number = 0;
      plist_get_uint_val(inner, &number);
      return Value(static_cast<unsigned long long>(number));
    }
    if (marker == kDateMarker && type == PLIST_REAL) {
      double seconds = 0;
      plist_get_real_val(inner, &seconds);
      return Value(Date{seconds});
    }
    if (marker == kUuidMarker && type == PLIST_DATA) {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(inner, &length);
      if (bytes) {
        if (auto uuid = Uuid::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)))
          return Value(*uuid);
      }
    }
    fail(kErrorCorrupt, "The value for " + where(key) + " is damaged", key);
    return std::nullopt;
  }

  // Collects the entries first, because whether this is a marker or a real dictionary depends on
  // both the keys and their number.
  std::optional<Value> dictionaryFromNode(plist_t node, std::size_t depth, std::string_view key) {
    std::vector<std::pair<std::string, plist_t>> entries;
    bool reserved = false;
    bool storable = true;
    forEachDictItem(node, [&](std::string_view name, plist_t item) {
      reserved = reserved || isReservedKey(name);
      storable = storable && isStorableText(name);
      entries.emplace_back(std::string(name), item);
      return true;
    });
    if (!storable) {
      fail(kErrorCorrupt, "The value for " + where(key) + " holds a key that is not UTF-8 text", key);
      return std::nullopt;
    }
    if (reserved) {
      // A marker always stands alone, so a reserved key next to other entries is damage.
      if (entries.size() == 1) return markerValue(entries.front().first, entries.front().second, key);
      fail(kErrorCorrupt, "The value for " + where(key) + " is damaged", key);
      return std::nullopt;
    }
    // Comes after the marker case because a marker does not count as a container. A date inside
    // the deepest allowed array was accepted when archiving and must read back.
    if (depth >= kMaxDepth) {
      fail(kErrorTooDeep, "The value for " + where(key) + " is nested deeper than allowed", key);
      return std::nullopt;
    }
    Dictionary dict;
    for (auto& [name, item] : entries) {
      auto element = valueFromNode(item, depth + 1, key);
      if (!element) return std::nullopt;
      dict.set(unescapeKey(name), std::move(*element));
    }
    return Value(std::move(dict));
  }

  // The value stored under the key; nothing when absent, an object, or damaged.
  std::optional<Value> valueForKey(std::string_view key, const char* expected) {
    plist_t node = lookup(key);
    if (!node) return std::nullopt;
    // Caught here and not in valueFromNode so that the message can say what the caller expected.
    if (plist_get_node_type(node) == PLIST_UID) {
      fail(kErrorWrongType, "The value for " + where(key) + " is an object, not " + expected, key);
      return std::nullopt;
    }
    return valueFromNode(node, 0, key);
  }

  void wrongType(std::string_view key, const Value& found, const char* expected) {
    fail(kErrorWrongType, "The value for " + where(key) + " is " + valueKindName(found) + ", not " + expected, key);
  }

  // Turns a UID node into its object, running the decoder on the first reference and returning the
  // stored object on later ones. It returns null only with an error recorded, which the array and
  // dictionary decoders rely on.
  std::shared_ptr<Codable> resolve(plist_t node, const ClassSet& allowed, std::string_view key,
                                   KeyedUnarchiver& unarchiver) {
    if (error) return nullptr;
    std::uint64_t index = 0;
    plist_get_uid_val(node, &index);
    if (index >= objects.size()) {
      fail(kErrorBadReference, "The archive refers to object " + std::to_string(index) + " of " +
                                   std::to_string(objects.size()), key);
      return nullptr;
    }
    plist_t dict = objects[index];
    plist_t classNode = plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, kClassKey) : nullptr;
    if (!classNode || plist_get_node_type(classNode) != PLIST_STRING) {
      fail(kErrorCorrupt, "The archive is damaged: object " + std::to_string(index) + " has no class", key);
      return nullptr;
    }
    const std::string className(stringOf(classNode));
    // Checked before anything is decoded. The object is still being built further up the stack, so
    // there is no finished object to return.
    if (status[index] == kDecoding) {
      fail(kErrorCycle, "An object of class " + className + " contains itself", key, className);
      return nullptr;
    }
    Decoder decoder = CoderRegistry::shared().decoderFor(className);
    if (!decoder) {
      fail(kErrorUnknownClass, "The archive holds an object of the unknown class " + className, key, className);
      return nullptr;
    }
    // Checked on each reference, before the stored object is returned. An object already decoded
    // where its class was allowed is still refused at a place whose set lacks that class.
    if (!allowed.contains(className)) {
      std::string place = key.empty() ? std::string("at the root") : "for " + where(key);
      fail(kErrorClassNotAllowed, "An object of class " + className + " is not allowed " + place + "; allowed are " +
                                      allowed.description(), key, className);
      return nullptr;
    }
    if (status[index] == kDecoded) return decoded[index];
    if (frames.size() >= kMaxDepth) {
      fail(kErrorTooDeep, "The archive's objects are nested deeper than allowed", key, className);
      return nullptr;
    }
    status[index] = kDecoding;
    frames.push_back(Frame{dict, className});
    // The decoder calls back into the decode methods, which read from the frame just pushed.
    // Nested objects push further frames and remove them before they return.
    std::shared_ptr<Codable> object = decoder(unarchiver);
    frames.pop_back();
    status[index] = kDecoded;
    // If the decoder returned null after recording its own error, fail keeps that one; this
    // message is for a decoder that gave no reason.
    if (!object) fail(kErrorInvalidObject, "An object of class " + className + " could not be made from the archive", key, className);
    // Even an object that was returned is dropped if an error occurred while its fields were read,
    // as some of them may hold only defaults.
    if (error) return nullptr;
    decoded[index] = object;
    return object;
  }
};

KeyedUnarchiver::KeyedUnarchiver() : state_(std::make_unique<State>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

Result<std::shared_ptr<Codable>> KeyedUnarchiver::unarchiveRoot(const std::uint8_t* bytes, std::size_t length,
                                                                const ClassSet& allowed) {
  KeyedUnarchiver unarchiver;
  State& state = *unarchiver.state_;
  std::shared_ptr<Codable> root;
  // The decoders run inside this block, so an exception from one becomes an error in the Result,
  // unless an earlier error is already recorded.
  try {
    if (plist_t node = state.parse(bytes, length)) {
      if (plist_get_node_type(node) != PLIST_UID)
        state.fail(kErrorWrongType, "The archive's root is a value, not an object");
      else
        root = state.resolve(node, allowed, {}, unarchiver);
    }
  } catch (const std::exception& e) {
    state.fail(kErrorInvalidObject, std::string("Unarchiving failed: ") + e.what());
  } catch (...) {
    state.fail(kErrorInvalidObject, "Unarchiving failed with an exception");
  }
  if (state.error) return *state.error;
  return root;
}

Result<Value> KeyedUnarchiver::unarchiveRootValue(const Data& data) { return unarchiveRootValue(data.data(), data.size()); }

Result<Value> KeyedUnarchiver::unarchiveRootValue(const std::uint8_t* bytes, std::size_t length) {
  KeyedUnarchiver unarchiver;
  State& state = *unarchiver.state_;
  std::optional<Value> root;
  try {
    if (plist_t node = state.parse(bytes, length)) {
      // The counterpart to unarchiveRoot: an archive is read by the method that fits its root, and
      // the other one reports a wrong type.
      if (plist_get_node_type(node) == PLIST_UID)
        state.fail(kErrorWrongType, "The archive's root is an object, not a value");
      else
        root = state.valueFromNode(node, 0, {});
    }
  } catch (const std::exception& e) {
    state.fail(kErrorInvalidObject, std::string("Unarchiving failed: ") + e.what());
  }
  if (state.error) return *state.error;
  if (!root) return makeError(kErrorCorrupt, "The archive is damaged");
  return std::move(*root);
}

Error KeyedUnarchiver::rootTypeMismatch(const Codable& root) {
  return makeError(kErrorWrongType, "The archive's root of class " + std::string(root.className()) +
                                        " is not of the expected type", {}, root.className());
}

// The message names the object holding the key, while the error's class name is that of the object
// found there.
void KeyedUnarchiver::failWrongObjectType(std::string_view key, const Codable& found) {
  state_->fail(kErrorWrongType, "The object for " + state_->where(key) + " of class " + std::string(found.className()) +
                                    " is not of the expected type", key, found.className());
}

// A stored null counts as present, since its marker is a node like any other. After an error the
// answer is false for any key.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return state_->lookup(key) != nullptr; }

// Reads the count without decoding the elements. A missing key or a value that is not an array
// gives nothing and records no error.
std::optional<std::size_t> KeyedUnarchiver::countOfArrayForKey(std::string_view key) const {
  plist_t node = state_->lookup(key);
  if (!node || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
  return static_cast<std::size_t>(plist_array_get_size(node));
}

// An absent key gives false without an error; a value of another type also gives false but records
// one. The other scalar decoders follow the same pattern with their own defaults, so use
// containsValueForKey to tell an absent key from a stored default.
bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a boolean");
  if (!value) return false;
  if (!value->isBool()) {
    state_->wrongType(key, *value, "a boolean");
    return false;
  }
  return *value->asBool();
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "an integer");
  if (!value) return 0;
  if (!value->isInteger() || !value->asInt64()) {
    state_->wrongType(key, *value, "a signed 64-bit integer");
    return 0;
  }
  return *value->asInt64();
}

std::int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "an integer");
  if (!value) return 0;
  auto number = value->isInteger() ? value->asInt64() : std::nullopt;
  // A number outside the range is reported and not truncated: 2147483648 is an error, while
  // 2147483647 is returned.
  if (!number || *number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
    state_->wrongType(key, *value, "a signed 32-bit integer");
    return 0;
  }
  return static_cast<std::int32_t>(*number);
}

std::uint64_t KeyedUnarchiver::decodeUInt64ForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "an integer");
  if (!value) return 0;
  if (!value->isInteger() || !value->asUInt64()) {
    state_->wrongType(key, *value, "an unsigned 64-bit integer");
    return 0;
  }
  return *value->asUInt64();
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a number");
  if (!value) return 0.0;
  if (!value->isNumber()) {
    state_->wrongType(key, *value, "a number");
    return 0.0;
  }
  return *value->asDouble();
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a string");
  if (!value) return std::nullopt;
  // value is local to this call, so its text can be moved out without a copy.
  if (auto* text = value->asString()) return std::move(*text);
  state_->wrongType(key, *value, "a string");
  return std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "data");
  if (!value) return std::nullopt;
  if (auto* data = value->asData()) return std::move(*data);
  state_->wrongType(key, *value, "data");
  return std::nullopt;
}

std::optional<Date> KeyedUnarchiver::decodeDateForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a date");
  if (!value) return std::nullopt;
  if (value->isDate()) return value->asDate();
  state_->wrongType(key, *value, "a date");
  return std::nullopt;
}

std::optional<Uuid> KeyedUnarchiver::decodeUuidForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a UUID");
  if (!value) return std::nullopt;
  if (value->isUuid()) return value->asUuid();
  state_->wrongType(key, *value, "a UUID");
  return std::nullopt;
}

Value KeyedUnarchiver::decodeValueForKey(std::string_view key) {
  auto value = state_->valueForKey(key, "a value");
  // An absent key, a stored null and a failure all give a null Value; containsValueForKey and
  // hasFailed tell them apart.
  return value ? std::move(*value) : Value();
}

// Null without an error means that the key is absent, which is also how a null object was
// archived. In the other cases that give null an error is recorded.
std::shared_ptr<Codable> KeyedUnarchiver::decodeObjectImpl(std::string_view key, const ClassSet& allowed) {
  plist_t node = state_->lookup(key);
  if (!node) return nullptr;
  if (plist_get_node_type(node) != PLIST_UID) {
    state_->fail(kErrorWrongType, "The value for " + state_->where(key) + " is " +
                                      plistTypeName(plist_get_node_type(node)) + ", not an object", key);
    return nullptr;
  }
  return state_->resolve(node, allowed, key, *this);
}

std::optional<std::vector<std::shared_ptr<Codable>>> KeyedUnarchiver::decodeArrayImpl(std::string_view key,
                                                                                    const ClassSet& allowed) {
  plist_t node = state_->lookup(key);
  if (!node) return std::nullopt;
  if (plist_get_node_type(node) != PLIST_ARRAY) {
    state_->fail(kErrorWrongType, "The value for " + state_->where(key) + " is " +
                                      plistTypeName(plist_get_node_type(node)) + ", not an array of objects", key);
    return std::nullopt;
  }
  std::vector<std::shared_ptr<Codable>> objects;
  forEachArrayItem(node, [&](plist_t item) {
    if (plist_get_node_type(item) != PLIST_UID) {
      state_->fail(kErrorWrongType, "The array for " + state_->where(key) + " holds " +
                                        plistTypeName(plist_get_node_type(item)) + " where an object was expected", key);
      return false;
    }
    auto object = state_->resolve(item, allowed, key, *this);
    // resolve has recorded the error in this case, so the check after the loop returns nothing
    // instead of a shortened array.
    if (!object) return false;
    objects.push_back(std::move(object));
    return true;
  });
  if (state_->error) return std::nullopt;
  return objects;
}

std::optional<ObjectDictionary<Codable>> KeyedUnarchiver::decodeDictionaryImpl(std::string_view key,
                                                                              const ClassSet& allowed) {
  plist_t node = state_->lookup(key);
  if (!node) return std::nullopt;
  if (plist_get_node_type(node) != PLIST_DICT) {
    state_->fail(kErrorWrongType, "The value for " + state_->where(key) + " is " +
                                      plistTypeName(plist_get_node_type(node)) + ", not a dictionary of objects", key);
    return std::nullopt;
  }
  ObjectDictionary<Codable> objects;
  forEachDictItem(node, [&](std::string_view name, plist_t item) {
    // Object dictionaries hold no markers. A null stored with encodeValue is {"$null": true}, so
    // reading it here is reported as damage.
    if (isReservedKey(name) || !isStorableText(name)) {
      state_->fail(kErrorCorrupt, "The dictionary for " + state_->where(key) + " is damaged", key);
      return false;
    }
    if (plist_get_node_type(item) != PLIST_UID) {
      state_->fail(kErrorWrongType, "The dictionary for " + state_->where(key) + " holds " +
                                        plistTypeName(plist_get_node_type(item)) + " where an object was expected", key);
      return false;
    }
    auto object = state_->resolve(item, allowed, key, *this);
    if (!object) return false;
    // Stored names that differ still differ after unescaping, since reserved ones were refused
    // above.
    objects.insert_or_assign(unescapeKey(name), std::move(object));
    return true;
  });
  if (state_->error) return std::nullopt;
  return objects;
}

// For decoders that find the data unusable. Once the error is set, lookup finds no further keys,
// and resolve discards the object even if the decoder returns one.
void KeyedUnarchiver::failWithError(Error error) {
  if (!state_->error) state_->error = std::move(error);
}

bool KeyedUnarchiver::hasFailed() const { return state_->error.has_value(); }

// The reference points into this unarchiver's state and must not be used after the unarchiver is
// destroyed.
const std::optional<Error>& KeyedUnarchiver::error() const { return state_->error; }

}  // namespace platform::archive

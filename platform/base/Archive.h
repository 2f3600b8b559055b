// Keyed archives of object graphs, read back with secure decoding.
//
// An archive holds one root: an object of a class that adopts Codable, or a plain Value.
// Objects write their fields under string keys from encodeWithCoder(); they are rebuilt by
// a decoder registered under their class name, which reads the same keys from a
// KeyedUnarchiver. Every object in an archive is stored once: an object that several
// others refer to decodes to one shared object. An object that contains itself (a cycle)
// is refused when archiving and when reading, because a decoder builds each object from
// its finished children.
//
// Reading is secure: the caller names the classes it accepts at the root, and each
// nested read names the classes it accepts at that key, checked element by element for
// arrays and dictionaries of objects. Whatever the bytes hold, reading gives the object or
// one Error of kErrorDomain; it never throws, never reads outside the buffer and stops at
// kMaxDepth nested objects or containers.
//
// Inside a decoder, reads never fail loudly: a missing key gives the type's default (0,
// false, nothing, an empty pointer) and containsValueForKey() tells it apart. A key that
// holds another type than the one asked for records an error instead; the first error
// recorded (by a read, or by a decoder through failWithError) is what the whole read
// returns, even when the decoders went on to build objects. A decoder that returns an
// empty pointer without recording an error makes the read fail with kErrorInvalidObject.
//
// Numbers: decodeInt64/Int32/UInt64 accept stored integers that fit the type;
// decodeDouble accepts any stored number; decodeBool accepts only booleans.
//
// A codable class T derives from Codable and provides
//   static constexpr const char* kClassName = "T";          // the archived name
//   std::string_view className() const override { return kClassName; }
//   void encodeWithCoder(KeyedArchiver& coder) const override;
//   static std::shared_ptr<T> initWithCoder(KeyedUnarchiver& coder);
// Naming it in ClassSet::of<T>() registers its decoder; PLATFORM_REGISTER_CODABLE(T) in its
// source file registers it at start-up for classes that are only ever named by string.
//
// The bytes are a binary property list: {"$format": "platform.keyed-archive",
// "$version": 1, "$top": {"root": <reference or value>}, "$objects": [...]}, each object a
// dictionary with "$class" and its keys, references to objects as UID nodes.
//
// Archivers and unarchivers live for one call on the caller's thread; the registry may be
// used from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::archive {

inline constexpr const char* kErrorDomain = "platform.archive";
// Details of an error, where they apply: the key being read or written, the class of the
// object that was being decoded or was found.
inline constexpr const char* kErrorKeyKey = "key";
inline constexpr const char* kErrorClassNameKey = "className";

enum ErrorCode : std::int64_t {
  kErrorCorrupt = 1,             // not one of our archives, truncated or damaged
  kErrorUnsupportedVersion = 2,  // an archive of a format version this build cannot read
  kErrorUnknownClass = 3,        // a class name that no decoder is registered for
  kErrorClassNotAllowed = 4,     // a class outside the set the reader accepts there
  kErrorWrongType = 5,           // a key holds another type than the one asked for
  kErrorBadReference = 6,        // an object reference outside the archive's object table
  kErrorTooDeep = 7,             // nesting beyond kMaxDepth
  kErrorCycle = 8,               // an object that contains itself
  kErrorInvalidObject = 9,       // a decoder refused the content, or an encoder/decoder threw
  kErrorUnsupportedValue = 10,   // archiving: a value the format cannot hold (see below)
};

// Objects nested in objects, and containers nested in a value, beyond this are refused.
inline constexpr std::size_t kMaxDepth = 64;

inline constexpr const char* kFormatName = "platform.keyed-archive";
inline constexpr std::int64_t kFormatVersion = 1;

class KeyedArchiver;
class KeyedUnarchiver;

class Codable {
 public:
  virtual ~Codable() = default;
  // The name the archive records and the registry finds the decoder under. It must not
  // be empty or start with '$'.
  virtual std::string_view className() const = 0;
  virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

template <typename T>
concept CodableClass = std::derived_from<T, Codable> && std::convertible_to<decltype(T::kClassName), std::string_view> &&
                       requires(KeyedUnarchiver& coder) {
                         { T::initWithCoder(coder) } -> std::convertible_to<std::shared_ptr<T>>;
                       };

using Decoder = std::shared_ptr<Codable> (*)(KeyedUnarchiver& coder);

// Class name to decoder, for the whole process.
class CoderRegistry {
 public:
  static CoderRegistry& shared();

  // Registering the same decoder again is harmless. A name already taken by another
  // decoder keeps the first one and gives false.
  bool registerDecoder(std::string_view className, Decoder decoder);
  template <CodableClass T>
  bool registerClass() {
    return registerDecoder(T::kClassName, &decodeAs<T>);
  }
  // Nothing when no decoder is registered under the name.
  Decoder decoderFor(std::string_view className) const;

 private:
  CoderRegistry() = default;
  template <CodableClass T>
  static std::shared_ptr<Codable> decodeAs(KeyedUnarchiver& coder) {
    return T::initWithCoder(coder);
  }

  mutable std::shared_mutex mutex_;
  std::map<std::string, Decoder, std::less<>> decoders_;
};

#define PLATFORM_ARCHIVE_CONCAT_INNER(a, b) a##b
#define PLATFORM_ARCHIVE_CONCAT(a, b) PLATFORM_ARCHIVE_CONCAT_INNER(a, b)
// At namespace scope in the class's source file: PLATFORM_REGISTER_CODABLE(MyRecord);
#define PLATFORM_REGISTER_CODABLE(Type)                                  \
  [[maybe_unused]] static const bool PLATFORM_ARCHIVE_CONCAT(kCodableRegistered_, __LINE__) = \
      ::platform::archive::CoderRegistry::shared().registerClass<Type>()

// The classes a read accepts at one place, by archived name.
class ClassSet {
 public:
  ClassSet() = default;
  // By name; the classes must be registered by other means for their objects to decode.
  ClassSet(std::initializer_list<std::string_view> classNames);
  // By type; registers each class's decoder too.
  template <CodableClass... T>
  static ClassSet of() {
    ClassSet set;
    (set.addClass<T>(), ...);
    return set;
  }
  template <CodableClass T>
  ClassSet& addClass() {
    CoderRegistry::shared().registerClass<T>();
    return add(T::kClassName);
  }
  ClassSet& add(std::string_view className);
  ClassSet& add(const ClassSet& other);

  bool contains(std::string_view className) const;
  bool empty() const { return names_.empty(); }
  std::string description() const;  // "{A, B}"

 private:
  std::vector<std::string> names_;
};

// Writes one archive. Made only by the archivedData functions, which hand it to each
// object's encodeWithCoder(). Writing a key twice in one object keeps the later value.
//
// Refused with kErrorUnsupportedValue: keys and strings that are not UTF-8 or hold a NUL
// character, an empty object inside an array or dictionary of objects, a class name that
// is empty or starts with '$'.
class KeyedArchiver {
 public:
  static Result<Data> archivedData(const Codable& root);
  static Result<Data> archivedData(const std::shared_ptr<const Codable>& root);  // empty: an error
  // An archive whose root is a plain value (for example a data object).
  static Result<Data> archivedDataWithRootValue(const Value& root);

  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

  void encodeBool(std::string_view key, bool value);
  void encodeInt64(std::string_view key, std::int64_t value);
  void encodeInt32(std::string_view key, std::int32_t value) { encodeInt64(key, value); }
  void encodeUInt64(std::string_view key, std::uint64_t value);
  void encodeDouble(std::string_view key, double value);
  void encodeString(std::string_view key, std::string_view value);
  void encodeData(std::string_view key, const Data& value);
  void encodeDate(std::string_view key, const Date& value);
  void encodeUuid(std::string_view key, const Uuid& value);
  // Any value tree, null and UUIDs included; it reads back equal with decodeValueForKey.
  void encodeValue(std::string_view key, const Value& value);
  // An empty pointer writes nothing, so the key reads back as absent.
  void encodeObject(std::string_view key, const std::shared_ptr<const Codable>& object);

  // A range of shared pointers to codable objects (a vector, a list).
  template <typename Range>
  void encodeArrayOfObjects(std::string_view key, const Range& objects) {
    std::vector<const Codable*> pointers;
    for (const auto& object : objects) pointers.push_back(object.get());
    encodeObjectArray(key, pointers);
  }
  // A map (or range of pairs) from string keys to shared pointers to codable objects.
  template <typename Map>
  void encodeDictionaryOfObjects(std::string_view key, const Map& objects) {
    std::vector<std::pair<std::string_view, const Codable*>> entries;
    for (const auto& [name, object] : objects) entries.emplace_back(std::string_view(name), object.get());
    encodeObjectDictionary(key, entries);
  }

  // Makes the whole archiving fail with this error (the first one recorded wins).
  void failWithError(Error error);
  bool hasFailed() const;

 private:
  struct State;
  KeyedArchiver();
  ~KeyedArchiver();
  void encodeObjectArray(std::string_view key, const std::vector<const Codable*>& objects);
  void encodeObjectDictionary(std::string_view key,
                              const std::vector<std::pair<std::string_view, const Codable*>>& entries);
  static Result<Data> archive(const Codable* rootObject, const Value* rootValue);

  std::unique_ptr<State> state_;
};

template <typename T>
using ObjectDictionary = std::map<std::string, std::shared_ptr<T>, std::less<>>;

// Reads one archive. Made only by the unarchive functions, which hand it to the decoders.
class KeyedUnarchiver {
 public:
  // The root object, which must be of a class in `allowed` and, after decoding, a T.
  template <typename T = Codable>
  static Result<std::shared_ptr<T>> unarchiveObject(const Data& data, const ClassSet& allowed) {
    return unarchiveObject<T>(data.data(), data.size(), allowed);
  }
  template <typename T = Codable>
  static Result<std::shared_ptr<T>> unarchiveObject(const std::uint8_t* bytes, std::size_t length,
                                                     const ClassSet& allowed) {
    auto root = unarchiveRoot(bytes, length, allowed);
    if (!root.ok()) return root.error();
    if constexpr (std::is_same_v<T, Codable>) {
      return std::move(root).value();
    } else {
      auto typed = std::dynamic_pointer_cast<T>(root.value());
      if (!typed) return rootTypeMismatch(*root.value());
      return typed;
    }
  }
  // The common case: the root must be exactly of class T.
  template <CodableClass T>
  static Result<std::shared_ptr<T>> unarchiveObjectOfClass(const Data& data) {
    return unarchiveObject<T>(data, ClassSet::of<T>());
  }
  // The root of an archive made by archivedDataWithRootValue.
  static Result<Value> unarchiveRootValue(const Data& data);
  static Result<Value> unarchiveRootValue(const std::uint8_t* bytes, std::size_t length);

  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

  // Of the object being decoded.
  bool containsValueForKey(std::string_view key) const;
  // The number of items of the array at the key, read before any of them is decoded, so
  // a decoder can refuse more than it will ever hold; none when the key holds no array.
  std::optional<std::size_t> countOfArrayForKey(std::string_view key) const;

  bool decodeBoolForKey(std::string_view key);
  std::int64_t decodeInt64ForKey(std::string_view key);
  std::int32_t decodeInt32ForKey(std::string_view key);
  std::uint64_t decodeUInt64ForKey(std::string_view key);
  double decodeDoubleForKey(std::string_view key);
  std::optional<std::string> decodeStringForKey(std::string_view key);
  std::optional<Data> decodeDataForKey(std::string_view key);
  std::optional<Date> decodeDateForKey(std::string_view key);
  std::optional<Uuid> decodeUuidForKey(std::string_view key);
  // A value written with encodeValue (or any typed encode); null when absent.
  Value decodeValueForKey(std::string_view key);

  // An object of one of the allowed classes that is also a T; empty when absent.
  template <typename T = Codable>
  std::shared_ptr<T> decodeObjectOfClasses(std::string_view key, const ClassSet& allowed) {
    return cast<T>(decodeObjectImpl(key, allowed), key);
  }
  template <CodableClass T>
  std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
    return decodeObjectOfClasses<T>(key, ClassSet::of<T>());
  }
  // Nothing when absent; every element must be of an allowed class and a T.
  template <typename T = Codable>
  std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOfObjectsOfClasses(std::string_view key,
                                                                               const ClassSet& allowed) {
    auto objects = decodeArrayImpl(key, allowed);
    if (!objects) return std::nullopt;
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(objects->size());
    for (auto& object : *objects) {
      auto element = cast<T>(std::move(object), key);
      if (!element) return std::nullopt;
      typed.push_back(std::move(element));
    }
    return typed;
  }
  template <typename T = Codable>
  std::optional<ObjectDictionary<T>> decodeDictionaryOfObjectsOfClasses(std::string_view key,
                                                                        const ClassSet& allowed) {
    auto objects = decodeDictionaryImpl(key, allowed);
    if (!objects) return std::nullopt;
    ObjectDictionary<T> typed;
    for (auto& [name, object] : *objects) {
      auto element = cast<T>(std::move(object), key);
      if (!element) return std::nullopt;
      typed.emplace(name, std::move(element));
    }
    return typed;
  }

  // Makes the whole read fail with this error (the first one recorded wins).
  void failWithError(Error error);
  bool hasFailed() const;
  const std::optional<Error>& error() const;

 private:
  struct State;
  KeyedUnarchiver();
  ~KeyedUnarchiver();

  static Result<std::shared_ptr<Codable>> unarchiveRoot(const std::uint8_t* bytes, std::size_t length,
                                                        const ClassSet& allowed);
  static Error rootTypeMismatch(const Codable& root);

  template <typename T>
  std::shared_ptr<T> cast(std::shared_ptr<Codable> object, std::string_view key) {
    if constexpr (std::is_same_v<T, Codable>) {
      return object;
    } else {
      if (!object) return nullptr;
      auto typed = std::dynamic_pointer_cast<T>(object);
      if (!typed) failWrongObjectType(key, *object);
      return typed;
    }
  }
  void failWrongObjectType(std::string_view key, const Codable& found);

  std::shared_ptr<Codable> decodeObjectImpl(std::string_view key, const ClassSet& allowed);
  std::optional<std::vector<std::shared_ptr<Codable>>> decodeArrayImpl(std::string_view key,
                                                                      const ClassSet& allowed);
  std::optional<ObjectDictionary<Codable>> decodeDictionaryImpl(std::string_view key, const ClassSet& allowed);

  std::unique_ptr<State> state_;
};

}  // namespace platform::archive

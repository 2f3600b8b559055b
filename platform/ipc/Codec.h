// How a C++ type travels as one value of a request or a reply (platform/ipc/Service.h).
//
// Each Codec<T> gives the argument spec the connection checks before anything is decoded
// (spec()), the value T is sent as (encode()) and the way back (decode(), nothing when the
// value does not fit). A spec is exactly what decode() takes at its outer level, so a value
// that passed the connection's check fails to decode only when something inside it does
// not fit (an array element of another type, say).
//
// "None" travels as null (std::optional), a list as an array, a set of strings as an array
// of strings, an error in the dictionary form of platform::Error::toValue(). A Value
// argument takes any value, for the requests whose values are open.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ipc/Interface.h"

namespace platform::ipc {

template <class T>
struct Codec;

namespace internal {
template <class T, ValueType kType>
struct PlainCodec {
  static ArgumentSpec spec() { return ArgumentSpec{kType}; }
  static Value encode(T value) { return Value(std::move(value)); }
};
}  // namespace internal

template <>
struct Codec<bool> : internal::PlainCodec<bool, ValueType::Bool> {
  static std::optional<bool> decode(const Value& v) {
    if (!v.isBool()) return std::nullopt;
    return v.boolValue();
  }
};
template <>
struct Codec<std::int64_t> : internal::PlainCodec<std::int64_t, ValueType::Int> {
  static std::optional<std::int64_t> decode(const Value& v) {
    if (v.type() != ValueType::Int) return std::nullopt;
    return v.int64Value();
  }
};
template <>
struct Codec<std::uint64_t> : internal::PlainCodec<std::uint64_t, ValueType::UInt> {
  static std::optional<std::uint64_t> decode(const Value& v) {
    if (v.type() != ValueType::UInt) return std::nullopt;
    return v.uint64Value();
  }
};
template <>
struct Codec<double> : internal::PlainCodec<double, ValueType::Double> {
  static std::optional<double> decode(const Value& v) {
    if (v.type() != ValueType::Double) return std::nullopt;
    return v.asDouble();
  }
};
template <>
struct Codec<std::string> : internal::PlainCodec<std::string, ValueType::String> {
  static std::optional<std::string> decode(const Value& v) {
    const std::string* s = v.asString();
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
};
template <>
struct Codec<Uuid> : internal::PlainCodec<Uuid, ValueType::Uuid> {
  static std::optional<Uuid> decode(const Value& v) { return v.asUuid(); }
};
template <>
struct Codec<Date> : internal::PlainCodec<Date, ValueType::Date> {
  static std::optional<Date> decode(const Value& v) { return v.asDate(); }
};
template <>
struct Codec<Data> : internal::PlainCodec<Data, ValueType::Data> {
  static std::optional<Data> decode(const Value& v) {
    const Data* d = v.asData();
    return d ? std::optional<Data>(*d) : std::nullopt;
  }
};
template <>
struct Codec<Dictionary> : internal::PlainCodec<Dictionary, ValueType::Dictionary> {
  static std::optional<Dictionary> decode(const Value& v) {
    const Dictionary* d = v.asDictionary();
    return d ? std::optional<Dictionary>(*d) : std::nullopt;
  }
};
// An array whose elements are open.
template <>
struct Codec<Array> : internal::PlainCodec<Array, ValueType::Array> {
  static std::optional<Array> decode(const Value& v) {
    const Array* a = v.asArray();
    return a ? std::optional<Array>(*a) : std::nullopt;
  }
};
// Any value, as it came.
template <>
struct Codec<Value> {
  static ArgumentSpec spec() { return ArgumentSpec::any(); }
  static Value encode(Value value) { return value; }
  static std::optional<Value> decode(const Value& v) { return v; }
};
template <>
struct Codec<Error> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const Error& error) { return error.toValue(); }
  static std::optional<Error> decode(const Value& v) { return Error::fromValue(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static ArgumentSpec spec() {
    ArgumentSpec inner = Codec<T>::spec();
    inner.types.push_back(ValueType::Null);
    return inner;
  }
  static Value encode(std::optional<T> value) { return value ? Codec<T>::encode(std::move(*value)) : Value(); }
  static std::optional<std::optional<T>> decode(const Value& v) {
    if (v.isNull()) return std::optional<T>();
    auto inner = Codec<T>::decode(v);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::move(*inner));
  }
};

namespace internal {
template <class Container, class T>
struct ListCodec {
  static ArgumentSpec spec() { return ArgumentSpec({ValueType::Array}, Codec<T>::spec().types); }
  static Value encode(Container values) {
    Array out;
    out.reserve(values.size());
    for (auto& v : values) {
      // A set's elements cannot be moved out.
      if constexpr (std::is_const_v<std::remove_reference_t<decltype(v)>>) {
        out.push_back(Codec<T>::encode(v));
      } else {
        out.push_back(Codec<T>::encode(std::move(v)));
      }
    }
    return Value(std::move(out));
  }
  static std::optional<Container> decode(const Value& v) {
    const Array* a = v.asArray();
    if (!a) return std::nullopt;
    Container out;
    if constexpr (requires { out.reserve(a->size()); }) out.reserve(a->size());
    for (const Value& e : *a) {
      auto element = Codec<T>::decode(e);
      if (!element) return std::nullopt;
      out.insert(out.end(), std::move(*element));
    }
    return out;
  }
};
}  // namespace internal

template <class T>
struct Codec<std::vector<T>> : internal::ListCodec<std::vector<T>, T> {};
template <class T>
struct Codec<std::set<T>> : internal::ListCodec<std::set<T>, T> {};

// Whether T can travel.
template <class T>
concept Wire = requires(const Value& v) {
  { Codec<T>::spec() } -> std::same_as<ArgumentSpec>;
  { Codec<T>::decode(v) } -> std::same_as<std::optional<T>>;
};

}  // namespace platform::ipc

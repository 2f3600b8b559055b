// How log arguments reach the formatter: each one is captured, without copying, as a
// small tagged value that says what kind of thing it is. The kind decides how it prints
// and whether it is private by default. Callers never use this header directly; Log.h
// turns every argument of a log call into an Arg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/Value.h"

namespace platform::log::detail {

struct Arg {
  enum class Kind : std::uint8_t {
    None,    // no argument: the format asked for more than the call gave
    Signed,  // integers and enums, public by default
    Unsigned,
    Double,
    Bool,     // prints YES/NO as text, 1/0 as a number
    Text,     // strings, private by default
    Pointer,  // an address, public
    Object,   // anything that describes itself, private by default
  };
  using Describe = void (*)(const void* object, std::string& out);

  struct TextValue {
    const char* data;  // null prints "(null)"
    std::size_t size;
  };
  struct ObjectValue {
    const void* object;
    Describe describe;
  };

  Kind kind = Kind::None;
  std::uint8_t size = 0;  // bytes of the caller's integer, so %x of an int -1 is ffffffff
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
    TextValue text;
    const void* pointer;
    ObjectValue object;
  };

  constexpr Arg() : i(0) {}
};

// Renders an argument as %@ would, shown in full. Used for the elements of ranges and the
// value inside optionals, whose privacy the enclosing argument decides.
void appendDefault(std::string& out, const Arg& arg);

template <typename T>
inline constexpr bool kDependentFalse = false;

template <typename T>
concept HasDescription = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string_view>;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct SmartPointee {
  using type = void;
};
template <typename T>
struct SmartPointee<std::shared_ptr<T>> {
  using type = T;
};
template <typename T, typename D>
struct SmartPointee<std::unique_ptr<T, D>> {
  using type = T;
};

// Pointers to these print what they point at (or "(null)"); other pointers print their
// address.
template <typename T>
inline constexpr bool kDescribedPointee =
    HasDescription<T> || std::is_same_v<T, Uuid> || std::is_base_of_v<std::exception, T>;

template <typename T>
concept Range = requires(const T& t) {
  std::begin(t);
  std::end(t);
};

template <typename T>
Arg makeArg(const T& value);

template <typename T>
void describeValue(const void* object, std::string& out) {
  const T& value = *static_cast<const T*>(object);
  if constexpr (HasDescription<T>) {
    out += value.description();
  } else if constexpr (std::is_same_v<T, Uuid>) {
    out += value.string();
  } else if constexpr (std::is_same_v<T, Date>) {
    out += value.iso8601();
  } else if constexpr (std::is_same_v<T, Dictionary>) {
    out += Value(value).description();
  } else if constexpr (std::is_same_v<T, Data>) {
    out += '<';
    out += hexString(value);
    out += '>';
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out += value.string();
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    out += value.what();
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      appendDefault(out, makeArg(*value));
    } else {
      out += "(null)";
    }
  } else {
    out += '(';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      appendDefault(out, makeArg(element));
    }
    out += ')';
  }
}

template <typename T>
void describePointee(const void* object, std::string& out) {
  if (object == nullptr) {
    out += "(null)";
  } else {
    describeValue<T>(object, out);
  }
}

inline Arg textArg(const char* data, std::size_t size) {
  Arg a;
  a.kind = Arg::Kind::Text;
  a.text = {data, size};
  return a;
}

inline Arg objectArg(const void* object, Arg::Describe describe) {
  Arg a;
  a.kind = Arg::Kind::Object;
  a.object = {object, describe};
  return a;
}

template <typename T>
Arg makeArg(const T& value) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::Bool;
    a.b = value;
  } else if constexpr (std::is_enum_v<U>) {
    return makeArg(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::Signed;
    a.size = sizeof(U);
    a.i = value;
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::Unsigned;
    a.size = sizeof(U);
    a.u = value;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::Double;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return textArg(nullptr, 0);
  } else if constexpr (std::is_array_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    // A char buffer need not be terminated: never read past its end.
    return textArg(value, strnlen(value, std::extent_v<U>));
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return textArg(value, value ? std::strlen(value) : 0);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    std::string_view text = value;
    return textArg(text.data(), text.size());
  } else if constexpr (std::is_pointer_v<U>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (kDescribedPointee<Pointee>) {
      return objectArg(value, &describePointee<Pointee>);
    } else {
      a.kind = Arg::Kind::Pointer;
      a.pointer = reinterpret_cast<const void*>(value);
    }
  } else if constexpr (!std::is_void_v<typename SmartPointee<U>::type>) {
    using Pointee = std::remove_cv_t<typename SmartPointee<U>::type>;
    if constexpr (kDescribedPointee<Pointee>) {
      return objectArg(value.get(), &describePointee<Pointee>);
    } else {
      a.kind = Arg::Kind::Pointer;
      a.pointer = value.get();
    }
  } else if constexpr (HasDescription<U> || std::is_same_v<U, Uuid> || std::is_same_v<U, Date> ||
                       std::is_same_v<U, Data> || std::is_same_v<U, Dictionary> ||
                       std::is_same_v<U, std::filesystem::path> || std::is_base_of_v<std::exception, U> ||
                       IsOptional<U>::value || Range<U>) {
    return objectArg(&value, &describeValue<U>);
  } else {
    static_assert(kDependentFalse<U>, "this type cannot be logged: give it a description() method");
  }
  return a;
}

}  // namespace platform::log::detail

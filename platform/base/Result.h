// A value or the error that stopped it from being made. [[nodiscard]]: a result that is
// dropped unread is a failure nobody saw; a caller that means to ignore one says so with
// a (void) cast.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/base/Error.h"

namespace platform {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : storage_(std::move(value)) {}
  Result(Error error) : storage_(std::move(error)) {}

  bool ok() const { return storage_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { assert(ok()); return std::get<0>(storage_); }
  T& value() & { assert(ok()); return std::get<0>(storage_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(storage_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(storage_); }

 private:
  std::variant<T, Error> storage_;
};

// For operations that produce nothing but may fail.
struct Success {};
using Status = Result<Success>;
inline Status ok() { return Status(Success{}); }

}  // namespace platform

// Generic value utilities: three-way comparison, clamping, combining values that may be
// absent, change records, value-or-error results, and running work later on a queue.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "platform/dispatch/Queue.h"

namespace calculator {

enum class ComparisonResult : int { Ascending = -1, Same = 0, Descending = 1 };
enum class EnumerationResult { Continue, Stop };

// Descending when a > b, else same when a == b, else ascending (so an unordered pair, a
// not-a-number against anything, is ascending both ways).
template <typename T>
ComparisonResult compare(const T& a, const T& b) {
  if (a > b) return ComparisonResult::Descending;
  if (a == b) return ComparisonResult::Same;
  return ComparisonResult::Ascending;
}

// The smaller of a and b: b when b < a, else a. The larger: b when b >= a, else a.
template <typename T>
T smallerOf(const T& a, const T& b) { return b < a ? b : a; }
template <typename T>
T largerOf(const T& a, const T& b) { return b >= a ? b : a; }
// Crossed bounds give minVal; a not-a-number x gives minVal.
template <typename T>
T clamp(const T& minVal, const T& x, const T& maxVal) { return largerOf(minVal, smallerOf(x, maxVal)); }
template <typename T>
struct ClosedRange {
  T lower, upper;
  T clampValue(const T& v) const { return clamp(lower, v, upper); }
};

template <typename A, typename B>
std::optional<std::tuple<A, B>> unwrap(const std::optional<A>& a, const std::optional<B>& b) {
  if (!a || !b) return std::nullopt;
  return std::make_tuple(*a, *b);
}
template <typename A, typename B, typename C>
std::optional<std::tuple<A, B, C>> unwrap(const std::optional<A>& a, const std::optional<B>& b,
                                          const std::optional<C>& c) {
  if (!a || !b || !c) return std::nullopt;
  return std::make_tuple(*a, *b, *c);
}

template <typename T>
struct ChangedValue {
  ChangedValue(T from, T to) : fromValue(std::move(from)), toValue(std::move(to)) {}
  T fromValue, toValue;
};
template <typename T>
std::optional<ChangedValue<T>> diffValues(const T& a, const T& to) {
  if (a == to) return std::nullopt;
  return ChangedValue<T>(a, to);
}

template <typename T>
struct Result {
  struct Success { T value; };
  struct Error { std::string message; };
  std::variant<Success, Error> content;
  bool isSuccess() const { return std::holds_alternative<Success>(content); }
};

// Runs the closure later on the queue (the main queue without one), never inside the call.
void async(platform::dispatch::Block closure);
void async(const std::shared_ptr<platform::dispatch::Queue>& queue, platform::dispatch::Block closure);
// Runs it once the delay (seconds, truncated to nanoseconds) has passed on the queue's
// monotonic clock.
void after(double delaySeconds, platform::dispatch::Block closure);
void after(double delaySeconds, const std::shared_ptr<platform::dispatch::Queue>& queue, platform::dispatch::Block closure);

}  // namespace calculator

// What the crypto facility takes as input, and how it reports failures.
//
// Every operation reads its input through a ByteView, so callers can pass a Data, a
// std::string, a string literal or a raw buffer without copying. A ByteView does not own
// what it points at: it is meant for parameters, not for storage.
//
// Failures (a key or IV of the wrong length, an argument out of range, libcrypto refusing
// an operation) are errors of kErrorDomain with one of the codes below. Nothing throws and
// nothing aborts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::crypto {

inline constexpr const char* kErrorDomain = "platform.crypto";

enum ErrorCode : std::int64_t {
  kErrorInvalidKeyLength = 1,   // a key of a length the algorithm does not take
  kErrorInvalidIvLength = 2,    // an initialisation vector of the wrong length
  kErrorInvalidArgument = 3,    // an iteration count, output length or similar out of range
  kErrorLibrary = 4,            // libcrypto failed; its first queued error is in the description
  kErrorRandomUnavailable = 5,  // the secure random source could not deliver
};

class ByteView {
 public:
  constexpr ByteView() = default;
  ByteView(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  ByteView(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
  template <std::size_t N>
  ByteView(const std::array<std::uint8_t, N>& bytes) : data_(bytes.data()), size_(N) {}
  ByteView(const Data& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  ByteView(std::string_view text) : ByteView(text.data(), text.size()) {}
  ByteView(const std::string& text) : ByteView(text.data(), text.size()) {}
  ByteView(const char* text) : ByteView(std::string_view(text)) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// True when both hold the same bytes. The time taken depends only on the lengths, so a
// comparison of a received MAC or digest against the expected one leaks nothing of where
// they differ. Different lengths compare unequal at once (lengths are not secret).
bool constantTimeEqual(ByteView a, ByteView b);

// An error of kErrorDomain; with kErrorLibrary the text of libcrypto's first queued
// error (if any) is appended to the description, and the queue is cleared.
Error makeError(ErrorCode code, std::string description);

}  // namespace platform::crypto

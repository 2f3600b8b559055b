// An error value: a domain, an integer code and a dictionary of details.
//
// Errors are plain values; completions take `const std::optional<Error>&`. The details
// may carry a localized description under kLocalizedDescriptionKey and an underlying
// error under kUnderlyingErrorKey (itself in the dictionary form of toValue()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform {

inline constexpr const char* kLocalizedDescriptionKey = "LocalizedDescription";
inline constexpr const char* kUnderlyingErrorKey = "UnderlyingError";

class Error {
 public:
  Error() = default;
  Error(std::string domain, std::int64_t code, Dictionary userInfo = {});
  // Shorthand for an error whose details hold only a localized description.
  static Error withDescription(std::string domain, std::int64_t code, std::string description);

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const Dictionary& userInfo() const { return userInfo_; }
  Dictionary& userInfo() { return userInfo_; }

  bool is(std::string_view domain, std::int64_t code) const { return domain_ == domain && code_ == code; }

  // The description in the details, or a generic sentence naming domain and code.
  std::string localizedDescription() const;
  // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}" for logs.
  std::string description() const;

  // A dictionary {domain, code, userInfo} for carrying errors over IPC and in archives.
  Value toValue() const;
  // Nothing when the value does not have that shape.
  static std::optional<Error> fromValue(const Value& value);

  bool operator==(const Error& other) const = default;

 private:
  std::string domain_;
  std::int64_t code_ = 0;
  Dictionary userInfo_;
};

}  // namespace platform

// Reads the device salt from the keychain (never writes it) and makes the salted name
// digest.
//
// Contract:
// - deviceSalt() runs on dispatchQueue() only (it checks). The salt is cached once a read
//   found it; a read that fails (no item, the phone locked, any keychain error) caches
//   nothing, so the next call asks the keychain again.
// - stringDigestForName() may be called from any queue but dispatchQueue(): an empty name
//   gives nothing without reading the salt; a name equal to the cached one gives the cached
//   digest; else SHA-1 over the name's bytes followed by the salt, each byte in lowercase
//   hexadecimal without a leading zero ("%x"). No salt: nothing, the cache unchanged.
// - The salt is never logged or written anywhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace messagesrelay {

inline constexpr const char* kPRSaltLabel = "deviceSalt";
inline constexpr const char* kPRSaltAccessGroup = "com.orvek.Scrivel";

class PRVeskCryptographer {
 public:
  // Reads the salt item's data; the keychain of the device root unless a test gives one.
  using SaltReader = std::function<platform::Result<platform::Data>()>;

  // The one parlind's main made; nothing (and a logged fault) before main set it.
  static std::shared_ptr<PRVeskCryptographer> sharedCryptographer();
  static void setSharedCryptographer(const std::shared_ptr<PRVeskCryptographer>& made);
  explicit PRVeskCryptographer(SaltReader reader = {});

  const std::shared_ptr<platform::dispatch::Queue>& dispatchQueue() const { return queue_; }
  std::optional<platform::Data> deviceSalt();
  std::optional<std::string> stringDigestForName(const std::string& name);

  const std::optional<std::string>& cachedRecipientName() const { return cachedRecipientName_; }
  void setCachedRecipientName(std::optional<std::string> name) { cachedRecipientName_ = std::move(name); }
  const std::optional<std::string>& cachedRecipientDigest() const { return cachedRecipientDigest_; }
  void setCachedRecipientDigest(std::optional<std::string> digest) { cachedRecipientDigest_ = std::move(digest); }

  // "%x" per byte of SHA-1(name bytes, salt).
  static std::string digestText(const std::string& name, const platform::Data& salt);

 private:
  SaltReader reader_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::optional<platform::Data> salt_;
  std::optional<std::string> cachedRecipientName_;
  std::optional<std::string> cachedRecipientDigest_;
};

}  // namespace messagesrelay

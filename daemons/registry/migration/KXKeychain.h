// The migration key's keychain item: 32 random bytes kept as a synchronizable generic
// password, so that the user's other phones get it too, stored as Base64 text.
//
// Key material is never logged: log lines show only the first six characters of the
// Base64 text of the key's SHA-256 digest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/keychain/Keychain.h"

namespace quellind::migration {

inline constexpr const char* kKXKeychainLabelPrefix = "com.orvek.veskregistry";
inline constexpr const char* kKXKeychainAccessGroup = "com.orvek.veskregistry.migration";
inline constexpr const char* kKXKeychainViewHint = "VeskRegistry";
inline constexpr std::size_t kKXMigrationKeyLength = 32;

class KXKeychain {
 public:
  KXKeychain() = delete;

  // The item of the key named `name`, without its value (also the query for it).
  static platform::keychain::Item keyAttributesWithName(std::string_view name);
  static void removeKeyWithName(std::string_view name);
  // Callers remove an existing item first.
  static bool storeKeyWithData(const platform::Data& key, std::string_view name);
  // Replaces the key with 32 new random bytes. Refused, keeping the old key, while the key
  // bag keeps the item shut: removing first and failing to store would lose the key.
  static bool newKeyWithName(std::string_view name);
  static std::optional<platform::Data> retrieveKeyWithName(std::string_view name);

  // What log lines show of a key.
  static std::string keyDigest(const platform::Data& key);
};

// Standard Base64 (with padding, no line breaks); decoding refuses anything else.
std::string KXBase64Encode(const platform::Data& data);
std::optional<platform::Data> KXBase64Decode(std::string_view text);

}  // namespace quellind::migration

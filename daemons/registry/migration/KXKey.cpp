/*
 * Seals and opens payloads with a migration key that is fetched from the keychain for each
 * operation and handed to KXMigrationCipher. One pair of methods works with the phone's role and
 * the current time, while the Raw pair takes salt and date from the caller. Since no key is kept
 * in memory between calls, a key replaced in the keychain counts from the next call on. A key that
 * cannot be fetched gives nullopt.
 */
#include "daemons/registry/migration/KXKey.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration/KXKeychain.h"

namespace quellind::migration {

using platform::Data;

std::optional<Data> KXKey::timeDerivedKeyFrom(const Data& key, std::int64_t keyIndex, const Data& paddedSalt) {
  return KXMigrationCipher::timeDerivedKeyFrom(key, keyIndex, paddedSalt, platform::Date::now());
}

std::optional<Data> KXKey::key() const { return KXKeychain::retrieveKeyWithName(keyName_); }

// The old item is removed first because storeKeyWithData adds an item and does not replace one.
// The removal's outcome is not looked at, since there may be no earlier key.
bool KXKey::storeKey(const Data& key) const {
  KXKeychain::removeKeyWithName(keyName_);
  bool stored = KXKeychain::storeKeyWithData(key, keyName_);
  if (!stored) ZRClientLog().log("KXKey: Unable to store key");
  return stored;
}

std::optional<Data> KXKey::encryptPayload(const Data& payload) const {
  auto migrationKey = key();
  if (!migrationKey) {
    ZRClientLog().log("KXKey: encryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  return sealPayload(*migrationKey, payload, kKXPhoneRole, platform::Date::now());
}

std::optional<Data> KXKey::decryptPayload(const Data& data) const {
  auto migrationKey = key();
  if (!migrationKey) {
    ZRClientLog().log("KXKey: decryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  return openPayload(*migrationKey, data, kKXPhoneRole, platform::Date::now());
}

std::optional<Data> KXKey::encryptPayloadRaw(const Data& payload, const Data& salt, const platform::Date& date) const {
  auto migrationKey = key();
  if (!migrationKey) {
    ZRClientLog().log("KXKey: encryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  // Sealing uses index 0 alone, while opening leaves the choice of window to decryptInWindows.
  auto derived = KXMigrationCipher::timeDerivedKeyFrom(*migrationKey, 0, salt, date);
  if (!derived) {
    ZRClientLog().log("KXKey: encryptPayload Failed to create time derived key");
    return std::nullopt;
  }
  return encryptPayloadRawWithKey(payload, derived);
}

std::optional<Data> KXKey::decryptPayloadRaw(const Data& ciphertext, const Data& salt, const platform::Date& date) const {
  auto migrationKey = key();
  if (!migrationKey) {
    ZRClientLog().log("KXKey: decryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  return decryptInWindows(*migrationKey, ciphertext, salt, date);
}

}  // namespace quellind::migration

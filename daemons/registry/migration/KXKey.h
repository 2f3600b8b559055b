// The migration key's payload cipher: KXMigrationCipher with the key read from the
// keychain item named by the keymaster, afresh at every call, and the phone's padders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemons/registry/migration/cipher/KXMigrationCipher.h"
#include "platform/base/Value.h"

namespace quellind::migration {

class KXKey : public KXMigrationCipher {
 public:
  // The key of the keychain item named `keyName` (the keymaster's name).
  explicit KXKey(std::string keyName) : keyName_(std::move(keyName)) {}
  const std::string& name() const { return keyName_; }

  using KXMigrationCipher::timeDerivedKeyFrom;
  static std::optional<platform::Data> timeDerivedKeyFrom(const platform::Data& key, std::int64_t keyIndex,
                                                          const platform::Data& paddedSalt);

  std::optional<platform::Data> key() const;
  bool storeKey(const platform::Data& key) const;

  std::optional<platform::Data> encryptPayload(const platform::Data& payload) const;
  std::optional<platform::Data> decryptPayload(const platform::Data& envelope) const;

  std::optional<platform::Data> encryptPayloadRaw(const platform::Data& payload, const platform::Data& paddedSalt,
                                                  const platform::Date& date) const;
  std::optional<platform::Data> decryptPayloadRaw(const platform::Data& ciphertext, const platform::Data& paddedSalt,
                                                  const platform::Date& date) const;

 private:
  std::string keyName_;
};

}  // namespace quellind::migration

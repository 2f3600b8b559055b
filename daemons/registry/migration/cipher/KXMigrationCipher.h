// The migration payload cipher, spoken with the wrist device during a migration.
//
// A payload is encrypted with a key derived (PBKDF2-HMAC-SHA256, 10000 rounds) from the
// migration key, the current five-minute window of the clock and a random 8-byte salt
// padded with the direction's fixed padder; AES-256-CTR runs over the payload followed by
// its SHA-256 digest. The envelope is a ZRPBBTMigrationCiphertext: salt, then
// ciphertext. A receiver tries the windows now, before and after, so a payload decrypts
// within about five minutes either side of when it was made and not two windows away.
//
// Every operation answers nothing (or false) on failure and logs one line; key material
// is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace quellind::migration {

// The salt padders, shared with the wrist device: the phone pads what it encrypts with
// the first and what it decrypts with the second; the wrist device the other way round.
inline constexpr const char* kKXEncryptionSaltPadder = "3D9B6A14-72C5-4E08-A1F3-5B2C8E7D9F60";
inline constexpr const char* kKXDecryptionSaltPadder = "A7E4C219-5F3D-4B86-9C0A-E21F6D8B4C35";

inline constexpr std::size_t kKXSaltLength = 8;
inline constexpr std::uint32_t kKXDerivationRounds = 10000;
inline constexpr std::uint64_t kKXKeyWindowSeconds = 300;
// Status of the stream transform when the output takes no bytes.
inline constexpr int kKXStreamWriteFailed = -36;

// Which padder each direction of one end uses.
struct KXCipherRole {
  const char* sealPadder;
  const char* openPadder;
};
inline constexpr KXCipherRole kKXPhoneRole{kKXEncryptionSaltPadder, kKXDecryptionSaltPadder};
inline constexpr KXCipherRole kKXWristRole{kKXDecryptionSaltPadder, kKXEncryptionSaltPadder};

class KXMigrationCipher {
 public:
  static std::optional<platform::Data> randomData(std::size_t length);
  // The salt with the phone's padder for its direction.
  static std::optional<platform::Data> paddedSalt(const std::optional<platform::Data>& salt, bool forEncryption);
  static std::optional<platform::Data> paddedSaltWithPadder(const std::optional<platform::Data>& salt,
                                                            const char* padder);
  static std::optional<platform::Data> derivedKeyFrom(const platform::Data& password, const platform::Data& salt);
  // keyIndex is -1, 0 or +1: the window before, the current one, the one after.
  static std::optional<platform::Data> timeDerivedKeyFrom(const platform::Data& key, std::int64_t keyIndex,
                                                          const platform::Data& paddedSalt, const platform::Date& date);
  static std::optional<platform::Data> encryptPayloadRawWithKey(const platform::Data& payload,
                                                                const std::optional<platform::Data>& derivedKey);
  static std::optional<platform::Data> decryptPayloadRawWithKey(const platform::Data& ciphertext,
                                                                const std::optional<platform::Data>& derivedKey);

  // The envelope of `payload` under `migrationKey`, as `role` seals it at `date`.
  static std::optional<platform::Data> sealPayload(const platform::Data& migrationKey, const platform::Data& payload,
                                                   const KXCipherRole& role, const platform::Date& date);
  // The payload of an envelope the other end sealed, tried in the windows around `date`.
  static std::optional<platform::Data> openPayload(const platform::Data& migrationKey, const platform::Data& envelope,
                                                   const KXCipherRole& role, const platform::Date& date);
  static std::optional<platform::Data> decryptInWindows(const platform::Data& migrationKey,
                                                        const platform::Data& ciphertext,
                                                        const platform::Data& paddedSalt, const platform::Date& date);
};

// AES-256-CTR from a zero counter block over the input, through one 16384-byte buffer.
// 0, or kKXStreamWriteFailed when the output refused bytes.
int KXStreamTransform(const platform::Data& input, platform::Data& output, const platform::Data& key);

}  // namespace quellind::migration

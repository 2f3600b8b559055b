#include "daemons/registry/migration/cipher/KXMigrationCipher.h"

#include <algorithm>
#include <array>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "platform/crypto/AesCtr.h"
#include "platform/crypto/Bytes.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/KeyDerivation.h"
#include "platform/crypto/Random.h"

namespace quellind::migration {

using platform::Data;

namespace {
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kStreamBufferLength = 16384;
}  // namespace

int KXStreamTransform(const Data& input, Data& output, const Data& key) {
  std::array<std::uint8_t, platform::crypto::kAesCtrIvLength> counter{};
  auto cryptor = platform::crypto::AesCtrCryptor::create(key, counter);
  if (!cryptor.ok()) return kKXStreamWriteFailed;
  std::vector<std::uint8_t> buffer(kStreamBufferLength);
  std::size_t offset = 0;
  while (offset < input.size()) {
    std::size_t length = std::min(kStreamBufferLength, input.size() - offset);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), length, buffer.begin());
    if (!cryptor.value().update(platform::crypto::ByteView(buffer.data(), length), buffer.data(), buffer.size()).ok()) {
      return kKXStreamWriteFailed;
    }
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    offset += length;
  }
  return 0;
}

std::optional<Data> KXMigrationCipher::randomData(std::size_t length) {
  auto bytes = platform::crypto::randomBytes(length);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<Data> KXMigrationCipher::paddedSalt(const std::optional<Data>& salt, bool forEncryption) {
  return paddedSaltWithPadder(salt, forEncryption ? kKXEncryptionSaltPadder : kKXDecryptionSaltPadder);
}

std::optional<Data> KXMigrationCipher::paddedSaltWithPadder(const std::optional<Data>& salt, const char* padderText) {
  auto padder = platform::Uuid::parse(padderText);
  if (!padder) {
    ZRClientLog().log("KXKey: salt padder malformed UUID");
    return std::nullopt;
  }
  if (!salt) {
    ZRClientLog().log("KXKey: padded salt something something");
    return std::nullopt;
  }
  Data padded = *salt;
  padded.insert(padded.end(), padder->bytes().begin(), padder->bytes().end());
  if (padded.size() != salt->size() + 16) {
    ZRClientLog().log("KXKey: padded salt something something");
    return std::nullopt;
  }
  return padded;
}

std::optional<Data> KXMigrationCipher::derivedKeyFrom(const Data& password, const Data& salt) {
  if (password.size() < 32) {
    ZRClientLog().log("KXKeychain: derivedKeyFrom Missing key or something");
    return std::nullopt;
  }
  auto derived = platform::crypto::pbkdf2HmacSha256(password, salt, kKXDerivationRounds, 32);
  if (!derived.ok()) {
    ZRClientLog().log("KXKey: derivedKeyFrom Failed to create key (%{public}@)", derived.error().code());
    return std::nullopt;
  }
  return std::move(derived).value();
}

std::optional<Data> KXMigrationCipher::timeDerivedKeyFrom(const Data& key, std::int64_t keyIndex, const Data& paddedSalt,
                                              const platform::Date& date) {
  if (static_cast<std::uint64_t>(keyIndex + 1) >= 3) {
    ZRClientLog().log("KXKeychain: Key index out-of-range");
    return std::nullopt;
  }
  double since = date.secondsSinceReferenceDate;
  std::uint64_t seconds = since > 0 ? static_cast<std::uint64_t>(since) : 0;
  if (seconds == 0) {
    ZRClientLog().log("KXKeychain: timeDerivedKeyFrom Arggh! Time is negative!");
    return std::nullopt;
  }
  std::uint64_t counter = static_cast<std::uint64_t>(keyIndex) + seconds / kKXKeyWindowSeconds;
  Data password;
  for (int i = 0; i < 8; ++i) password.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
  password.insert(password.end(), key.begin(), key.end());
  return derivedKeyFrom(password, paddedSalt);
}

std::optional<Data> KXMigrationCipher::encryptPayloadRawWithKey(const Data& payload, const std::optional<Data>& derivedKey) {
  if (!derivedKey) {
    ZRClientLog().log("KXKey: encryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  auto digest = platform::crypto::sha256(payload);
  if (digest.size() != kDigestLength) {
    ZRClientLog().log("KXKey: encryptPayload Failed to sha plaintext");
    return std::nullopt;
  }
  Data input = payload;
  input.insert(input.end(), digest.begin(), digest.end());
  Data output;
  int status = KXStreamTransform(input, output, *derivedKey);
  if (status != 0) {
    ZRClientLog().log("KXKey: encryptPayload Could not encrypt payload (%{public}@)", status);
    return std::nullopt;
  }
  return output;
}

std::optional<Data> KXMigrationCipher::decryptPayloadRawWithKey(const Data& ciphertext, const std::optional<Data>& derivedKey) {
  if (!derivedKey) {
    ZRClientLog().log("KXKey: decryptPayload Failed to retrieve key from keychain");
    return std::nullopt;
  }
  Data output;
  int status = KXStreamTransform(ciphertext, output, *derivedKey);
  if (output.size() < kDigestLength + 1) return std::nullopt;
  Data plaintext(output.begin(), output.end() - static_cast<std::ptrdiff_t>(kDigestLength));
  Data trailer(output.end() - static_cast<std::ptrdiff_t>(kDigestLength), output.end());
  if (status != 0 || !platform::crypto::constantTimeEqual(platform::crypto::sha256(plaintext), trailer)) return std::nullopt;
  return plaintext;
}

std::optional<Data> KXMigrationCipher::sealPayload(const Data& migrationKey, const Data& payload,
                                                   const KXCipherRole& role, const platform::Date& date) {
  auto salt = randomData(kKXSaltLength);
  if (!salt) {
    ZRClientLog().log("KXKey: Error creating random salt");
    return std::nullopt;
  }
  auto padded = paddedSaltWithPadder(salt, role.sealPadder);
  if (!padded) {
    ZRClientLog().log("KXKey: no padded salt");
    return std::nullopt;
  }
  auto derived = timeDerivedKeyFrom(migrationKey, 0, *padded, date);
  if (!derived) {
    ZRClientLog().log("KXKey: encryptPayload Failed to create time derived key");
    return std::nullopt;
  }
  auto ciphertext = encryptPayloadRawWithKey(payload, derived);
  if (!ciphertext) return std::nullopt;
  registry::protocol::ZRPBBTMigrationCiphertext envelope;
  envelope.setSalt(*salt);
  envelope.setCiphertext(std::move(*ciphertext));
  return envelope.data();
}

std::optional<Data> KXMigrationCipher::openPayload(const Data& migrationKey, const Data& data, const KXCipherRole& role,
                                                   const platform::Date& date) {
  auto envelope = platform::protobuf::Codable::initWithData<registry::protocol::ZRPBBTMigrationCiphertext>(data);
  auto padded = envelope ? paddedSaltWithPadder(envelope->salt(), role.openPadder) : std::nullopt;
  if (!padded) {
    ZRClientLog().log("KXKey: no padded salt");
    return std::nullopt;
  }
  return decryptInWindows(migrationKey, envelope->ciphertext().value_or(Data{}), *padded, date);
}

std::optional<Data> KXMigrationCipher::decryptInWindows(const Data& migrationKey, const Data& ciphertext,
                                                        const Data& paddedSalt, const platform::Date& date) {
  for (std::int64_t index : {0, -1, 1}) {
    auto derived = timeDerivedKeyFrom(migrationKey, index, paddedSalt, date);
    if (!derived) continue;
    if (auto plaintext = decryptPayloadRawWithKey(ciphertext, derived)) return plaintext;
  }
  ZRClientLog().log("KXKey: decryptPayload Could not decrypt and verify payload");
  return std::nullopt;
}

}  // namespace quellind::migration

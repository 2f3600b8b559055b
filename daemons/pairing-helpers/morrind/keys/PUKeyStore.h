// The daemon's secrets in the keychain: the raw bytes of the only-remote-unlock passcode,
// one generic-password item per label (service "Morrin", access group
// "com.orvek.paired-unlock"), reachable only while the phone is unlocked, this device only.
//
// It also keeps RSA key pairs by label (2048 bits, the public key as DER
// SubjectPublicKeyInfo, the private key as DER PKCS #8), for short data encrypted to them.
//
// Contract:
// - Storing replaces any item of the same label; the bytes never reach a log.
// - A read gives nothing when no item matches or the keychain refuses (locked, damaged).
// - Keys are reachable only while the phone is unlocked unless the caller allows access
//   while locked. Encryption uses OAEP padding; input longer than the key's room for it
//   (214 bytes for 2048 bits) gives nothing, as does a missing key.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace morrind {

inline constexpr const char* kPUKeychainService = "Morrin";
inline constexpr const char* kPUKeychainAccessGroup = "com.orvek.paired-unlock";
inline constexpr const char* kPUPasscodeLabel = "passcode";

class PUKeyStore {
 public:
  bool storePasscodeBlob(const platform::Data& blob, const std::string& label);
  std::optional<platform::Data> getPasscodeBlobWithLabel(const std::string& label);
  void deletePasscodeBlobWithLabel(const std::string& label);

  // A new pair for the label, replacing any earlier one; the public key, or nothing.
  std::optional<platform::Data> newKeyWithLabel(const std::string& label, bool allowAccessWhenLocked);
  bool storeEncryptionKey(const platform::Data& publicKey, const std::string& label, bool allowAccessWhenLocked);
  bool hasKeyWithLabel(const std::string& label, bool isPublic);
  void deleteKeyWithLabel(const std::string& label);
  std::optional<platform::Data> getEncryptionKeyWithLabel(const std::string& label);
  std::optional<platform::Data> encryptBlob(const platform::Data& blob, const std::string& keyLabel);
  std::optional<platform::Data> decryptBlob(const platform::Data& blob, const std::string& keyLabel);
};

}  // namespace morrind

// The daemon's secrets in the keychain: the raw bytes of the only-remote-unlock passcode,
// one generic-password item per label (service "Morrin", access group
// "com.orvek.paired-unlock"), reachable only while the phone is unlocked, this device only.
//
// Contract:
// - Storing replaces any item of the same label; the bytes never reach a log.
// - A read gives nothing when no item matches or the keychain refuses (locked, damaged).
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
};

}  // namespace morrind

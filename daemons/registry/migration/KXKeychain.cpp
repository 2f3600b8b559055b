/*
 * Keeps migration keys in the device-root keychain as Base64 text and turns them back into bytes.
 * Storing, removing and finding all start from the attributes built in keyAttributesWithName, so
 * they address the same item. Making a new key chains removal, random generation and storing, in
 * that order. Failures are logged and, except for removal, reported as false or nullopt.
 */
#include "daemons/registry/migration/KXKeychain.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/Error.h"
#include "platform/base/KeyBag.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"

namespace quellind::migration {

namespace keychain = platform::keychain;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet: 'A' gives 0, 'a' 26, '0' 52. Everything else gives -1, including '=',
// which the decoder must deal with before calling this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Copies the attributes that identify the item, the synchronizable flag among them. View hint and
// accessibility are set when storing and play no part in the search.
keychain::Query queryFor(std::string_view name) {
  auto item = KXKeychain::keyAttributesWithName(name);
  keychain::Query query;
  query.service = item.service;
  query.account = item.account;
  query.accessGroup = item.accessGroup;
  query.label = item.label;
  query.synchronizable = item.synchronizable;
  return query;
}

}  // namespace

std::string KXBase64Encode(const platform::Data& data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Three bytes form 24 bits, read as four groups of six. A lone byte 0x4D gives the chunk
    // 0x4D0000, the values 19 and 16, and so "TQ==".
    std::uint32_t chunk = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < data.size()) chunk |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) chunk |= data[i + 2];
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::optional<platform::Data> KXBase64Decode(std::string_view text) {
  // Every group has four characters, so any other length is refused. Empty text passes and decodes
  // to empty data, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  platform::Data out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only in the last two places of the last group. Elsewhere '=' falls through
      // to sextet and is refused, as in "T===".
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[j] = sextet(c);
      if (values[j] < 0) return std::nullopt;
    }
    std::uint32_t chunk = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // Padding decides how many bytes come out: "TQ==" has two signs and gives just 0x4D, one sign
    // gives two bytes, none gives three.
    out.push_back(static_cast<std::uint8_t>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
  }
  return out;
}

keychain::Item KXKeychain::keyAttributesWithName(std::string_view name) {
  keychain::Item item;
  item.itemClass = keychain::ItemClass::GenericPassword;
  item.label = std::string(kKXKeychainLabelPrefix) + "." + std::string(name);
  // The keychain identifies items by service and account; the label names the key.
  item.service = item.label;
  item.account = std::string(name);
  item.accessGroup = kKXKeychainAccessGroup;
  item.synchronizable = true;
  item.viewHint = kKXKeychainViewHint;
  // The value can be reached only while the phone is unlocked, which is why newKeyWithName checks
  // the lock before it removes anything.
  item.accessibility = keychain::Accessibility::WhenUnlocked;
  return item;
}

std::string KXKeychain::keyDigest(const platform::Data& key) {
  // The digest's 32 bytes make 44 characters; the six kept show its first 36 bits, enough to
  // compare keys between log lines.
  return KXBase64Encode(platform::crypto::sha256(key)).substr(0, 6);
}

// A failure is only logged and callers carry on, since having no item to delete is normal before
// the first key.
void KXKeychain::removeKeyWithName(std::string_view name) {
  auto deleted = keychain::Keychain::forDeviceRoot().deleteMatching(queryFor(name));
  if (deleted.ok()) {
    ZRClientLog().log("KXKeychain: Deleted keys for device %{public}@ from keychain", name);
  } else {
    ZRClientLog().log("KXKeychain: Failed to delete keys for device %{public}@ from keychain, error code %ld", name,
                      deleted.error().code());
  }
}

bool KXKeychain::storeKeyWithData(const platform::Data& key, std::string_view name) {
  auto item = keyAttributesWithName(name);
  // A 32-byte key becomes 44 characters: (32 + 2) / 3 is 11 groups of four.
  auto text = KXBase64Encode(key);
  item.value.assign(text.begin(), text.end());
  auto added = keychain::Keychain::forDeviceRoot().add(item);
  if (!added.ok()) {
    ZRClientLog().log("KXKeychain: Failed to store password %ld", added.error().code());
    return false;
  }
  ZRClientLog().log("KXKeychain: storeKeyWithData stored key, digest %@", keyDigest(key));
  return true;
}

bool KXKeychain::newKeyWithName(std::string_view name) {
  if (platform::keybag::isLocked()) {
    ZRClientLog().log("KXKeychain: newKeyWithName refused for %{public}@: the phone is locked", name);
    return false;
  }
  removeKeyWithName(name);
  auto key = platform::crypto::randomBytes(kKXMigrationKeyLength);
  if (!key.ok()) {
    ZRClientLog().log("KXKeychain: Error creating random key");
    return false;
  }
  ZRClientLog().log("KXKeychain: newKeyWithName created key, digest %@", keyDigest(key.value()));
  if (!storeKeyWithData(key.value(), name)) return false;
  ZRClientLog().log("KXKeychain: Keys generated and stored for %{public}@", name);
  return true;
}

std::optional<platform::Data> KXKeychain::retrieveKeyWithName(std::string_view name) {
  auto found = keychain::Keychain::forDeviceRoot().copyMatching(queryFor(name));
  // An empty value is treated as a missing key. Without this check it would decode to an empty key
  // and be returned as if it were real. The log line then shows code 0, as the lookup itself
  // succeeded.
  if (!found.ok() || found.value().value.empty()) {
    ZRClientLog().log("KXKeychain: Failed to retrieve password for %{public}@ from keychain, error code %ld", name,
                      found.ok() ? std::int64_t{0} : found.error().code());
    return std::nullopt;
  }
  const auto& value = found.value().value;
  auto key = KXBase64Decode(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  if (!key) {
    ZRClientLog().log("KXKeychain: Failed to decode password for %{public}@ from keychain", name);
    return std::nullopt;
  }
  ZRClientLog().log("KXKeychain: retrieveKeyWithName retrieved key, digest %@", keyDigest(*key));
  return key;
}

}  // namespace quellind::migration

/*
 * Keeps passcode blobs and RSA key pairs as keychain items and does the encryption that uses those
 * keys. The class holds no state: each call opens the keychain anew, so what one method stores is
 * what another finds by label. Encrypting reads the public half of a label and decrypting the
 * private half, and both end in crypt(). Failures come back as false or as nothing, without the
 * reason.
 */
#include "daemons/pairing-helpers/morrind/keys/PUKeyStore.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/keychain/Keychain.h"

namespace morrind {
namespace {

namespace kc = platform::keychain;

// Finds a blob by class, label, service and access group. storePasscodeBlob() has to write the
// same values, or its item can be neither read nor replaced.
kc::Query blobQuery(const std::string& label) {
  kc::Query query;
  query.itemClass = kc::ItemClass::GenericPassword;
  query.label = label;
  query.service = kPUKeychainService;
  query.accessGroup = kPUKeychainAccessGroup;
  query.synchronizable = false;
  return query;
}

// The two halves of a pair share a label, and these prefixes keep their accounts apart. Keys
// already stored are found by them, so a changed prefix would make those keys unreachable.
constexpr const char* kPrivateKeyAccount = "rsa-private:";
constexpr const char* kPublicKeyAccount = "rsa-public:";

// Keys are looked up by account: the label "a" gives "rsa-public:a" or "rsa-private:a". addKey()
// builds the account in the same way, and the two have to stay alike.
kc::Query keyQuery(const std::string& label, bool isPublic) {
  kc::Query query;
  query.service = kPUKeychainService;
  query.accessGroup = kPUKeychainAccessGroup;
  query.account = std::string(isPublic ? kPublicKeyAccount : kPrivateKeyAccount) + label;
  query.synchronizable = false;
  return query;
}

bool addKey(const platform::Data& bytes, const std::string& label, bool isPublic, bool allowAccessWhenLocked) {
  kc::Item item;
  item.service = kPUKeychainService;
  item.accessGroup = kPUKeychainAccessGroup;
  item.account = std::string(isPublic ? kPublicKeyAccount : kPrivateKeyAccount) + label;
  item.label = label;
  item.accessibility = allowAccessWhenLocked ? kc::Accessibility::Always : kc::Accessibility::WhenUnlocked;
  item.value = bytes;
  return kc::Keychain::forDeviceRoot().add(item).ok();
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Encodes in two passes: the first call, with no buffer, only returns the length, and the second
// writes. OpenSSL moves the pointer it is given past the written bytes, hence the separate
// variable at. A second length that differs from the first counts as failure.
template <typename Encode>
std::optional<platform::Data> der(EVP_PKEY* key, Encode encode) {
  const int length = encode(key, nullptr);
  if (length <= 0) return std::nullopt;
  platform::Data out(static_cast<std::size_t>(length));
  unsigned char* at = out.data();
  if (encode(key, &at) != length) return std::nullopt;
  return out;
}

// OAEP over a key of the store: encrypting with the public key, decrypting with the private.
std::optional<platform::Data> crypt(const platform::Data& input, const platform::Data& keyBytes, bool encrypt) {
  if (input.empty() || keyBytes.empty()) return std::nullopt;
  // Parsing moves this pointer as well; keyBytes itself is not changed.
  const unsigned char* at = keyBytes.data();
  Key key(encrypt ? d2i_PUBKEY(nullptr, &at, static_cast<long>(keyBytes.size()))
                  : d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(keyBytes.size())),
          EVP_PKEY_free);
  if (!key) return std::nullopt;
  // 256 bytes for a 2048-bit key. For encryption 2 * 20 + 2 = 42 of them go to the padding, which
  // leaves 214, so 214 bytes of input pass and 215 give nothing. For decryption the input may fill
  // the whole block.
  const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  // OAEP with SHA-1 leaves the block less two digests and two bytes.
  if (input.size() > (encrypt ? block - 42 : block)) return std::nullopt;
  Context context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!context) return std::nullopt;
  if ((encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) <= 0) return std::nullopt;
  // Can be set only after the init call above. No digest is chosen, so OpenSSL uses its default
  // for OAEP, SHA-1, on which the 42 bytes above depend.
  if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0) return std::nullopt;
  // Goes in as the room in out and comes back as the number of bytes written. Decrypting a 16-byte
  // secret sets it to 16, and out is cut from 256 bytes to that.
  std::size_t length = block;
  platform::Data out(block);
  const int done = encrypt ? EVP_PKEY_encrypt(context.get(), out.data(), &length, input.data(), input.size())
                           : EVP_PKEY_decrypt(context.get(), out.data(), &length, input.data(), input.size());
  if (done <= 0) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

// The old pair is deleted first, so it is lost even when generating or storing the new one fails.
std::optional<platform::Data> PUKeyStore::newKeyWithLabel(const std::string& label, bool allowAccessWhenLocked) {
  deleteKeyWithLabel(label);
  Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) return std::nullopt;
  auto privateBytes = der(key.get(), [](EVP_PKEY* k, unsigned char** out) { return i2d_PrivateKey(k, out); });
  auto publicBytes = der(key.get(), [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); });
  if (!privateBytes || !publicBytes) return std::nullopt;
  if (!addKey(*privateBytes, label, false, allowAccessWhenLocked) ||
      !addKey(*publicBytes, label, true, allowAccessWhenLocked)) {
    // If either half cannot be stored, both are removed, so a failed call does not leave a private
    // key without its public one.
    deleteKeyWithLabel(label);
    return std::nullopt;
  }
  return publicBytes;
}

bool PUKeyStore::storeEncryptionKey(const platform::Data& publicKey, const std::string& label,
                                    bool allowAccessWhenLocked) {
  // The bytes are parsed before anything is deleted, so input that is not a public key leaves the
  // earlier key in place. Only the public half is replaced; a private key under the same label
  // stays.
  const unsigned char* at = publicKey.data();
  Key parsed(d2i_PUBKEY(nullptr, &at, static_cast<long>(publicKey.size())), EVP_PKEY_free);
  if (!parsed) return false;
  (void)kc::Keychain::forDeviceRoot().deleteMatching(keyQuery(label, true));
  return addKey(publicKey, label, true, allowAccessWhenLocked);
}

// False means that the key could not be read just now, which includes a refusal by the keychain
// and not only a missing item.
bool PUKeyStore::hasKeyWithLabel(const std::string& label, bool isPublic) {
  return kc::Keychain::forDeviceRoot().copyMatching(keyQuery(label, isPublic)).ok();
}

// The results are ignored, so a label with one half or none is no error. newKeyWithLabel() relies
// on this for labels not used before.
void PUKeyStore::deleteKeyWithLabel(const std::string& label) {
  auto keychain = kc::Keychain::forDeviceRoot();
  (void)keychain.deleteMatching(keyQuery(label, true));
  (void)keychain.deleteMatching(keyQuery(label, false));
}

std::optional<platform::Data> PUKeyStore::getEncryptionKeyWithLabel(const std::string& label) {
  auto found = kc::Keychain::forDeviceRoot().copyMatching(keyQuery(label, true));
  if (!found.ok()) return std::nullopt;
  return found->value;
}

std::optional<platform::Data> PUKeyStore::encryptBlob(const platform::Data& blob, const std::string& keyLabel) {
  auto key = getEncryptionKeyWithLabel(keyLabel);
  if (!key) return std::nullopt;
  return crypt(blob, *key, true);
}

// Needs the private half. A label filled only by storeEncryptionKey() can encrypt but gives
// nothing here.
std::optional<platform::Data> PUKeyStore::decryptBlob(const platform::Data& blob, const std::string& keyLabel) {
  auto found = kc::Keychain::forDeviceRoot().copyMatching(keyQuery(keyLabel, false));
  if (!found.ok()) return std::nullopt;
  return crypt(blob, found->value, false);
}

// The old item is deleted before the new one is added, so there is at most one per label. If
// adding fails, the label is left empty and the result is false.
bool PUKeyStore::storePasscodeBlob(const platform::Data& blob, const std::string& label) {
  auto keychain = kc::Keychain::forDeviceRoot();
  (void)keychain.deleteMatching(blobQuery(label));
  kc::Item item;
  item.itemClass = kc::ItemClass::GenericPassword;
  item.label = label;
  item.account = label;
  item.service = kPUKeychainService;
  item.accessGroup = kPUKeychainAccessGroup;
  // Fixed for passcode blobs; unlike the keys, they offer the caller no way to allow access while
  // the phone is locked.
  item.accessibility = kc::Accessibility::WhenUnlocked;
  item.value = blob;
  return keychain.add(item).ok();
}

// An absent blob and a refused read look the same to the caller, so an empty result does not prove
// that no passcode is stored.
std::optional<platform::Data> PUKeyStore::getPasscodeBlobWithLabel(const std::string& label) {
  auto found = kc::Keychain::forDeviceRoot().copyMatching(blobQuery(label));
  if (!found.ok()) return std::nullopt;
  return found->value;
}

void PUKeyStore::deletePasscodeBlobWithLabel(const std::string& label) {
  (void)kc::Keychain::forDeviceRoot().deleteMatching(blobQuery(label));
}

}  // namespace morrind

#include "daemons/pairing-helpers/morrind/keys/PUKeyStore.h"

#include "platform/keychain/Keychain.h"

namespace morrind {
namespace {

namespace kc = platform::keychain;

kc::Query blobQuery(const std::string& label) {
  kc::Query query;
  query.itemClass = kc::ItemClass::GenericPassword;
  query.label = label;
  query.service = kPUKeychainService;
  query.accessGroup = kPUKeychainAccessGroup;
  query.synchronizable = false;
  return query;
}

}  // namespace

bool PUKeyStore::storePasscodeBlob(const platform::Data& blob, const std::string& label) {
  auto keychain = kc::Keychain::forDeviceRoot();
  (void)keychain.deleteMatching(blobQuery(label));
  kc::Item item;
  item.itemClass = kc::ItemClass::GenericPassword;
  item.label = label;
  item.account = label;
  item.service = kPUKeychainService;
  item.accessGroup = kPUKeychainAccessGroup;
  item.accessibility = kc::Accessibility::WhenUnlocked;
  item.value = blob;
  return keychain.add(item).ok();
}

std::optional<platform::Data> PUKeyStore::getPasscodeBlobWithLabel(const std::string& label) {
  auto found = kc::Keychain::forDeviceRoot().copyMatching(blobQuery(label));
  if (!found.ok()) return std::nullopt;
  return found->value;
}

void PUKeyStore::deletePasscodeBlobWithLabel(const std::string& label) {
  (void)kc::Keychain::forDeviceRoot().deleteMatching(blobQuery(label));
}

}  // namespace morrind

/*
 * Keeps each policy as one entry in a dictionary stored under the manager's key, so sound and tap
 * policies share a domain without touching each other. Reads and writes both synchronize first, to
 * work from current values.
 */
#include "platform/tones/TLWatchAlertPolicy.h"

#include "platform/base/Value.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::tones {

namespace ps = platform::settings;

namespace {

// Alert type 2 and account "mail" give "2/mail"; an empty account gives "2/".
std::string entryName(std::int64_t alertType, std::string_view account) {
  return std::to_string(alertType) + "/" + std::string(account);
}

}  // namespace

std::int64_t TLWatchAlertPolicyStore::currentWatchAlertPolicyForAlertType(std::int64_t alertType,
                                                                          std::string_view accountIdentifier) const {
  ps::ZPSDomainAccessor accessor(TLWatchAlertPoliciesDomain);
  (void)accessor.synchronize();
  auto policies = accessor.dictionaryForKey(key_);
  if (!policies) return 0;
  return (*policies)[entryName(alertType, accountIdentifier)].int64Value(0);
}

void TLWatchAlertPolicyStore::setCurrentWatchAlertPolicy(std::int64_t policy, std::int64_t alertType,
                                                         std::string_view accountIdentifier) {
  ps::ZPSDomainAccessor accessor(TLWatchAlertPoliciesDomain);
  if (!accessor.device()) return;
  (void)accessor.synchronize();
  // The stored dictionary is replaced whole, so the change starts from its present entries;
  // starting empty would drop the policies of other alert types and accounts.
  Dictionary policies = accessor.dictionaryForKey(key_).value_or(Dictionary{});
  policies.set(entryName(alertType, accountIdentifier), Value(policy));
  // A refused write ends here, so nothing is sent to the watch.
  if (!accessor.setObject(key_, Value(std::move(policies))).ok()) return;
  (void)accessor.synchronize();
  ps::ZPSManager().synchronizeVeskDomain(TLWatchAlertPoliciesDomain, {key_});
}

TLToneManager& TLToneManager::sharedToneManager() {
  static TLToneManager manager;
  return manager;
}

TLVibrationManager& TLVibrationManager::sharedVibrationManager() {
  static TLVibrationManager manager;
  return manager;
}

}  // namespace platform::tones

/*
 * Looks up one application's entry in the policy table of the device settings and wraps it in a
 * dictionary; the always-allowed test is built on that lookup.
 */
#include "platform/telephony/CTCellularUsagePolicy.h"

#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace platform::telephony {

std::optional<Dictionary> CTCopyCellularUsagePolicy(const std::string& client, const std::string& bundleID) {
  (void)client;
  if (bundleID.empty()) return std::nullopt;
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCTSettingsDomain);
  const Value policies = defaults.copyAppValue(kCTCellularUsagePoliciesKey, kCTSettingsDomain);
  const Dictionary* table = policies.asDictionary();
  if (!table || !table->contains(bundleID)) return std::nullopt;
  const std::string* policy = (*table)[bundleID].asString();
  // An entry that is not text is treated like a missing one.
  if (!policy) return std::nullopt;
  return Dictionary{{kCTCellularDataUsagePolicy, Value(*policy)}};
}

bool CTCellularDataAlwaysAllowed(const std::string& client, const std::string& bundleID) {
  auto policy = CTCopyCellularUsagePolicy(client, bundleID);
  if (!policy) return false;
  const std::string* value = (*policy)[kCTCellularDataUsagePolicy].asString();
  // The match is exact: no policy, the deny value or an unknown text gives false.
  return value && *value == kCTCellularDataUsagePolicyAlwaysAllow;
}

}  // namespace platform::telephony

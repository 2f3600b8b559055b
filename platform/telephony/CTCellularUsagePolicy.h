// The telephony service's per-application cellular data policy.
//
// Contract:
// - CTCopyCellularUsagePolicy answers the application's policy as a dictionary holding
//   kCTCellularDataUsagePolicy, or nothing when the service has none for it (or the
//   application's identifier is empty).
// - The answers come from the device settings of the domain "com.orvek.Telephony":
//   "CellularUsagePolicies", a dictionary of bundle identifier to policy text; a missing
//   entry is no policy. `client` names the caller to the service (it is only logged).
#pragma once

#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::telephony {

inline constexpr const char* kCTCellularUsagePoliciesKey = "CellularUsagePolicies";
inline constexpr const char* kCTCellularDataUsagePolicy = "kCTCellularDataUsagePolicy";
inline constexpr const char* kCTCellularDataUsagePolicyAlwaysAllow = "kCTCellularDataUsagePolicyAlwaysAllow";
inline constexpr const char* kCTCellularDataUsagePolicyDeny = "kCTCellularDataUsagePolicyDeny";

std::optional<Dictionary> CTCopyCellularUsagePolicy(const std::string& client, const std::string& bundleID);
// True exactly when the application's cellular data use is always allowed.
bool CTCellularDataAlwaysAllowed(const std::string& client, const std::string& bundleID);

}  // namespace platform::telephony

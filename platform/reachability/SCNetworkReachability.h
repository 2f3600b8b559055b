// Network reachability of host names.
//
// Contract:
// - The flags of a host come from the device setting "Flags" (an integer) of the domain
//   "com.orvek.Reachability"; when it is missing they cannot be read. Every host gets the
//   same answer.
// - setFlags() changes that setting and reports the change to every observer on the main
//   queue: reachable (the reachable bit) and the flag word.
// - Observers are called on the main queue until removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::reachability {

inline constexpr const char* kSCReachabilitySettingsDomain = "com.orvek.Reachability";
inline constexpr std::uint32_t kSCNetworkReachabilityFlagsReachable = 1u << 1;
inline constexpr std::uint32_t kSCNetworkReachabilityFlagsIsWWAN = 1u << 18;

using Observer = std::function<void(bool reachable, std::uint32_t flags)>;
using ObserverToken = std::uint64_t;

std::optional<std::uint32_t> SCNetworkReachabilityGetFlags(const std::string& hostName);
ObserverToken SCNetworkReachabilityAddObserver(const std::string& hostName, Observer observer);
void SCNetworkReachabilityRemoveObserver(ObserverToken token);

// Test and demo control: nothing makes the flags unreadable.
void SCNetworkReachabilitySetFlags(std::optional<std::uint32_t> flags);

}  // namespace platform::reachability

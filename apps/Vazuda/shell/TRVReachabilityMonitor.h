// Whether the network can be reached and whether the route avoids the cellular network,
// kept up to date from the platform's reachability reports; each change is announced with
// "TRVReachabilityMonitorChangedNotification".
#pragma once

#include <optional>

#include "platform/reachability/SCNetworkReachability.h"

namespace vazuda {

inline constexpr const char* kTRVReachabilityMonitorChangedNotification = "TRVReachabilityMonitorChangedNotification";
inline constexpr const char* kTRVReachabilityHostName = "www.orvek.example";

class TRVReachabilityMonitor {
 public:
  static TRVReachabilityMonitor& sharedMonitor();

  bool isNetworkReachable() const { return isNetworkReachable_; }
  bool isConnectedOverWifi() const { return isConnectedOverWifi_; }
  void setNetworkReachable(bool reachable) { isNetworkReachable_ = reachable; }
  void setConnectedOverWifi(bool wifi) { isConnectedOverWifi_ = wifi; }

  void startMonitoring();
  void stopMonitoring();
  void _reachabilityChanged(bool reachable, std::uint32_t flags);

 private:
  bool isNetworkReachable_ = false;
  bool isConnectedOverWifi_ = false;
  std::optional<platform::reachability::ObserverToken> token_;
};

}  // namespace vazuda

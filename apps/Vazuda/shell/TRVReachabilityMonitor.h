// Whether the network can be reached and whether the route avoids the cellular network,
// kept up to date from the platform's reachability reports; each change is announced with
// "TRVReachabilityMonitorChangedNotification".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/reachability/NSURLSession.h"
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

// A one-shot probe of the online services the set-up needs: one request to each address
// of a fixed list, answering whether every one of them answered.
//
// Contract:
// - The answer is YES only when every address answered without an error; a request that
//   fails or times out (10 s, on the dispatch clock) counts as NO for its address.
// - A check ends when every request has finished, counted by request: two addresses that
//   report the same final URL still end the check.
// - One check at a time: a request made while one runs is dropped without an answer.
// - The completion runs on the main queue. Main queue only.
// - The addresses are the app default "BruteForceReachabilityEndpoints" (an array of URL
//   texts) of the app's domain when it is set, else the built-in list: two device
//   services over plain HTTP, then four account and cloud set-up services over HTTPS.
inline constexpr const char* kTRVBruteForceEndpointsKey = "BruteForceReachabilityEndpoints";

class TRVBruteForceNetworkReachabilityMonitor {
 public:
  using Completion = std::function<void(bool reachable)>;
  static std::vector<std::string> checkDomains();
  static void checkServerReachabilityWithCompletion(Completion completion);
  static void checkCompleteStateForResponse(const std::string& requestURL,
                                            const std::optional<platform::reachability::NSURLResponse>& response,
                                            const std::optional<platform::Error>& error);
  static void issueResponse();
  static void _issueResponse(bool reachable);
  static bool isChecking();
  // Forgets a check in progress (tests: a new run of the app).
  static void resetForTesting();
};

}  // namespace vazuda

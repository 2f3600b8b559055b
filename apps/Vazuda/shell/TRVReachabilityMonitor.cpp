#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace rb = platform::reachability;

TRVReachabilityMonitor& TRVReachabilityMonitor::sharedMonitor() {
  static TRVReachabilityMonitor* monitor = new TRVReachabilityMonitor;
  return *monitor;
}

void TRVReachabilityMonitor::startMonitoring() {
  if (!token_) {
    token_ = rb::SCNetworkReachabilityAddObserver(kTRVReachabilityHostName, [](bool reachable, std::uint32_t flags) {
      sharedMonitor()._reachabilityChanged(reachable, flags);
    });
  }
  if (auto flags = rb::SCNetworkReachabilityGetFlags(kTRVReachabilityHostName)) {
    isConnectedOverWifi_ = (*flags & rb::kSCNetworkReachabilityFlagsIsWWAN) == 0;
    isNetworkReachable_ = (*flags & rb::kSCNetworkReachabilityFlagsReachable) != 0;
    mgb_vazuda_log().log("Reachability Monitor: Network reachability at startup: %@ isWifi: %@", isNetworkReachable_,
                         isConnectedOverWifi_);
    return;
  }
  mgb_vazuda_log().log(
      "SCNetworkReachabilityGetFlags did not get valid state at startup! Assuming we're connected until updated "
      "otherwise...");
  isNetworkReachable_ = true;
}

void TRVReachabilityMonitor::stopMonitoring() {
  if (!token_) return;
  rb::SCNetworkReachabilityRemoveObserver(*token_);
  token_.reset();
}

void TRVReachabilityMonitor::_reachabilityChanged(bool reachable, std::uint32_t flags) {
  isNetworkReachable_ = reachable;
  isConnectedOverWifi_ = (flags & rb::kSCNetworkReachabilityFlagsIsWWAN) == 0;
  mgb_vazuda_log().log("Reachability Updated ~ Network reachability: %@ isWifi: %@", isNetworkReachable_,
                       isConnectedOverWifi_);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVReachabilityMonitorChangedNotification);
}

}  // namespace vazuda

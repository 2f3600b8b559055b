// The reachability monitor: flags read at start, then every report, each announced.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

namespace rb = platform::reachability;

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor.setNetworkReachable(false);
    monitor.setConnectedOverWifi(false);
  }
  void TearDown() override { monitor.stopMonitoring(); }

  platform::ui::testing::AppDriver driver;
  TRVReachabilityMonitor& monitor = TRVReachabilityMonitor::sharedMonitor();
};

TEST_F(ReachabilityTest, StartReadsTheFlagsOrAssumesReachable) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> flags;
    bool reachable, wifi;
  } cases[] = {
      {"reachable over wifi", rb::kSCNetworkReachabilityFlagsReachable, true, true},
      {"reachable over cellular", rb::kSCNetworkReachabilityFlagsReachable | rb::kSCNetworkReachabilityFlagsIsWWAN, true,
       false},
      {"unreachable", 0u, false, true},
      {"unreadable: reachable, wifi left as it was", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    monitor.stopMonitoring();
    monitor.setNetworkReachable(false);
    monitor.setConnectedOverWifi(false);
    rb::SCNetworkReachabilitySetFlags(c.flags);
    driver.runUntilIdle();
    monitor.startMonitoring();
    EXPECT_EQ(monitor.isNetworkReachable(), c.reachable);
    EXPECT_EQ(monitor.isConnectedOverWifi(), c.wifi);
  }
}

TEST_F(ReachabilityTest, EachReportUpdatesTheFlagsAndIsAnnouncedUntilStopped) {
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  monitor.startMonitoring();
  const auto before = center.postCount(kTRVReachabilityMonitorChangedNotification);
  rb::SCNetworkReachabilitySetFlags(rb::kSCNetworkReachabilityFlagsReachable | rb::kSCNetworkReachabilityFlagsIsWWAN);
  driver.runUntilIdle();
  EXPECT_TRUE(monitor.isNetworkReachable());
  EXPECT_FALSE(monitor.isConnectedOverWifi());
  EXPECT_EQ(center.postCount(kTRVReachabilityMonitorChangedNotification), before + 1);

  monitor.stopMonitoring();
  rb::SCNetworkReachabilitySetFlags(0);
  driver.runUntilIdle();
  EXPECT_TRUE(monitor.isNetworkReachable());
  EXPECT_EQ(center.postCount(kTRVReachabilityMonitorChangedNotification), before + 1);
}

}  // namespace
}  // namespace vazuda

// The reachability monitor: flags read at start, then every report, each announced.
#include <gtest/gtest.h>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/shell/TRVReachabilityMonitor.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

namespace rb = platform::reachability;

// Drives two process-wide reachability checks against simulated platform state. The first fixture
// sets network flags and watches a shared monitor take them in, both when it starts and on later
// reports. The second writes server answers and an endpoint list into the user defaults, then
// starts a probe whose completion fills a shared vector. Reports and answers arrive when the
// driver runs the loop or clock, so a test changes the state, runs the driver and then looks. Both
// subjects outlive a single test, so each fixture puts them back around every case.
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
  // Wifi follows from the cellular bit being absent, not from being reachable: flags of 0 give
  // reachable false but wifi true. With no flags to read, reachable becomes true and wifi keeps
  // the false set just before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    monitor.stopMonitoring();
    monitor.setNetworkReachable(false);
    monitor.setConnectedOverWifi(false);
    // Set while the monitor is stopped and drained before it starts, so the values checked come
    // from the read inside startMonitoring and not from a report.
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
  // Counted after the start, so only posts made from here on make up the difference.
  const auto before = center.postCount(kTRVReachabilityMonitorChangedNotification);
  rb::SCNetworkReachabilitySetFlags(rb::kSCNetworkReachabilityFlagsReachable | rb::kSCNetworkReachabilityFlagsIsWWAN);
  driver.runUntilIdle();
  EXPECT_TRUE(monitor.isNetworkReachable());
  EXPECT_FALSE(monitor.isConnectedOverWifi());
  EXPECT_EQ(center.postCount(kTRVReachabilityMonitorChangedNotification), before + 1);

  monitor.stopMonitoring();
  // Flags of 0 would turn reachable to false if a report still got through, so the unchanged true
  // and count show that stopping took effect.
  rb::SCNetworkReachabilitySetFlags(0);
  driver.runUntilIdle();
  EXPECT_TRUE(monitor.isNetworkReachable());
  EXPECT_EQ(center.postCount(kTRVReachabilityMonitorChangedNotification), before + 1);
}

// The server probe, with the platform's settings answering for the servers.
class ServerProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { TRVBruteForceNetworkReachabilityMonitor::resetForTesting(); }
  void TearDown() override { TRVBruteForceNetworkReachabilityMonitor::resetForTesting(); }
  // The servers answer as listed: true answered, false failed.
  void servers(const std::vector<std::pair<std::string, bool>>& answers) {
    platform::Dictionary listed;
    platform::Array endpoints;
    // The dictionary is keyed by URL while the array keeps repeats: the same URL listed twice
    // gives one answer but two endpoints to probe.
    for (const auto& [url, up] : answers) {
      listed.set(url, platform::Value(up));
      endpoints.push_back(platform::Value(url));
    }
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(rb::kNSURLSessionAnswersKey, platform::Value(listed), rb::kSCReachabilitySettingsDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kTRVBruteForceEndpointsKey, platform::Value(endpoints), kVazudaDomain).ok());
  }
  // Starts a check; the answers it got so far.
  std::shared_ptr<std::vector<bool>> check() {
    // Shared with the completion, so a late answer still has somewhere to go. A vector also shows
    // a completion that ran twice, which a single bool would hide.
    auto answers = std::make_shared<std::vector<bool>>();
    TRVBruteForceNetworkReachabilityMonitor::checkServerReachabilityWithCompletion([answers](bool up) { answers->push_back(up); });
    return answers;
  }
  bool settle(const std::shared_ptr<std::vector<bool>>& answers) {
    return driver.clock().runUntil([&] { return !answers->empty(); }, 20);
  }

  platform::ui::testing::AppDriver driver;
};

TEST_F(ServerProbeTest, ReachableOnlyWhenEveryServerAnswered) {
  const std::string base = "http://probe.orvek.example/";
  std::vector<std::pair<std::string, bool>> all;
  for (int i = 0; i < 6; ++i) all.emplace_back(base + std::to_string(i), true);
  servers(all);
  auto first = check();
  ASSERT_TRUE(settle(first));
  EXPECT_EQ(*first, std::vector<bool>{true});

  // One failure among six is enough to make the whole answer false.
  all[4].second = false;
  servers(all);
  auto second = check();
  ASSERT_TRUE(settle(second)) << "a finished check lets the next one run";
  EXPECT_EQ(*second, std::vector<bool>{false});
  EXPECT_FALSE(TRVBruteForceNetworkReachabilityMonitor::isChecking());
}

TEST_F(ServerProbeTest, ARequestWhileOneRunsIsDropped) {
  servers({{"http://probe.orvek.example/a", true}});
  auto running = check();
  auto dropped = check();
  ASSERT_TRUE(settle(running));
  // Gives a late answer to the dropped request the chance to arrive before its vector is checked
  // for being empty.
  driver.runUntilIdle();
  EXPECT_EQ(*running, std::vector<bool>{true});
  EXPECT_TRUE(dropped->empty());
}

TEST_F(ServerProbeTest, TwoServersNamingTheSameURLStillEndTheCheck) {
  // Both addresses report one URL: counting results by URL would never reach two.
  servers({{"http://probe.orvek.example/same", true}, {"http://probe.orvek.example/same", true}});
  auto answers = check();
  ASSERT_TRUE(settle(answers));
  EXPECT_EQ(*answers, std::vector<bool>{true});
  auto next = check();
  ASSERT_TRUE(settle(next)) << "later checks are not blocked";
}

TEST_F(ServerProbeTest, BuiltInListHasTwoPlainAndFourSecureAddresses) {
  // An empty value in place of a configured list makes checkDomains fall back to the built-in
  // addresses.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kTRVBruteForceEndpointsKey, platform::Value(), kVazudaDomain).ok());
  const auto domains = TRVBruteForceNetworkReachabilityMonitor::checkDomains();
  ASSERT_EQ(domains.size(), 6u);
  for (std::size_t i = 0; i < domains.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // indexes 0 and 1 are plain, 2 to 5 secure.
    EXPECT_EQ(domains[i].rfind(i < 2 ? "http://" : "https://", 0), 0u) << domains[i];
  }
}

}  // namespace
}  // namespace vazuda

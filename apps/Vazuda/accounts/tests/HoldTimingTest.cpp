// The sign-in pages' hold while the set-up's silent sign-in of their account runs: the page
// holds, and when the sign-in ends and the hold is let go, the time it held is kept under
// the page's hold activity, once; with performance metrics not logged nothing is kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "apps/Vazuda/setup/TRVGuidrelFlowTable.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"

namespace vazuda {
namespace {

using namespace testing;
namespace ps = platform::settings;

constexpr const char* kHold = "PellinHoldActivity";

class HoldTimingTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    TRVRegisterAccountPages();
  }
  void logMetrics(bool on) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LogPerformanceMetrics", platform::Value(on), kMGBSupportDomain).ok());
  }
  // The messaging page held for `seconds` of the flow's silent sign-in, then let go.
  void holdFor(double seconds) {
    auto page = TRVGuidrelMakePage("TRVPellinLoginViewController");
    ASSERT_TRUE(page);
    page->setDelegate(flow);
    EXPECT_EQ(page->holdBeforeDisplaying(), std::optional<bool>(true));
    clock.advance(seconds);
    // A change of some other sign-in while this one runs keeps the hold.
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVGuidrelOrvekIDSilentSignInChangeNotification);
    clock.runUntilIdle();
    EXPECT_TRUE(flow->ends.empty());
    flow->waitingForMessaging = false;
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVGuidrelOrvekIDSilentSignInChangeNotification);
    clock.runUntilIdle();
    EXPECT_EQ(flow->ends, std::vector<std::string>{"release"});
    // A later change after the release adds nothing.
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kTRVGuidrelOrvekIDSilentSignInChangeNotification);
    clock.runUntilIdle();
  }
  std::shared_ptr<WaitingFlow> flow = std::make_shared<WaitingFlow>();
};

TEST_F(HoldTimingTest, TheHoldsDurationIsKeptOnceUnderThePagesHoldActivity) {
  ASSERT_NO_FATAL_FAILURE(logMetrics(true));
  const auto before = MGBVazudaAggregateReporter::timingsForName(kHold).size();
  ASSERT_NO_FATAL_FAILURE(holdFor(12.5));
  const auto timings = MGBVazudaAggregateReporter::timingsForName(kHold);
  ASSERT_EQ(timings.size(), before + 1);
  EXPECT_DOUBLE_EQ(timings.back(), 12.5);
}

TEST_F(HoldTimingTest, WithoutPerformanceMetricsNoTimingIsKept) {
  ASSERT_NO_FATAL_FAILURE(logMetrics(false));
  const auto before = MGBVazudaAggregateReporter::timingsForName(kHold).size();
  ASSERT_NO_FATAL_FAILURE(holdFor(3));
  EXPECT_EQ(MGBVazudaAggregateReporter::timingsForName(kHold).size(), before);
}

}  // namespace
}  // namespace vazuda

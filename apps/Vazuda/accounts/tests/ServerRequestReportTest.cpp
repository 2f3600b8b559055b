// The registry's report of each sign-in and recovery of the sign-in page base: one report
// per request with its own duration, the success code 100, 101 plus the error's code for a
// failure, and never the success code for a failure.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/TRVAccountPages.h"
#include "apps/Vazuda/accounts/TRVServerRequestReporter.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"

namespace vazuda {
namespace {

using namespace testing;
using platform::Error;

TEST(ServerRequestReportCodeTest, SuccessIs100AndAFailureIs101PlusItsCodeButNeverTheSuccessCode) {
  struct Case {
    const char* name;
    bool success;
    std::optional<Error> error;
    std::uint32_t code;
  } cases[] = {
      {"success", true, std::nullopt, 100},
      {"failure without an error", false, std::nullopt, 101},
      {"failure code 0", false, Error(kOAErrorDomain, 0), 101},
      {"failure code 5", false, Error(kOAErrorDomain, 5), 106},
      {"combined failure -6", false, Error(kOAErrorDomain, kOAErrorCombinedSignInFailed), 95},
      {"-1 would add up to success", false, Error(kOAErrorDomain, -1), 101},
      {"user cancelled", false, Error(CJOrvekIDAuthenticationErrorDomain, CJOrvekIDAuthenticationUserCancelled),
       static_cast<std::uint32_t>(101 - 7003)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TRVServerRequestReporter::codeForResult(c.success, c.error), c.code) << c.name;
  }
}

// A page of the sign-in base with nothing of its own beyond the account it signs in.
class ProbePage : public TRVOrvekIDLoginViewController {
 public:
  explicit ProbePage(platform::accounts::ACAccountRef account) : account_(std::move(account)) {}
  std::string className() const override { return "ProbePage"; }
  std::string titleString() override { return "Sign In"; }
  platform::accounts::ACAccountRef account() override { return account_; }
  std::string username() override { return account_ ? account_->username : std::string(); }
  std::string detailText() override { return {}; }
  bool allowSkipping() override { return true; }
  std::string holdActivityIdentifier() override { return "ProbeHold"; }
  std::string performanceMonitorActivityName() override { return "ProbeLoginEvent"; }
  std::uint32_t performanceMonitorAggTiming() override { return kProbeTiming; }
  static constexpr std::uint32_t kProbeTiming = 41;
  std::string localizedDescription() override { return "Signing in"; }
  void loggedInSuccessfullyWithGuidrelControllerDoneBlock(std::function<void()> done) override {
    ++successes;
    done();
  }
  void signInFailedWithError(const Error&) override { ++failures; }
  int successes = 0, failures = 0;

 private:
  platform::accounts::ACAccountRef account_;
};

class ServerRequestReportTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    // The page reports to the registry its flow hands it, as the app's set-up does.
    flow_->waitingForMessaging = false;
    flow_->services.registryClient = [client = registry_->client()] { return client; };
    writeAccounts({makeAccount("cloud-1", ACAccountTypeIdentifierOrvekAccount, "lena@example.org", "1001", "alt-lena")});
  }
  void TearDown() override {
    AccountsFixture::TearDown();
    flow_.reset();
  }
  std::vector<ZRFakeRegistry::Call> reports() const {
    std::vector<ZRFakeRegistry::Call> found;
    for (const auto& call : registry_->calls()) {
      if (call.request == ZRFakeRequest::SubmitServerRequestReport) found.push_back(call);
    }
    return found;
  }
  std::shared_ptr<ZRFakeRegistry> registry_ = ZRFakeRegistry::create();
  std::shared_ptr<WaitingFlow> flow_ = std::make_shared<WaitingFlow>();
};

// A failed password sign-in, then a recovery that succeeds: two requests, each reported
// once with its own code and the time it took.
TEST_F(ServerRequestReportTest, ASignInAndTheRecoveryAfterItAreReportedEachAsItsOwnRequest) {
  auto store = ACAccountStore::make();
  auto page = std::make_shared<ProbePage>(store->oa_primaryOrvekAccount());
  page->setDelegate(flow_);
  page->view();

  page->signInWithPassword(kTestPassword);
  clock.runUntilIdle();
  clock.advance(2);
  ASSERT_TRUE(held.answerCopy(false, Error(kOAErrorDomain, -1)));
  clock.runUntilIdle();
  ASSERT_EQ(page->failures, 1);
  ASSERT_EQ(reports().size(), 1u);

  // A recovery first asks the watch, which wants the phone's sheet; then the copy.
  page->recoverCredentials();
  clock.runUntilIdle();
  clock.advance(5);
  ASSERT_TRUE(held.answerCopy(false, proxiedError()));
  clock.runUntilIdle();
  ASSERT_TRUE(held.answerSheet({{CJAuthenticationRawPasswordKey, platform::Value(kTestPassword)}}));
  clock.runUntilIdle();
  ASSERT_TRUE(held.answerCopy(true));
  clock.runUntilIdle();
  EXPECT_EQ(page->successes, 1);

  const auto all = reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text, kTRVOrvekIDLoginRequestType);
  EXPECT_EQ(all[0].number, 101) << "a failure of -1 is never reported as the success code";
  EXPECT_NEAR(all[0].options.get("duration").doubleValue(), 2, 0.5);
  EXPECT_EQ(all[1].text, kTRVOrvekIDLoginRequestType);
  EXPECT_EQ(all[1].number, 100);
  EXPECT_NEAR(all[1].options.get("duration").doubleValue(), 5, 0.5) << "the recovery is timed from its own start";
  // The same two durations, as the pairing support's timings of the page's type.
  const auto timings = MGBVazudaAggregateReporter::timingsForType(ProbePage::kProbeTiming);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_NEAR(timings[0], 2, 0.5);
  EXPECT_NEAR(timings[1], 5, 0.5);
  EXPECT_FALSE(MGBVazudaResponsePerformanceMonitor::shareMonitor().isRunning("ProbeLoginEvent"));
}

}  // namespace
}  // namespace vazuda

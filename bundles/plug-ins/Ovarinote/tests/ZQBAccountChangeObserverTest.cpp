/*
 * Runs accountWillChange in-process against a fake agent, with no bus involved. The fixture's
 * observer() sets how the agent behaves and hands back an observer whose connect function records
 * each wait it is given. The tests then compare three traces of a call: how often the agent was
 * asked, whether it had finished, and which bound was passed. They cover the choice of account,
 * the blocking until the reply, and the fallback for unusable settings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "bundles/plug-ins/Ovarinote/ZQBAccountChangeObserver.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace ovarinote {
namespace {

namespace pa = platform::accounts;
namespace pp = platform::passes;
using Protocol = pp::ZQBCompanionServerProtocol;
using std::chrono::milliseconds;

pa::ACAccountRef account(const char* type, bool primary) {
  auto a = std::make_shared<pa::ACAccount>();
  a->identifier = "acct-1";
  a->accountTypeIdentifier = type;
  a->primary = primary;
  return a;
}

// The callbacks made by observer() capture the fixture, so an observer must not be used after its
// test has ended. The flags are atomic because the delayed reply runs on a global queue while the
// test thread waits.
class ZQBAccountChangeObserverTest : public ::testing::Test {
 protected:
  // The agent answers after `delayMs`, or never when it is negative.
  ZQBAccountChangeObserver observer(int delayMs) {
    agent_.on(Protocol::kHandlePendingNimbraSignout,
              [this, delayMs](platform::ipc::RequestFor<Protocol::kHandlePendingNimbraSignout> request) {
                ++asked_;
                // Returning without a reply leaves the caller with nothing but its own bound to
                // end the call.
                if (delayMs < 0) return;
                platform::dispatch::Queue::global(platform::dispatch::QoS::Default)
                    ->after(delayMs / 1000.0, [this, request]() mutable {
                      // Set before the reply on purpose: once the reply releases the caller, the
                      // flag must already be true, or the test reading it would race with this
                      // block.
                      finished_ = true;
                      request.reply();
                    });
              });
    return ZQBAccountChangeObserver([this](milliseconds wait) {
      waits_.push_back(wait);
      return agent_.client(wait);
    });
  }
  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<pa::ACAccountStore> store_ = std::make_shared<pa::ACAccountStore>();
  platform::ipc::testing::FakeService<Protocol> agent_;
  std::atomic<int> asked_{0};
  std::atomic<bool> finished_{false};
  std::vector<milliseconds> waits_;
};

// Each row changes one condition of the filter, so a failing row points at the check that broke.
// Type 7 stands for a value outside the known ones: it takes the old account, as a deletion does,
// but must still not ask.
TEST_F(ZQBAccountChangeObserverTest, OnlyDeletingThePrimaryCloudAccountAsksTheAgent) {
  struct Case {
    const char* name;
    std::int32_t type;
    const char* accountType;
    bool primary;
    bool asks;
  } cases[] = {
      {"primary cloud account deleted", pa::kACAccountChangeTypeDeleted, pa::ACAccountTypeIdentifierOrvekAccount, true, true},
      {"primary cloud account added", pa::kACAccountChangeTypeAdded, pa::ACAccountTypeIdentifierOrvekAccount, true, false},
      {"primary cloud account modified", pa::kACAccountChangeTypeModified, pa::ACAccountTypeIdentifierOrvekAccount, true,
       false},
      {"secondary cloud account deleted", pa::kACAccountChangeTypeDeleted, pa::ACAccountTypeIdentifierOrvekAccount, false,
       false},
      {"secondary cloud account added", pa::kACAccountChangeTypeAdded, pa::ACAccountTypeIdentifierOrvekAccount, false, false},
      {"primary store account deleted", pa::kACAccountChangeTypeDeleted, pa::ACAccountTypeIdentifierSorraStore, true, false},
      {"unknown change type", 7, pa::ACAccountTypeIdentifierOrvekAccount, true, false},
  };
  auto tested = observer(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One observer and one counter serve all rows, so the count starts again for each.
    asked_ = 0;
    auto subject = account(c.accountType, c.primary);
    // The change is about the new account when added, the old one otherwise: the other
    // side carries a primary cloud account that must not count.
    auto decoy = account(pa::ACAccountTypeIdentifierOrvekAccount, true);
    const bool added = c.type == pa::kACAccountChangeTypeAdded;
    // Subject and decoy swap sides with the change type. In the row "secondary cloud account
    // deleted", reading the new side by mistake would find the primary decoy, ask the agent and
    // give a count of 1 instead of 0.
    EXPECT_FALSE(tested.accountWillChange(added ? subject : decoy, c.type, *store_, added ? decoy : subject));
    EXPECT_EQ(asked_, c.asks ? 1 : 0);
  }
}

TEST_F(ZQBAccountChangeObserverTest, ADeletionReturnsOnlyAfterTheAgentFinished) {
  // The 200 ms delay is far below the 30 s default, so the call ends by the reply and not by the
  // bound, yet is long enough to expose a call that does not wait.
  auto tested = observer(200);
  EXPECT_FALSE(tested.accountWillChange(nullptr, pa::kACAccountChangeTypeDeleted, *store_,
                                        account(pa::ACAccountTypeIdentifierOrvekAccount, true)));
  // A call that returned without waiting would get here while the delayed block was still pending,
  // with the flag false.
  EXPECT_TRUE(finished_);
  ASSERT_EQ(waits_.size(), 1u);
  // This test writes no setting, so the bound is the default: 30 s passed on as 30000 ms.
  EXPECT_EQ(waits_[0], milliseconds(static_cast<long long>(kZQBDefaultSignoutWaitSeconds * 1000)));
}

// A silent agent holds the sign-out only as long as the setting says; nonsense there gets
// the default bound, never an endless wait. An agent that cannot be reached holds nothing.
TEST_F(ZQBAccountChangeObserverTest, ASilentOrMissingAgentHoldsTheDeletionOnlyForTheBoundedWait) {
  auto tested = observer(-1);
  // A fraction of a second keeps the test short and also shows that the conversion multiplies
  // before it truncates: 0.25 becomes 250 ms, not 0.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kZQBSignoutWaitSecondsKey, platform::Value(0.25), pp::kZQBSettingsDomain).ok());
  EXPECT_FALSE(tested.accountWillChange(nullptr, pa::kACAccountChangeTypeDeleted, *store_,
                                        account(pa::ACAccountTypeIdentifierOrvekAccount, true)));
  // The agent did get the request, so the call ended through its silence and not through a failure
  // to reach it.
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(waits_, std::vector<milliseconds>{milliseconds(250)});

  // The three values reach the default by two ways: the text is not a number at all, while -1 and
  // 0 are numbers that fail the test for being above zero.
  struct Case {
    const char* name;
    platform::Value setting;
  } nonsense[] = {{"negative", platform::Value(-1.0)}, {"a text", platform::Value("forever")}, {"zero", platform::Value(0)}};
  for (const auto& c : nonsense) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kZQBSignoutWaitSecondsKey, c.setting, pp::kZQBSettingsDomain).ok());
    // A fresh list for each setting, apart from the fixture's waits_, which already holds the 250
    // ms entry.
    std::vector<milliseconds> waits;
    // No agent to reach: the connection fails at once and the deletion goes on.
    ZQBAccountChangeObserver unreachable([&](milliseconds wait) {
      waits.push_back(wait);
      return ZQBAccountChangeObserver::Agent();
    });
    EXPECT_FALSE(unreachable.accountWillChange(nullptr, pa::kACAccountChangeTypeDeleted, *store_,
                                               account(pa::ACAccountTypeIdentifierOrvekAccount, true)));
    // Exactly one entry shows that the failed attempt is not repeated, and its value that the bad
    // setting was replaced by the default.
    EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(30000)});
  }
}

}  // namespace
}  // namespace ovarinote

/*
 * Tests how named fragments turn into a system power assertion. Taking the last missing name of a
 * registered set creates the assertion, holds a transaction and starts a lock-out timer; dropping
 * fragments undoes this once the clock has run its pending work. A fake power manager records what
 * was requested and what is still held, and the manual clock makes the 1140-second lock-out
 * testable without waiting. The last test goes through the system implementation instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemons/registry/foundation/tests/Fixture.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/launch/PowerAssertion.h"
#include "platform/log/CaptureSink.h"

namespace quellind {
namespace {

using platform::launch::PowerAssertionId;

// Keeps two lists: every creation request, failed ones included, and the assertions now held.
// Comparing them tells a missing request from one that was made and later released.
class FakePowerManagement : public ZRPowerManagement {
 public:
  platform::Result<PowerAssertionId> createAssertion(const platform::Dictionary& properties) override {
    created.push_back(properties);
    // The request is recorded before this check, so a refused creation still counts in created but
    // never appears in live.
    if (failCreation) return platform::Error("test.power", 1);
    PowerAssertionId id = nextId++;
    live.push_back(id);
    return id;
  }
  platform::Status releaseAssertion(PowerAssertionId id) override {
    auto found = std::find(live.begin(), live.end(), id);
    // Releasing an id that is not held is an error, so a second release of the same assertion does
    // not pass as a success.
    if (found == live.end()) return platform::Error("test.power", 2);
    live.erase(found);
    return platform::ok();
  }

  bool failCreation = false;
  PowerAssertionId nextId = 1;
  std::vector<platform::Dictionary> created;
  std::vector<PowerAssertionId> live;
};

// Looks in the process-wide transaction logger, not in the object under test, so a transaction
// leaked by one test would show up in the next. TearDown checks for that.
bool holdsPowerAssertionTransaction() {
  auto names = ZROSTransactionLogger::sharedInstance().outstandingTransactionNames();
  return std::find(names.begin(), names.end(), "powerAssertion") != names.end();
}

class PowerAssertionTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    assertion_->addFragmentSetWithNames({"migrationRetryWrapper"}, std::nullopt);
    // The second argument names the fragments that do not block a reset. Here only syncActive
    // blocks: once it ends, the connection and unlock fragments may stay live while the assertion
    // returns to idle. Sets registered with nullopt have no such exceptions.
    assertion_->addFragmentSetWithNames({"rvxConnected", "syncActive", "firstUnlocked"},
                                        std::set<std::string>{"rvxConnected", "firstUnlocked"});
    assertion_->addFragmentSetWithNames({"KXDiscoverer"}, std::nullopt);
  }
  void TearDown() override {
    // Ending the fragments only queues the work that lets go of the transaction, so the clock must
    // run before the check.
    fragments_.clear();
    clock_.runUntilIdle();
    EXPECT_FALSE(holdsPowerAssertionTransaction()) << "every test ends idle";
  }

  // Takes effect at once: tests read the snapshot right after it without running the clock. The
  // map holds the fragment, which stays live until its entry is erased.
  void take(const std::string& name) {
    auto fragment = ZRPowerAssertionFragment::fragmentWithName(name, assertion_);
    ASSERT_NE(fragment, nullptr);
    fragments_.emplace(name, fragment);
  }
  void drop(const std::string& name) {
    auto found = fragments_.find(name);
    ASSERT_NE(found, fragments_.end()) << name;
    // Erases one entry by iterator. Erasing by name would end every fragment of that name, and the
    // test with two syncActive fragments needs them to end one at a time.
    fragments_.erase(found);
    clock_.runUntilIdle();
  }
  bool asserting() { return !power_->live.empty(); }

  std::shared_ptr<FakePowerManagement> power_ = std::make_shared<FakePowerManagement>();
  // Built from power_, so it must stay declared after it.
  std::shared_ptr<ZRPowerAssertion> assertion_ = ZRPowerAssertion::create(power_);
  std::multimap<std::string, std::shared_ptr<ZRPowerAssertionFragment>> fragments_;
  platform::log::CaptureSink capture_;
};

TEST_F(PowerAssertionTest, SetCompletesOnlyWhenEveryNameIsLive) {
  take("rvxConnected");
  take("firstUnlocked");
  auto state = assertion_->snapshot();
  EXPECT_FALSE(state.setComplete);
  EXPECT_FALSE(asserting());
  EXPECT_FALSE(state.holdsTransaction);
  // In the logged list a plus marks the fragment just added and, further down, a minus the one
  // just ended.
  EXPECT_TRUE(capture_.containsMessage("ZRPowerAssertion fragments: rvxConnected, +firstUnlocked"));

  take("syncActive");
  take("syncActive");
  state = assertion_->snapshot();
  EXPECT_TRUE(state.setComplete);
  EXPECT_TRUE(state.holdsTransaction);
  EXPECT_TRUE(holdsPowerAssertionTransaction());
  EXPECT_TRUE(state.hasLockoutTimer);
  ASSERT_EQ(power_->created.size(), 1u) << "a second fragment of a complete set takes no second assertion";
  EXPECT_EQ(power_->created[0], (platform::Dictionary{{"AssertName", "com.orvek.veskregistry"},
                                                      {"TimeoutSeconds", 1200},
                                                      {"TimeoutAction", "TimeoutActionRelease"},
                                                      {"AssertType", "PreventUserIdleSystemSleep"}}));

  // Two live fragments of one name: ending one keeps the set complete.
  fragments_.erase(fragments_.find("syncActive"));
  clock_.runUntilIdle();
  EXPECT_TRUE(asserting());
  EXPECT_TRUE(capture_.containsMessage("ZRPowerAssertion fragments: rvxConnected, firstUnlocked, -syncActive, syncActive"));

  // The other names do not block the reset: ending the sync returns to idle.
  drop("syncActive");
  state = assertion_->snapshot();
  EXPECT_FALSE(asserting());
  EXPECT_FALSE(state.hasLockoutTimer);
  EXPECT_FALSE(state.holdsTransaction);
}

TEST_F(PowerAssertionTest, LockoutReleasesTheAssertionUntilTheBlockingFragmentsEnd) {
  take("rvxConnected");
  take("firstUnlocked");
  take("syncActive");
  ASSERT_TRUE(asserting());
  // The lock-out comes 60 seconds before the assertion's own 1200-second timeout, so the object
  // releases the assertion itself before the system would. The steps below stop at 1139, still
  // held, and then reach 1140.
  ASSERT_EQ(clock_.nextTimerIn(), std::optional<double>(1140.0));
  clock_.advance(1139.0);
  EXPECT_TRUE(asserting());
  clock_.advance(1.0);
  auto state = assertion_->snapshot();
  EXPECT_FALSE(asserting());
  EXPECT_TRUE(state.lockoutTimerDidTimeOut);
  EXPECT_FALSE(state.hasLockoutTimer);
  EXPECT_TRUE(state.holdsTransaction) << "locked out, but still not to be stopped";

  // While locked out, completing another set takes no assertion.
  take("KXDiscoverer");
  EXPECT_FALSE(asserting());
  EXPECT_EQ(power_->created.size(), 1u);
  drop("KXDiscoverer");
  EXPECT_TRUE(assertion_->snapshot().lockoutTimerDidTimeOut) << "syncActive still blocks the reset";

  // Only non-blocking names left: the lock-out resets and the transaction goes.
  drop("syncActive");
  state = assertion_->snapshot();
  EXPECT_FALSE(state.lockoutTimerDidTimeOut);
  EXPECT_FALSE(state.holdsTransaction);

  // The next complete set takes a new assertion with a new full lock-out interval.
  take("syncActive");
  EXPECT_TRUE(asserting());
  EXPECT_EQ(power_->created.size(), 2u);
  EXPECT_EQ(clock_.nextTimerIn(), std::optional<double>(1140.0));
}

// Covers a set that was complete and then lost one of two blocking names. The assertion goes at
// once, but the timer and the transaction outlive it.
TEST_F(PowerAssertionTest, TimerFiringWithoutCompleteSetKeepsTheTransactionForBlockingFragments) {
  assertion_->addFragmentSetWithNames({"recoveryManager", "migrationSaga"}, std::nullopt);
  take("recoveryManager");
  take("migrationSaga");
  ASSERT_TRUE(asserting());
  drop("migrationSaga");
  auto state = assertion_->snapshot();
  EXPECT_FALSE(asserting());
  EXPECT_TRUE(state.hasLockoutTimer) << "a blocking fragment keeps the lock-out running";
  EXPECT_TRUE(state.holdsTransaction);

  clock_.advance(1140.0);
  state = assertion_->snapshot();
  EXPECT_FALSE(state.hasLockoutTimer);
  // The timer fired while no set was complete, so it does not count as a lock-out. The transaction
  // stays only because recoveryManager is still live, and dropping that ends it.
  EXPECT_FALSE(state.lockoutTimerDidTimeOut);
  EXPECT_TRUE(state.holdsTransaction);

  drop("recoveryManager");
  EXPECT_FALSE(assertion_->snapshot().holdsTransaction);
}

// A refused assertion is treated like a granted one from here on. The set is complete, so the
// timer runs and its expiry does count as a lock-out, unlike in the test above.
TEST_F(PowerAssertionTest, FailedCreationStillArmsTheLockout) {
  power_->failCreation = true;
  take("KXDiscoverer");
  auto state = assertion_->snapshot();
  EXPECT_EQ(state.assertion, platform::launch::kNoPowerAssertion);
  EXPECT_TRUE(state.hasLockoutTimer);
  EXPECT_TRUE(state.holdsTransaction);
  clock_.advance(1140.0);
  EXPECT_TRUE(assertion_->snapshot().lockoutTimerDidTimeOut);
}

TEST_F(PowerAssertionTest, SetRegisteredTwiceIsListedTwice) {
  assertion_->addFragmentSetWithNames({"KXDiscoverer"}, std::nullopt);
  take("KXDiscoverer");
  auto state = assertion_->snapshot();
  // Three sets from SetUp plus the repeated one: equal sets are not merged.
  EXPECT_EQ(state.fragmentSetCount, 4u);
  EXPECT_TRUE(state.setComplete);
  drop("KXDiscoverer");
  EXPECT_FALSE(asserting());
}

// A name that belongs to no set is still tracked as live, but it completes nothing, so no
// assertion is even requested.
TEST_F(PowerAssertionTest, UnnamedSetFragmentTakesNothing) {
  take("somethingElse");
  auto state = assertion_->snapshot();
  EXPECT_EQ(state.liveFragmentNames, (std::vector<std::string>{"somethingElse"}));
  EXPECT_FALSE(state.holdsTransaction);
  EXPECT_FALSE(state.hasLockoutTimer);
  EXPECT_TRUE(power_->created.empty());
}

TEST_F(PowerAssertionTest, SystemPowerManagementHoldsTheAssertion) {
  // A separate object on the system implementation; the fixture's own assertion_ keeps using the
  // fake and takes no part.
  auto shared = ZRPowerAssertion::create(ZRPowerManagement::system());
  shared->addFragmentSetWithNames({"migrationRetryWrapper"}, std::nullopt);
  auto fragment = ZRPowerAssertionFragment::fragmentWithName("migrationRetryWrapper", shared);
  auto live = platform::launch::livePowerAssertions();
  auto ours = std::find_if(live.begin(), live.end(), [](const auto& info) { return info.name == "com.orvek.veskregistry"; });
  // Fatal on purpose: the lines below dereference the iterator.
  ASSERT_NE(ours, live.end());
  EXPECT_EQ(ours->type, "PreventUserIdleSystemSleep");
  EXPECT_EQ(ours->timeoutSeconds, 1200);
  EXPECT_EQ(ours->id, shared->snapshot().assertion);
  fragment.reset();
  clock_.runUntilIdle();
  live = platform::launch::livePowerAssertions();
  EXPECT_TRUE(std::none_of(live.begin(), live.end(), [](const auto& info) { return info.name == "com.orvek.veskregistry"; }));
}

}  // namespace
}  // namespace quellind

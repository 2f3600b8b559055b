/*
 * Drives an active-device assertion manager against an in-process notification center and checks
 * what it grants, publishes and reports. The fixture watches from outside through a token state, a
 * post count, an observer's call count and a weak pointer to the transaction object. Calls on the
 * manager run inside a sync block on the serial queue it was created with. The tests take and
 * release assertions there and compare these four views before and after each step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind::testing {
namespace {

using platform::Uuid;

const Uuid kP = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kQ = *Uuid::parse("22222222-2222-4222-8222-222222222222");

struct CountingObserver final : ZRActiveDeviceAssertionManagerObserver {
  void activeDeviceAssertionManagerChangedState() override { ++calls; }
  int calls = 0;
};

// Splits "<stamp>-<counter>-<uuid with 4 hyphens>-<pid>-<name>".
struct IdentifierParts {
  std::string stamp, counter, uuid, pid, name;
};
// Needs at least eight hyphens. With fewer, find returns npos, dash + 1 wraps to 0 and the scan
// starts over at the front, so an identifier for no device, which has "(null)" in place of the
// UUID, can't be split here.
IdentifierParts split(const std::string& identifier) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (int i = 0; i < 8; ++i) {
    auto dash = identifier.find('-', start);
    pieces.push_back(identifier.substr(start, dash - start));
    start = dash + 1;
  }
  // Whatever follows the eighth hyphen is the name, so hyphens inside a name stay in it.
  pieces.push_back(identifier.substr(start));
  return {pieces[0], pieces[1], pieces[2] + "-" + pieces[3] + "-" + pieces[4] + "-" + pieces[5] + "-" + pieces[6],
          pieces[7], pieces[8]};
}

class AssertionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before create, since the manager publishes through the installed center as soon as it
    // is made.
    center_ = platform::notify::useInProcess();
    reader_ = center_->registerCheck(kZRActiveDeviceAssertionTokenName).token;
    // What an earlier process could have left behind.
    center_->setState(reader_, 1);
    manager_ = ZRActiveDeviceAssertionManager::create(queue_, [this](const std::string& name) {
      auto transaction = std::make_shared<std::string>(name);
      // Just a weak reference is kept here. Once the factory has returned, the transaction lives
      // as long as the manager holds it, which is what transactionHeld measures.
      transaction_ = transaction;
      return std::shared_ptr<void>(transaction);
    });
    queue_->sync([&] { manager_->addObserver(observer_); });
    // Baseline taken after creation has posted, so newPosts counts from zero in each test.
    posts_ = center_->postCount(kZRActiveDeviceAssertionTokenName);
  }
  void TearDown() override { platform::notify::setCenter(nullptr); }

  std::uint64_t tokenState() { return center_->getState(reader_).state; }
  std::size_t newPosts() { return center_->postCount(kZRActiveDeviceAssertionTokenName) - posts_; }
  bool transactionHeld() const { return !transaction_.expired(); }

  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("main-stand-in");
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  platform::notify::Token reader_ = platform::notify::kInvalidToken;
  std::shared_ptr<ZRActiveDeviceAssertionManager> manager_;
  std::shared_ptr<CountingObserver> observer_ = std::make_shared<CountingObserver>();
  std::weak_ptr<std::string> transaction_;
  std::size_t posts_ = 0;
};

TEST_F(AssertionManagerTest, CreationPublishesFreeState) {
  EXPECT_EQ(tokenState(), 0u);
  EXPECT_GE(posts_, 1u);
  queue_->sync([&] { EXPECT_FALSE(manager_->hasActiveAssertion()); });
}

TEST_F(AssertionManagerTest, GrantsForOnePairingAtATime) {
  queue_->sync([&] {
    auto first = manager_->takeAssertion(kP, 0, "VeskRegistry.initialsync");
    ASSERT_TRUE(first);
    auto parts = split(*first);
    EXPECT_EQ(parts.uuid, kP.string());
    EXPECT_EQ(parts.pid, "0");
    EXPECT_EQ(parts.name, "VeskRegistry.initialsync");
    // The token state reads 1 while an assertion is held and 0 when none is.
    EXPECT_EQ(manager_->assertedPairingID(), kP);
    EXPECT_EQ(tokenState(), 1u);
    EXPECT_EQ(newPosts(), 1u);
    EXPECT_EQ(observer_->calls, 1);
    EXPECT_TRUE(transactionHeld());
    EXPECT_EQ(transaction_.lock() ? *transaction_.lock() : "", "ActiveDeviceAssertion");

    // A further grant for the same device: a new identifier, nothing published.
    auto second = manager_->takeAssertion(kP, 4242, "gorvand");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(split(*second).stamp, parts.stamp);
    // Two grants to the same device share the stamp and differ in the counter, which goes up by
    // exactly one and keeps the identifiers unique.
    EXPECT_EQ(std::stoull(split(*second).counter), std::stoull(parts.counter) + 1);
    EXPECT_EQ(newPosts(), 1u);
    EXPECT_EQ(observer_->calls, 1);

    // Another device is refused and nothing changes; the seam's form answers "".
    EXPECT_EQ(manager_->takeAssertion(kQ, 1, "other"), std::nullopt);
    EXPECT_EQ(manager_->takeAssertionForPairingID(kQ, 1, "other"), "");
    // Grants are listed in the order they were made; the two refused requests left no entry.
    EXPECT_EQ(manager_->activeAssertions(), (std::vector<std::string>{*first, *second}));
    EXPECT_EQ(tokenState(), 1u);
  });
}

TEST_F(AssertionManagerTest, OnlyTheLastReleaseFreesAndTellsObservers) {
  queue_->sync([&] {
    auto first = *manager_->takeAssertion(kP, 0, "a");
    auto second = *manager_->takeAssertion(kP, 0, "b");
    // Unknown and empty identifiers are ignored, and so neither may free the device or reach the
    // observers.
    manager_->releaseAssertionWithIdentifier("not-an-assertion");
    manager_->releaseAssertionWithIdentifier("");
    manager_->releaseAssertionWithIdentifier(first);
    EXPECT_TRUE(manager_->hasActiveAssertion());
    // Still the single call from the first grant: releasing one of two assertions is silent.
    EXPECT_EQ(observer_->calls, 1);
    EXPECT_TRUE(transactionHeld());

    manager_->releaseAssertionWithIdentifier(second);
    EXPECT_FALSE(manager_->hasActiveAssertion());
    EXPECT_EQ(manager_->assertedPairingID(), std::nullopt);
    EXPECT_EQ(tokenState(), 0u);
    // One post for becoming held and one for becoming free; the second grant and the first release
    // added none.
    EXPECT_EQ(newPosts(), 2u);
    EXPECT_EQ(observer_->calls, 2);
    EXPECT_FALSE(transactionHeld());

    // Free again: a grant for another device now succeeds.
    EXPECT_TRUE(manager_->takeAssertion(kQ, 0, "c"));
  });
}

TEST_F(AssertionManagerTest, ReleaseAllOnlyActsWhenSomethingIsHeld) {
  queue_->sync([&] {
    manager_->releaseAllAssertions();
    EXPECT_EQ(newPosts(), 0u);
    EXPECT_EQ(observer_->calls, 0);

    manager_->takeAssertion(kP, 0, "a");
    manager_->takeAssertion(kP, 0, "b");
    manager_->releaseAllAssertions();
    EXPECT_TRUE(manager_->activeAssertions().empty());
    EXPECT_EQ(tokenState(), 0u);
    // One call for the first grant and one for the release, although two assertions were dropped
    // together.
    EXPECT_EQ(observer_->calls, 2);
    EXPECT_FALSE(transactionHeld());
  });
}

TEST_F(AssertionManagerTest, AssertionsForNoDeviceMatchOnlyNoDevice) {
  queue_->sync([&] {
    auto none = manager_->takeAssertion(std::nullopt, 7, "x");
    ASSERT_TRUE(none);
    EXPECT_NE(none->find("-(null)-7-x"), std::string::npos) << *none;
    EXPECT_TRUE(manager_->hasActiveAssertion());
    // The same answer as when nothing is held, so hasActiveAssertion is what tells the two cases
    // apart.
    EXPECT_EQ(manager_->assertedPairingID(), std::nullopt);
    EXPECT_EQ(manager_->takeAssertion(kP, 7, "x"), std::nullopt);
    EXPECT_TRUE(manager_->takeAssertion(std::nullopt, 7, "x"));
  });
}

TEST_F(AssertionManagerTest, ObserversAreHeldOnceAndWeakly) {
  auto removed = std::make_shared<CountingObserver>();
  auto expired = std::make_shared<CountingObserver>();
  queue_->sync([&] {
    // SetUp has already added this observer; a second entry would make its count 2 below.
    manager_->addObserver(observer_);
    manager_->addObserver(removed);
    manager_->addObserver(expired);
    manager_->removeObserver(removed.get());
  });
  // Drops the last strong reference while the manager still has the observer on its list, so the
  // next notification has to pass over a dead entry.
  expired.reset();
  queue_->sync([&] { manager_->takeAssertion(kP, 0, "a"); });
  EXPECT_EQ(removed->calls, 0);
  EXPECT_EQ(observer_->calls, 1);
}

}  // namespace
}  // namespace quellind::testing

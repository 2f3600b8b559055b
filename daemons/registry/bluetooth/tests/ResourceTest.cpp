// The handle contract every Bluetooth object of the engine is shared through, and the
// factory's restart policy for the stack's daemon.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXResource.h"
#include "platform/dispatch/ManualClock.h"

namespace quellind {
namespace {

class Owner : public KXResourceOwnerDelegate {
 public:
  std::vector<KXResourceAvailability> seen;
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>& r) override { seen.push_back(r->availability()); }
};

class CountingManager : public KXResourceManager {
 public:
  using KXResourceManager::KXResourceManager;
  int created = 0;
  int destroyed = 0;

 protected:
  void createResource() override {
    KXResourceManager::createResource();
    ++created;
  }
  void destroyResource() override {
    KXResourceManager::destroyResource();
    ++destroyed;
  }
};

class ResourceTest : public ::testing::Test {
 protected:
  // Handles released at the end of a test are removed on the queue.
  void TearDown() override { run(); }
  void run() { clock.runUntilIdle(); }
  platform::dispatch::testing::ManualClock clock;
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("resource.test");
  std::shared_ptr<CountingManager> manager = std::make_shared<CountingManager>(queue);
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(ResourceTest, OwnersHearOnlyChangesAndOnlyAfterTheCallReturns) {
  auto quiet = manager->newResourceWithDelegate(owner);
  run();
  EXPECT_TRUE(owner->seen.empty()) << "a fresh handle of a manager at 0 is not news";

  manager->setAvailability(kKXAvailable, std::nullopt);
  EXPECT_TRUE(owner->seen.empty()) << "notifications are queued, never made from inside the change";
  run();
  EXPECT_EQ(owner->seen, std::vector{kKXAvailable});

  auto late = std::make_shared<Owner>();
  auto second = manager->newResourceWithDelegate(late);
  EXPECT_TRUE(late->seen.empty());
  run();
  EXPECT_EQ(late->seen, std::vector{kKXAvailable});

  auto error = platform::Error::withDescription("test.domain", 2, "off");
  manager->setAvailability(kKXWillNotBecomeAvailable, error);
  run();
  manager->setAvailability(kKXWillNotBecomeAvailable, platform::Error::withDescription("test.domain", 2, "off"));
  run();
  EXPECT_EQ(owner->seen, (std::vector{kKXAvailable, kKXWillNotBecomeAvailable}));
  EXPECT_EQ(quiet->error(), error);
}

TEST_F(ResourceTest, TheUnderlyingObjectLivesExactlyWhileAHandleDoes) {
  auto first = manager->newResourceWithDelegate(owner);
  auto second = manager->newResourceWithDelegate(owner);
  EXPECT_EQ(manager->created, 1);
  first.reset();
  run();
  EXPECT_EQ(manager->destroyed, 0);
  second.reset();
  EXPECT_EQ(manager->destroyed, 0) << "a released handle is removed on the queue";
  run();
  EXPECT_EQ(manager->destroyed, 1);

  auto third = manager->newResourceWithDelegate(owner);
  EXPECT_EQ(manager->created, 2);
  third->invalidate();
  EXPECT_EQ(manager->destroyed, 2) << "invalidation removes the handle at once";
}

TEST_F(ResourceTest, AnInvalidatedHandleIsNeverToldAgain) {
  auto handle = manager->newResourceWithDelegate(owner);
  auto other = manager->newResourceWithDelegate(std::make_shared<Owner>());
  manager->setAvailability(kKXAvailable, std::nullopt);
  handle->invalidate();  // between the change and its queued notification
  run();
  manager->setAvailability(kKXBecomingAvailable, std::nullopt);
  run();
  EXPECT_TRUE(owner->seen.empty());
  EXPECT_EQ(handle->availability(), kKXAvailable);

  manager->invalidate();
  EXPECT_TRUE(other->invalidated());
  EXPECT_EQ(manager->destroyed, 1) << "invalidating the manager ends its handles before it returns";
}

TEST_F(ResourceTest, ANullManagerIsAvailableWhileItHasHandles) {
  auto null = std::make_shared<KXNullResourceManager>(queue);
  auto handle = null->newResourceWithDelegate(owner);
  run();
  EXPECT_EQ(owner->seen, std::vector{kKXAvailable});
  handle.reset();
  run();
  EXPECT_EQ(null->availability(), kKXBecomingAvailable);
}

TEST_F(ResourceTest, TheStackDaemonIsRestartedOnlyAfterRepeatedFailuresAndOnlyByItsOwnName) {
  std::shared_ptr<KXFactory> factory;
  queue->async([&] { factory = KXFactory::sharedFactoryWithQueue(queue, nullptr); });
  run();
  ASSERT_TRUE(factory);
  std::vector<std::pair<std::string, int>> signalled;
  factory->setProcessSignaler([&](std::string_view name, int signal) {
    signalled.emplace_back(std::string(name), signal);
    return true;
  });

  EXPECT_FALSE(factory->killBluetoothDaemon());
  factory->bluetoothIsWorking();
  EXPECT_FALSE(factory->killBluetoothDaemon());
  EXPECT_FALSE(factory->killBluetoothDaemon());
  EXPECT_TRUE(signalled.empty()) << "a success in between starts the count again";
  EXPECT_TRUE(factory->killBluetoothDaemon());
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_EQ(signalled[0].first, platform::bluetooth::kStackDaemonProcessName);
  EXPECT_FALSE(factory->killBluetoothDaemon()) << "after a restart the count starts afresh";

  auto other = platform::dispatch::Queue::serial("other");
  EXPECT_EQ(KXFactory::sharedFactoryWithQueue(other, nullptr), factory);
  EXPECT_EQ(KXFactory::queue(), queue);
  factory.reset();
  KXFactory::resetSharedFactoryForTesting();
  run();
}

}  // namespace
}  // namespace quellind

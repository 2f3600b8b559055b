#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/foundation/tests/Fixture.h"
#include "platform/base/UserDefaults.h"

namespace quellind {
namespace {

using platform::dispatch::Queue;
using platform::dispatch::testing::ManualClock;

class QueueTest : public testing::FoundationTest {};

TEST_F(QueueTest, OneWrapperPerDispatchQueue) {
  EXPECT_EQ(ZRQueue::mainQueue(), ZRQueue::mainQueue());
  EXPECT_EQ(ZRQueue::globalQueueWithIdentifier(platform::dispatch::QoS::Background),
            ZRQueue::globalQueueWithIdentifier(platform::dispatch::QoS::Background));
  EXPECT_EQ(ZRQueue::registryDaemonQueue(), ZRQueue::registryDaemonQueue());

  auto made = ZRQueue::serialQueueWithLabel("test.queue.one");
  auto& table = ZRQueueTable::sharedTable();
  EXPECT_EQ(table.queueWithDispatchQueue(made->queue()), made);
  EXPECT_EQ(table.objectForKeyedSubscript(made->queue().get()), made);
  EXPECT_EQ(made->label(), "test.queue.one");

  // A wrapper made directly is not registered, and looking up never registers one.
  auto loose = Queue::serial("test.queue.loose");
  auto unregistered = std::make_shared<ZRQueue>(loose);
  EXPECT_EQ(table.objectForKeyedSubscript(loose.get()), nullptr);
  // Dropping such a wrapper leaves the registered wrapper of the same queue in place.
  auto registered = table.queueWithDispatchQueue(loose);
  EXPECT_NE(registered, unregistered);
  unregistered.reset();
  clock_.runUntilIdle();
  EXPECT_EQ(table.objectForKeyedSubscript(loose.get()), registered);
}

TEST_F(QueueTest, EnumerationStopsAtFalseAndRunsOutsideTheTableQueue) {
  auto a = ZRQueue::serialQueueWithLabel("test.enumerate.a");
  auto b = ZRQueue::serialQueueWithLabel("test.enumerate.b");
  auto c = ZRQueue::serialQueueWithLabel("test.enumerate.c");
  auto& table = ZRQueueTable::sharedTable();
  std::size_t visited = 0;
  table.enumerateQueuesWithBlock([&](const std::shared_ptr<Queue>& queue) {
    ++visited;
    EXPECT_FALSE(table.queueTableQueue()->isCurrent());
    // Would abort if the block ran on the table's queue.
    EXPECT_NE(table.queueWithDispatchQueue(queue), nullptr);
    return visited < 2;
  });
  EXPECT_EQ(visited, 2u);
}

TEST_F(QueueTest, DispatchAfterWaitsForItsDelay) {
  auto queue = ZRQueue::serialQueueWithLabel("test.after");
  std::vector<std::string> ran;
  queue->dispatchAfter(2.0, [&] { ran.push_back("2s"); });
  queue->dispatchAfter(0.0, [&] { ran.push_back("0s"); });
  queue->dispatchAfter(-5.0, [&] { ran.push_back("negative"); });
  queue->dispatchAfter(1.0, nullptr);
  queue->dispatchAsync(nullptr);
  clock_.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"0s", "negative"}));
  clock_.advance(1.999);
  EXPECT_EQ(ran.size(), 2u);
  clock_.advance(0.001);
  EXPECT_EQ(ran, (std::vector<std::string>{"0s", "negative", "2s"}));
}

TEST_F(QueueTest, SuspensionsAreCounted) {
  auto queue = ZRQueue::serialQueueWithLabel("test.suspend");
  int runs = 0;
  queue->suspend();
  queue->suspend();
  queue->dispatchAsync([&] { ++runs; });
  clock_.runUntilIdle();
  queue->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(runs, 0) << "one resume undoes only one of two suspensions";
  queue->resume();
  clock_.runUntilIdle();
  EXPECT_EQ(runs, 1);
  bool synced = false;
  queue->dispatchSync([&] { synced = true; });
  EXPECT_TRUE(synced);
}

// The first-unlock and delayed-pairing queues hold their blocks back until resumed, then
// run them in order on the registry queue, interleaved with its own work.
TEST_F(QueueTest, HoldingQueuesReleaseInOrderOnTheRegistryQueue) {
  auto registry = ZRQueue::registryDaemonQueue();
  for (const auto& holding : {ZRQueue::firstUnlockQueue(), ZRQueue::delayPairingRequestQueue()}) {
    SCOPED_TRACE(holding->label());
    EXPECT_EQ(holding->queue()->target(), registry->queue());
    std::vector<std::string> ran;
    holding->suspend();
    holding->dispatchAsync([&] {
      EXPECT_TRUE(registry->queue()->isCurrent());
      ran.push_back("held 1");
    });
    registry->dispatchAsync([&] { ran.push_back("registry 1"); });
    holding->dispatchAsync([&] { ran.push_back("held 2"); });
    clock_.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"registry 1"}));

    holding->resume();
    registry->dispatchAsync([&] { ran.push_back("registry 2"); });
    clock_.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"registry 1", "held 1", "held 2", "registry 2"}));
  }
}

TEST_F(QueueTest, SharedQueueLabelsAndTargets) {
  EXPECT_EQ(ZRQueue::registryDaemonQueue()->label(), "com.orvek.veskregistry.registryDaemonQueue");
  EXPECT_EQ(ZRQueue::firstUnlockQueue()->label(), "com.orvek.veskregistry.firstUnlock");
  EXPECT_EQ(ZRQueue::delayPairingRequestQueue()->label(), "com.orvek.veskregistry.delayPairingRequest");
  EXPECT_EQ(ZRQueue::switchCompletionBlockQueue()->label(), "com.orvek.veskregistry.switchCompletionBlocks");
  EXPECT_EQ(ZRQueue::switchCompletionBlockQueue()->queue()->target(), nullptr);
  EXPECT_EQ(ZRQueue::registryDaemonQueue()->queue()->qos(), platform::dispatch::QoS::UserInitiated);
  EXPECT_EQ(ZRQueueTable::sharedTable().queueTableQueue()->label(), "com.orvek.VeskRegistry.ZRQueue.queueTable");
}

TEST_F(QueueTest, BulletinQueueNeedsInternalInstallAndPreference) {
  struct Case {
    bool internal;
    std::optional<bool> preference;
    bool wanted;
  };
  const Case cases[] = {
      {false, std::nullopt, false}, {false, true, false}, {true, std::nullopt, false},
      {true, false, false},         {true, true, true},
  };
  for (const auto& c : cases) {
    platform::UserDefaults defaults;
    ASSERT_TRUE(defaults
                    .setAppValue("notifyActiveWatchChanges", c.preference ? platform::Value(*c.preference) : platform::Value(),
                                 "com.orvek.VeskRegistry")
                    .ok());
    EXPECT_EQ(ZRQueue::wantsNearbyWatchBulletinQueue(c.internal, defaults), c.wanted)
        << "internal=" << c.internal << " preference=" << (c.preference ? (*c.preference ? "on" : "off") : "absent");
  }
}

TEST(QueueDeathTest, SyncFromTheQueueItselfOrAQueueTargetingItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ManualClock clock;
        auto queue = ZRQueue::serialQueueWithLabel("test.death.self");
        queue->dispatchAsync([queue] { queue->dispatchSync(nullptr); });
        clock.runUntilIdle();
      },
      "would never return");
  EXPECT_DEATH(
      {
        ManualClock clock;
        auto parent = ZRQueue::serialQueueWithLabel("test.death.parent");
        auto child = ZRQueue::serialQueueWithLabelWithTargetQueue("test.death.child", parent);
        child->dispatchAsync([parent] { parent->dispatchSync([] {}); });
        clock.runUntilIdle();
      },
      "would never return");
}

}  // namespace
}  // namespace quellind

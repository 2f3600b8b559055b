#include <gtest/gtest.h>

#include <fstream>

#include "daemons/payment-passes/agent/Tolmera.h"
#include "daemons/payment-passes/agent/ZQBWorkQueue.h"
#include "daemons/payment-passes/agent/ZQDOutstandingPassDeletionStore.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"

namespace tolmera {
namespace {

using platform::Data;

TEST(TolmeraResyncSetsTest, WristAgainstMirror) {
  struct Case {
    const char* name;
    std::map<std::string, Data> mirror, wrist;
    std::set<std::string> updates, removals;
  } cases[] = {
      {"lacks and extra", {{"A", {1}}, {"C", {3}}}, {{"A", {1}}, {"B", {2}}}, {"C"}, {"B"}},
      {"other hash", {{"A", {9}}}, {{"A", {1}}}, {"A"}, {}},
      {"empty wrist", {{"A", {1}}, {"B", {2}}}, {}, {"A", "B"}, {}},
      {"in step", {{"A", {1}}}, {{"A", {1}}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> updates, removals;
    ZQBComputeResyncSets(c.mirror, c.wrist, updates, removals);
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(removals, c.removals);
  }
  // A card the phone keeps for the wrist is never removed because the mirror lacks it;
  // what else the mirror lacks still is.
  std::set<std::string> updates, removals;
  ZQBComputeResyncSets({{"A", {1}}}, {{"A", {1}}, {"card-w", {2}}, {"gone", {3}}}, updates, removals,
                       [](const std::string& id) { return id == "card-w"; });
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(removals, std::set<std::string>{"gone"});
}

TEST(ZQDOutstandingPassDeletionStoreTest, ADeletionStaysUntilDeliveredAndSurvivesARestart) {
  platform::testing::TemporaryDeviceRoot root;
  double now = 1000.0;
  auto clock = [&now] { return now; };
  {
    auto store = ZQDOutstandingPassDeletionStore::makeWithClock(clock);
    store->noteDeletionSentForUniqueID("card-1", "msg-1");
    store->noteDeletionSentForUniqueID("card-2", "msg-2");
    store->noteDeletionPendingForUniqueID("card-3");
    store->noteDeletionPendingForUniqueID("card-3");
    store->noteDeliveryForMessageID("msg-1", false);
    EXPECT_TRUE(store->isDeletionPendingForUniqueID("card-1")) << "a failed delivery keeps the deletion outstanding";
    store->noteDeliveryForMessageID("msg-2", true);
    EXPECT_FALSE(store->isDeletionPendingForUniqueID("card-2"));
  }
  // A new store (as after a restart) reads both lists back from the preference domain.
  auto again = ZQDOutstandingPassDeletionStore::makeWithClock(clock);
  EXPECT_TRUE(again->isDeletionPendingForUniqueID("card-1"));
  EXPECT_TRUE(again->isDeletionPendingForUniqueID("card-3"));
  again->clearStore();
  EXPECT_FALSE(again->isDeletionPendingForUniqueID("card-1"));
  EXPECT_TRUE(again->isDeletionPendingForUniqueID("card-3")) << "clearing keeps the pending IDs";
  again->notePassDatabaseReconciled();
  EXPECT_FALSE(again->isDeletionPendingForUniqueID("card-3"));

  // Ageing: 7 days and a second is too old, 6 days is not, a week ahead is dropped too.
  again->noteDeletionSentForUniqueID("old", "m-old");
  now += 6 * 86400.0;
  again->noteDeletionSentForUniqueID("young", "m-young");
  now += 86401.0;
  again->performCleanup();
  EXPECT_FALSE(again->isDeletionPendingForUniqueID("old"));
  EXPECT_TRUE(again->isDeletionPendingForUniqueID("young"));
  now -= 15 * 86400.0;
  again->performCleanup();
  EXPECT_FALSE(again->isDeletionPendingForUniqueID("young")) << "a date far in the future is dropped as well";
}

TEST(ZQBWorkQueueTest, ItemsRunOneAtATimeInOrderAndAnUncalledCompletionDoesNotStall) {
  auto queue = ZQBWorkQueue::create("test-work");
  std::vector<int> order;
  std::mutex mutex;
  std::shared_ptr<ZQBWorkQueue::Completion> held = std::make_shared<ZQBWorkQueue::Completion>();
  platform::dispatch::Semaphore first(0);
  queue->performWork([&](ZQBWorkQueue::Completion done) {
    order.push_back(1);
    *held = std::move(done);  // finished later, from another thread
    first.signal();
  });
  queue->performWork([&](ZQBWorkQueue::Completion done) {
    std::lock_guard lock(mutex);
    order.push_back(2);
    done();
    done();  // a second call counts once
  });
  queue->performWork([](ZQBWorkQueue::Completion) {});  // dropped uncalled
  platform::dispatch::Semaphore last(0);
  queue->performWork([&](ZQBWorkQueue::Completion done) {
    {
      std::lock_guard lock(mutex);
      order.push_back(3);
    }
    done();
    last.signal();
  });
  ASSERT_TRUE(first.wait(10.0));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, std::vector<int>{1}) << "the next item waits for the first one's completion";
  }
  std::thread([held] { (*held)(); }).join();
  ASSERT_TRUE(last.wait(10.0));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tolmera

namespace tolmera {
namespace {

namespace pp = platform::passes;

// The catalog manager answers "changed" once per new catalog, across restarts; a catalog
// archive that does not read starts it without one.
TEST(ZQBCompanionCatalogManagerTest, AChangedCatalogIsStoredOnceAndOutlivesARestart) {
  platform::testing::TemporaryDeviceRoot root;
  const pp::ZQBCatalog first{{{"gate-1", "gate-2"}}};
  const pp::ZQBCatalog second{{{"gate-2"}, {"gate-1"}}};
  {
    ZQBCompanionCatalogManager manager;
    EXPECT_FALSE(manager.needsUpdateForNewCatalog(std::nullopt)) << "none against none";
    EXPECT_FALSE(std::filesystem::exists(manager.archiveFileName()));
    EXPECT_TRUE(manager.needsUpdateForNewCatalog(first));
    EXPECT_FALSE(manager.needsUpdateForNewCatalog(first));
    EXPECT_TRUE(std::filesystem::exists(manager.archiveFileName()));
  }
  {
    ZQBCompanionCatalogManager manager;
    EXPECT_EQ(manager.currentCatalog(), first);
    EXPECT_FALSE(manager.needsUpdateForNewCatalog(first)) << "a restart sends nothing again";
    EXPECT_TRUE(manager.needsUpdateForNewCatalog(second));
    EXPECT_TRUE(manager.needsUpdateForNewCatalog(std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(manager.archiveFileName())) << "no catalog, no file";
    EXPECT_TRUE(manager.needsUpdateForNewCatalog(second));
  }
  ZQBCompanionCatalogManager written;
  ASSERT_TRUE(platform::files::writeAtomically(written.archiveFileName(), platform::Data{0xBA, 0xD0},
                                               platform::files::DataProtection::None).ok());
  ZQBCompanionCatalogManager damaged;
  EXPECT_EQ(damaged.currentCatalog(), std::nullopt);
  EXPECT_TRUE(damaged.needsUpdateForNewCatalog(second)) << "the first catalog after damage counts as changed";
  EXPECT_EQ(ZQBCompanionCatalogManager().currentCatalog(), second);

  // A manager that cannot write keeps offering the catalog.
  ZQBCompanionCatalogManager unwritable(root.path() / "no-such-file-as-dir" / "x" / "Catalog.archive");
  std::filesystem::create_directories(root.path() / "no-such-file-as-dir");
  { std::ofstream(root.path() / "no-such-file-as-dir" / "x") << "a file where the folder would be"; }
  EXPECT_TRUE(unwritable.needsUpdateForNewCatalog(first));
  EXPECT_TRUE(unwritable.needsUpdateForNewCatalog(first)) << "not stored, so offered again";
}

}  // namespace
}  // namespace tolmera

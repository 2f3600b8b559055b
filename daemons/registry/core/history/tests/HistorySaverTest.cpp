// The background saves of the device history: one write for a burst, a bounded file, and
// the moment a change is known to be on disk.
#include "daemons/registry/core/history/ZRHistorySaver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Registry.h"

namespace quellind {
namespace history_saver_test {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

// Runs the saver on a manual clock, so a delayed save happens when a test advances the time.
// Changes and waiters go through queue_->sync, as the saver works on that queue.
class HistorySaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(directory_);
    // The secure store is handed over as a function that reads secure_ when called, which lets a
    // test install a store after SetUp.
    saver_ = ZRHistorySaver::create(queue_, store_, history_, [this] { return secure_; }, directory_ / "secure.plist");
  }
  void TearDown() override {
    // The write hook is global, so it is cleared first. Work still queued is then run while the
    // directory exists, and the directory goes last.
    platform::files::testing::setAtomicWriteHook({});
    saver_.reset();
    clock_.runUntilIdle();
    std::filesystem::remove_all(directory_);
  }

  // What a daemon does for one change: apply it, then note it.
  void change(int n) {
    // Sets the same property of the same device on each call: the value is overwritten while the
    // history's index grows by one.
    history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{device_, reg::ZRDeviceDiffType::set({{"n", reg::ZRDevicePropertyDiffType::set(Value(n))}})}}));
    saver_->changed();
  }

  static long unsavedTransactions() {
    auto names = platform::launch::liveTransactionNames();
    return std::count(names.begin(), names.end(), std::string(ZRHistorySaver::kTransactionName));
  }

  // Decodes the file itself instead of looking at history_, so it shows what a restart would find.
  // A missing or undecodable file gives null.
  std::shared_ptr<reg::ZRDeviceCollectionHistory> saved() const {
    auto data = platform::files::readFile(store_.historyPath());
    if (!data.ok()) return nullptr;
    auto history = platform::archive::KeyedUnarchiver::unarchiveObject<reg::ZRDeviceCollectionHistory>(
        data.value(), reg::ZRHistoryClasses());
    return history.ok() ? history.value() : nullptr;
  }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::filesystem::path directory_ =
      std::filesystem::temp_directory_path() / ("history-saver-" + Uuid::random().string());
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  ZRHistoryStore store_{directory_};
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history_ = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> secure_;
  std::shared_ptr<ZRHistorySaver> saver_;
  Uuid device_ = Uuid::random();
};

TEST_F(HistorySaverTest, ABurstIsOneWriteAndWaitersRunOnlyOnceItIsOnDisk) {
  bool onDisk = false;
  queue_->sync([&] {
    // All 500 changes fall into one coalescing window, since the clock stands still inside the
    // block.
    for (int i = 0; i < 500; ++i) change(i);
    saver_->whenSaved([&] { onDisk = saved() != nullptr; });
  });
  // Runs what is ready without reaching the save's deadline, so neither file nor waiter callback
  // may have happened yet.
  clock_.runUntilIdle();
  EXPECT_FALSE(onDisk);
  EXPECT_FALSE(platform::files::fileExists(store_.historyPath()));
  // A SIGTERM meanwhile waits for the save.
  EXPECT_EQ(unsavedTransactions(), 1);

  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  EXPECT_TRUE(onDisk);
  EXPECT_EQ(unsavedTransactions(), 0);
  EXPECT_EQ(saver_->writes(), 1u);
  auto back = saved();
  ASSERT_NE(back, nullptr);
  // Trimmed to the kept window, numbered as before, the collection unchanged.
  EXPECT_EQ(back->nextIndex(), 500u);
  EXPECT_EQ(back->entryCount(), ZRHistoryStore::kKeptEntries);
  // Trimming drops the oldest entries and keeps the numbering: first index plus entry count is
  // still 500, and the last entry is number 499.
  EXPECT_EQ(back->firstIndex(), 500u - ZRHistoryStore::kKeptEntries);
  EXPECT_EQ(*back->deviceCollection(), *history_->deviceCollection());

  // Nothing unsaved: a waiter runs at once, and no further write happens.
  bool atOnce = false;
  queue_->sync([&] { saver_->whenSaved([&] { atOnce = true; }); });
  EXPECT_TRUE(atOnce);
  clock_.advance(10);
  EXPECT_EQ(saver_->writes(), 1u);
}

// The second change is made after the first save has finished and opens a coalescing window of its
// own, which gives two writes.
TEST_F(HistorySaverTest, ChangesDuringAWriteAreSavedByTheNextOne) {
  bool first = false, second = false;
  queue_->sync([&] {
    change(1);
    saver_->whenSaved([&] { first = true; });
  });
  // The write is encoded at the deadline; a change that comes before its completion is
  // not in it, and its waiter waits for the next write.
  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  ASSERT_TRUE(first);
  queue_->sync([&] {
    change(2);
    saver_->whenSaved([&] { second = true; });
  });
  EXPECT_FALSE(second);
  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  EXPECT_TRUE(second);
  EXPECT_EQ(saver_->writes(), 2u);
  EXPECT_EQ((*saved()->deviceCollection())[device_]->property("n").valueOrNull(), Value(2));
}

TEST_F(HistorySaverTest, AFailedWriteIsRetriedAndItsWaitersWaitForTheRetry) {
  // A hook that returns true makes the atomic write fail; the empty hook set later lets it
  // succeed.
  platform::files::testing::setAtomicWriteHook([](platform::files::AtomicWriteStep) { return true; });
  bool onDisk = false;
  queue_->sync([&] {
    change(1);
    saver_->whenSaved([&] { onDisk = true; });
  });
  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  EXPECT_FALSE(onDisk);
  // The transaction stays open after the failure, and the history stays dirty, so the change still
  // counts as unsaved.
  EXPECT_EQ(unsavedTransactions(), 1);
  EXPECT_TRUE(history_->dirty());
  EXPECT_TRUE(saver_->hasUnsavedChanges());

  platform::files::testing::setAtomicWriteHook({});
  // No new change is needed to bring on the retry. The index of 1 below shows that retrying adds
  // no entry.
  clock_.advance(ZRHistorySaver::kRetrySeconds);
  EXPECT_TRUE(onDisk);
  ASSERT_NE(saved(), nullptr);
  EXPECT_EQ(saved()->nextIndex(), 1u);
}

TEST_F(HistorySaverTest, SaveNowWritesAtOnceAndSettlesWaiters) {
  secure_ = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  bool onDisk = false;
  queue_->sync([&] {
    change(1);
    secure_->storeSecureProperty(Value("secret"));
    saver_->whenSaved([&] { onDisk = true; });
    // Called inside the queue block, it writes both files and runs the waiter before sync returns,
    // with no clock movement.
    saver_->saveNow();
  });
  EXPECT_TRUE(onDisk);
  EXPECT_FALSE(secure_->dirty());
  EXPECT_TRUE(platform::files::fileExists(directory_ / "secure.plist"));
  ASSERT_NE(saved(), nullptr);
  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  // The deadline set by the change passes without a second write. The secure file and the history
  // together count as one.
  EXPECT_EQ(saver_->writes(), 1u);
}

}  // namespace
}  // namespace history_saver_test
}  // namespace quellind

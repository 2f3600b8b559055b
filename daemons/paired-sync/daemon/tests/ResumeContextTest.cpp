#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "daemons/paired-sync/daemon/PSDResumeContext.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace gorvand {
namespace {

namespace fs = std::filesystem;

class ResumeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("gorvand-resume-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static platform::pairedsync::PSYSyncSession session() {
    platform::pairedsync::PSYSyncSession s;
    s.pairingIdentifier = "31C0FFEE-0000-4000-8000-000000000001";
    s.sessionIdentifier = "31C0FFEE-0000-4000-8000-000000000002";
    platform::pairedsync::PSYSyncSessionActivity a;
    a.activityInfo.label = "alpha";
    a.activityInfo.machServiceName = "com.example.sync.alpha";
    a.interruptionCount = 1;
    s.activities.push_back(a);
    return s;
  }

  fs::path root_;
};

TEST_F(ResumeContextTest, AFirstStartGivesAnEmptyContextAndMakesTheDirectory) {
  PSDFileManager files(root_ / "store");
  EXPECT_EQ(PSDResumeContext::defaultURL(files), root_ / "store" / "PairedSync" / "resumeContext.dat");
  auto context = PSDResumeContext::contextWithURL(PSDResumeContext::defaultURL(files));
  EXPECT_FALSE(context->syncSession());
  EXPECT_TRUE(fs::is_directory(root_ / "store" / "PairedSync"));
}

TEST_F(ResumeContextTest, SaveResetAndSaveAgain) {
  fs::path url = root_ / "PairedSync" / "resumeContext.dat";
  auto context = PSDResumeContext::contextWithURL(url);
  context->setSyncSession(session());
  ASSERT_TRUE(context->save());
  EXPECT_EQ(PSDResumeContext::contextWithURL(url)->syncSession(), session());

  context->reset();
  EXPECT_FALSE(fs::exists(url));
  EXPECT_FALSE(PSDResumeContext::contextWithURL(url)->syncSession());
  ASSERT_TRUE(context->save());  // saved without a session
  EXPECT_TRUE(fs::exists(url));
  EXPECT_FALSE(PSDResumeContext::contextWithURL(url)->syncSession());
}

// A file that cannot be read back gives a fresh context and is set aside, so the save of
// that context never overwrites the only copy of the session.
TEST_F(ResumeContextTest, UnreadableOrForeignFilesReadAsMissingAndAreSetAside) {
  fs::path url = root_ / "PairedSync" / "resumeContext.dat";
  fs::create_directories(url.parent_path());
  auto foreign = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value("something else"));
  ASSERT_TRUE(foreign);
  for (const platform::Data& bytes : {*foreign, platform::Data{'g', 'a', 'r', 'b', 'l', 'e'}}) {
    fs::remove_all(url.string() + ".damaged");
    ASSERT_TRUE(platform::files::writeAtomically(url, bytes, platform::files::DataProtection::None).ok());
    auto context = PSDResumeContext::contextWithURL(url);
    EXPECT_FALSE(context->syncSession());
    EXPECT_FALSE(fs::exists(url));
    auto aside = platform::files::readFile(url.string() + ".damaged");
    ASSERT_TRUE(aside.ok());
    EXPECT_EQ(*aside, bytes);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(platform::files::readFile(url.string() + ".damaged").value(), bytes);
  }
  // A directory in the file's place goes aside the same way.
  fs::remove_all(url.string() + ".damaged");
  fs::remove_all(url);
  fs::create_directories(url);
  EXPECT_FALSE(PSDResumeContext::contextWithURL(url)->syncSession());
  EXPECT_TRUE(fs::is_directory(url.string() + ".damaged"));
  EXPECT_FALSE(fs::exists(url));
}

TEST_F(ResumeContextTest, ThePathInsideAnArchiveIsNeverFollowed) {
  fs::path planted = root_ / "elsewhere" / "victim.dat";
  fs::create_directories(planted.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(planted, {'k', 'e', 'e', 'p'}, platform::files::DataProtection::None).ok());
  // A context whose archive names another place, copied into the default location.
  PSDResumeContext elsewhere(planted);
  elsewhere.setSyncSession(session());
  auto bytes = platform::archive::KeyedArchiver::archivedData(elsewhere);
  ASSERT_TRUE(bytes);
  fs::path url = root_ / "PairedSync" / "resumeContext.dat";
  fs::create_directories(url.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(url, *bytes, platform::files::DataProtection::None).ok());

  auto context = PSDResumeContext::contextWithURL(url);
  EXPECT_EQ(context->URL(), url);
  EXPECT_EQ(context->syncSession(), session());
  context->reset();
  EXPECT_TRUE(fs::exists(planted));
  EXPECT_FALSE(fs::exists(url));
}

// The registry's change notices are followed through the notification service of a private
// bus, but the store appears with no notice of it (as when the registry restarted between
// its change and the wait): the start still finds it, rather than wait for ever.
TEST(FileManagerFromRegistryTest, AStoreThatAppearsWithoutANoticeIsFoundAllTheSame) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const std::filesystem::path folder = std::filesystem::path(bus.deviceRoot()) / "pairings" / "one";
  struct Found {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::filesystem::path> storage;
  };
  auto found = std::make_shared<Found>();
  auto asked = std::make_shared<std::atomic<int>>(0);
  // Not a std::async: a start that never returns must fail the test, not hang its end.
  std::thread([found, asked, folder] {
    auto files = PSDFileManager::fromRegistry([asked, folder]() -> std::optional<platform::registry::ZRPairingStore> {
      if (++*asked < 3) return std::nullopt;
      return platform::registry::ZRPairingStore{platform::Uuid::random(), folder};
    });
    std::lock_guard lock(found->mutex);
    found->storage = files.storageURL();
    found->done.notify_all();
  }).detach();
  std::unique_lock lock(found->mutex);
  ASSERT_TRUE(found->done.wait_for(lock, std::chrono::seconds(60), [&] { return found->storage.has_value(); }))
      << "the start waited for a notice that never came; the store was asked " << asked->load() << " times";
  EXPECT_EQ(*found->storage, folder / "PairedSync" / "");
}

}  // namespace
}  // namespace gorvand

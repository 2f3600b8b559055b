#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "daemons/payment-passes/agent/ZQDBulletinManager.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/base/testing/WaitUntil.h"

namespace tolmera::zqd_bulletin_manager {
namespace {

namespace pp = platform::passes;

template <typename Test>
bool within(double seconds, Test test) {
  return platform::testing::waitUntil(test, seconds);
}

class ZQDBulletinManagerTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDeviceRoot root_;
  std::filesystem::path path_ = root_.path() / "Tolmera" / pp::kZQBBulletinArchiveFileName;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("bulletins-test");
  double now_ = 1000.0;

  std::shared_ptr<ZQDBulletinManager> open() {
    std::shared_ptr<ZQDBulletinManager> manager;
    queue_->sync([&] { manager = ZQDBulletinManager::archive(path_, queue_, [this] { return now_; }); });
    return manager;
  }
  template <typename F>
  auto on(F f) {
    decltype(f()) out;
    queue_->sync([&] { out = f(); });
    return out;
  }
};

TEST_F(ZQDBulletinManagerTest, ManyInsertsKeepTheTenNewestAndMakeOneWriteThatReadsBack) {
  auto manager = open();
  queue_->sync([&] {
    for (int i = 0; i < 12; ++i) {
      // The first two share a date: of those the later one is the newer.
      if (i != 1) now_ += 1;
      manager->insertVazudaBulletin("Title " + std::to_string(i), "Message", std::nullopt, std::string("Close"),
                                    std::nullopt, i % 2 ? std::optional<std::string>("card-" + std::to_string(i)) : std::nullopt);
    }
  });
  const auto held = on([&] { return manager->bulletins(); });
  ASSERT_EQ(held.size(), ZQDBulletinManager::kMaximumBulletins);
  EXPECT_EQ(held.front().title, "Title 2");
  EXPECT_EQ(held.back().title, "Title 11");

  ASSERT_TRUE(within(20, [&] { return on([&] { return manager->archiveWrites(); }) == 1u; }));
  auto bytes = platform::files::readFile(path_);
  ASSERT_TRUE(bytes.ok());
  auto back = pp::ZQBDecodeBulletinArchive(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().description();
  EXPECT_EQ(*back, held);
  // A later start finds them.
  EXPECT_EQ(open()->bulletins(), held);

  queue_->sync([&] { manager->removeVazudaBulletinsForPassWithUniqueID("card-3"); });
  ASSERT_TRUE(within(20, [&] { return on([&] { return manager->archiveWrites(); }) == 2u; }));
  EXPECT_EQ(open()->bulletins().size(), ZQDBulletinManager::kMaximumBulletins - 1);
}

TEST_F(ZQDBulletinManagerTest, AnArchiveThatDoesNotReadIsDiscardedForAnEmptyList) {
  std::filesystem::create_directories(path_.parent_path());
  const char* damaged[] = {
      "{not json",
      R"({"vazudaBulletinProvider": [{"recordID": "A", "title": "T", "message": "M"}]})",
      R"({"vazudaBulletinProvider": [{"recordID": "A", "title": "T", "message": "M", "date": 1,
          "passUniqueID": "../escape"}]})",
      R"({"vazudaBulletinProvider": [{"recordID": "A", "title": "T", "message": "M", "date": 1, "actionURL": 7}]})",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    auto manager = open();
    EXPECT_TRUE(manager->bulletins().empty());
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
}

}  // namespace
}  // namespace tolmera::zqd_bulletin_manager

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"

namespace platform::media {
namespace {

using S = ZMSMusicSyncService;

class MusicSyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = files::devicePath(kStateFile);
    restart();
  }
  void restart() {
    fake_ = std::make_unique<ipc::testing::FakeService<S>>();
    server_ = std::make_shared<ZMSMusicSyncServer>(fake_->queue(), file_);
    fake_->queue()->sync([&] { server_->start(); });
    server_->bind(fake_->service());
  }
  Dictionary state() {
    auto answer = fake_->client().call(S::kState);
    EXPECT_TRUE(answer) << answer.error().description();
    return answer ? *answer : Dictionary();
  }
  void seed(const Dictionary& state) {
    ASSERT_TRUE(files::createDirectory(file_.parent_path(), files::Intermediates::Create));
    auto bytes = plist::encode(Value(state), plist::Format::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(files::writeAtomically(file_, *bytes, files::DataProtection::None));
    restart();
  }

  testing::TemporaryDeviceRoot root_{"musicsync"};
  std::filesystem::path file_;
  std::unique_ptr<ipc::testing::FakeService<S>> fake_;
  std::shared_ptr<ZMSMusicSyncServer> server_;
};

TEST_F(MusicSyncServerTest, PinsAreKeptInOrderAndSurviveARestart) {
  auto client = fake_->client();
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{41}, true));
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{7}, true));
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{41}, true));  // already pinned
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindAlbum), std::int64_t{900}, true));
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindAlbum), std::int64_t{900}, false));
  ASSERT_TRUE(client.call(S::kSetWorkoutPlaylistID, std::int64_t{7}));
  ASSERT_TRUE(client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value(500)}, {kAssetSyncLimitTypeKey, Value(0)}}));
  restart();
  auto kept = ZMSMusicSyncState::fromDictionary(state());
  EXPECT_EQ(kept.pinnedPlaylists, (std::vector<std::int64_t>{41, 7}));
  EXPECT_TRUE(kept.pinnedAlbums.empty());
  EXPECT_EQ(kept.workoutPlaylistID, 7);
  EXPECT_EQ(kept.defaults.assetSyncLimit, 500u);
}

TEST_F(MusicSyncServerTest, ARefusedChangeKeepsNothing) {
  seed(Dictionary{{kRecommendationsKey, Array{Value(Dictionary{{kRecommendationIDKey, Value("mix-a")},
                                                                {kRecommendationSelectedKey, Value(false)}})}}});
  const Dictionary before = state();
  auto client = fake_->client();
  struct Case {
    const char* what;
    Status status;
  };
  const Case cases[] = {
      {"unknown kind", client.call(S::kSetPinned, std::string("artist"), std::int64_t{3}, true)},
      {"no identifier", client.call(S::kSetPinned, std::string(kPinKindAlbum), std::int64_t{0}, true)},
      {"negative workout", client.call(S::kSetWorkoutPlaylistID, std::int64_t{-2})},
      {"unknown default", client.call(S::kSetSyncDefaults, Dictionary{{"syncEverything", Value(1)}})},
      {"limit type 2", client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value(5)},
                                                                   {kAssetSyncLimitTypeKey, Value(2)}})},
      {"text for a count", client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value("lots")}})},
      {"unknown suggestion", client.call(S::kPersistRecommendationSelections, Dictionary{{"mix-z", Value(true)}})},
      {"selection not boolean", client.call(S::kPersistRecommendationSelections, Dictionary{{"mix-a", Value("yes")}})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().code(), kErrorInvalidRequest) << c.what;
  }
  EXPECT_EQ(state(), before);
  ASSERT_TRUE(client.call(S::kPersistRecommendationSelections, Dictionary{{"mix-a", Value(true)}}));
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).recommendations.at(0).selected);
}

TEST_F(MusicSyncServerTest, ADamagedFileIsSetAsideAndTheServiceStartsEmpty) {
  ASSERT_TRUE(files::createDirectory(file_.parent_path(), files::Intermediates::Create));
  ASSERT_TRUE(files::writeAtomically(file_, Data{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'}, files::DataProtection::None));
  restart();
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists.empty());
  ASSERT_TRUE(fake_->client().call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{5}, true));
  restart();
  EXPECT_EQ(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists, (std::vector<std::int64_t>{5}));
}

TEST_F(MusicSyncServerTest, TheDeviceSettingsMakeItFailAndKeepNothing) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue("MusicSyncFailure", Value(9), kDefaultsDomain));
  ASSERT_TRUE(UserDefaults::shared().synchronize(kDefaultsDomain));
  auto pinned = fake_->client().call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{5}, true);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().code(), 9);
  ASSERT_TRUE(UserDefaults::shared().setAppValue("MusicSyncFailure", Value(), kDefaultsDomain));
  ASSERT_TRUE(UserDefaults::shared().synchronize(kDefaultsDomain));
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists.empty());
}

TEST_F(MusicSyncServerTest, ARefreshAnsweredAfterAChangeInTheClientKeepsTheChange) {
  ZMSMusicSync client(fake_->client());
  // The service answers the refresh only once the changes are sent after it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  fake_->queue()->async([opened] { opened.wait(); });
  bool refreshed = false;
  client.refresh([&](Status status) {
    refreshed = status.ok();
    dispatch::stopMain();
  });
  client.setAssetSyncType(1);
  client.pinPlaylist(31);
  gate.set_value();
  dispatch::runMain();
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(client.state().defaults.assetSyncType, 1);
  EXPECT_EQ(client.pinnedPlaylists(), std::vector<std::int64_t>{31});
  auto kept = ZMSMusicSyncState::fromDictionary(state());
  EXPECT_EQ(kept.defaults.assetSyncType, 1);
  EXPECT_EQ(kept.pinnedPlaylists, std::vector<std::int64_t>{31});
}

}  // namespace
}  // namespace platform::media

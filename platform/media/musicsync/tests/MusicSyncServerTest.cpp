/*
 * Runs the real server behind a fake IPC service and checks it through client calls, the state
 * file and the hand-overs meant for the wrist device. A restart builds a new server on the same
 * file, so whatever is seen afterwards must have been saved. The wrist tests replace the carrier
 * with one that only records, and answer each hand-over by hand to choose when and how it ends.
 * The last test puts the real client in front of the server to check a refresh that crosses local
 * changes.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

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

// Base fixture with a temporary device root and no carrier: the server still marks wrist keys
// pending, but hands nothing over.
class MusicSyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = files::devicePath(kStateFile);
    restart();
  }
  // Stands for the daemon ending and starting again. start() runs on the fake's queue, as the
  // server needs, and before bind(), so no request can be served from a state not yet loaded.
  // carrier_ must be set before this is called.
  void restart() {
    fake_ = std::make_unique<ipc::testing::FakeService<S>>();
    server_ = std::make_shared<ZMSMusicSyncServer>(fake_->queue(), file_, carrier_);
    fake_->queue()->sync([&] { server_->start(); });
    server_->bind(fake_->service());
  }
  // A failed call is recorded as a test failure and gives an empty dictionary, so the test goes
  // on.
  Dictionary state() {
    auto answer = fake_->client().call(S::kState);
    EXPECT_TRUE(answer) << answer.error().description();
    return answer ? *answer : Dictionary();
  }
  // Puts a state in the file that no client call could create, such as suggestions, then restarts
  // so the server reads it. It is written as XML although the server writes binary; decoding takes
  // both.
  void seed(const Dictionary& state) {
    ASSERT_TRUE(files::createDirectory(file_.parent_path(), files::Intermediates::Create));
    auto bytes = plist::encode(Value(state), plist::Format::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(files::writeAtomically(file_, *bytes, files::DataProtection::None));
    restart();
  }

  // Declared first, so it is destroyed after the other members of this fixture.
  testing::TemporaryDeviceRoot root_{"musicsync"};
  std::filesystem::path file_;
  std::unique_ptr<ipc::testing::FakeService<S>> fake_;
  std::shared_ptr<ZMSMusicSyncServer> server_;
  ZMSMusicSyncServer::WristCarrier carrier_;
};

// What the server hands to the wrist device, each hand-over answered by the test.
class MusicSyncWristTest : public MusicSyncServerTest {
 protected:
  // `taken` is kept uncalled until the test answers, which leaves the hand-over out for as long as
  // the test needs.
  struct HandOver {
    Dictionary values;
    std::function<void(bool)> taken;
  };
  void SetUp() override {
    // Set before the base SetUp(), which builds the server with it. It runs on the service's queue
    // while the test reads the list from its own thread, hence the lock.
    carrier_ = [this](Dictionary values, std::function<void(bool)> taken) {
      std::lock_guard lock(mutex_);
      handOvers_.push_back({std::move(values), std::move(taken)});
    };
    MusicSyncServerTest::SetUp();
  }
  std::vector<Dictionary> sent() {
    // The server replies to a change before it hands the keys over, so the client call may return
    // first. The empty block waits until the queue has finished that work. The list belongs to the
    // fixture and keeps growing across restarts.
    fake_->queue()->sync([] {});
    std::lock_guard lock(mutex_);
    std::vector<Dictionary> out;
    for (const auto& h : handOvers_) out.push_back(h.values);
    return out;
  }
  void answer(std::size_t index, bool taken) {
    std::function<void(bool)> reply;
    {
      std::lock_guard lock(mutex_);
      // Copied out so that the callback runs without the lock, which the carrier takes when the
      // answer leads to a new hand-over.
      reply = handOvers_.at(index).taken;
    }
    reply(taken);
    // The server handles the answer in a block on its queue; this waits for it, along with the
    // next hand-over it may start.
    fake_->queue()->sync([] {});
  }
  // Reads the disk directly, because the state answer leaves out the pending list. A missing or
  // unreadable file gives an empty dictionary.
  Dictionary file() const {
    auto bytes = files::readFile(file_);
    auto value = bytes ? plist::decode(*bytes) : Result<Value>(bytes.error());
    return value && value->asDictionary() ? *value->asDictionary() : Dictionary();
  }

  std::mutex mutex_;
  std::vector<HandOver> handOvers_;
};

TEST_F(MusicSyncWristTest, OnlyTheChangedWristKeysAreHandedOverOneHandOverAtATime) {
  auto client = fake_->client();
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{41}, true));
  ASSERT_EQ(sent(), (std::vector<Dictionary>{Dictionary{{kPinnedPlaylistsKey, Array{Value(41)}}}}));
  // Changes made while the first is out wait for its answer, then go together.
  ASSERT_TRUE(client.call(S::kSetWorkoutPlaylistID, std::int64_t{41}));
  ASSERT_TRUE(client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value(500)}}));
  // Both changes are saved and pending, but the first hand-over is still unanswered.
  ASSERT_EQ(sent().size(), 1u);
  answer(0, true);
  ASSERT_EQ(sent().size(), 2u);
  // The pinned playlists are not sent again: the value handed over first was still current when it
  // was taken, so that key left the list.
  EXPECT_EQ(sent()[1], (Dictionary{{kWorkoutPlaylistIDKey, Value(41)}, {kAssetSyncLimitKey, Value(500)}}));
  answer(1, true);
  EXPECT_FALSE(file().contains(kPendingWristKeysKey));
  // The same value again tells the wrist device nothing; the state answer never shows the
  // pending list.
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{41}, true));
  // Pinning 41 again leaves the array equal, so no key is marked.
  EXPECT_EQ(sent().size(), 2u);
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindAlbum), std::int64_t{900}, true));
  EXPECT_FALSE(state().contains(kPendingWristKeysKey));
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2], (Dictionary{{kPinnedAlbumsKey, Array{Value(900)}}}));
}

TEST_F(MusicSyncWristTest, AChangeNotTakenOrCutOffByAnEndIsCarriedAtTheNextStart) {
  auto client = fake_->client();
  ASSERT_TRUE(client.call(S::kSetPinned, std::string(kPinKindAlbum), std::int64_t{12}, true));
  ASSERT_EQ(sent().size(), 1u);
  // A refusal starts no new attempt by itself, so the count stays at one until something else
  // changes.
  answer(0, false);
  // Kept pending on disk.
  ASSERT_TRUE(file()[kPendingWristKeysKey].asArray());
  // The list names the key; its value, album 12, is under the key itself.
  EXPECT_EQ(*file()[kPendingWristKeysKey].asArray(), (Array{Value(kPinnedAlbumsKey)}));
  // The next change carries it with its own key.
  ASSERT_TRUE(client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncTypeKey, Value(1)}}));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1], (Dictionary{{kPinnedAlbumsKey, Array{Value(12)}}, {kAssetSyncTypeKey, Value(1)}}));
  // The service ends before that hand-over is answered: the next run carries both again.
  restart();
  // The mark of a hand-over being out lives only in memory, so the new server is free to send both
  // pending keys from start().
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2], (Dictionary{{kPinnedAlbumsKey, Array{Value(12)}}, {kAssetSyncTypeKey, Value(1)}}));
  answer(2, true);
  EXPECT_FALSE(file().contains(kPendingWristKeysKey));
  restart();
  // Everything was taken before this restart, so start() finds nothing to carry.
  EXPECT_EQ(sent().size(), 3u);
  // An answer to the ended run's hand-over reaches nothing.
  answer(1, true);
  // The late answer belongs to a server that no longer exists, so its weak pointer finds nothing
  // and the kept album is untouched.
  EXPECT_EQ(ZMSMusicSyncState::fromDictionary(state()).pinnedAlbums, (std::vector<std::int64_t>{12}));
}

// The first hand-over carries 100 while the state moves on to 1024. Taking 100 must not clear the
// key, or the wrist device would keep the old limit.
TEST_F(MusicSyncWristTest, AValueChangedWhileItsHandOverIsOutStaysPendingAndGoesNext) {
  auto client = fake_->client();
  ASSERT_TRUE(client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value(100)}}));
  ASSERT_TRUE(client.call(S::kSetSyncDefaults, Dictionary{{kAssetSyncLimitKey, Value(1024)}}));
  ASSERT_EQ(sent().size(), 1u);
  answer(0, true);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1], (Dictionary{{kAssetSyncLimitKey, Value(1024)}}));
  // The second hand-over is out but unanswered, so the key must still be on disk in case the
  // service ends now.
  EXPECT_TRUE(file().contains(kPendingWristKeysKey));
  answer(1, true);
  EXPECT_FALSE(file().contains(kPendingWristKeysKey));
}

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
  // The second pin of 41 neither adds a duplicate nor moves it behind 7.
  EXPECT_EQ(kept.pinnedPlaylists, (std::vector<std::int64_t>{41, 7}));
  EXPECT_TRUE(kept.pinnedAlbums.empty());
  EXPECT_EQ(kept.workoutPlaylistID, 7);
  EXPECT_EQ(kept.defaults.assetSyncLimit, 500u);
}

TEST_F(MusicSyncServerTest, ARefusedChangeKeepsNothing) {
  // Suggestions have no call that adds them, so one is seeded for the last two cases and for the
  // accepted selection at the end.
  seed(Dictionary{{kRecommendationsKey, Array{Value(Dictionary{{kRecommendationIDKey, Value("mix-a")},
                                                                {kRecommendationSelectedKey, Value(false)}})}}});
  const Dictionary before = state();
  auto client = fake_->client();
  struct Case {
    const char* what;
    Status status;
  };
  // The calls are made while the array is filled; their results are checked afterwards. In the
  // "limit type 2" case the limit of 5 is valid by itself, yet must be dropped with the type that
  // is not.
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
  // Compares the whole state, so a partly applied request would show as well.
  EXPECT_EQ(state(), before);
  // The same suggestion is accepted once its value is a boolean, so the refusal above was about
  // the value and not the identifier.
  ASSERT_TRUE(client.call(S::kPersistRecommendationSelections, Dictionary{{"mix-a", Value(true)}}));
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).recommendations.at(0).selected);
}

TEST_F(MusicSyncServerTest, ADamagedFileIsSetAsideAndTheServiceStartsEmpty) {
  ASSERT_TRUE(files::createDirectory(file_.parent_path(), files::Intermediates::Create));
  // These bytes do not decode to a dictionary, which is what the server requires of its file.
  ASSERT_TRUE(files::writeAtomically(file_, Data{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'}, files::DataProtection::None));
  restart();
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists.empty());
  // Saving must work again after the damaged file was set aside, and the next start must read the
  // new file.
  ASSERT_TRUE(fake_->client().call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{5}, true));
  restart();
  EXPECT_EQ(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists, (std::vector<std::int64_t>{5}));
}

TEST_F(MusicSyncServerTest, TheDeviceSettingsMakeItFailAndKeepNothing) {
  ASSERT_TRUE(UserDefaults::shared().setAppValue("MusicSyncFailure", Value(9), kDefaultsDomain));
  // Written through so that the server, which synchronizes the domain before each answer, sees the
  // setting.
  ASSERT_TRUE(UserDefaults::shared().synchronize(kDefaultsDomain));
  // The request itself is valid; the configured failure arrives before the new state is put in
  // place, so nothing is kept.
  auto pinned = fake_->client().call(S::kSetPinned, std::string(kPinKindPlaylist), std::int64_t{5}, true);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().code(), 9);
  // A null value takes the setting away; otherwise the state call below would fail with code 9
  // too.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("MusicSyncFailure", Value(), kDefaultsDomain));
  ASSERT_TRUE(UserDefaults::shared().synchronize(kDefaultsDomain));
  EXPECT_TRUE(ZMSMusicSyncState::fromDictionary(state()).pinnedPlaylists.empty());
}

TEST_F(MusicSyncServerTest, ARefreshAnsweredAfterAChangeInTheClientKeepsTheChange) {
  ZMSMusicSync client(fake_->client());
  // The service answers the refresh only once the changes are sent after it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Holds the service's queue, so the refresh waits unanswered while the client makes its changes.
  fake_->queue()->async([opened] { opened.wait(); });
  bool refreshed = false;
  client.refresh([&](Status status) {
    refreshed = status.ok();
    // The callback runs on the main queue, so it can end the runMain() below.
    dispatch::stopMain();
  });
  // Both changes come after the refresh was asked for, so its answer would not contain them and
  // must not replace what the client keeps.
  client.setAssetSyncType(1);
  client.pinPlaylist(31);
  // Opened only after the changes are made; any earlier and the refresh could be answered before
  // them, leaving nothing to test.
  gate.set_value();
  dispatch::runMain();
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(client.state().defaults.assetSyncType, 1);
  EXPECT_EQ(client.pinnedPlaylists(), std::vector<std::int64_t>{31});
  // The service's own state is checked too, since the client could show the changes without having
  // sent them.
  auto kept = ZMSMusicSyncState::fromDictionary(state());
  EXPECT_EQ(kept.defaults.assetSyncType, 1);
  EXPECT_EQ(kept.pinnedPlaylists, std::vector<std::int64_t>{31});
}

}  // namespace
}  // namespace platform::media

// The music pane as the host loads it, against musicsyncd's logic served in process: which
// pane a watch gets, the rows it builds from the pins, suggestions and quota, what picking,
// deleting and choosing keep in the service, and the legacy pane's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bundles/settings-panes/Cantelo/MusicPane.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace ps = platform::settings;
namespace media = platform::media;
namespace ui = platform::ui;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// These checks call the pane's free functions directly with plain values, so they run without the
// fixture, the pane host or the music service.
TEST(MusicPaneRulesTest, QuotaMarksGroupingsAndProgress) {
  using C = media::ZMSMediaContainer;
  struct QuotaCase {
    std::vector<C> containers;
    std::optional<std::vector<std::int64_t>> marked;
  };
  // Each container reads as reference, tracks left out, quota behaviour. In the last case 12 lost
  // one track and does not tolerate it, so the answer is no longer empty, and it then also names
  // 11, which does tolerate its loss. 13 lost nothing and stays out. The other cases expect no
  // value at all, which is not the same as an empty list.
  const QuotaCase quota[] = {
      {{}, std::nullopt},
      {{{11, 0, 0}, {12, 0, 2}}, std::nullopt},
      {{{11, 3, 2}, {12, 1, 2}}, std::nullopt},  // every omission tolerated
      {{{11, 3, 2}, {12, 1, 0}, {13, 0, 0}}, std::vector<std::int64_t>{11, 12}},
  };
  for (const auto& c : quota) EXPECT_EQ(cantelo::ZMOverQuotaReferences(c.containers), c.marked);

  struct GroupingCase {
    std::map<std::string, std::int64_t> predicates;
    int grouping;
  };
  // The two-predicate cases fix the precedence: genre wins over playlist (5, not 6) and album wins
  // over artist (1, not 2). The map sorts by key, so the order in which the predicates are written
  // here carries no meaning.
  const GroupingCase groupings[] = {
      {{}, 0},
      {{{media::MPMediaItemPropertyGenre, 4}, {media::MPMediaPlaylistPropertyPersistentID, 9}}, 5},
      {{{media::MPMediaPlaylistPropertyPersistentID, 9}}, 6},
      {{{media::MPMediaItemPropertyArtist, 2}, {media::MPMediaItemPropertyAlbumPersistentID, 8}}, 1},
  };
  for (const auto& g : groupings) {
    EXPECT_EQ(cantelo::ZMRepresentativeGrouping({g.predicates, ""}).grouping, g.grouping);
  }

  struct ProgressCase {
    media::ZMSProgressInfo progress;
    std::int64_t current, total;
    std::uint64_t percent;
    bool shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The third and fourth inputs are the total and the finished songs. The song shown is the one
  // after those finished, so 3 gives 4, but it is capped at the total, so 20 of 20 stays 20. The
  // percentage is cut, not rounded: 0.157 gives 15. A fraction that is not a number gives 0 and
  // hides the bar. With 1 as the first field the 50 percent is still worked out, but the bar stays
  // hidden.
  const ProgressCase progress[] = {
      {{3, 0.157, 20, 3, 0, ""}, 4, 20, 15, true},
      {{3, 1.0, 20, 20, 0, ""}, 20, 20, 100, true},
      {{3, nan, 20, 3, 0, ""}, 4, 20, 0, false},
      {{1, 0.5, 20, 3, 0, ""}, 4, 20, 50, false},
  };
  for (const auto& p : progress) {
    auto shown = cantelo::ZMTrackProgressFor(p.progress);
    EXPECT_EQ(shown.currentSong, p.current);
    EXPECT_EQ(shown.totalSongs, p.total);
    EXPECT_EQ(shown.percent, p.percent);
    EXPECT_EQ(shown.showProgress, p.shown);
    // The row grows from 44 to 70 only while the progress is shown, so height and visibility must
    // change together.
    EXPECT_EQ(shown.rowHeight, p.shown ? 70 : 44);
  }

  // One time is taken for all four checks, so the 480-second boundary is tested exactly and does
  // not drift with the clock.
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(cantelo::ZMFreeSpaceOutOfDate(std::nullopt, now));
  EXPECT_TRUE(cantelo::ZMFreeSpaceOutOfDate(now - std::chrono::seconds(481), now));
  // Exactly 480 seconds still counts as fresh; the value goes stale only beyond that.
  EXPECT_FALSE(cantelo::ZMFreeSpaceOutOfDate(now - std::chrono::seconds(480), now));
  // A receipt time in the future is judged by its distance too. Without this, a clock set back
  // could leave an old value looking fresh for a long time.
  EXPECT_TRUE(cantelo::ZMFreeSpaceOutOfDate(now + std::chrono::seconds(481), now));
  EXPECT_EQ(cantelo::ZMLimitsFooterKey(0, true), "SYNC_SETTINGS_FOOTER_SYNCED_UNKNOWN_SPACE_REMAINING");
  EXPECT_EQ(cantelo::ZMLimitsFooterKey(1, false), "SYNC_SETTINGS_FOOTER_SYNC_PENDING");
  // 7 stands for a state other than 0 and 1, and it gets the syncing text instead of an empty key.
  EXPECT_EQ(cantelo::ZMLimitsFooterKey(7, false), "SYNC_SETTINGS_FOOTER_SYNCING");
  EXPECT_EQ(cantelo::format("Song %1$@ of %2$@", {"4", "20"}), "Song 4 of 20");
  // A doubled percent sign comes out as a single one and uses up no argument, which the percentage
  // text relies on.
  EXPECT_EQ(cantelo::format("%@%%", {"15"}), "15%");
}

// Runs the real pane against the real service logic in one process. A test sets the watch, seeds
// the state, opens a pane and acts on it, then compares the pane's rows with what the service has
// kept. Work crosses several queues, so a settle is needed between an action and its check.
class MusicPaneTest : public ::testing::Test {
 protected:
  // The order matters: the library file is in place before anything can read it, the server works
  // on the fake's queue, and the shared client is replaced before a test opens a pane, so the pane
  // talks to this server.
  void SetUp() override {
    writeLibrary();
    fake_ = std::make_unique<platform::ipc::testing::FakeService<media::ZMSMusicSyncService>>();
    server_ = std::make_shared<media::ZMSMusicSyncServer>(fake_->queue(), platform::files::devicePath(media::kStateFile));
    server_->bind(fake_->service());
    media::ZMSMusicSync::setSharedClientForTesting(fake_->client());
  }
  // The shared client belongs to the process, not to the fixture. Left in place, it would still
  // point at this test's fake service after that is destroyed.
  void TearDown() override { media::ZMSMusicSync::setSharedClientForTesting(std::nullopt); }

  // The ids, names and order here are what the tests expect later. Only 101 has a curator, so the
  // playlist subtitle can be tested both with and without one.
  static void writeLibrary() {
    auto playlist = [](std::int64_t id, const char* name, const char* curator) {
      return Value(Dictionary{{"persistentID", Value(id)}, {"name", Value(name)}, {"curator", Value(curator)},
                              {"mediaTypes", Value(2049)}, {"trackSizes", Array{Value(4000000)}}});
    };
    Dictionary library{{"playlists", Array{playlist(101, "Morning Run", "Tamsin"), playlist(102, "Lanterns", ""),
                                           playlist(103, "Tide Songs", "")}},
                       {"albums", Array{Value(Dictionary{{"persistentID", Value(201)}, {"title", Value("Quiet Hills")},
                                                         {"artist", Value("The Fernways")}})}}};
    const auto path = platform::files::devicePath(media::kMediaLibraryFile);
    std::filesystem::create_directories(path.parent_path());
    auto bytes = platform::plist::encode(Value(library), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None));
  }
  // Seeds the service and the client's copy of it.
  void seed(media::ZMSMusicSyncState state) {
    // The state file is written and the server started in one block on the service's own queue, so
    // no other request on that queue can run between the two. A failed assertion in the block
    // leaves only the block, and the refresh below still runs.
    fake_->queue()->sync([&] {
      auto bytes = platform::plist::encode(Value(state.toDictionary()), platform::plist::Format::Binary);
      ASSERT_TRUE(bytes);
      const auto path = platform::files::devicePath(media::kStateFile);
      std::filesystem::create_directories(path.parent_path());
      ASSERT_TRUE(platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None));
      server_->start();
    });
    refresh();
  }
  // The host is settled inside the wait because the reply may need the host's loop to be
  // delivered; waiting without it could use up the whole time limit. The reply's status is not
  // looked at, only that it came.
  void refresh() {
    bool done = false;
    media::ZMSMusicSync::shared().refresh([&](platform::Status) { done = true; });
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      host_.settle();
      return done;
    }, 10));
  }
  // The service's own state (what it keeps).
  media::ZMSMusicSyncState kept() {
    // Read on the service's queue and copied out, so a test compares what was really stored and
    // not the client's copy or what a row displays.
    media::ZMSMusicSyncState out;
    fake_->queue()->sync([&] { out = media::ZMSMusicSyncState::fromDictionary(server_->state()); });
    return out;
  }
  // Lets the library's answers and the service's replies land.
  void settle() {
    // One round is not enough, because a reply can make the pane send another request. Each round
    // lets the service's queue, then the library's, finish the work ahead of the empty block, and
    // then lets the host handle the results.
    for (int i = 0; i < 20; ++i) {
      fake_->queue()->sync([] {});
      media::ZMMediaLibrary::shared().queue()->sync([] {});
      host_.settle();
    }
  }
  // Answers null when the bundle made a pane of another class, and shows nothing in that case, so
  // callers check the result before using it.
  template <class Pane>
  std::shared_ptr<Pane> open() {
    auto pane = std::dynamic_pointer_cast<Pane>(host_.open<ui::UIViewController>("Cantelo"));
    if (pane) {
      host_.show(pane);
      settle();
    }
    return pane;
  }
  // Joins the row identifiers in order, groups included, with a space after each one. The expected
  // strings therefore end in a space.
  static std::string rows(ps::PSListController& list) {
    std::string out;
    for (const auto& row : list.specifiers()) out += row->identifier() + " ";
    return out;
  }

  ps::testing::PaneTestHost host_;
  std::unique_ptr<platform::ipc::testing::FakeService<media::ZMSMusicSyncService>> fake_;
  // Declared after the fake service, so it is released first, while the queue it was given still
  // exists.
  std::shared_ptr<media::ZMSMusicSyncServer> server_;
};

// The choice follows the watch at the moment the pane is made. Switching the watch back at the end
// shows that the earlier answers were not remembered.
TEST_F(MusicPaneTest, TheWatchDecidesWhichPaneTheRowOpens) {
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  EXPECT_TRUE(open<cantelo::ZMVazudaSyncedMusicController>());
  // The principal class made again, as the host makes it for each opening.
  auto again = [] {
    auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.cantelo");
    return bundle && bundle->principalClass() ? bundle->principalClass()->create<ui::UIViewController>() : nullptr;
  };
  host_.setWatch("4.0");
  EXPECT_TRUE(std::dynamic_pointer_cast<cantelo::ZMVazudaLegacySettingsController>(again()));
  host_.paired = false;
  EXPECT_TRUE(std::dynamic_pointer_cast<cantelo::ZMVazudaLegacySettingsController>(again()));
  host_.paired = true;
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  EXPECT_TRUE(std::dynamic_pointer_cast<cantelo::ZMVazudaSyncedMusicController>(again()));
}

TEST_F(MusicPaneTest, RowsFollowThePinsWithTheWorkoutPlaylistFirst) {
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  media::ZMSMusicSyncState state;
  state.pinnedPlaylists = {102};
  state.pinnedAlbums = {201};
  state.workoutPlaylistID = 101;  // not pinned, still listed first
  state.subscriptionStatus = 2;   // no spinner, no suggestions: no suggestions group
  // The playlist lost tracks it does not tolerate losing: it and the tolerating album are
  // marked; the workout playlist lost nothing.
  state.musicContainers = {{102, 4, 0}, {201, 2, 2}, {101, 0, 0}};
  seed(state);
  auto pane = open<cantelo::ZMVazudaSyncedMusicController>();
  ASSERT_TRUE(pane);
  EXPECT_EQ(rows(*pane), "SYNC_SETTINGS_FOOTER PLAYLIST_ALBUM_SECTION_TITLE Add Music… playlist.101 playlist.102 album.201 ");
  EXPECT_TRUE(pane->editButtonShown());
  auto curated = pane->specifierForID("playlist.101");
  EXPECT_EQ(curated->property(cantelo::ZMBUISpecifierSubtitleKey).stringValue(), "Playlist by Tamsin");
  // "Lanterns" has an empty curator, so the row carries no subtitle text at all, where an empty
  // name in the pattern would have left a dangling "Playlist by".
  EXPECT_FALSE(pane->specifierForID("playlist.102")->property(cantelo::ZMBUISpecifierSubtitleKey).asString());
  EXPECT_EQ(pane->specifierForID("album.201")->property(cantelo::ZMBUISpecifierSubtitleKey).stringValue(),
            "Album by The Fernways");
  // Over quota: rows are marked, and Add Music shows the warning instead of the picker.
  auto marked = [&](const char* id) {
    return pane->specifierForID(id)->property(cantelo::ZMBUISpecifierShouldShowExclamationIconKey).boolValue();
  };
  EXPECT_TRUE(marked("playlist.102"));
  EXPECT_TRUE(marked("album.201"));
  EXPECT_FALSE(marked("playlist.101"));
  pane->addMusicAction();
  settle();
  EXPECT_FALSE(pane->picker());
  auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(pane->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), cantelo::text("SYNC_SETTINGS_SYNC_STORAGE_LIMIT_TOO_LOW_TITLE"));
}

TEST_F(MusicPaneTest, SuggestionsShowASpinnerUntilCachedAndASwitchKeepsTheSelection) {
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  auto pane = open<cantelo::ZMVazudaSyncedMusicController>();
  ASSERT_TRUE(pane);
  settle();
  // Nothing was seeded, so there are no cached suggestions and the spinner holds their place. With
  // no pinned music there is also nothing to edit, hence no Edit button.
  EXPECT_EQ(rows(*pane), "SYNC_SETTINGS_FOOTER SUGGESTIONS_SECTION_TITLE SUGGESTIONS_SPINNER PLAYLIST_ALBUM_SECTION_TITLE Add Music… ");
  EXPECT_FALSE(pane->editButtonShown());
  media::ZMSMusicSyncState state;
  state.recommendations = {{"mix-fresh", "Fresh Finds", "Made for you", false}};
  state.hasCachedRecommendations = true;
  // The pane is already open here, so this also checks that it rebuilds its rows when the
  // service's state changes.
  seed(state);
  settle();
  EXPECT_EQ(rows(*pane), "SYNC_SETTINGS_FOOTER SUGGESTIONS_SECTION_TITLE suggestion.mix-fresh PLAYLIST_ALBUM_SECTION_TITLE Add Music… ");
  auto row = pane->specifierForID("suggestion.mix-fresh");
  EXPECT_FALSE(row->performGetter().boolValue());
  row->performSetter(Value(true));
  settle();
  // The switch is checked in the service's state, since the row alone could look right without the
  // choice having been sent.
  EXPECT_TRUE(kept().recommendations.at(0).selected);
}

TEST_F(MusicPaneTest, PickingPinsAlbumsAndPlaylistsOnlyOnce) {
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  auto pane = open<cantelo::ZMVazudaSyncedMusicController>();
  ASSERT_TRUE(pane);
  struct Pick {
    std::map<std::string, std::int64_t> predicates;
    std::vector<std::int64_t> playlists, albums;
  };
  // The picks build on each other in one pane, so each entry lists everything pinned so far. The
  // third expects playlist 103 from the second as well as album 201.
  const Pick picks[] = {
      {{{media::MPMediaItemPropertyComposer, 77}}, {}, {}},  // a composer pins nothing
      {{{media::MPMediaPlaylistPropertyPersistentID, 103}}, {103}, {}},
      {{{media::MPMediaItemPropertyAlbumPersistentID, 201}}, {103}, {201}},
      {{{media::MPMediaPlaylistPropertyPersistentID, 103}}, {103}, {201}},  // already pinned
  };
  for (const auto& pick : picks) {
    pane->addMusicAction();
    settle();
    // A new picker is fetched each round because the pane lets go of the old one after a pick,
    // even after one that pins nothing.
    auto picker = pane->picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->mediaTypes(), media::MPMediaTypeAnyAudio);
    EXPECT_EQ(picker->watchCompatibilityVersion, "4.0");
    // The same title goes with every pick, playlists included, so what gets pinned can depend only
    // on the predicate.
    picker->pick({pick.predicates, "Quiet Hills"});
    settle();
    EXPECT_FALSE(pane->picker());
    EXPECT_EQ(kept().pinnedPlaylists, pick.playlists);
    EXPECT_EQ(kept().pinnedAlbums, pick.albums);
  }
  EXPECT_TRUE(pane->specifierForID("playlist.103"));
  EXPECT_TRUE(pane->specifierForID("album.201"));
}

TEST_F(MusicPaneTest, DeletingTheWorkoutPlaylistAsksFirstAndTheLastDeleteLeavesEditing) {
  host_.setWatch("4.0", {cantelo::kSyncedMusicCapability});
  media::ZMSMusicSyncState state;
  // 101 is both pinned and the workout playlist. It has one row, and removing that row has to
  // clear both settings, or the playlist would still be listed.
  state.pinnedPlaylists = {101};
  state.workoutPlaylistID = 101;
  state.subscriptionStatus = 2;
  seed(state);
  auto pane = open<cantelo::ZMVazudaSyncedMusicController>();
  ASSERT_TRUE(pane);
  pane->setEditing(true, false);
  // Takes the table's own route: find the row's path, ask whether it can be edited, then commit
  // the deletion. The row is looked up anew each time because its path can change between calls.
  auto remove = [&](const char* id) {
    auto row = pane->specifierForID(id);
    ASSERT_TRUE(row) << id;
    auto path = pane->indexPathForSpecifier(*row);
    ASSERT_TRUE(path);
    ASSERT_TRUE(pane->tableViewCanEditRowAtIndexPath(*pane->table(), *path));
    pane->tableViewCommitEditingStyle(*pane->table(), ui::UITableViewCellEditingStyle::Delete, *path);
    settle();
  };
  // Presses a button of the confirmation sheet by index, 0 for Remove and 1 for Cancel. The action
  // is copied first and the sheet dismissed before the handler runs, so the handler finds nothing
  // presented over the pane.
  auto answer = [&](std::size_t action) {
    auto sheet = std::dynamic_pointer_cast<ui::UIAlertController>(pane->presentedViewController());
    ASSERT_TRUE(sheet);
    auto chosen = sheet->actions().at(action);
    pane->dismissViewControllerAnimated(false);
    chosen->runHandler();
    settle();
  };
  remove("playlist.101");
  answer(1);  // Cancel
  EXPECT_EQ(kept().pinnedPlaylists, (std::vector<std::int64_t>{101}));
  EXPECT_EQ(kept().workoutPlaylistID, 101);
  EXPECT_TRUE(pane->specifierForID("playlist.101"));
  remove("playlist.101");
  answer(0);  // Remove
  EXPECT_TRUE(kept().pinnedPlaylists.empty());
  EXPECT_EQ(kept().workoutPlaylistID, 0);
  EXPECT_FALSE(pane->specifierForID("playlist.101"));
  // That was the last editable row, so the pane leaves editing by itself and hides the Edit
  // button, as an editing mode without rows would have no use.
  EXPECT_FALSE(pane->isEditing());
  EXPECT_FALSE(pane->editButtonShown());
}

TEST_F(MusicPaneTest, TheLegacyChoosersWriteTheSyncDefaults) {
  host_.setWatch("1.0");
  media::ZMSMusicSyncState state;
  // 150 shifted by 20 bits is 150 MB in bytes. That lies between the 100 and 500 rows tapped
  // below, so the first is refused and the second accepted.
  state.addedSongsSize = 150ll << 20;
  // The fields are sync type, playlist, limit in MB and limit type. 300 is chosen because the
  // limit chooser has no such row.
  state.defaults = {1, 102, 300, 0};
  state.progress = {3, 0.157, 20, 3, 0, "session-1"};
  seed(state);
  auto pane = open<cantelo::ZMVazudaLegacySettingsController>();
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->valueLabelTextForPlaylistSpecifier(), "Lanterns");
  auto row = pane->specifierForID("SYNC_PLAYLIST");
  EXPECT_EQ(row->name(), "Syncing…");
  EXPECT_EQ(row->property(cantelo::kCellTrackTextKey).stringValue(), "Song 4 of 20");
  EXPECT_EQ(row->property(cantelo::kCellPercentageTextKey).stringValue(), "15%");

  // A limit below what is already added is refused; a stored limit no row has marks none.
  auto limits = std::make_shared<cantelo::ZMVazudaLimitChooser>();
  host_.navigation->pushViewController(limits, false);
  settle();
  EXPECT_FALSE(limits->specifiers().front()->property(ps::PSRadioGroupCheckedSpecifierKey).asString());
  // The tap itself succeeds even though the limit is refused; the refusal shows as an alert and as
  // the stored 300 staying unchanged.
  ASSERT_TRUE(host_.tap(*limits, "100"));
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::UIAlertController>(limits->presentedViewController()));
  limits->dismissViewControllerAnimated(false);
  settle();
  EXPECT_EQ(kept().defaults.assetSyncLimit, 300u);
  ASSERT_TRUE(host_.tap(*limits, "500"));
  settle();
  EXPECT_EQ(kept().defaults.assetSyncLimit, 500u);
  EXPECT_EQ(kept().defaults.assetSyncLimitType, 0);
  EXPECT_EQ(limits->specifiers().front()->property(ps::PSRadioGroupCheckedSpecifierKey).stringValue(), "500");

  auto chooser = std::make_shared<cantelo::ZMVazudaPlaylistChooser>();
  host_.navigation->pushViewController(chooser, false);
  settle();
  EXPECT_EQ(rows(*chooser), "PLAYLISTS playlist.101 playlist.102 playlist.103 NONE_GROUP NONE ");
  ASSERT_TRUE(host_.tap(*chooser, "playlist.102"));  // the current one: nothing written
  settle();
  // Choosing the current playlist must not start the wait, since with nothing written there is no
  // reason for a new sync session to follow.
  EXPECT_FALSE(chooser->waitingForActiveSyncSessionIdentifierChange());
  ASSERT_TRUE(host_.tap(*chooser, "playlist.103"));
  settle();
  EXPECT_EQ(kept().defaults.assetSyncPlaylistPersistentID, 103);
  // After a real change the chooser waits for a session identifier other than the one it knew.
  // Nothing here starts another session, so it is still waiting after settling and shows the
  // pending text.
  EXPECT_TRUE(chooser->waitingForActiveSyncSessionIdentifierChange());
  EXPECT_EQ(chooser->syncStatusText(), "Sync Pending…");
  ASSERT_TRUE(host_.tap(*chooser, "NONE"));
  settle();
  EXPECT_EQ(kept().defaults.assetSyncType, 0);
  // Choosing None resets the playlist id along with the sync type, so no old id stays behind in
  // the defaults.
  EXPECT_EQ(kept().defaults.assetSyncPlaylistPersistentID, 0);
  // The first pane is still open below the choosers, and its label follows the new defaults
  // without being opened again.
  EXPECT_EQ(pane->valueLabelTextForPlaylistSpecifier(), "None");
}

TEST_F(MusicPaneTest, TheLegacyFooterSaysWhenTheFreeSpaceIsUnknown) {
  host_.setWatch("1.0");
  media::ZMSMusicSyncState state;
  state.defaults = {1, 102, 500, 0};
  seed(state);
  // The failure setting is stored before the pane opens, so the pane's first request for the free
  // space already meets it.
  fake_->queue()->sync([] {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("MusicSyncFailure", Value(5), media::kDefaultsDomain));
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(media::kDefaultsDomain));
  });
  auto pane = open<cantelo::ZMVazudaLegacySettingsController>();
  ASSERT_TRUE(pane);
  settle();
  const std::string footer = pane->specifierForID("LIMIT_GROUP")->property(ps::PSFooterTextGroupKey).stringValue();
  // Looks for fragments instead of the full text: the part about available space must be gone
  // while the song count remains.
  EXPECT_EQ(footer.find("available"), std::string::npos) << footer;
  EXPECT_NE(footer.find("songs synced"), std::string::npos) << footer;
  // The setting lives in the shared defaults, not in the fixture, so the test empties it itself
  // once the footer has been checked.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("MusicSyncFailure", Value(), media::kDefaultsDomain));
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(media::kDefaultsDomain));
  // A fresh value is not asked again; a stale one is.
  const int asked = pane->usageRequests();
  // 479 leaves a second to spare below the 480 limit, because the pane reads the clock itself a
  // little later than this line.
  pane->setBytesRemainingForTesting(1e9, std::chrono::system_clock::now() - std::chrono::seconds(479));
  pane->fetchAvailableDeviceBytesIgnoringCache(false);
  EXPECT_EQ(pane->usageRequests(), asked);
  pane->setBytesRemainingForTesting(1e9, std::chrono::system_clock::now() - std::chrono::seconds(481));
  pane->fetchAvailableDeviceBytesIgnoringCache(false);
  // The count goes up as soon as the request is made, so no settle is needed before this check.
  EXPECT_EQ(pane->usageRequests(), asked + 1);
}

}  // namespace

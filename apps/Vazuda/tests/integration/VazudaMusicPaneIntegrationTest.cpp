// The music pane in the running app, against real processes on a private bus: the registry
// daemon with the paired watch, the link service, wrist-sim and musicsyncd (started by the
// bus on the pane's first call). The pane is opened from its row of My Watch; what it shows
// comes from musicsyncd, and what the user picks is kept in musicsyncd's file and reaches
// wrist-sim's copy of the music domain.
// The test reads musicsyncd's file itself and leaves the service's client code to the app,
// so the pane finds that code in its host as it does in the shipped app.
//
// The app runs on a device root of its own while the bus-started services keep theirs:
// the phone's music library (read by the pane in the app) goes under the app's root,
// musicsyncd's file under the bus's.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/media/musicsync/ZMMediaLibrary.h"
#include "platform/media/musicsync/ZMSMusicSync.h"
#include "platform/settings/companion/BPSActiveWatch.h"
#include "platform/ui/Controllers.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace media = platform::media;
namespace ps = platform::settings;
namespace reg = platform::registry;
namespace ui = platform::ui;
using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr const char* kSyncedMusic = "784ED593-AE41-4087-B276-8C42AA1B9C36";
constexpr const char* kMusicPane = "com.orvek.cantelo";

class VazudaMusicPaneIntegrationTest : public testing::PaneHostTest {
 protected:
  VazudaMusicPaneIntegrationTest() : PaneHostTest({"Cantelo"}) { busStartedServices_.push_back(MUSICSYNCD_PATH); }

  void SetUp() override {
    PaneHostTest::SetUp();
    if (HasFatalFailure()) return;
    // What musicsyncd finds in its file when the bus starts it (at the pane's first call).
    ASSERT_NO_FATAL_FAILURE(writePlist(serviceFile(), Dictionary{{media::kPinnedAlbumsKey, Array{Value(7301)}},
                                                                 {media::kSubscriptionStatusKey, Value(2)},
                                                                 {media::kAssetSyncLimitKey, Value(500)},
                                                                 {media::kAddedSongsSizeKey, Value(150ll << 20)}}));
    // The phone's music library.
    auto playlist = [](std::int64_t id, const char* name) {
      return Value(Dictionary{{"persistentID", Value(id)}, {"name", Value(name)}, {"mediaTypes", Value(2049)},
                              {"trackSizes", Array{Value(3500000)}}});
    };
    ASSERT_NO_FATAL_FAILURE(writePlist(
        platform::files::devicePath(media::kMediaLibraryFile),
        Dictionary{{"playlists", Array{playlist(7101, "Harbour Walk"), playlist(7102, "Slow Mornings")}},
                   {"albums", Array{Value(Dictionary{{"persistentID", Value(7301)}, {"title", Value("Amber Fields")},
                                                     {"artist", Value("Corvin Lake")}})}}}));
  }

  // musicsyncd's file, under the bus's device root.
  fs::path serviceFile() const { return fs::path(bus_.deviceRoot()) / fs::path(media::kStateFile).relative_path(); }

  static void writePlist(const fs::path& path, const Dictionary& contents) {
    fs::create_directories(path.parent_path());
    auto bytes = platform::plist::encode(Value(contents), platform::plist::Format::Xml);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None));
  }
  // What musicsyncd keeps, read from its file.
  struct Kept {
    std::vector<std::int64_t> pinnedPlaylists, pinnedAlbums;
    std::int64_t assetSyncType = 0, assetSyncPlaylistID = 0, assetSyncLimit = 0, assetSyncLimitType = 0;
  };
  Kept kept() const {
    Kept out;
    auto bytes = platform::files::readFile(serviceFile());
    if (!bytes) return out;
    auto value = platform::plist::decode(*bytes);
    const Dictionary* state = value ? value->asDictionary() : nullptr;
    if (!state) return out;
    auto ids = [&](const char* key) {
      std::vector<std::int64_t> list;
      if (const Array* array = (*state)[key].asArray()) {
        for (const auto& id : *array) list.push_back(id.int64Value());
      }
      return list;
    };
    out.pinnedPlaylists = ids(media::kPinnedPlaylistsKey);
    out.pinnedAlbums = ids(media::kPinnedAlbumsKey);
    out.assetSyncType = (*state)[media::kAssetSyncTypeKey].int64Value();
    out.assetSyncPlaylistID = (*state)[media::kAssetSyncPlaylistIDKey].int64Value();
    out.assetSyncLimit = (*state)[media::kAssetSyncLimitKey].int64Value();
    out.assetSyncLimitType = (*state)[media::kAssetSyncLimitTypeKey].int64Value();
    return out;
  }

  // The registry learns that the paired watch syncs music, as a watch's update tells it.
  void giveTheWatchSyncedMusic() {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(Array{Value(kSyncedMusic)}));
    const Value archive = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(archive.asData());
    ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData()).ok());
  }
  // Whether wrist-sim holds each of these "key=value" pairs of the music domain.
  bool wristHolds(const std::vector<std::string>& pairs) const {
    const std::string held = prefs(media::kWristDomain) + " ";
    for (const auto& pair : pairs) {
      if (held.find(" " + pair + " ") == std::string::npos) return false;
    }
    return true;
  }
  static bool activeWatchSyncsMusic() {
    auto watch = ps::BPSActiveWatch();
    return watch && watch->supportsCapability(*platform::Uuid::parse(kSyncedMusic));
  }
};

TEST_F(VazudaMusicPaneIntegrationTest, ThePinnedMusicComesFromTheServiceAndAPickIsKeptThere) {
  ASSERT_NO_FATAL_FAILURE(giveTheWatchSyncedMusic());
  // The app follows the change of the watch it has active, with no pairing in between.
  ASSERT_TRUE(waitFor(activeWatchSyncsMusic)) << "the app never saw the capability";
  auto* music = openRow(kMusicPane);
  ASSERT_TRUE(music) << "no music pane";
  ASSERT_EQ(music->className(), "ZMVazudaSyncedMusicController");
  // The album pinned in the service, with the pane's own texts.
  ASSERT_TRUE(waitFor([&] { return music->specifierForID("album.7301") != nullptr; })) << rowList(*music);
  EXPECT_EQ(music->specifierForID("album.7301")->property("ZMBUISpecifierSubtitleKey").stringValue(),
            "Album by Corvin Lake");
  auto add = music->specifierForID("Add Music…");
  ASSERT_TRUE(add) << rowList(*music);

  add->performButtonAction();
  driver_->finishTransitions();
  auto picker = std::dynamic_pointer_cast<media::MPMediaPickerController>(music->presentedViewController());
  ASSERT_TRUE(picker);
  picker->pick({{{media::MPMediaPlaylistPropertyPersistentID, 7102}}, ""});
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return kept().pinnedPlaylists == std::vector<std::int64_t>{7102}; }));
  EXPECT_EQ(kept().pinnedAlbums, (std::vector<std::int64_t>{7301}));
  ASSERT_TRUE(waitFor([&] { return music->specifierForID("playlist.7102") != nullptr; })) << rowList(*music);
  EXPECT_EQ(music->specifierForID("playlist.7102")->name(), "Slow Mornings");
  // The watch is told of the new pin; the album pinned before is not told again.
  ASSERT_TRUE(waitFor([&] { return wristHolds({"pinnedPlaylists=[7102]"}); })) << prefs(media::kWristDomain);
  EXPECT_EQ(prefs(media::kWristDomain).find("pinnedAlbums"), std::string::npos) << prefs(media::kWristDomain);

  // Deleting the album's row unpins it in the service; the playlist stays pinned.
  music->setEditing(true, false);
  auto row = music->specifierForID("album.7301");
  ASSERT_TRUE(row);
  auto path = music->indexPathForSpecifier(*row);
  ASSERT_TRUE(path);
  music->tableViewCommitEditingStyle(*music->table(), ui::UITableViewCellEditingStyle::Delete, *path);
  driver_->finishTransitions();
  ASSERT_TRUE(waitFor([&] { return kept().pinnedAlbums.empty(); }));
  EXPECT_EQ(kept().pinnedPlaylists, (std::vector<std::int64_t>{7102}));
  EXPECT_FALSE(music->specifierForID("album.7301"));
  EXPECT_TRUE(driver_->alerts().empty());
  ASSERT_TRUE(waitFor([&] { return wristHolds({"pinnedAlbums=[]", "pinnedPlaylists=[7102]"}); }))
      << prefs(media::kWristDomain);
}

TEST_F(VazudaMusicPaneIntegrationTest, AWatchWithoutSyncedMusicGetsTheSyncPlaylistAndLimitKeptInTheService) {
  ASSERT_FALSE(activeWatchSyncsMusic());
  auto* pane = openRow(kMusicPane);
  ASSERT_TRUE(pane) << "no music pane";
  ASSERT_EQ(pane->className(), "ZMVazudaLegacySettingsController");
  EXPECT_EQ(pane->specifierForID("SYNC_PLAYLIST")->performGetter(), Value("None"));

  ASSERT_NO_FATAL_FAILURE(tap(*pane, "SYNC_PLAYLIST"));
  auto* chooser = top();
  ASSERT_TRUE(chooser && chooser != pane);
  ASSERT_EQ(chooser->className(), "ZMVazudaPlaylistChooser");
  ASSERT_TRUE(waitFor([&] { return chooser->specifierForID("playlist.7101") != nullptr; })) << rowList(*chooser);
  ASSERT_NO_FATAL_FAILURE(tap(*chooser, "playlist.7101"));
  ASSERT_TRUE(waitFor([&] {
    auto state = kept();
    return state.assetSyncType == 1 && state.assetSyncPlaylistID == 7101;
  }));
  app_->settingsController()->popViewControllerAnimated(false);
  driver_->finishTransitions();
  EXPECT_EQ(pane->specifierForID("SYNC_PLAYLIST")->performGetter(), Value("Harbour Walk"));

  // A limit below the 150 MB already added is refused and nothing is kept; 1 GB is kept.
  ASSERT_NO_FATAL_FAILURE(tap(*pane, "STORAGE_LIMIT"));
  auto* limits = top();
  ASSERT_TRUE(limits && limits != pane);
  ASSERT_EQ(limits->className(), "ZMVazudaLimitChooser");
  // The service's limit marked: the pane has musicsyncd's state, with what is already added.
  ASSERT_TRUE(waitFor([&] {
    return limits->specifiers().front()->property(ps::PSRadioGroupCheckedSpecifierKey).stringValue() == "500";
  })) << "the service's limit was never marked";
  ASSERT_NO_FATAL_FAILURE(tap(*limits, "100"));
  ASSERT_TRUE(std::dynamic_pointer_cast<ui::UIAlertController>(limits->presentedViewController()));
  limits->dismissViewControllerAnimated(false);
  driver_->finishTransitions();
  ASSERT_NO_FATAL_FAILURE(tap(*limits, "1024"));
  ASSERT_TRUE(waitFor([&] { return kept().assetSyncLimit == 1024; }));
  EXPECT_EQ(kept().assetSyncLimitType, 0);
  EXPECT_EQ(kept().assetSyncPlaylistID, 7101);
  // The watch holds the sync defaults as they are kept.
  ASSERT_TRUE(waitFor([&] {
    return wristHolds({"assetSyncType=1", "assetSyncPlaylistPersistentID=7101", "assetSyncLimit=1024",
                       "assetSyncLimitType=0"});
  })) << prefs(media::kWristDomain);
}

}  // namespace
}  // namespace vazuda

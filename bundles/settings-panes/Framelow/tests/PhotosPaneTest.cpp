// The photos pane as the host loads it: the album and amount rows, the choosers' check
// marks, and the one key each choice writes on the phone, sends to the watch and posts.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/ZPTOPreferences.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace photos_pane_test {
namespace {

namespace ps = platform::settings;
namespace ph = platform::photos;
using platform::Value;

constexpr const char* kAlbumPosted = "com.orvek.imagora.prefs.syncedalbum";
constexpr const char* kAmountPosted = "com.orvek.imagora.prefs.photoslimit";

class PhotosPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = ph::PHPhotoLibrary::sharedPhotoLibrary();
    ASSERT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      l.favoritesUUID = platform::Uuid::random();
      for (const char* title : {"Trips", "Garden"}) {
        ph::PHAssetCollection album;
        album.uuid = platform::Uuid::random();
        album.title = title;
        l.collections.push_back(album);
      }
      return platform::ok();
    }).ok());
    ASSERT_TRUE(library_->reload() || library_->snapshot()->generation > 0);
    for (const auto& album : library_->fetchAssetCollections(ph::PHAssetCollectionType::Album, ph::PHAssetCollectionSubtype::Any)) {
      (album.title == "Trips" ? trips_ : garden_) = album.localIdentifier();
    }
    favorites_ = library_->fetchAssetCollections(ph::PHAssetCollectionType::SmartAlbum,
                                                 ph::PHAssetCollectionSubtype::SmartAlbumFavorites)
                     .front()
                     .localIdentifier();
  }
  std::shared_ptr<ps::PSListController> openPane() {
    auto pane = host_.open("Framelow");
    if (pane) host_.show(pane);
    return pane;
  }
  // The identifiers of the chooser's checked rows.
  static std::vector<std::string> checked(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& cell : list.table()->visibleCells()) {
      auto row = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
      if (row && row->isChecked()) out.push_back(row->specifier()->identifier());
    }
    return out;
  }
  std::size_t posts(const char* name) { return host_.center->postCount(name); }
  static Value stored(const char* key) {
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(ph::kZPTOPreferencesDomain);
    return defaults.copyAppValue(key, ph::kZPTOPreferencesDomain);
  }

  ps::testing::PaneTestHost host_;
  std::shared_ptr<ph::PHPhotoLibrary> library_;
  std::string trips_, garden_, favorites_;
};

TEST_F(PhotosPaneTest, EachChoiceWritesItsOneKeySendsItAndPostsItsNotice) {
  struct Case {
    const char* row;      // of the pane
    const char* choose;   // a row of its chooser; "" for an album picked by title below
    const char* key;
    const char* posted;
  };
  auto pane = openPane();
  ASSERT_TRUE(pane);
  // Nothing chosen: the Favorites album and 100 photos.
  EXPECT_EQ(pane->specifierForID("ALBUM")->performGetter(), Value("Favorites"));
  EXPECT_EQ(pane->specifierForID("AMOUNT")->performGetter(), Value("100 Photos"));
  const std::vector<Case> cases = {
      {"ALBUM", "", "SyncAlbum", kAlbumPosted},
      {"AMOUNT", "250", "SyncCount", kAmountPosted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(host_.tap(*pane, c.row));
    auto* chooser = host_.top();
    ASSERT_TRUE(chooser && chooser != pane.get());
    const std::string choice = *c.choose ? c.choose : trips_;
    EXPECT_EQ(checked(*chooser), (std::vector<std::string>{*c.choose ? "100" : favorites_}));
    host_.clearJournal();
    const std::size_t before = posts(c.posted);
    ASSERT_TRUE(host_.tap(*chooser, choice));
    EXPECT_EQ(checked(*chooser), (std::vector<std::string>{choice}));
    EXPECT_EQ(host_.syncs(), (std::vector<std::string>{std::string("phone:com.orvek.imagora:") + c.key}));
    EXPECT_EQ(posts(c.posted), before + 1);
    host_.navigation->popViewControllerAnimated(false);
    host_.settle();
  }
  EXPECT_EQ(stored("SyncAlbum"), Value(trips_));
  EXPECT_EQ(stored("SyncCount"), Value(std::uint64_t{250}));
  EXPECT_EQ(pane->specifierForID("ALBUM")->performGetter(), Value("Trips"));
  EXPECT_EQ(pane->specifierForID("AMOUNT")->performGetter(), Value("250 Photos"));
}

TEST_F(PhotosPaneTest, AnAmountNotOfferedMarksNoRowAndAMissingAlbumKeepsTheStoredChoice) {
  ph::ZPTOPreference::syncedPhotosLimitPreference().setValue(Value(std::uint64_t{300}));
  const std::string gone = platform::photos::PHAsset::localIdentifierWithUUID(platform::Uuid::random());
  ph::ZPTOPreference::syncedAlbumIdentifierPreference().setValue(Value(gone));
  host_.clearJournal();
  auto pane = openPane();
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->specifierForID("AMOUNT")->performGetter(), Value("300 Photos"));
  // The Favorites album stands in, and the choice stays for when the album is back.
  EXPECT_EQ(pane->specifierForID("ALBUM")->performGetter(), Value("Favorites"));
  EXPECT_EQ(stored("SyncAlbum"), Value(gone));
  EXPECT_TRUE(host_.syncs().empty());
  ASSERT_TRUE(host_.tap(*pane, "AMOUNT"));
  auto* amounts = host_.top();
  ASSERT_TRUE(amounts && amounts != pane.get());
  EXPECT_TRUE(checked(*amounts).empty());
}

TEST_F(PhotosPaneTest, TheAlbumListFollowsAChoiceMadeElsewhereAndModeOneHidesTheRows) {
  auto pane = openPane();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(host_.tap(*pane, "ALBUM"));
  auto* albums = host_.top();
  ASSERT_TRUE(albums && albums != pane.get());
  std::vector<std::string> rows;
  for (const auto& row : albums->specifiers()) {
    if (!row->isGroup()) rows.push_back(row->name());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Favorites", "Trips", "Garden"}));
  // The photo sync's own process changes the album and posts the notice.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("SyncAlbum", Value(garden_), ph::kZPTOPreferencesDomain).ok());
  ASSERT_TRUE(defaults.synchronize(ph::kZPTOPreferencesDomain).ok());
  ASSERT_EQ(platform::notify::post(kAlbumPosted), platform::notify::StatusCode::Ok);
  host_.settle();
  EXPECT_EQ(checked(*albums), (std::vector<std::string>{garden_}));
  host_.navigation->popViewControllerAnimated(false);
  host_.settle();

  auto base = std::dynamic_pointer_cast<ps::BPSNotificationAppController>(pane);
  ASSERT_TRUE(base);
  base->setSettingsMode(1);
  pane->reloadSpecifiers();
  EXPECT_FALSE(pane->specifierForID("ALBUM"));
  EXPECT_FALSE(pane->specifierForID("AMOUNT"));
}

}  // namespace

}  // namespace photos_pane_test

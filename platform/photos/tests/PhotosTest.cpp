/*
 * Checks JPEG resizing, orientation and face regions on pictures drawn in memory, then the photo
 * library on a temporary folder made for each test. The picture tests draw colours whose place is
 * known in advance, so that decoded pixels show whether the export scaled or turned them rightly.
 * The library tests change the manifest through performChanges, or damage it on disk, and look at
 * the result through fetches, a second library opened on the same folder, or an observer. Where an
 * answer comes on another thread, a semaphore is signalled only after the results are stored, and
 * the test waits on it before reading them.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>
#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/Notify.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::photos;
using platform::Data;

// Draws a picture whose colours tell the position: red grows with x and green with y, so a point
// at the fraction fx of the width has a red of about fx * 255 at any size. Blue is a fine pattern
// that no test checks.
Data picture(int width, int height) {
  Data rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows follow each other without padding, three bytes a pixel. The cast comes before the
      // multiplication so that the offset is worked out in size_t rather than int.
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
    }
  auto jpeg = encodeJpeg(rgb.data(), width, height, 95);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so only
  // compiles in a void function; the empty Data then fails the caller's checks.
  EXPECT_TRUE(jpeg.ok());
  return jpeg.ok() ? *jpeg : Data{};
}

TEST(PhotosJpegTest, ResizesToTheWristSizes) {
  struct Case {
    int width, height, limit, wantWidth, wantHeight;
  };
  // The longer side is brought down to the limit and the other follows: 3000 * 768 / 4000 = 576,
  // and 1500 * 1536 / 6000 = 384. The 600x400 picture is already within 768 and must not be
  // enlarged.
  for (const Case c : {Case{4000, 3000, 768, 768, 576}, Case{3000, 4000, 768, 576, 768}, Case{600, 400, 768, 600, 400},
                       Case{6000, 1500, 1536, 1536, 384}}) {
    const Data source = picture(c.width, c.height);
    auto small = resizedJPEGDataForWatch(source, c.limit);
    ASSERT_TRUE(small.ok()) << small.error().description();
    auto info = jpegInfo(*small);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(info->height, c.wantHeight) << c.width << "x" << c.height;
    EXPECT_LE(small->size(), source.size());
    // The smooth red and green ramps of the source are where they were, scaled.
    auto pixels = decodeJpeg(*small);
    ASSERT_TRUE(pixels.ok());
    for (const auto& [fx, fy] : {std::pair{0.1, 0.2}, std::pair{0.5, 0.5}, std::pair{0.85, 0.7}}) {
      // At 0.5 of a 768 pixel width this is x = 384, where red should be near 127.5. The tolerance
      // of 16 leaves room for rounding, scaling and JPEG loss, yet a mirrored or shifted picture
      // would miss it at the outer points.
      const int x = static_cast<int>(fx * pixels->width), y = static_cast<int>(fy * pixels->height);
      const std::uint8_t* p = pixels->rgb.data() + (static_cast<std::size_t>(y) * pixels->width + x) * 3;
      EXPECT_NEAR(p[0], fx * 255, 16) << c.width << "x" << c.height << " at " << fx << "," << fy;
      EXPECT_NEAR(p[1], fy * 255, 16) << c.width << "x" << c.height << " at " << fx << "," << fy;
    }
  }
}

TEST(PhotosJpegTest, BadBytesAreAnErrorNotACrash) {
  // In turn: nothing at all, a start cut off after three bytes, a thousand bytes without any JPEG
  // marker, and a segment whose stated length of 0xFFFF runs far past the end of the data.
  for (const Data& bad : {Data{}, Data{0xFF, 0xD8, 0xFF}, Data(1000, 0x41), Data{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}}) {
    EXPECT_FALSE(resizedJPEGDataForWatch(bad, 768).ok());
    EXPECT_FALSE(addFaceRegions(bad, {{0.5, 0.5, 0.1, 0.1}}).ok());
    EXPECT_FALSE(readFaceRegions(bad).ok());
  }
}

TEST(PhotosJpegTest, FaceRegionsAreAddedOnceWithoutReencoding) {
  const Data source = *resizedJPEGDataForWatch(picture(1200, 900), 768);
  const std::vector<PHFaceRegion> faces{{0.25, 0.5, 0.1, 0.2}, {0.75, 0.4, 0.05, 0.1}};
  auto tagged = addFaceRegions(source, faces);
  ASSERT_TRUE(tagged.ok()) << tagged.error().description();
  auto back = readFaceRegions(*tagged);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_NEAR((*back)[1].centerX, 0.75, 1e-6);
  EXPECT_NEAR((*back)[0].height, 0.2, 1e-6);
  // The entropy-coded picture is the source's, byte for byte: it ends the same way.
  const std::size_t tail = source.size() / 2;
  // Both ranges are counted from the end, since the added face list makes the tagged file longer
  // and shifts everything behind it. Half the source's size is compared, which leaves out the
  // headers at the front.
  EXPECT_TRUE(std::equal(source.end() - static_cast<long>(tail), source.end(), tagged->end() - static_cast<long>(tail)));
  // A picture that has a face list keeps it; no faces change nothing.
  auto again = addFaceRegions(*tagged, {{0.1, 0.1, 0.1, 0.1}});
  ASSERT_TRUE(again.ok());
  // The second call names a different face and still succeeds, but its region is dropped and the
  // bytes come back unchanged.
  EXPECT_EQ(*again, *tagged);
  EXPECT_EQ(*addFaceRegions(source, {}), source);
}

// A stored picture of four plain quarters: red top left, green top right, blue bottom
// left, white bottom right.
Data quarters(int width, int height, int orientation) {
  Data rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      const bool right = x >= width / 2, bottom = y >= height / 2;
      // White needs all three channels, so each channel is on in its own quarter and again at the
      // bottom right. Red, for example, is 255 at the top left and the bottom right, and 0
      // elsewhere.
      p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
      p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
      p[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
    }
  // The pixels are drawn alike for every orientation; only the value passed here differs, so any
  // turn seen in an export comes from the orientation being applied.
  auto jpeg = encodeJpeg(rgb.data(), width, height, 95, orientation);
  EXPECT_TRUE(jpeg.ok());
  return jpeg.ok() ? *jpeg : Data{};
}

// One stored 1200x800 picture is exported under each of the eight EXIF orientations. The export
// must have its pixels turned and its own orientation set to 1; doing only one of the two would
// show it wrongly.
TEST(PhotosJpegTest, ExportsAreUprightForEveryOrientation) {
  // Where each stored quarter (red, green, blue, white) is shown, as (column, row) of the
  // shown picture's quarters.
  struct Case {
    int orientation;
    int red[2], green[2], blue[2], white[2];
  };
  const Case cases[] = {
      {1, {0, 0}, {1, 0}, {0, 1}, {1, 1}},  // as stored
      {2, {1, 0}, {0, 0}, {1, 1}, {0, 1}},  // mirrored left to right
      {3, {1, 1}, {0, 1}, {1, 0}, {0, 0}},  // half a turn
      {4, {0, 1}, {1, 1}, {0, 0}, {1, 0}},  // mirrored top to bottom
      {5, {0, 0}, {0, 1}, {1, 0}, {1, 1}},  // transposed
      {6, {1, 0}, {1, 1}, {0, 0}, {0, 1}},  // a quarter turn clockwise
      {7, {1, 1}, {1, 0}, {0, 1}, {0, 0}},  // transverse
      {8, {0, 1}, {0, 0}, {1, 1}, {1, 0}},  // a quarter turn counter-clockwise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const Data source = quarters(1200, 800, c.orientation);
    auto sourceInfo = jpegInfo(source);
    ASSERT_TRUE(sourceInfo.ok());
    EXPECT_EQ(sourceInfo->orientation, c.orientation);
    auto small = resizedJPEGDataForWatch(source, 768);
    ASSERT_TRUE(small.ok()) << small.error().description();
    auto info = jpegInfo(*small);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->orientation, 1);
    // Orientations 5 to 8 swap the axes. The 1200x800 picture is then shown as 800x1200 and fits
    // 768 as 512x768, while the others give 768x512.
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(info->width, turned ? 512 : 768);
    EXPECT_EQ(info->height, turned ? 768 : 512);
    auto pixels = decodeJpeg(*small);
    ASSERT_TRUE(pixels.ok());
    // Samples the middle of a quarter, away from the borders where scaling and JPEG blend the
    // colours. For quarter {1, 0} of a 768x512 picture that is x = 192 + 384 = 576 and y = 128.
    const auto at = [&](const int quarter[2]) {
      const int x = pixels->width / 4 + quarter[0] * pixels->width / 2;
      const int y = pixels->height / 4 + quarter[1] * pixels->height / 2;
      const std::uint8_t* p = pixels->rgb.data() + (static_cast<std::size_t>(y) * pixels->width + x) * 3;
      return std::array<bool, 3>{p[0] > 128, p[1] > 128, p[2] > 128};
    };
    EXPECT_EQ(at(c.red), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(at(c.green), (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(at(c.blue), (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(at(c.white), (std::array<bool, 3>{true, true, true}));
  }
}

// Starts from a picture with a valid orientation of 6 and overwrites a few bytes of its EXIF data
// per case. The damage must cost only the orientation: the picture itself still reads and resizes.
TEST(PhotosJpegTest, ADamagedOrientationReadsAsUpright) {
  const Data good = quarters(64, 32, 6);
  const std::string text(good.begin(), good.end());
  // The length of 4 is given because the text holds a zero byte, at which a plain C string would
  // end. MM marks a big-endian TIFF header, so the numbers patched in below have their high byte
  // first.
  const std::size_t tiff = text.find(std::string("MM\0*", 4));
  ASSERT_NE(tiff, std::string::npos);
  struct Case {
    const char* what;
    // The TIFF header takes 8 bytes, with the directory's offset at 4. The directory follows with
    // a two-byte entry count, so the first entry has its tag at 10, its type at 12, its count at
    // 14 and its value at 18.
    std::size_t at;  // from the TIFF header
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"an IFD far past the end", 4, {0xFF, 0xFF, 0xFF, 0xF0}},
      {"another tag", 10, {0x01, 0x13}},
      {"a long instead of a short", 12, {0, 4}},
      {"a value beyond 8", 18, {0, 9}},
      {"no byte order", 0, {'X', 'X'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<long>(tiff + c.at));
    auto info = jpegInfo(bad);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->orientation, 1);
    auto small = resizedJPEGDataForWatch(bad, 768);
    ASSERT_TRUE(small.ok());
    // The width tells whether the orientation was ignored: 64x32 is below the limit and keeps its
    // size, but with orientation 6 still applied it would come out 32 wide.
    EXPECT_EQ(jpegInfo(*small)->width, 64);
  }
}

TEST(PhotosJpegTest, FaceRegionsAreWrittenInTheStoredFrameAndClipped) {
  struct Case {
    const char* what;
    int width, height, orientation;
    // The region handed in is a fraction of the picture as shown; the one expected back is a
    // fraction of the stored pixels, which differ once the orientation turns the picture.
    PHFaceRegion shown, written;
  };
  // For the turn back, the shown box 60..90 x 60..100 lies at 300..340 x 60..90 in the stored
  // 400x300, so its centre is 320 / 400 = 0.8 and 75 / 300 = 0.25. For the clipped box, 0.85..1.05
  // is cut to 0.85..1, which leaves a height of 0.15 around 0.925.
  const Case cases[] = {
      {"upright", 4000, 3000, 1, {0.5, 0.5, 0.1, 0.4 / 3}, {0.5, 0.5, 0.1, 0.4 / 3}},
      // Stored 400x300, shown 300x400: the box 60..90 x 60..100 shown is 60..100 x 210..240 stored.
      {"a quarter turn", 400, 300, 6, {0.25, 0.2, 0.1, 0.1}, {0.2, 0.75, 0.1, 0.1}},
      {"a quarter turn back", 400, 300, 8, {0.25, 0.2, 0.1, 0.1}, {0.8, 0.25, 0.1, 0.1}},
      {"half a turn", 400, 300, 3, {0.25, 0.2, 0.1, 0.1}, {0.75, 0.8, 0.1, 0.1}},
      // The box would start left of the picture: it starts at its edge, as wide as it was.
      {"held in at the left", 400, 300, 1, {0.05, 0.5, 0.2, 0.2}, {0.1, 0.5, 0.2, 0.2}},
      // It would end below the picture: it ends at its edge.
      {"clipped at the bottom", 400, 300, 1, {0.5, 0.95, 0.2, 0.2}, {0.5, 0.925, 0.2, 0.15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data rgb(static_cast<std::size_t>(c.width) * c.height * 3, 0x60);
    const Data source = *encodeJpeg(rgb.data(), c.width, c.height, 50, c.orientation);
    auto tagged = addFaceRegions(source, {c.shown});
    ASSERT_TRUE(tagged.ok()) << tagged.error().description();
    auto back = readFaceRegions(*tagged);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_NEAR((*back)[0].centerX, c.written.centerX, 1e-5);
    EXPECT_NEAR((*back)[0].centerY, c.written.centerY, 1e-5);
    EXPECT_NEAR((*back)[0].width, c.written.width, 1e-5);
    EXPECT_NEAR((*back)[0].height, c.written.height, 1e-5);
    const std::string text(tagged->begin(), tagged->end());
    // The dimensions written beside the regions are the stored ones too: 400 by 300 even under
    // orientation 6, where the picture is shown as 300 by 400.
    EXPECT_NE(text.find("stDim:w=\"" + std::to_string(c.width) + "\" stDim:h=\"" + std::to_string(c.height) + "\""),
              std::string::npos);
  }
}

// Gives each test a library in a folder of its own, named by a random UUID so that runs do not
// meet in the same manifest.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the library is opened, so that nothing the library does with notifications runs
    // ahead of it.
    platform::notify::useInProcess();
    folder_ = fs::temp_directory_path() / ("photos-test-" + platform::Uuid::random().string());
    library_ = PHPhotoLibrary::openAt(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Adds one asset in a change of its own and returns its UUID. Only the manifest entry is made:
  // imageFile names a photo that is never written, so these assets serve for fetches, not for
  // reading image data.
  platform::Uuid add(double created, bool favorite, bool hidden = false) {
    PHAsset asset;
    asset.uuid = platform::Uuid::random();
    asset.creationDate = platform::Date{created};
    asset.favorite = favorite;
    asset.hidden = hidden;
    asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
    EXPECT_TRUE(library_->performChanges([&](PHLibrarySnapshot& l) {
      l.assets.push_back(asset);
      return platform::ok();
    }).ok());
    return asset.uuid;
  }

  fs::path folder_;
  std::shared_ptr<PHPhotoLibrary> library_;
};

// Works out the change details on the observer's queue and signals last, so that a test that has
// waited on done can read them from its own thread. The watched result has to be set before
// registering, and a later change replaces the details.
struct Recorder : PHPhotoLibraryChangeObserver {
  void photoLibraryDidChange(const PHChange& change) override {
    details = change.changeDetailsForFetchResult(watched);
    done.signal();
  }
  PHFetchResultRef watched;
  std::shared_ptr<PHFetchResultChangeDetails> details;
  platform::dispatch::Semaphore done{0};
};

TEST_F(PhotoLibraryTest, FavoritesNewestFirstWithLimitAndHiddenChoice) {
  // Among the favorites, newest first, the order is b (300), c (200, hidden), a (100); the asset
  // of 400 is newer than all of them but no favorite, so it must not appear.
  const auto a = add(100, true), b = add(300, true), c = add(200, true, true);
  add(400, false);
  auto favorites =
      library_->fetchAssetCollections(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::SmartAlbumFavorites);
  ASSERT_EQ(favorites.size(), 1u);
  PHFetchOptions options;
  options.sortByCreationDate = options.newestFirst = true;
  options.includeHiddenAssets = true;
  // The limit must cut after the sort, leaving b and c. Cut before it, the album's own
  // oldest-first order would have left a and c.
  options.fetchLimit = 2;
  auto result = library_->fetchAssetsInAssetCollection(favorites[0], options);
  ASSERT_EQ(result->count(), 2u);
  EXPECT_EQ(result->objectAtIndex(0)->uuid, b);
  EXPECT_EQ(result->objectAtIndex(1)->uuid, c);
  // The same query without hidden assets and without a limit drops c and brings a back, so the
  // count is 2 again but the second asset differs.
  options.includeHiddenAssets = false;
  options.fetchLimit = 0;
  result = library_->fetchAssetsInAssetCollection(favorites[0], options);
  ASSERT_EQ(result->count(), 2u);
  EXPECT_EQ(result->objectAtIndex(1)->uuid, a);
  EXPECT_EQ(result->assetForLocalIdentifier(PHAsset::localIdentifierWithUUID(a))->uuid, a);
  EXPECT_EQ(PHAsset::uuidFromLocalIdentifier(favorites[0].localIdentifier()), favorites[0].uuid);
  EXPECT_EQ(library_->fetchAssetCollectionWithLocalIdentifier(favorites[0].localIdentifier())->uuid, favorites[0].uuid);
}

TEST_F(PhotoLibraryTest, ObserversGetInsertionsRemovalsAndContentChanges) {
  const auto a = add(100, true), b = add(200, true);
  auto favorites =
      library_->fetchAssetCollections(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::SmartAlbumFavorites);
  // The library holds observers weakly; this shared pointer keeps the recorder alive until the
  // test ends.
  auto recorder = std::make_shared<Recorder>();
  // Taken before the change, this result holds a and b in the album's order, and the removed
  // indexes below refer to it.
  recorder->watched = library_->fetchAssetsInAssetCollection(favorites[0], {});
  library_->registerChangeObserver(recorder, platform::dispatch::Queue::serial("observer"));

  const auto c = platform::Uuid::random();
  ASSERT_TRUE(library_->performChanges([&](PHLibrarySnapshot& l) {
    for (auto& asset : l.assets) {
      if (asset.uuid == a) asset.favorite = false;  // leaves the album
      if (asset.uuid == b) {
        asset.adjustmentVersion = 1;
        asset.modificationDate = platform::Date{500};
      }
    }
    PHAsset added;
    added.uuid = c;
    added.creationDate = platform::Date{300};
    added.favorite = true;
    l.assets.push_back(added);
    return platform::ok();
  }).ok());
  ASSERT_TRUE(recorder->done.wait(10.0));
  ASSERT_TRUE(recorder->details);
  // The album goes from [a, b] to [b, c]. Index 0 is where a stood in the old result, and index 1
  // is where c (300) stands in the new one; b is kept and shows up only as changed content.
  EXPECT_EQ(recorder->details->removedIndexes, std::vector<std::size_t>{0});
  EXPECT_EQ(recorder->details->insertedIndexes, std::vector<std::size_t>{1});
  ASSERT_EQ(recorder->details->contentChangedObjects.size(), 1u);
  EXPECT_EQ(recorder->details->contentChangedObjects[0]->uuid, b);
  EXPECT_EQ(recorder->details->fetchResultAfterChanges->count(), 2u);
}

TEST_F(PhotoLibraryTest, ADamagedManifestReadsAsAnEmptyLibrary) {
  add(100, true);
  ASSERT_TRUE(platform::files::writeAtomically(folder_ / "manifest.json", platform::dataFromString("{\"assets\": ["),
                                               platform::files::DataProtection::None)
                  .ok());
  // A second library is opened because library_ still holds the snapshot it loaded before the file
  // was damaged.
  auto reopened = PHPhotoLibrary::openAt(folder_);
  EXPECT_TRUE(reopened->snapshot()->assets.empty());
  EXPECT_TRUE(reopened
                  ->fetchAssetCollections(PHAssetCollectionType::SmartAlbum, PHAssetCollectionSubtype::SmartAlbumFavorites)
                  .empty());
  // A relative path that climbs out of the library folder gives an empty path instead of one
  // outside it.
  EXPECT_TRUE(reopened->pathForFile("../outside.jpg").empty());
}

// A manifest that does not read stands for a library that is not known: it says so, no
// change is written over it, and it reads again once it is whole.
TEST_F(PhotoLibraryTest, AnUnreadableManifestIsNeverTakenForAnEmptyLibraryNorWrittenOver) {
  add(100, true);
  add(200, false);
  const fs::path manifest = folder_ / "manifest.json";
  auto whole = platform::files::readFile(manifest);
  ASSERT_TRUE(whole.ok());
  const std::string text(whole->begin(), whole->end());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string random(text.size(), '\0');
  std::uint32_t state = 5;
  // A linear congruential generator with a fixed seed, so each run writes the same bytes. The top
  // byte is taken because the low bits of such a generator repeat after short periods.
  for (auto& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  // The cases fail at different points: JSON cut in half, JSON whose first four bytes are
  // replaced, valid JSON that is a list rather than a library, and bytes of the manifest's length
  // without any structure.
  const std::vector<Case> cases = {{"truncated", text.substr(0, text.size() / 2)},
                                   {"header", "\x89PNG" + text.substr(4)},
                                   {"no library", "[1, 2, 3]"},
                                   {"random bytes", random}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::files::writeAtomically(manifest, platform::dataFromString(c.bytes), platform::files::DataProtection::None)
                    .ok());
    auto reopened = PHPhotoLibrary::openAt(folder_);
    EXPECT_FALSE(reopened->isReadable()) << c.name;
    EXPECT_TRUE(reopened->snapshot()->assets.empty()) << c.name;
    // The block itself succeeds, so the failure can only come from the library refusing to change
    // a manifest it could not read.
    EXPECT_FALSE(reopened->performChanges([](PHLibrarySnapshot&) { return platform::ok(); }).ok()) << c.name;
    auto after = platform::files::readFile(manifest);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(std::string(after->begin(), after->end()), c.bytes) << c.name << ": the unreadable manifest was written over";
  }
  // A library never written is an empty one, not an unreadable one.
  EXPECT_TRUE(PHPhotoLibrary::openAt(folder_ / "fresh")->isReadable());
  // Whole again: the next reload reads it.
  ASSERT_TRUE(platform::files::writeAtomically(manifest, *whole, platform::files::DataProtection::None).ok());
  auto reopened = PHPhotoLibrary::openAt(folder_);
  EXPECT_TRUE(reopened->isReadable());
  // Both assets added at the start are back, so the failed changes in between left nothing behind.
  EXPECT_EQ(reopened->snapshot()->assets.size(), 2u);
}

// The completion form makes the change in every case; the device setting decides only when
// (and whether) its outcome is told.
TEST_F(PhotoLibraryTest, TheChangeIsAlwaysMadeAndItsAnswerComesInlineLateOrNeverAsSet) {
  platform::testing::TemporaryDeviceRoot root{"photos-answer"};
  auto& defaults = platform::UserDefaults::shared();
  // The late cases measure against this delay: 0.3 s here, 300 ms below.
  ASSERT_TRUE(defaults.setAppValue("ChangeDelaySeconds", platform::Value(0.3), kPHPhotoLibrarySettingsDomain).ok());
  enum class When { Inline, Late, Never };
  struct Case {
    const char* answer;  // none: unset
    bool fails;
    When when;
  };
  // The last case shows that an unknown setting is answered inline, like an unset one.
  for (const Case c : {Case{nullptr, false, When::Inline}, Case{"inline", true, When::Inline},
                       Case{"late", false, When::Late}, Case{"late", true, When::Late}, Case{"never", false, When::Never},
                       Case{"whatever", false, When::Inline}}) {
    const std::string name = std::string(c.answer ? c.answer : "(unset)") + (c.fails ? " failing" : "");
    ASSERT_TRUE(defaults
                    .setAppValue("ChangeAnswer", c.answer ? platform::Value(c.answer) : platform::Value(),
                                 kPHPhotoLibrarySettingsDomain)
                    .ok());
    // Shared with the completion, which may run on another thread. The time is not atomic: it is
    // written before the signal and read only after the wait in the late case.
    struct Answer {
      platform::dispatch::Semaphore done{0};
      std::atomic<int> calls{0};
      std::atomic<bool> ok{false}, onCaller{false};
      std::chrono::steady_clock::time_point at;
    };
    auto answer = std::make_shared<Answer>();
    auto held = std::make_shared<int>(0);  // lives as long as the completion does
    // Watches the completion's lifetime. The only strong reference is moved into the lambda below,
    // so this expires once the library has let go of every copy of the completion.
    std::weak_ptr<int> completionAlive = held;
    const auto uuid = platform::Uuid::random();
    const auto caller = std::this_thread::get_id();
    const auto asked = std::chrono::steady_clock::now();
    // The block may capture by reference because it runs before the call returns; the completion
    // captures by value because it may run after that.
    library_->performChanges(
        [&](PHLibrarySnapshot& l) -> platform::Status {
          if (c.fails) return platform::Error::withDescription("PhotosTest", 1, "refused");
          PHAsset asset;
          asset.uuid = uuid;
          l.assets.push_back(asset);
          return platform::ok();
        },
        [answer, caller, held = std::move(held)](platform::Status status) {
          answer->ok = status.ok();
          answer->onCaller = std::this_thread::get_id() == caller;
          answer->at = std::chrono::steady_clock::now();
          answer->calls += 1;
          answer->done.signal();
        });
    (void)library_->reload();
    // Checked before any waiting, so even a late or missing answer has to find the change already
    // made, and a refused one must have left no asset.
    EXPECT_EQ(library_->snapshot()->asset(uuid) != nullptr, !c.fails) << name;
    switch (c.when) {
      case When::Inline:
        EXPECT_EQ(answer->calls.load(), 1) << name;
        EXPECT_TRUE(answer->onCaller) << name;
        break;
      case When::Late:
        ASSERT_TRUE(answer->done.wait(30.0)) << name;
        EXPECT_FALSE(answer->onCaller) << name;
        // The clock was started before the call, so a slow machine can only lengthen the interval
        // and not make this fail.
        EXPECT_GE(answer->at - asked, std::chrono::milliseconds(300)) << name;
        break;
      case When::Never:
        EXPECT_EQ(answer->calls.load(), 0) << name;
        // A count of zero right after the call could still mean an answer on its way; with the
        // completion destroyed, none can follow.
        EXPECT_TRUE(completionAlive.expired()) << name << ": the completion is kept";
        break;
    }
    // Without an answer, ok still has its starting value of false, which would be taken for a
    // failed change.
    if (c.when != When::Never) {
      EXPECT_EQ(answer->ok.load(), !c.fails) << name;
    }
  }
}

}  // namespace

/*
 * Covers the former class names of picture faces, the test for a synced album, and the picture
 * list of a resource folder. The list test works on real files: it writes a list with
 * ZTKSnapfaceWriteImageListForAssetCollection and opens it with ZTKSnapfaceReader. Its folder has
 * a random name, so runs do not meet in it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/watchface/ZTKPictureFaces.h"

namespace picture_faces {
namespace {

namespace fs = std::filesystem;
using namespace platform::watchface;

// The picture faces' styles keep their numbers; faces written under the names these styles
// had before still read, and come back with the current name.
TEST(PictureFacesTest, PictureStylesReadUnderTheirFormerClassNamesToo) {
  struct Case {
    std::int64_t style;
    const char* formerClass;
    const char* className;
  } cases[] = {{kZTKUserPhotoFaceStyle, "ZTKDriftFace", "ZTKUserPhotoFace"},
               {kZTKAlbumFaceStyle, "ZTKKorvaneAnalogFace", "ZTKAlbumFace"},
               {kZTKSnapfaceFaceStyle, "ZTKPaletteFace", "ZTKSnapfaceFace"}};
  for (const auto& c : cases) {
    // Only style and class are given, so a face must read without options or complications.
    auto json = platform::json::decode(std::string(R"({"style": )") + std::to_string(c.style) + R"(, "class": ")" +
                                       c.formerClass + R"("})");
    ASSERT_TRUE(json.ok());
    auto face = ZTKFace::faceWithJSONObjectRepresentation(json.value());
    ASSERT_TRUE(face.ok()) << c.formerClass;
    EXPECT_EQ(face.value().className(), c.className);
    EXPECT_EQ(face.value().JSONObjectRepresentation().asDictionary()->get("class").stringValue(), c.className);
  }
  // A former name of another style, or no name, is still no face.
  for (const char* text : {R"({"style": 5, "class": "ZTKPaletteFace"})", R"({"style": 0, "class": ""})"}) {
    // "ZTKPaletteFace" reads above with its own style, so here the pairing with style 5 is what
    // fails.
    EXPECT_FALSE(ZTKFace::faceWithJSONObjectRepresentation(platform::json::decode(text).value()).ok()) << text;
  }
}

TEST(PictureFacesTest, ASnapfaceFaceShowsTheSyncedAlbumUnlessItsContentIsCustom) {
  ZTKFace album = *ZTKFace::defaultFaceOfStyle(kZTKSnapfaceFaceStyle);
  // A copy, so the two faces differ in the content option alone and the opposite answers below can
  // only come from it.
  ZTKFace custom = album;
  custom.selectOption(kZTKSnapfaceContentCustom, kZTKSnapfaceContentEditMode);
  EXPECT_TRUE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(album));
  EXPECT_FALSE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(custom));
  // A default face of another picture style is not taken for one, so the style counts as well as
  // the content option.
  EXPECT_FALSE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*ZTKFace::defaultFaceOfStyle(kZTKAlbumFaceStyle)));
}

// A picture list names files of its own folder only; anything else reads as no pictures.
TEST(PictureFacesTest, APictureListNamingFilesOutsideItsFolderIsNoList) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("pictures-" + platform::Uuid::random().string());
  fs::create_directories(dir);
  ASSERT_TRUE(platform::files::writeAtomically(dir / "a.jpg", platform::dataFromString("x"),
                                               platform::files::DataProtection::None).ok());
  // This file really exists, so the list that names it must fail for where it points and not
  // because nothing is there.
  ASSERT_TRUE(platform::files::writeAtomically(dir.parent_path() / "outside.jpg", platform::dataFromString("x"),
                                               platform::files::DataProtection::None).ok());
  auto entry = [](const std::string& file) {
    return platform::Value(platform::Dictionary{{"localIdentifier", platform::Value("ID/L0/001")}, {"file", platform::Value(file)}});
  };
  ASSERT_TRUE(ZTKSnapfaceWriteImageListForAssetCollection(platform::Array{entry("a.jpg")}, "M/L0/040", dir));
  auto good = ZTKSnapfaceReader::readerForResourceDirectory(dir);
  // Must stop the test on failure, since the next lines dereference the reader.
  ASSERT_TRUE(good);
  EXPECT_EQ(good->count(), 1u);
  EXPECT_EQ(good->assetCollection(), "M/L0/040");
  // An existing file outside the folder, an absolute path, a file that is not there, and an empty
  // name.
  for (const char* bad : {"../outside.jpg", "/etc/passwd", "missing.jpg", ""}) {
    // The bad entry follows a good one: a single bad name voids the whole list instead of being
    // skipped. Writing such a list still succeeds, so the check belongs to the reader.
    ASSERT_TRUE(ZTKSnapfaceWriteImageListForAssetCollection(platform::Array{entry("a.jpg"), entry(bad)}, std::nullopt, dir));
    EXPECT_FALSE(ZTKSnapfaceReader::readerForResourceDirectory(dir)) << bad;
  }
  // A face without a resource folder gives no reader.
  EXPECT_FALSE(ZTKSnapfaceReader::readerForResourceDirectory(std::nullopt));
  fs::remove_all(dir);
  // This file lies beside the test folder, so removing the folder does not reach it.
  fs::remove(dir.parent_path() / "outside.jpg");
}

}  // namespace
}  // namespace picture_faces

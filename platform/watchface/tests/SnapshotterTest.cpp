/*
 * Draws two faces, each in a daily and an unadorned form, stores the images in a cache folder
 * under the faces' own keys, and checks that one reads back and that a key pointing outside the
 * folder is refused.
 */
#include <gtest/gtest.h>

#include "platform/watchface/ZTKFaceSnapshotter.h"

namespace snapshotter {
namespace {

namespace fs = std::filesystem;
using namespace platform::watchface;

TEST(SnapshotterTest, FacesDrawToPNGsInTheCacheByKey) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("snapshots-" + platform::Uuid::random().string());
  ZTKSnapshotMappedImageCache cache(dir);
  auto a = *ZTKFace::defaultFaceOfStyle(2);
  auto b = *ZTKFace::defaultFaceOfStyle(16);
  b.setComplication(ZTKComplication{5, "", false}, kZTKSlotTopLeft);
  for (const auto& face : {a, b}) {
    auto daily = ZTKFaceSnapshotter::takeSnapshotOfFace(face, false);
    auto unadorned = ZTKFaceSnapshotter::takeSnapshotOfFace(face, true);
    ASSERT_EQ(daily->pixelWidth(), 184);
    ASSERT_TRUE(cache.setImage(*daily, face.dailySnapshotKey()).ok());
    ASSERT_TRUE(cache.setImage(*unadorned, face.unadornedSnapshotKey()).ok());
  }
  EXPECT_NE(a.dailySnapshotKey(), b.dailySnapshotKey());
  // Two faces with two forms each make four entries, so a key shared by any pair would lower the
  // count.
  EXPECT_EQ(cache.allKeys().size(), 4u);
  EXPECT_TRUE(cache.hasImageForKey(b.dailySnapshotKey()));
  auto back = platform::ui::UIImage::imageWithContentsOfFile(dir / (b.dailySnapshotKey() + ".png"));
  ASSERT_TRUE(back);
  EXPECT_NE(back->pixelAt(40, 40).red, back->pixelAt(2, 2).red);  // the complication's disc on the dial
  // Joined to the folder, this key would name outside.png in its parent, which the next check
  // looks for.
  EXPECT_FALSE(cache.setImage(*ZTKFaceSnapshotter::takeSnapshotOfFace(a, false), "../outside").ok());
  EXPECT_FALSE(fs::exists(dir.parent_path() / "outside.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace snapshotter

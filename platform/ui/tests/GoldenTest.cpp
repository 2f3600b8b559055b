// Golden snapshots of the sample application, compared with a tolerance. Run with
// UPDATE_GOLDEN=1 in the environment to write them anew on purpose.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/testing/Driver.h"
#include "platform/ui/tests/sample/SampleApp.h"

namespace platform::ui {
namespace {

// Channels may differ by this much (font rasterisation, rounding) ...
constexpr int kChannelTolerance = 24;
// ... in at most this share of the pixels.
constexpr double kPixelShare = 0.004;

void expectMatchesGolden(const testing::AppDriver& d, const std::string& name) {
  auto shot = d.snapshot();
  ASSERT_NE(shot, nullptr);
  std::filesystem::path golden = std::filesystem::path(UI_GOLDEN_DIR) / (name + ".png");
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(shot->writePNG(golden));
    return;
  }
  auto expected = UIImage::imageWithContentsOfFile(golden);
  ASSERT_NE(expected, nullptr) << "missing golden " << golden << " (UPDATE_GOLDEN=1 writes it)";
  double share = imageDifference(*shot, *expected, kChannelTolerance);
  if (share > kPixelShare) {
    auto actual = std::filesystem::temp_directory_path() / (name + "-actual.png");
    shot->writePNG(actual);
    ADD_FAILURE() << name << ": " << share * 100 << "% of pixels differ; this run's picture is in " << actual;
  }
}

TEST(GoldenTest, SampleApplicationScreens) {
  testing::AppDriver d;
  sample::registerSampleApp();
  d.launch("SampleApp", "SampleApp");
  d.finishTransitions();
  ASSERT_TRUE(d.tap("greet"));
  expectMatchesGolden(d, "devices");
  ASSERT_TRUE(d.tap("label:Add"));
  d.finishTransitions();
  expectMatchesGolden(d, "alert");
  ASSERT_TRUE(d.pickAlertAction("Cancel"));
  d.finishTransitions();
  ASSERT_TRUE(d.pickRow("Alpha watch"));
  d.finishTransitions();
  expectMatchesGolden(d, "detail");
}

// The window draws each frame over the last one's pixels only when no image holds them.
TEST(GoldenTest, AHeldSnapshotKeepsItsPixelsWhileTheNextIsTaken) {
  testing::AppDriver d;
  sample::registerSampleApp();
  d.launch("SampleApp", "SampleApp");
  d.finishTransitions();
  auto before = d.snapshot();
  ASSERT_NE(before, nullptr);
  std::string beforePng = before->pngData();
  ASSERT_TRUE(d.tap("label:Add"));
  d.finishTransitions();
  auto after = d.snapshot();
  EXPECT_GT(imageDifference(*before, *after, kChannelTolerance), kPixelShare);
  EXPECT_EQ(before->pngData(), beforePng);
  // Let go of both: the next frame may reuse the pixels and is still the screen as it is.
  std::string afterPng = after->pngData();
  before.reset();
  after.reset();
  auto again = d.snapshot();
  EXPECT_EQ(again->pngData(), afterPng);
}

TEST(GoldenTest, RightToLeftLayoutMirrorsTheScreen) {
  testing::AppDriver d;
  sample::registerSampleApp();
  d.application().setUserInterfaceLayoutDirection(UIUserInterfaceLayoutDirection::RightToLeft);
  d.launch("SampleApp", "SampleApp");
  d.finishTransitions();
  expectMatchesGolden(d, "devices-rtl");
}

TEST(GoldenTest, ComparisonToleratesSmallDifferencesOnly) {
  testing::AppDriver d;
  auto draw = [](double x) {
    UIGraphicsBeginImageContextWithOptions({100, 100}, true, 1);
    auto* ctx = UIGraphicsGetCurrentContext();
    ctx->setFillColor(UIColor::whiteColor());
    ctx->fillRect({0, 0, 100, 100});
    ctx->setFillColor(UIColor::blackColor());
    ctx->fillRect({x, 10, 20, 20});
    auto img = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return img;
  };
  EXPECT_EQ(imageDifference(*draw(10), *draw(10), 0), 0);
  EXPECT_LT(imageDifference(*draw(10), *draw(10.2), kChannelTolerance), 0.005);
  EXPECT_GT(imageDifference(*draw(10), *draw(40), kChannelTolerance), 0.05);
}

}  // namespace
}  // namespace platform::ui

#include <gtest/gtest.h>

#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"
#include "platform/photos/PHJpeg.h"
#include "platform/ui/Graphics.h"

namespace mediarelay {
namespace {

using platform::Date;
using platform::Dictionary;
using platform::Value;

Dictionary info(double elapsed, Date stamp, double rate = 1.0) {
  return Dictionary{{kZMRInfoTitle, Value("Lantern Song")},   {kZMRInfoDuration, Value(300.0)},
                    {kZMRInfoElapsedTime, Value(elapsed)},    {kZMRInfoTimestamp, Value(stamp)},
                    {kZMRInfoPlaybackRate, Value(rate)}};
}

TEST(MediaRelayTest, PositionOnlyUpdatesArePushedOnlyWhenThePositionJumps) {
  const Date start = Date::fromUnixTime(1'800'000'000);
  const Date now = start.addingSeconds(10);  // the current info expects 20 s at `now`
  struct Case {
    const char* name;
    double nextElapsed;
    std::optional<double> suppressedAgo;
    bool pushed;
  } cases[] = {
      {"one second further", 21, std::nullopt, false},
      {"six seconds off", 26, std::nullopt, true},
      {"exactly five seconds off", 25, std::nullopt, false},
      {"backwards", 9, std::nullopt, true},
      {"first suppressed 31 s ago", 21, 31, true},
      {"first suppressed exactly 30 s ago", 21, 30, false},
  };
  for (const auto& c : cases) {
    const Dictionary current = info(10, start);
    const Dictionary next = info(c.nextElapsed, now);
    std::optional<Dictionary> suppressed;
    if (c.suppressedAgo) suppressed = info(10, now.addingSeconds(-*c.suppressedAgo));
    EXPECT_FALSE(ZMRIsRealChange(&current, next)) << c.name;
    EXPECT_EQ(ZMRPositionOnlyUpdateIsPushed(current, next, suppressed ? &*suppressed : nullptr, now), c.pushed)
        << c.name;
  }
}

TEST(MediaRelayTest, AnotherTitleAnExtraKeyOrAnArtworkDigestIsARealChange) {
  const Date start = Date::fromUnixTime(1'800'000'000);
  const Dictionary current = info(10, start);
  Dictionary retitled = current;
  retitled.set(kZMRInfoTitle, Value("Harbour Lights"));
  Dictionary extra = current;
  extra.set(kZMRInfoAlbum, Value("Quiet Rooms"));
  Dictionary artwork = current;
  artwork.set(kZMRInfoArtworkDigest, Value(platform::Data{1, 2, 3}));
  EXPECT_TRUE(ZMRIsRealChange(nullptr, current));
  EXPECT_TRUE(ZMRIsRealChange(&current, retitled));
  EXPECT_TRUE(ZMRIsRealChange(&current, extra));
  EXPECT_TRUE(ZMRIsRealChange(&current, artwork));
}

platform::Data picture(int width, int height) {
  platform::Data rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  return *platform::photos::encodeJpeg(rgb.data(), width, height, 90);
}

TEST(MediaRelayTest, ArtworkGoesToTheWristAsAJpegOfAtMost312Pixels) {
  struct Case {
    int width, height, expectedWidth, expectedHeight;
  } cases[] = {{1000, 1000, 312, 312}, {200, 100, 200, 100}, {624, 312, 312, 156}};
  for (const auto& c : cases) {
    auto info = platform::photos::jpegInfo(ZMRArtworkForWrist(picture(c.width, c.height)));
    ASSERT_TRUE(info.ok()) << c.width;
    EXPECT_EQ(info->width, c.expectedWidth);
    EXPECT_EQ(info->height, c.expectedHeight);
  }
  EXPECT_TRUE(ZMRArtworkForWrist(platform::Data{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}).empty());
}

TEST(MediaRelayTest, TheIconIsRedrawnAtTheSizeAskedForAtTheScreensScale) {
  platform::ui::UIGraphicsBeginImageContextWithOptions(platform::ui::CGSize{60, 60}, false, 2.0);
  const std::string png = platform::ui::UIGraphicsGetImageFromCurrentImageContext()->pngData();
  platform::ui::UIGraphicsEndImageContext();
  const platform::Data resized = ZMRResizedIconPNG(platform::Data(png.begin(), png.end()), 40, 20);
  auto image = platform::ui::UIImage::imageWithPNGData(std::string(resized.begin(), resized.end()));
  ASSERT_TRUE(image);
  const double scale = platform::ui::currentScreenScale();
  EXPECT_EQ(image->pixelWidth(), static_cast<int>(40 * scale));
  EXPECT_EQ(image->pixelHeight(), static_cast<int>(20 * scale));
  EXPECT_TRUE(ZMRResizedIconPNG(platform::Data{'n', 'o'}, 40, 40).empty());
  EXPECT_FALSE(ZMRApplicationIconPNG("com.orvek.not-installed").has_value());
}

TEST(MediaRelayTest, RecordsRefuseBytesThatAreNoSuchRecord) {
  EXPECT_FALSE(ZMRDecodeSendCommand(platform::Data{0xde, 0xad}).has_value());
  EXPECT_FALSE(ZMRDecodeSendCommand(ZMREncode(ZMRPlivoraSetArtworkMessage{})).has_value());
  auto command = ZMRDecodeSendCommand(ZMREncode(ZMRSendCommandMessage{4, {}}));
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->command, 4);
}

}  // namespace
}  // namespace mediarelay

// The paired-device icon cache: what it takes, and a replacement that fails half-way.
#include <gtest/gtest.h>

#include "platform/appcatalog/LSIcons.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

namespace ac = platform::appcatalog;
using platform::Data;

// The eight-byte PNG signature plus one mark byte: enough to pass the cache's image check, while
// the mark tells one icon from another.
Data png(std::uint8_t mark) { return Data{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', mark}; }

TEST(IconCacheTest, OnlySafeNamesAndPngDataAreKeptAndAFailedReplacementKeepsTheOldSet) {
  platform::testing::TemporaryDeviceRoot root("icon-cache");
  const auto store = root.path() / "pairing";
  ASSERT_TRUE(ac::LSPairedDeviceIconCache::storeIcon(png(1), 2, "com.orvek.wrist.Kettle", store).ok());
  EXPECT_EQ(ac::LSPairedDeviceIconCache::icon(2, "com.orvek.wrist.Kettle", store), png(1));
  // The variant is part of the key: an icon stored as variant 2 is not handed out for variant 3.
  EXPECT_FALSE(ac::LSPairedDeviceIconCache::icon(3, "com.orvek.wrist.Kettle", store));

  // The data is good in the next two calls, so the name alone causes the refusal; in the GIF case
  // after them it is the other way round.
  EXPECT_FALSE(ac::LSPairedDeviceIconCache::storeIcon(png(1), 2, "../outside", store).ok());
  EXPECT_FALSE(ac::LSPairedDeviceIconCache::storeIcon(png(1), 2, "a/b", store).ok());
  EXPECT_FALSE(ac::LSPairedDeviceIconCache::storeIcon(Data{'G', 'I', 'F'}, 2, "com.orvek.wrist.Lumen", store).ok());
  // Joined to the store path, "../outside" would land here, beside "pairing".
  EXPECT_FALSE(std::filesystem::exists(root.path() / "outside"));

  // A set holding one bad icon is refused whole; the old set stays.
  std::map<ac::LSIconKey, Data> bad{{{"com.orvek.wrist.Lumen", 2}, png(2)}, {{"com.orvek.wrist.Pacer", 2}, Data{1, 2}}};
  EXPECT_FALSE(ac::LSPairedDeviceIconCache::replaceIcons(bad, store).ok());
  // Still just Kettle: the valid Lumen icon of the refused set must not have slipped in.
  EXPECT_EQ(ac::LSPairedDeviceIconCache::cachedIcons(store), (std::vector<ac::LSIconKey>{{"com.orvek.wrist.Kettle", 2}}));

  std::map<ac::LSIconKey, Data> good{{{"com.orvek.wrist.Lumen", 2}, png(2)}, {{"com.orvek.wrist.Lumen", 3}, png(3)}};
  ASSERT_TRUE(ac::LSPairedDeviceIconCache::replaceIcons(good, store).ok());
  // Kettle is gone because a replacement drops what the new set lacks. The vectors compare in
  // order, so this also pins variant 2 before variant 3.
  EXPECT_EQ(ac::LSPairedDeviceIconCache::cachedIcons(store),
            (std::vector<ac::LSIconKey>{{"com.orvek.wrist.Lumen", 2}, {"com.orvek.wrist.Lumen", 3}}));
  ASSERT_TRUE(ac::LSPairedDeviceIconCache::invalidate(store).ok());
  EXPECT_TRUE(ac::LSPairedDeviceIconCache::cachedIcons(store).empty());
}

}  // namespace

/*
 * Checks the phone-side helpers of settings: splitting a link part into object and offset,
 * region-dependent string keys, radio switches, locale facts and file sizes. The region and radio
 * test works on host settings shared by the whole program, so it ends by setting the defaults
 * again. The other tests compare plain inputs with their answers.
 */
#include "platform/settings/PSHost.h"

#include <gtest/gtest.h>

namespace platform::settings {
namespace {

TEST(PSHostTest, SplitsURLPairs) {
  // The part after "#" becomes a number only if all of it reads as one: "120" gives 120.0, while
  // "12abc" stays text despite its leading digits. "nan" stays text too, although common number
  // parsers accept it.
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#120"), (Dictionary{{"object", "General"}, {"offsetValue", 120.0}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#-4.5"), (Dictionary{{"object", "General"}, {"offsetValue", -4.5}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#Passcode"),
            (Dictionary{{"object", "General"}, {"offsetItem", "Passcode"}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#12abc"), (Dictionary{{"object", "General"}, {"offsetItem", "12abc"}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#nan"), (Dictionary{{"object", "General"}, {"offsetItem", "nan"}}));
  // An empty offset adds no entry, just like a missing "#"; the object entry is there even when it
  // is empty.
  EXPECT_EQ(ObjectAndOffsetForURLPair("General#"), (Dictionary{{"object", "General"}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair("General"), (Dictionary{{"object", "General"}}));
  EXPECT_EQ(ObjectAndOffsetForURLPair(""), (Dictionary{{"object", ""}}));
}

TEST(PSHostTest, RegionalKeysAndRadios) {
  PSHostSettings settings;
  settings.regionalVariantRegions = {"QX"};
  // US is not among the variant regions, so the key stays as it is; with QX, which is listed, WIFI
  // turns into WLAN.
  settings.region = "US";
  PSSetHostSettings(settings);
  EXPECT_EQ(LocalizableGTStringKeyForKey("GET_CONNECTED_ALERT_BODY_WIFI"), "GET_CONNECTED_ALERT_BODY_WIFI");
  settings.region = "QX";
  PSSetHostSettings(settings);
  EXPECT_EQ(LocalizableGTStringKeyForKey("GET_CONNECTED_ALERT_BODY_WIFI"), "GET_CONNECTED_ALERT_BODY_WLAN");
  // Both occurrences change, not just the first.
  EXPECT_EQ(LocalizableVDStringKeyForKey("A_WIFI_B_WIFI"), "A_WLAN_B_WLAN");
  EXPECT_EQ(LocalizableGTStringKeyForKey("PLAIN"), "PLAIN");

  PSSetBluetoothEnabled(true);
  // Airplane mode is switched on after Bluetooth and must leave it on.
  PSSetAirplaneMode(true);
  PSSetWifiEnabled(false);
  EXPECT_TRUE(PSCurrentHostSettings().bluetoothEnabled);
  EXPECT_TRUE(PSCurrentHostSettings().airplaneMode);
  EXPECT_FALSE(PSCurrentHostSettings().wifiEnabled);
  PSSetHostSettings({});
}

TEST(PSHostTest, LocaleFactsAndFileSizes) {
  EXPECT_FALSE(PSLocaleUses24HourClock("en_US"));
  EXPECT_TRUE(PSLocaleUses24HourClock("de_DE"));
  EXPECT_TRUE(PSLocaleUses24HourClock("en-GB"));
  EXPECT_FALSE(PSLocaleUses24HourClock("not a locale!"));
  // Arabic and Hebrew give 2 and French gives 1; the language is enough, as "he" names no region.
  EXPECT_EQ(PSLocaleLanguageDirection("ar_EG"), 2);
  EXPECT_EQ(PSLocaleLanguageDirection("he"), 2);
  EXPECT_EQ(PSLocaleLanguageDirection("fr_FR"), 1);

  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Units grow by 1000, not 1024. KB amounts are whole numbers, while 1,234,567 bytes keep one
  // decimal as 1.2 MB. 999,949 would round to 1000 KB, so it moves up a unit and reads 1.0 MB. The
  // largest 64-bit value must still format without overflow.
  const std::vector<Case> cases = {
      {0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},           {1000, "1 KB"},
      {12'345, "12 KB"},       {999'499, "999 KB"},  {999'949, "1.0 MB"},   {999'999, "1.0 MB"},          {1'234'567, "1.2 MB"},
      {345'678'901, "346 MB"}, {3'400'000'000, "3.4 GB"}, {UINT64_MAX, "18.4 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(PSFileSizeString(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace platform::settings

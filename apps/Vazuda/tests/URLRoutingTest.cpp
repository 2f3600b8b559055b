/*
 * Feeds literal URL texts to the free parsing functions and pins what they return: the key-value
 * pairs, the launched-by value, an object with its offset, and percent-decoding. Nothing is
 * launched, so plain TEST without the app fixture is enough.
 */
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVURLRouting.h"

namespace vazuda {
namespace {

TEST(URLGrammarTest, PairsSplitOnAmpersandAndEqualsWithLaterKeysWinning) {
  // A piece between ampersands counts when it holds exactly one equals sign: "odd" and "x=1=2" are
  // dropped, "=empty" stays under the empty key, and the second root replaces the first, which
  // leaves three keys.
  auto pairs = TRVKeyValueDictionaryForURL("vazuda:root=GENERAL_LINK&path=A%2FB#12&odd&x=1=2&=empty&root=ActiveWatch");
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs["root"], "ActiveWatch");
  EXPECT_EQ(pairs["path"], "A/B#12");
  EXPECT_EQ(pairs[""], "empty");
  EXPECT_EQ(pairs.count("odd"), 0u);
  EXPECT_EQ(pairs.count("x"), 0u);
  // Without a scheme the whole text is read.
  EXPECT_EQ(TRVKeyValueDictionaryForURL("root=ActiveWatch")["root"], "ActiveWatch");
}

TEST(URLGrammarTest, LaunchedByIsWhatFollowsTheLastMarker) {
  EXPECT_EQ(TRVLaunchedByValueForURL("vazuda:root=A&launchedBy=ZRPairedDeviceRegistryLaunchedByVeskRegistry"),
            kLaunchedByVeskRegistry);
  // Not the last pair: the value runs on to the end of the text.
  EXPECT_NE(TRVLaunchedByValueForURL("vazuda:launchedBy=ZRPairedDeviceRegistryLaunchedByVeskRegistry&root=A"),
            kLaunchedByVeskRegistry);
  // With no marker in it, the text after the scheme comes back whole rather than empty.
  EXPECT_EQ(TRVLaunchedByValueForURL("vazuda:root=A"), "root=A");
}

TEST(URLGrammarTest, ObjectAndOffsetTellNumbersFromItemNames) {
  struct Case {
    const char* component;
    std::string object;
    // At most one of value and item is set: a number after # fills value, other text fills item,
    // and a bare # fills neither.
    std::optional<double> value;
    std::optional<std::string> item;
  };
  const Case cases[] = {
      {"GENERAL_LINK", "GENERAL_LINK", std::nullopt, std::nullopt},
      {"GENERAL_LINK#120", "GENERAL_LINK", 120, std::nullopt},
      {"GENERAL_LINK#-4", "GENERAL_LINK", -4, std::nullopt},
      {"ROOT#ABOUT", "ROOT", std::nullopt, "ABOUT"},
      {"X#", "X", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto pair = TRVObjectAndOffsetForURLPair(c.component);
    EXPECT_EQ(pair.object, c.object) << c.component;
    EXPECT_EQ(pair.offsetValue, c.value) << c.component;
    EXPECT_EQ(pair.offsetItem, c.item) << c.component;
  }
  auto path = TRVPathItems("SOFTWARE_UPDATE_LINK#0/DETAIL");
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[1].object, "DETAIL");
}

TEST(URLGrammarTest, PercentDecodingLeavesBrokenEscapesAlone) {
  EXPECT_EQ(TRVPercentDecode("com.orvek.VeskOvariVazudaSettings%230"), "com.orvek.VeskOvariVazudaSettings#0");
  EXPECT_EQ(TRVPercentDecode("100%"), "100%");
  // Neither z is a hex digit, and %4 ends one digit short, so both stay as written.
  EXPECT_EQ(TRVPercentDecode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace vazuda

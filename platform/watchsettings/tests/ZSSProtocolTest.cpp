/*
 * Checks the two gates an answer passes: its bytes must decode to a dictionary, and the about
 * info's figures, where present, must be unsigned integers.
 */
#include <gtest/gtest.h>

#include "platform/watchsettings/ZSSProtocol.h"

namespace platform::watchsettings {
namespace {

TEST(ZSSProtocolTest, AnAnswerReadsOnlyWhenItIsADictionary) {
  const Dictionary info{{kZSSAboutAppsKey, Value(std::int64_t{12})}, {kZSSDeviceNameKey, Value("Evening Wren")}};
  auto decoded = ZSSDecodeDictionary(ZSSEncodeDictionary(info));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, info);
  EXPECT_FALSE(ZSSDecodeDictionary(Data{0xff, 0x00, 0x13}));
  // Empty data is also what ZSSEncodeDictionary gives when it fails, so such a failure cannot pass
  // for an empty dictionary.
  EXPECT_FALSE(ZSSDecodeDictionary(Data{}));
}

TEST(ZSSProtocolTest, TheAboutInfoIsTakenOnlyWithCountsAndStorageAsUnsignedIntegers) {
  struct Case {
    const char* what;
    Dictionary info;
    bool valid;
  };
  // Each refused case holds a single wrong figure, so a failure points at one rule. The empty
  // dictionary is valid, because only figures that are present are checked.
  const Case cases[] = {
      {"every figure", {{kZSSAboutAppsKey, Value(std::int64_t{3})}, {kZSSAboutSongsKey, Value(std::int64_t{0})},
                        {kZSSAboutPhotosKey, Value(std::int64_t{41})},
                        {kZSSAboutAvailableStorageKey, Value(std::uint64_t{18'000'000'000ull})}}, true},
      {"no figure at all", {}, true},
      {"a negative count", {{kZSSAboutSongsKey, Value(std::int64_t{-1})}}, false},
      {"a count as text", {{kZSSAboutAppsKey, Value("12")}}, false},
      {"storage as a fraction", {{kZSSAboutAvailableStorageKey, Value(2.5)}}, false},
      {"a count as a flag", {{kZSSAboutPhotosKey, Value(true)}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZSSIsValidAboutInfo(c.info), c.valid) << c.what;
}

}  // namespace
}  // namespace platform::watchsettings

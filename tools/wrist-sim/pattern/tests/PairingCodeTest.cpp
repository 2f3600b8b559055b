// The code the wrist device's pattern carries, read back the way the phone reads it.
#include <gtest/gtest.h>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "tools/wrist-sim/pattern/PairingCode.h"

namespace wrist_sim::pattern {
namespace {

TEST(PairingCodeTest, ThePhoneSplitsItIntoTheFieldsTheDeviceMeant) {
  struct Case {
    const char* name;
    std::string advertisedName;
    std::string systemVersion;
  };
  const Case cases[] = {
      {"plain", "Wren-v1", "9.0"},
      {"a backslash in the name", "Back\\slash-v1", "9.4.1"},
      {"no system version", "Wren-v1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key starts with a zero byte and holds 0x1f, so a hex conversion that dropped leading
    // zeros would give a shorter string than 001fa0ff.
    const PairingCode code{c.advertisedName, {0x00, 0x1f, 0xa0, 0xff}, c.systemVersion};
    const std::string text = PairingCodeText(code);
    EXPECT_EQ(vazuda::MGBVazudaMagicCodeRawFieldCount(text), vazuda::MGBMagicCodePayloadCountCurrent);
    // An empty system version still has to come back as a seventh, empty field; six fields would
    // fail here. The backslash case must return a single backslash.
    EXPECT_EQ(vazuda::MGBVazudaMagicCodeDecoder(text),
              (std::vector<std::string>{"1", "2", c.advertisedName, "001fa0ff", "1", "44", c.systemVersion}));
    EXPECT_EQ(vazuda::MGBOOBDataFromHexString("001fa0ff"), code.oobKey);
  }
}

TEST(PairingCodeTest, TheTextFillsThePayloadUpToItsLengthAndNoFurther) {
  const std::string fits(kPayloadBytes, 'x');
  auto payload = PairingPayload("1|2|Wren-v1");
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::string(payload->begin(), payload->begin() + 11), "1|2|Wren-v1");
  // The text takes indexes 0 to 10, so 11 is the first byte of padding and kPayloadBytes - 1 the
  // last; both must be zero.
  EXPECT_EQ((*payload)[11], 0);
  EXPECT_EQ((*payload)[kPayloadBytes - 1], 0);
  auto full = PairingPayload(fits);
  ASSERT_TRUE(full);
  EXPECT_EQ(std::string(full->begin(), full->end()), fits);
  // One byte too many gives an empty result, not a truncated payload.
  EXPECT_FALSE(PairingPayload(fits + "x"));
}

}  // namespace
}  // namespace wrist_sim::pattern

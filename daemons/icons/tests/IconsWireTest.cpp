// trogand's records as bytes, both ways.
#include <gtest/gtest.h>

#include "daemons/icons/wire/ZRGPBMessages.h"

namespace icons {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
// Takes two digits per byte, so "0a03" gives 0x0a and 0x03; an odd last digit is dropped.
platform::Data unhex(const std::string& text) {
  platform::Data out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(IconsWireTest, RecordsEncodeAsTheWristDeviceReadsThem) {
  ZRGPBResourceRequest request;
  request.bundleID = "a";
  request.type = 1;
  // Field 1 as a string has tag 1 << 3 | 2 = 0a, then length 01 and "a" = 61; field 2 as a varint
  // has tag 2 << 3 = 10, then 01.
  EXPECT_EQ(hex(request.data()), "0a01611001");
  request.iconVariant.set(0);  // a variant set to 0 is still written
  EXPECT_EQ(hex(request.data()), "0a016110012800");

  ZRGPBFullSyncRequest full;
  full.iconVariants = {2, 3, 4};
  // Unpacked: the tag 08 is repeated before each value. The next input is the packed form, one tag
  // 0a, length 03 and the three values, and must read the same.
  EXPECT_EQ(hex(full.data()), "080208030804");
  auto packed = pb::Codable::initWithData<ZRGPBFullSyncRequest>(unhex("0a03020304"));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->iconVariants, (std::vector<std::int32_t>{2, 3, 4}));

  EXPECT_TRUE(ZRGPBFullSyncResponse().data().empty());
  EXPECT_TRUE(ZRGPBResourceResponse().data().empty());
  // No bytes at all is a valid record: reading succeeds and only the resource is absent.
  auto empty = pb::Codable::initWithData<ZRGPBResourceResponse>(platform::Data{});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->hasResource());
  EXPECT_FALSE(ZRGPBFullSyncResponse().dictionaryRepresentation().contains("icons"));
}

TEST(IconsWireTest, ReadingSkipsUnknownFieldsAndRefusesIconsWithoutTheirRequiredFields) {
  struct Case {
    const char* name;
    const char* bytes;
    bool reads;
    std::size_t icons;
  };
  // The byte strings are split by field and joined by the compiler. The inner fields take 3 + 2 +
  // 3 = 8 bytes, hence 0a08, while 0a09 claims one byte too many. 4801 is field 9 with value 1,
  // which the response does not know.
  const Case cases[] = {
      // one icon: bundle "a", variant 2, data 0x01
      {"whole icon", "0a08" "0a0161" "1002" "1a0101", true, 1},
      {"unknown field skipped", "4801" "0a08" "0a0161" "1002" "1a0101", true, 1},
      {"icon length past the end", "0a09" "0a0161" "1002" "1a0101", false, 0},
      {"icon without data", "0a050a01611002", false, 0},
      {"icon without bundle", "0a0510021a0101", false, 0},
  };
  for (const auto& c : cases) {
    auto response = pb::Codable::initWithData<ZRGPBFullSyncResponse>(unhex(c.bytes));
    // Compared before the icons are counted, since a refused record gives no object to look into.
    EXPECT_EQ(static_cast<bool>(response), c.reads) << c.name;
    if (response) {
      EXPECT_EQ(response->icons.size(), c.icons) << c.name;
    }
  }
}

}  // namespace
}  // namespace icons

#include "tools/wrist-sim/Identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace wristsim {
namespace {

using platform::Data;
using platform::Uuid;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wrist-identity-" + Uuid::random().string().substr(0, 8));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeFile(const Data& bytes) {
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(platform::files::writeAtomically(dir_ / kIdentityFileName, bytes, platform::files::DataProtection::None).ok());
  }

  std::filesystem::path dir_;
};

TEST_F(IdentityTest, AGeneratedIdentityIsStoredAndComesBack) {
  auto first = loadIdentity(dir_, {});
  ASSERT_TRUE(first.ok()) << first.error().description();
  EXPECT_FALSE(first->bluetoothUUID.isNull());
  EXPECT_EQ(first->name, kDefaultDeviceName);
  ASSERT_TRUE(std::filesystem::exists(dir_ / kIdentityFileName));

  auto again = loadIdentity(dir_, {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
}

TEST_F(IdentityTest, OverridesReplaceTheStoredValuesAndAreKept) {
  ASSERT_TRUE(loadIdentity(dir_, {}).ok());
  IdentityOverrides overrides;
  overrides.bluetoothUUID = Uuid::random();
  overrides.name = "Ferro";
  overrides.osVersion = "10.1.2";
  overrides.osBuild = "21S55";
  auto changed = loadIdentity(dir_, overrides);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->bluetoothUUID, *overrides.bluetoothUUID);

  auto reloaded = loadIdentity(dir_, {});
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(*reloaded, *changed);
  auto fields = reloaded->fields();
  EXPECT_EQ(fields.nsuuid, overrides.bluetoothUUID);
  EXPECT_EQ(fields.name, "Ferro");
  EXPECT_EQ(fields.productVersion, "10.1.2");
  EXPECT_EQ(fields.productBuildVersion, "21S55");
  EXPECT_EQ(fields.osMajor, 10);
  EXPECT_EQ(fields.osMinor, 1);
  EXPECT_EQ(fields.osPatch, 2);
}

TEST_F(IdentityTest, ADamagedFileIsSetAsideAndAFreshIdentityMade) {
  auto wrongType = platform::plist::encode(
      platform::Value(platform::Dictionary{{"BluetoothUUID", platform::Value(42)},
                                           {"Name", platform::Value("x")},
                                           {"OSVersion", platform::Value("1.0")},
                                           {"OSBuild", platform::Value("b")}}),
      platform::plist::Format::Xml);
  ASSERT_TRUE(wrongType.ok());
  const Data damaged[] = {Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}, *wrongType};
  for (const auto& bytes : damaged) {
    std::filesystem::remove(dir_ / (std::string(kIdentityFileName) + ".damaged"));
    writeFile(bytes);
    auto identity = loadIdentity(dir_, {});
    ASSERT_TRUE(identity.ok());
    EXPECT_FALSE(identity->bluetoothUUID.isNull());
    auto aside = platform::files::readFile(dir_ / (std::string(kIdentityFileName) + ".damaged"));
    ASSERT_TRUE(aside.ok());
    EXPECT_EQ(*aside, bytes);  // kept for a look, not lost
    auto again = loadIdentity(dir_, {});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *identity);
  }
}

TEST(OSVersionTest, ParsesOneToThreeNumbers) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t major, minor, patch;
  };
  const Case cases[] = {
      {"9", true, 9, 0, 0},     {"9.2", true, 9, 2, 0}, {"10.1.3", true, 10, 1, 3}, {"", false, 0, 0, 0},
      {"9.", false, 0, 0, 0},   {".9", false, 0, 0, 0}, {"1.2.3.4", false, 0, 0, 0}, {"9.x", false, 0, 0, 0},
      {"-1.0", false, 0, 0, 0}, {"9 .1", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseOSVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!v) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
  }
}

}  // namespace
}  // namespace wristsim

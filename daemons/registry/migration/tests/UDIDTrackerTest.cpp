// The UDID tracker against files in a fresh device root, with the phone's identifier
// given by the test.
#include "daemons/registry/migration/KXUDIDTracker.h"

#include <gtest/gtest.h>

#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace quellind::migration {
namespace {

class Root final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "KXNotUDIDData";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override { coder.encodeData("UDIDSHA256", {1, 2}); }
  static std::shared_ptr<Root> initWithCoder(platform::archive::KeyedUnarchiver&) { return std::make_shared<Root>(); }
};

class UDIDTrackerTest : public ::testing::Test {
 protected:
  KXUDIDSource phone(const std::string& udid) {
    return [udid] { return std::optional<std::string>(udid); };
  }
  std::filesystem::path file() const { return ZRDataFilePaths::pathToVeskRegistryUDIDFile(); }

  platform::testing::TemporaryDeviceRoot root_{"udid-tracker"};
};

TEST_F(UDIDTrackerTest, AWrittenDigestHoldsOnTheSamePhoneAndNotOnAnother) {
  EXPECT_TRUE(KXUDIDTracker(phone("PHONE-A")).UDIDChanged()) << "no file yet";
  KXUDIDTracker first(phone("PHONE-A"));
  first.writeUDID();
  ASSERT_TRUE(std::filesystem::exists(file()));

  EXPECT_FALSE(KXUDIDTracker(phone("PHONE-A")).UDIDChanged());
  KXUDIDTracker restoredElsewhere(phone("PHONE-B"));
  EXPECT_TRUE(restoredElsewhere.UDIDChanged());
  restoredElsewhere.writeUDID();
  EXPECT_FALSE(KXUDIDTracker(phone("PHONE-B")).UDIDChanged());
}

TEST_F(UDIDTrackerTest, FilesThatDoNotHoldADigestCountAsChanged) {
  struct Case {
    const char* what;
    platform::Data bytes;
  };
  auto wrongRoot = platform::archive::KeyedArchiver::archivedData(Root{});
  ASSERT_TRUE(wrongRoot.ok());
  for (const auto& c : {Case{"garbage", platform::dataFromString("not an archive")}, Case{"empty", {}},
                        Case{"another root class", *wrongRoot}}) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(platform::files::writeAtomically(file(), c.bytes, platform::files::DataProtection::None).ok());
    KXUDIDTracker tracker(phone("PHONE-A"));
    EXPECT_FALSE(tracker.data()) << c.what;
    EXPECT_TRUE(tracker.UDIDChanged()) << c.what;
  }
}

TEST_F(UDIDTrackerTest, TheTestSettingReplacesTheFileForTheAnswerButWritingStillStoresThePhone) {
  KXUDIDTracker(phone("PHONE-A")).writeUDID();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kKXUDIDTestSettingKey, platform::Value("PHONE-A"), kKXUDIDTestSettingDomain).ok());
  EXPECT_FALSE(KXUDIDTracker(phone("PHONE-A")).UDIDChanged());
  ASSERT_TRUE(defaults.setAppValue(kKXUDIDTestSettingKey, platform::Value("SOME-OTHER-PHONE"), kKXUDIDTestSettingDomain).ok());
  KXUDIDTracker tracker(phone("PHONE-A"));
  EXPECT_TRUE(tracker.UDIDChanged()) << "the file says PHONE-A, the setting wins";
  tracker.writeUDID();
  ASSERT_TRUE(defaults.setAppValue(kKXUDIDTestSettingKey, platform::Value(), kKXUDIDTestSettingDomain).ok());
  EXPECT_FALSE(KXUDIDTracker(phone("PHONE-A")).UDIDChanged()) << "what was written is the phone's own digest";
}

}  // namespace
}  // namespace quellind::migration

// Cached icon names: salted, kept across runs by the salt file, and a lost salt empties
// the cache instead of leaving names nobody can find again.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVIconCachePrivacyHelper.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;

class IconCachePrivacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRVIconCachePrivacyHelper::resetForTesting();
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kTRVUniqueDeviceIDKey, platform::Value("0000-PHONE-TEST"), kMGBSupportDomain)
                    .ok());
    cache_ = root_.path() / "icons";
    fs::create_directories(cache_);
  }
  void TearDown() override { TRVIconCachePrivacyHelper::resetForTesting(); }

  // A new run of the app over the same folder.
  std::string nameInNewRun(const std::string& text) {
    TRVIconCachePrivacyHelper::resetForTesting();
    TRVIconCachePrivacyHelper::setCachePath(cache_);
    return TRVIconCachePrivacyHelper::saltedHashForString(text);
  }

  platform::testing::TemporaryDeviceRoot root_;
  fs::path cache_;
};

TEST_F(IconCachePrivacyTest, NamesHideTheirTextAndLastAcrossRunsWhileTheSaltFileStays) {
  const std::string text = "com.example.sundial.watchapp";
  const std::string name = nameInNewRun(text);
  EXPECT_EQ(TRVIconCachePrivacyHelper::_naiveHashForString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(name.size(), 40u);
  // Nothing of the name is the plain hash of the text.
  EXPECT_EQ(name.find(TRVIconCachePrivacyHelper::_naiveHashForString(text)), std::string::npos);
  EXPECT_NE(name, TRVIconCachePrivacyHelper::saltedHashForString("com.example.other"));
  EXPECT_EQ(nameInNewRun(text), name);

  // The salt file lost: the old names are gone with the cache.
  const fs::path icon = cache_ / name;
  ASSERT_TRUE(platform::files::writeAtomically(icon, platform::Data{1, 2}, platform::files::DataProtection::None).ok());
  for (const auto& entry : fs::directory_iterator(cache_)) {
    if (entry.path() != icon) fs::remove(entry.path());
  }
  EXPECT_NE(nameInNewRun(text), name);
  EXPECT_FALSE(fs::exists(icon));
}

TEST_F(IconCachePrivacyTest, WithoutACacheFolderNothingIsDeletedOrKept) {
  const fs::path bystander = root_.path() / "bystander.txt";
  ASSERT_TRUE(platform::files::writeAtomically(bystander, platform::Data{7}, platform::files::DataProtection::None).ok());
  const std::string first = TRVIconCachePrivacyHelper::saltedHashForString("com.example.sundial");
  EXPECT_EQ(first.size(), 40u);
  EXPECT_TRUE(fs::exists(bystander));
  TRVIconCachePrivacyHelper::resetForTesting();
  EXPECT_NE(TRVIconCachePrivacyHelper::saltedHashForString("com.example.sundial"), first);
}

}  // namespace
}  // namespace vazuda

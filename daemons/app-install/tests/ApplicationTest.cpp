// The application record: made from the phone catalogue's record and the wrist-app bundle
// inside the phone app, and asked whether it runs on a device's OS version.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/app-install/Shared/BXLApplication.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace braxil {
namespace {

namespace fs = std::filesystem;
namespace appcatalog = platform::appcatalog;
using platform::Dictionary;
using platform::Value;

TEST(ApplicationTest, CompatibilityComparesRunsOfDigitsAsNumbers) {
  struct Case {
    std::optional<std::string> minimum;
    std::optional<std::string> device;
    bool compatible;
  };
  const Case cases[] = {
      {std::nullopt, "1.0", true}, {"8.2.1", "1.0", true}, {"3.1", "3.0", false}, {"3.1", "3.1", true},
      {"3.1", "10.0", true},       {"9.3", "10.0", true},  {"10.0", "9.3", false}, {"3.1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    BXLApplication app;
    app.minimumOSVersion = c.minimum;
    EXPECT_EQ(app.isCompatibleWithOSVersion(c.device), c.compatible)
        << c.minimum.value_or("none") << " on " << c.device.value_or("none");
  }
}

void writeInfo(const fs::path& bundle, const Dictionary& info) {
  fs::create_directories(bundle);
  auto bytes = platform::plist::encode(Value(info), platform::plist::Format::Xml);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(platform::files::writeAtomically(bundle / "Info.plist", *bytes, platform::files::DataProtection::None));
}

TEST(ApplicationTest, AUserAppsRecordComesFromItsWristBundleAndABuiltInAppMustNameItsCounterpart) {
  platform::testing::TemporaryDeviceRoot root;
  fs::path source = root.path() / "source/Tallyo.app";
  writeInfo(source, {{"CFBundleIdentifier", Value("com.example.Tallyo")}, {"CFBundleName", Value("Tallyo")}});
  writeInfo(source / "Watch/Wrist.app",
            {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")},
             {"CFBundleName", Value("Tallyo Wrist")},
             {"CFBundleVersion", Value("12")},
             {"MinimumOSVersion", Value("3.1")},
             {"UIRequiredDeviceCapabilities", Value(platform::Array{Value("heart-rate"), Value("gps")})}});
  auto proxy = appcatalog::LSApplicationCatalog::registerBundle(source);
  ASSERT_TRUE(proxy) << proxy.error().description();
  auto records = BXLApplication::applicationsFromAppProxy(*proxy);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  const BXLApplication& app = records->front();
  EXPECT_EQ(app.bundleIdentifier, "com.example.Tallyo.wrist");
  EXPECT_EQ(app.companionAppBundleID, "com.example.Tallyo");
  EXPECT_EQ(app.applicationName, "Tallyo Wrist");
  EXPECT_EQ(app.bundleVersion, "12");
  EXPECT_EQ(app.minimumOSVersion, "3.1");
  EXPECT_EQ(app.requiredCapabilities, (std::map<std::string, bool>{{"gps", true}, {"heart-rate", true}}));
  EXPECT_FALSE(app.isBuiltIn);
  EXPECT_TRUE(app.isTrusted);

  // A capabilities dictionary with anything but numbers is dropped whole.
  writeInfo(source / "Watch/Wrist.app", {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")},
                                         {"UIRequiredDeviceCapabilities",
                                          Value(Dictionary{{"gps", Value(true)}, {"nfc", Value("yes")}})}});
  auto reregistered = appcatalog::LSApplicationCatalog::registerBundle(source);
  ASSERT_TRUE(reregistered);
  auto again = BXLApplication::fromAppProxy(*reregistered, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->requiredCapabilities);
  EXPECT_EQ(again->applicationName, reregistered->localizedName.empty() ? "Unknown Name" : reregistered->localizedName);

  // A built-in app takes the wrist identifier it is asked for, only when it is its own.
  auto builtIn = *reregistered;
  builtIn.applicationType = appcatalog::kLSSystemApplicationType;
  auto made = BXLApplication::fromAppProxy(builtIn, std::string("com.example.Tallyo.wrist"));
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->isBuiltIn);
  EXPECT_TRUE(made->isTrusted);
  EXPECT_FALSE(BXLApplication::fromAppProxy(builtIn, std::string("com.example.Other.wrist")));
  EXPECT_FALSE(BXLApplication::fromAppProxy(builtIn, std::nullopt));

  auto placeholder = *reregistered;
  placeholder.isPlaceholder = true;
  EXPECT_FALSE(BXLApplication::fromAppProxy(placeholder, std::nullopt));
}

}  // namespace
}  // namespace braxil

// The application record: made from the phone catalogue's record and the wrist-app bundle
// inside the phone app, and asked whether it runs on a device's OS version.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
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

TEST(ApplicationTest, TheStoredFormReadsBackAndABuiltInAppNeedsLessOfIt) {
  BXLApplication user;
  user.bundleIdentifier = "com.example.Tallyo.wrist";
  user.companionAppBundleID = "com.example.Tallyo";
  user.companionAppURL = "/var/containers/Bundle/Application/Tallyo.app";
  user.companionAppName = "Tallyo";
  user.applicationName = "Tallyo Wrist";
  user.TivolenVersion = "2.0";
  user.TivolenAppURL = "/var/containers/Bundle/Application/Tallyo.app/Watch/Wrist.app";
  user.minimumOSVersion = "3.1";
  user.lsSequenceNumber = 42;
  user.isTrusted = true;
  user.requiredCapabilities = std::map<std::string, bool>{{"gps", true}};
  auto back = BXLApplication::fromSerialized(user.serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serialize(), user.serialize());
  EXPECT_EQ(back->requiredCapabilities, user.requiredCapabilities);

  BXLApplication builtIn;
  builtIn.bundleIdentifier = "com.example.Clock.wrist";
  builtIn.companionAppBundleID = "com.example.Clock";
  builtIn.companionAppURL = "/var/containers/Bundle/Application/Clock.app";
  builtIn.companionAppName = "Clock";
  builtIn.lsSequenceNumber = 7;
  builtIn.isBuiltIn = true;
  builtIn.isTrusted = true;
  Dictionary stored = builtIn.serialize();
  for (const char* key : {"TVTivolenVersion", "TivolenAppURLString", "n", "isPurchaseReDownload", "MNApplicationTeamID"}) {
    stored.set(key, Value());
  }
  ASSERT_TRUE(BXLApplication::fromSerialized(stored));
  stored.set("AppShipsWithOS", Value(false));
  EXPECT_FALSE(BXLApplication::fromSerialized(stored)) << "a user app needs its wrist-app keys";
  Dictionary damaged = user.serialize();
  damaged.set("LSSequenceNumber", Value("42"));
  EXPECT_FALSE(BXLApplication::fromSerialized(damaged));
  damaged = user.serialize();
  damaged.set("MinimumOSVersion", Value(3));
  auto skipped = BXLApplication::fromSerialized(damaged);
  ASSERT_TRUE(skipped) << "an optional key of the wrong type is skipped";
  EXPECT_FALSE(skipped->minimumOSVersion);
}

TEST(ApplicationTest, TheClientFormCarriesTheDevicesStateOnlyWhenOneIsGiven) {
  BXLApplication app;
  app.bundleIdentifier = "com.example.Tallyo.wrist";
  app.companionAppBundleID = "com.example.Tallyo";
  app.applicationName = "Tallyo Wrist";
  Dictionary bare = app.externalDictionary();
  EXPECT_EQ(bare["i"].stringValue(), "com.example.Tallyo.wrist");
  EXPECT_EQ(bare["n"].stringValue(), "Tallyo Wrist");
  for (const char* key : {"s", "saw", "MNApplicationUniqueID"}) EXPECT_TRUE(bare[key].isNull()) << key;
  const std::tuple<std::int64_t, std::int64_t> cases[] = {{1, 1}, {2, 1}, {5, 0}, {0, 0}, {4, 0}};
  for (const auto& [exported, saw] : cases) {
    Dictionary with = app.externalDictionary(exported, std::string("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(with["s"].int64Value(-1), exported);
    EXPECT_EQ(with["saw"].int64Value(-1), saw) << exported;
    EXPECT_EQ(with["MNApplicationUniqueID"].stringValue(), "0123456789abcdef0123456789abcdef");
  }
}

TEST(ApplicationTest, OnlyWristSystemsFromTwoPointTwoTakePartInTheAppSync) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"2.1.9", false}, {"2.2", true}, {"2.2.0", true}, {"2.10", true}, {"1.9.9", false}, {"9.0", true}, {std::nullopt, true}};
  for (const auto& [version, supported] : cases) {
    EXPECT_EQ(BXLDaemon::supportsBraxilSync(version), supported) << version.value_or("none");
  }
}

}  // namespace
}  // namespace braxil

// The application record: made from the phone catalogue's record and the wrist-app bundle
// inside the phone app, and asked whether it runs on a device's OS version.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-install/Shared/BXLApplication.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/notify/Notify.h"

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

Dictionary extensionInfo(const std::string& point, Dictionary more = {}) {
  Dictionary extension = more["YSExtension"].asDictionary() ? *more["YSExtension"].asDictionary() : Dictionary{};
  extension.set("YSExtensionPointIdentifier", Value(point));
  more.set("YSExtension", Value(std::move(extension)));
  return more;
}

void writeExtension(const fs::path& plugin, const std::string& identifier) {
  writeInfo(plugin, extensionInfo(kBXLTivolenExtensionPoint, {{"CFBundleIdentifier", Value(identifier)}}));
}

Value strings(std::initializer_list<const char*> list) {
  platform::Array array;
  for (const char* s : list) array.push_back(Value(s));
  return Value(std::move(array));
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
  writeExtension(source / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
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
  user.teamID = "";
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

TEST(ApplicationTest, TheComplicationFormNamesThePhoneAppAndTheStateOnlyWhenGiven) {
  BXLApplication app;
  app.bundleIdentifier = "com.example.Tallyo.wrist";
  app.companionAppBundleID = "com.example.Tallyo";
  app.companionAppName = "Tallyo";
  app.applicationName = "Tallyo Wrist";
  app.complicationPrincipalClass = "TallyoComplication";
  app.supportedComplicationFamilies = std::vector<std::string>{"modularSmall", "circular"};
  Dictionary bare = app.externalComplicationDictionary();
  EXPECT_EQ(bare["CFBundleIdentifier"].stringValue(), "com.example.Tallyo.wrist");
  EXPECT_EQ(bare["CFBundleName"].stringValue(), "Tallyo") << "the phone app's name, not the wrist app's";
  EXPECT_EQ(bare["HVNComplicationPrincipalClass"].stringValue(), "TallyoComplication");
  EXPECT_EQ(bare["HVNComplicationSupportedFamilies"], strings({"modularSmall", "circular"}));
  EXPECT_TRUE(bare["s"].isNull());
  EXPECT_EQ(app.externalComplicationDictionary(2)["s"].int64Value(-1), 2);
}

// Writes whatever keys it is given under the record's archived class name, so a test can
// hand the reader archives the daemon would never write.
struct ForgedRecord : platform::archive::Codable {
  static constexpr const char* kClassName = "BXLApplication";
  Dictionary fields;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    for (const auto& [key, value] : fields) coder.encodeValue(key, value);
  }
};

struct ForgedTable : platform::archive::Codable {
  static constexpr const char* kClassName = "BXLApplicationTable";
  std::map<std::string, std::shared_ptr<ForgedRecord>> entries;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override {
    coder.encodeDictionaryOfObjects("entries", entries);
  }
};

BXLApplication fullUserApp() {
  BXLApplication user;
  user.bundleIdentifier = "com.example.Tallyo.wrist";
  user.companionAppBundleID = "com.example.Tallyo";
  user.companionAppURL = "/var/containers/Bundle/Application/Tallyo.app";
  user.companionAppName = "Tallyo";
  user.applicationName = "Tallyo Wrist";
  user.TivolenVersion = "2.0";
  user.TivolenAppURL = "/var/containers/Bundle/Application/Tallyo.app/Watch/Wrist.app";
  user.TivolenAppExtensionBundleID = "com.example.Tallyo.wrist.extension";
  user.bundleVersion = "17";
  user.bundleShortVersion = "1.7";
  user.minimumOSVersion = "3.1";
  user.lsSequenceNumber = 0x1'0000'0042ULL;
  user.sourceAppIdentifier = "com.example.Storefront";
  user.isTrusted = true;
  user.isBetaApp = true;
  user.isProfileValidated = true;
  user.isPurchasedReDownload = true;
  user.teamID = "TEAM123456";
  user.complicationPrincipalClass = "TallyoComplication";
  user.supportedComplicationFamilies = std::vector<std::string>{"modularSmall"};
  user.clockFaceExtensionPaths = std::vector<std::string>{"/x/Faces.appex"};
  user.intentsSupported = std::vector<std::string>{"StartTally"};
  user.intentsRestrictedWhileLocked = std::vector<std::string>{"ClearTally"};
  user.requiredCapabilities = std::map<std::string, bool>{{"gps", true}, {"nfc", false}};
  return user;
}

TEST(ApplicationTest, TheKeyedArchiveCarriesEveryFieldAndABuiltInRecordWithItsEmptyEntries) {
  BXLApplication builtIn;
  builtIn.bundleIdentifier = "com.example.Clock.wrist";
  builtIn.companionAppBundleID = "com.example.Clock";
  builtIn.companionAppURL = "/var/containers/Bundle/Application/Clock.app";
  builtIn.companionAppName = "Clock";
  builtIn.isBuiltIn = true;
  builtIn.isTrusted = true;
  auto data = BXLArchiveApplications({{"com.example.Tallyo.wrist.extension", fullUserApp()}, {"clock", builtIn}});
  ASSERT_TRUE(data.ok()) << data.error().description();
  auto back = BXLUnarchiveApplications(data.value());
  ASSERT_TRUE(back.ok()) << back.error().description();
  ASSERT_EQ(back.value().size(), 2u);
  // The stored form names every field, so equal stored forms mean equal records.
  EXPECT_EQ(back.value().at("com.example.Tallyo.wrist.extension").serialize(), fullUserApp().serialize());
  const BXLApplication& clock = back.value().at("clock");
  EXPECT_EQ(clock.serialize(), builtIn.serialize());
  EXPECT_TRUE(clock.TivolenAppURL.empty());
  EXPECT_FALSE(clock.applicationName);
  EXPECT_FALSE(clock.teamID) << "an empty entry stays no value, not an empty string";

  auto empty = BXLArchiveApplications({});
  ASSERT_TRUE(empty.ok());
  auto none = BXLUnarchiveApplications(empty.value());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST(ApplicationTest, TheKeyedArchiveRefusesMissingRequiredKeysAndValuesOfOtherClasses) {
  // The fields the daemon itself writes for a user app, as plain values.
  Dictionary valid{{"bundleIdentifier", Value("com.example.Tallyo.wrist")},
                   {"isBetaApp", Value(false)},
                   {"isProfileValidated", Value(false)},
                   {"isBuiltIn", Value(false)},
                   {"companionAppBundleID", Value("com.example.Tallyo")},
                   {"TivolenVersion", Value("2.0")},
                   {"TivolenAppURL", Value("/a/Tallyo.app/Watch/Wrist.app")},
                   {"teamID", Value("")},
                   {"TivolenAppExtensionBundleID", Value()},
                   {"lsSequenceNumber", Value(std::uint64_t{3})},
                   {"applicationName", Value("Tallyo Wrist")},
                   {"isTrusted", Value(true)},
                   {"companionAppURL", Value("/a/Tallyo.app")},
                   {"companionAppName", Value("Tallyo")},
                   {"intentsSupported", strings({"StartTally"})},
                   {"requiredCapabilities", Value(Dictionary{{"gps", Value(true)}})}};
  auto decode = [](const Dictionary& fields) {
    ForgedTable table;
    auto record = std::make_shared<ForgedRecord>();
    record->fields = fields;
    table.entries["x"] = record;
    auto data = platform::archive::KeyedArchiver::archivedData(table);
    EXPECT_TRUE(data.ok());
    return BXLUnarchiveApplications(data.value());
  };
  ASSERT_TRUE(decode(valid).ok()) << decode(valid).error().description();

  const std::pair<const char*, Value> refused[] = {
      {"applicationName", Value()},  // a missing key, below
      {"companionAppURL", Value()},
      {"TivolenAppExtensionBundleID", Value()},
      {"bundleIdentifier", Value(std::int64_t{7})},
      {"companionAppURL", Value("relative/Tallyo.app")},
      {"intentsSupported", Value(platform::Array{Value("StartTally"), Value(std::int64_t{1})})},
      {"clockFaceExtensionPaths", Value("/x/Faces.appex")},
      {"requiredCapabilities", Value(Dictionary{{"gps", Value("yes")}})},
      {"bundleVersion", Value(platform::Data{1, 2})},
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    Dictionary fields = valid;
    const auto& [key, value] = refused[i];
    if (i < 3) {
      fields.erase(key);
    } else {
      fields.set(key, value);
    }
    EXPECT_FALSE(decode(fields).ok()) << key << " case " << i;
  }
  // A root of another class is no table of records.
  auto other = platform::archive::KeyedArchiver::archivedData(ForgedRecord{});
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(BXLUnarchiveApplications(other.value()).ok());
  EXPECT_FALSE(BXLUnarchiveApplications(platform::Data{'b', 'p', 'l', 'i', 's', 't'}).ok());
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

namespace braxil {
namespace {

// How a wrist app's plug-ins, its phone app's flags and team fill the record, and when the
// record cannot be made.
TEST(ApplicationTest, PlugInsTeamAndFlagsFillTheRecord) {
  struct Case {
    const char* name;
    // Writes the phone app's extra Info.plist keys and the bundle's contents below `app`.
    std::function<void(const fs::path& app, Dictionary& phoneInfo)> make;
    std::function<void(const std::optional<BXLApplication>&)> check;
  };
  const Case cases[] = {
      {"extension with a complication, nested intents, clock faces",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSTeamIdentifierKey, Value("TEAM123456"));
         phone.set(appcatalog::kLSBetaAppKey, Value(true));
         phone.set(appcatalog::kLSPurchasedReDownloadKey, Value(true));
         fs::path ext = app / "Watch/Wrist.app/PlugIns/Extension.appex";
         writeInfo(ext, extensionInfo(kBXLTivolenExtensionPoint,
                                      {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist.extension")},
                                       {"HVNComplicationPrincipalClass", Value("TallyoComplication")},
                                       {"HVNComplicationSupportedFamilies", strings({"small", "large"})}}));
         writeInfo(ext / "PlugIns/Intents.appex",
                   extensionInfo(kBXLIntentsExtensionPoint,
                                 {{"YSExtension", Value(Dictionary{{"YSExtensionAttributes",
                                                                    Value(Dictionary{{"IntentsSupported", strings({"X", "Y"})},
                                                                                     {"IntentsRestrictedWhileLocked",
                                                                                      strings({"Y"})}})}})}}));
         writeInfo(app / "Watch/Wrist.app/PlugIns/More.appex",
                   extensionInfo(kBXLIntentsExtensionPoint,
                                 {{"YSExtension", Value(Dictionary{{"YSExtensionAttributes",
                                                                    Value(Dictionary{{"IntentsSupported",
                                                                                      strings({"Y", "Z"})}})}})}}));
         writeInfo(app / "Watch/Wrist.app/PlugIns/Face.appex", extensionInfo(kBXLClockFaceExtensionPoint));
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_EQ(app->TivolenVersion, "2.0");
         EXPECT_EQ(app->TivolenAppExtensionBundleID, "com.example.Tallyo.wrist.extension");
         EXPECT_EQ(app->teamID, "TEAM123456");
         EXPECT_TRUE(app->isBetaApp);
         EXPECT_TRUE(app->isPurchasedReDownload);
         EXPECT_FALSE(app->isProfileValidated);
         EXPECT_TRUE(app->hasComplication());
         EXPECT_EQ(app->supportedComplicationFamilies, (std::vector<std::string>{"small", "large"}));
         EXPECT_EQ(app->intentsSupported, (std::vector<std::string>{"X", "Y", "Z"})) << "first-seen order, no repeats";
         EXPECT_EQ(app->intentsRestrictedWhileLocked, (std::vector<std::string>{"Y"}));
         ASSERT_TRUE(app->hasClockfaces());
         EXPECT_EQ(fs::path(app->clockFaceExtensionPaths->front()).filename(), "Face.appex");
       }},
      {"the all-zero team reads as none; a malformed complication counts as absent",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSTeamIdentifierKey, Value("0000000000"));
         writeInfo(app / "Watch/Wrist.app/PlugIns/Extension.appex",
                   extensionInfo(kBXLTivolenExtensionPoint,
                                 {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist.extension")},
                                  {"HVNComplicationPrincipalClass", Value(7)},
                                  {"HVNComplicationSupportedFamilies", strings({"small"})}}));
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_EQ(app->teamID, "");
         EXPECT_FALSE(app->hasComplication());
         EXPECT_FALSE(app->complicationPrincipalClass);
         EXPECT_FALSE(app->supportedComplicationFamilies);
       }},
      {"plug-ins without an extension still make a record",
       [](const fs::path& app, Dictionary&) {
         writeInfo(app / "Watch/Wrist.app/PlugIns/Face.appex", extensionInfo(kBXLClockFaceExtensionPoint));
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_FALSE(app->TivolenAppExtensionBundleID);
       }},
      {"the app that installed the phone app is recorded",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSSourceAppIdentifierKey, Value("com.example.Storefront"));
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_EQ(app->sourceAppIdentifier, "com.example.Storefront");
         EXPECT_EQ(BXLApplication::fromSerialized(app->serialize())->sourceAppIdentifier, "com.example.Storefront");
       }},
      {"an undeletable phone app naming no wrist-app extension makes none",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSDeletableKey, Value(false));
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
       },
       [](const std::optional<BXLApplication>& app) { EXPECT_FALSE(app); }},
      {"a phone app that does not run on this phone makes none",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSCompatibilityStateKey, Value(std::int64_t{1}));
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
       },
       [](const std::optional<BXLApplication>& app) { EXPECT_FALSE(app); }},
      {"an empty plug-ins folder makes none",
       [](const fs::path& app, Dictionary&) { fs::create_directories(app / "Watch/Wrist.app/PlugIns"); },
       [](const std::optional<BXLApplication>& app) { EXPECT_FALSE(app); }},
      {"an extension without an identifier makes none",
       [](const fs::path& app, Dictionary&) {
         writeInfo(app / "Watch/Wrist.app/PlugIns/Extension.appex", extensionInfo(kBXLTivolenExtensionPoint));
       },
       [](const std::optional<BXLApplication>& app) { EXPECT_FALSE(app); }},
      {"without a Watch folder the phone app's extension plug-in carries a 1.0 wrist app",
       [](const fs::path& app, Dictionary&) {
         fs::path ext = app / "PlugIns/Old.appex";
         writeInfo(ext, extensionInfo(kBXLTivolenExtensionPoint, {{"CFBundleIdentifier", Value("com.example.Tallyo.old")}}));
         fs::remove_all(app / "Watch");
         writeInfo(ext / "Wrist.app", {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")}});
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_EQ(app->TivolenVersion, "1.0");
         EXPECT_EQ(app->TivolenAppExtensionBundleID, "com.example.Tallyo.old");
         EXPECT_EQ(app->TivolenAppURL.filename(), "Wrist.app");
       }},
      {"a Watch folder wins over the extension plug-in's wrist app",
       [](const fs::path& app, Dictionary&) {
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
         fs::path ext = app / "PlugIns/Old.appex";
         writeInfo(ext, extensionInfo(kBXLTivolenExtensionPoint, {{"CFBundleIdentifier", Value("com.example.Tallyo.old")}}));
         writeInfo(ext / "Older.app", {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")}});
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_EQ(app->TivolenVersion, "2.0");
         EXPECT_EQ(app->TivolenAppExtensionBundleID, "com.example.Tallyo.wrist.extension");
       }},
      {"a profile-validated app is trusted as the catalogue says",
       [](const fs::path& app, Dictionary& phone) {
         phone.set(appcatalog::kLSProfileValidatedKey, Value(true));
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
         ASSERT_TRUE(platform::UserDefaults::shared()
                         .setAppValue(appcatalog::kLSUntrustedAppsKey, Value(platform::Array{Value("com.example.Tallyo")}),
                                      appcatalog::kLSSettingsDomain)
                         .ok());
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_TRUE(app->isProfileValidated);
         EXPECT_FALSE(app->isTrusted);
       }},
      {"an app that is not profile-validated is trusted whatever the catalogue says",
       [](const fs::path& app, Dictionary&) {
         writeExtension(app / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
         ASSERT_TRUE(platform::UserDefaults::shared()
                         .setAppValue(appcatalog::kLSUntrustedAppsKey, Value(platform::Array{Value("com.example.Tallyo")}),
                                      appcatalog::kLSSettingsDomain)
                         .ok());
       },
       [](const std::optional<BXLApplication>& app) {
         ASSERT_TRUE(app);
         EXPECT_TRUE(app->isTrusted);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDeviceRoot root;
    fs::path source = root.path() / "source/Tallyo.app";
    Dictionary phone{{"CFBundleIdentifier", Value("com.example.Tallyo")}, {"CFBundleName", Value("Tallyo")}};
    writeInfo(source / "Watch/Wrist.app", {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")}});
    c.make(source, phone);
    writeInfo(source, phone);
    auto proxy = appcatalog::LSApplicationCatalog::registerBundle(source);
    ASSERT_TRUE(proxy) << proxy.error().description();
    auto app = BXLApplication::fromAppProxy(*proxy, std::nullopt);
    c.check(app);
    if (app) {
      // Everything the record carries survives the catalogue file and reaches clients.
      auto back = BXLApplication::fromSerialized(app->serialize());
      ASSERT_TRUE(back);
      EXPECT_EQ(back->serialize(), app->serialize());
      Dictionary client = app->externalDictionary();
      EXPECT_EQ(client["TVBetaAppKey"].boolValue(), app->isBetaApp);
      EXPECT_EQ(client["MNPluginBundleIdKey"].asString() != nullptr, app->TivolenAppExtensionBundleID.has_value());
      EXPECT_EQ(client["IntentsSupportedAgg"].isNull(), !app->intentsSupported);
      EXPECT_EQ(client["BXLClockfaceExtensionPaths"].isNull(), !app->clockFaceExtensionPaths);
      EXPECT_EQ(client["MNApplicationTeamID"].stringValue("none"), app->teamID.value_or("none"));
    }
  }
}

// A profile-validated app is trusted only while its phone app's signature holds and the
// user trusts the profile's team; an app outside profiles is trusted without either.
TEST(ApplicationTest, AProfileValidatedAppIsTrustedOnlyWithAValidSignatureOfATrustedTeam) {
  platform::testing::TemporaryDeviceRoot root;
  platform::notify::useInProcess();
  auto recordAfter = [&](bool profile, const std::optional<std::string>& team, bool sealed,
                         const std::function<void(const fs::path& installed)>& change) {
    fs::path source = root.path() / "source/Tallyo.app";
    fs::remove_all(source);
    Dictionary phone{{"CFBundleIdentifier", Value("com.example.Tallyo")}, {"CFBundleName", Value("Tallyo")}};
    if (profile) phone.set(appcatalog::kLSProfileValidatedKey, Value(true));
    writeInfo(source, phone);
    writeInfo(source / "Watch/Wrist.app", {{"CFBundleIdentifier", Value("com.example.Tallyo.wrist")}});
    writeExtension(source / "Watch/Wrist.app/PlugIns/Extension.appex", "com.example.Tallyo.wrist.extension");
    if (sealed) {
      EXPECT_TRUE(platform::codesign::sealBundle(source, team).ok());
    }
    auto proxy = appcatalog::LSApplicationCatalog::registerBundle(source);
    EXPECT_TRUE(proxy) << proxy.error().description();
    if (change) change(proxy->bundleURL);
    return BXLApplication::fromAppProxy(*appcatalog::LSApplicationCatalog::applicationProxyForIdentifier("com.example.Tallyo"),
                                        std::nullopt);
  };
  ASSERT_TRUE(platform::codesign::setProfileTeamTrusted("EXAMPLETM2", true).ok());
  struct Case {
    const char* name;
    bool profile;
    std::optional<std::string> team;
    bool sealed;
    std::function<void(const fs::path&)> change;
    bool trusted;
  };
  const Case cases[] = {
      {"signed under a trusted team's profile", true, "EXAMPLETM2", true, nullptr, true},
      {"signed under a team the user does not trust", true, "EXAMPLETM3", true, nullptr, false},
      {"never signed", true, std::nullopt, false, nullptr, false},
      {"changed on the phone after signing", true, "EXAMPLETM2", true,
       [](const fs::path& installed) { std::ofstream(installed / "Watch/Wrist.app/Info.plist", std::ios::app) << " "; },
       false},
      {"not profile-validated and never signed", false, std::nullopt, false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = recordAfter(c.profile, c.team, c.sealed, c.change);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->isTrusted, c.trusted);
    EXPECT_EQ(BXLSystemTrustsApplication(app->companionAppURL), c.sealed && c.team != "EXAMPLETM3" && !c.change);
  }
  // The catalogue's settings can still withdraw trust from a validly signed app.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(appcatalog::kLSUntrustedAppsKey, Value(platform::Array{Value("com.example.Tallyo")}),
                               appcatalog::kLSSettingsDomain)
                  .ok());
  auto listed = recordAfter(true, "EXAMPLETM2", true, nullptr);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->isTrusted);
}

TEST(ApplicationTest, ABuiltInAppNamingAnExtensionIsATwoPointZeroAppWithAnEmptyTeam) {
  appcatalog::LSApplicationProxy proxy;
  proxy.bundleIdentifier = "com.example.Clock";
  proxy.bundleURL = "/var/containers/Bundle/Application/Clock.app";
  proxy.localizedName = "Clock";
  proxy.applicationType = appcatalog::kLSSystemApplicationType;
  proxy.counterpartIdentifiers = {"com.example.Clock.wrist"};
  proxy.infoDictionary = Dictionary{{"TVPluginBundleIdKey", Value("com.example.Clock.wrist.extension")}};
  platform::testing::TemporaryDeviceRoot root;
  fs::path bundle = root.path() / "source/Clock.app";
  writeInfo(bundle, {{"CFBundleIdentifier", Value("com.example.Clock")}});
  auto registered = appcatalog::LSApplicationCatalog::registerBundle(bundle, appcatalog::kLSSystemApplicationType);
  ASSERT_TRUE(registered);
  proxy.bundleURL = registered->bundleURL;
  auto named = BXLApplication::fromAppProxy(proxy, std::string("com.example.Clock.wrist"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->TivolenAppExtensionBundleID, "com.example.Clock.wrist.extension");
  EXPECT_EQ(named->TivolenVersion, "2.0");
  EXPECT_EQ(named->teamID, "");
  proxy.infoDictionary = Dictionary{};
  auto bare = BXLApplication::fromAppProxy(proxy, std::string("com.example.Clock.wrist"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->TivolenAppExtensionBundleID);
  EXPECT_FALSE(bare->TivolenVersion);
  EXPECT_FALSE(bare->teamID);

  // An undeletable app is looked at only while it names a wrist-app extension; an app that
  // does not run on this phone never.
  proxy.isDeletable = false;
  EXPECT_FALSE(BXLApplication::fromAppProxy(proxy, std::string("com.example.Clock.wrist")));
  proxy.infoDictionary = Dictionary{{"TVPluginBundleIdKey", Value("com.example.Clock.wrist.extension")}};
  EXPECT_TRUE(BXLApplication::fromAppProxy(proxy, std::string("com.example.Clock.wrist")));
  proxy.compatibilityState = 2;
  EXPECT_FALSE(BXLApplication::fromAppProxy(proxy, std::string("com.example.Clock.wrist")));
}

}  // namespace
}  // namespace braxil

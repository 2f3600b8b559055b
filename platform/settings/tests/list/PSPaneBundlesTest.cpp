// Pane bundles: the rows a folder of bundles gives, the bundle a row names, custom
// controllers made from bundles, and the search index reading a pane's rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/log/Log.h"
#include "platform/settings/PSBundleRows.h"
#include "platform/settings/PSSearchModel.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/list/PSBundleControllers.h"

namespace platform::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = kPSWatchAppSettingsBundlesFolder;

fs::path writeBundle(const std::string& phonePath, Dictionary info) {
  fs::path dir = files::devicePath(phonePath);
  bundle::testing::writePropertyList(dir / "Info.plist", std::move(info));
  return dir;
}

std::string in(const std::string& name) { return std::string(kFolder) + "/" + name; }

class Lines : public log::Sink {
 public:
  void write(const log::Entry& entry, std::string_view) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(entry.message);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(PSPaneBundlesTest, AFolderOfBundlesGivesOneLinkRowPerBundle) {
  platform::testing::TemporaryDeviceRoot root;
  writeBundle(in("Climate.bundle"),
              Dictionary{{bundle::kIdentifierKey, "com.example.climate"},
                         {bundle::kDisplayNameKey, "Climate"},
                         {BPSRequiredWatchCapabilitiesKey, Array{"CAP-A"}},
                         {PSDataSourceClassKey, "ClimateSource"}});
  writeBundle(in("Tides.bundle"), Dictionary{{bundle::kIdentifierKey, "com.example.tides"}});
  writeBundle(in("Hidden.bundle"), Dictionary{{bundle::kIdentifierKey, "com.example.hidden"}});
  writeBundle(in("Climate.dSYM"), Dictionary{{bundle::kIdentifierKey, "com.example.symbols"}});
  // Neither a folder without an information dictionary nor one whose dictionary names no
  // identifier is a pane: neither may become a row without an identifier.
  fs::create_directories(files::devicePath(in("Broken.bundle")));
  writeBundle(in("Nameless.bundle"), Dictionary{{bundle::kDisplayNameKey, "Nameless"}});
  // A link to a bundle elsewhere is followed.
  writeBundle("/Applications/Orbit.app/Orbit.bundle", Dictionary{{bundle::kIdentifierKey, "com.example.orbit"}});
  fs::create_directory_symlink(files::devicePath("/Applications/Orbit.app/Orbit.bundle"),
                               files::devicePath(in("Orbit.bundle")));

  Array rows = PSBundleRowDescriptionsInFolder(
      kFolder, [](const std::string& name) { return name == "Tides" ? "Tides and Moon" : ""; }, {"Hidden"});
  std::map<std::string, Dictionary> byID;
  for (const Value& row : rows) {
    ASSERT_TRUE(row.asDictionary());
    byID[(*row.asDictionary())[PSIDKey].stringValue()] = *row.asDictionary();
  }
  ASSERT_EQ(byID.size(), 3u);
  ASSERT_EQ(rows.size(), 3u);
  Dictionary climate = byID.at("com.example.climate");
  EXPECT_EQ(climate[PSTitleKey], Value("Climate"));
  EXPECT_EQ(climate[PSTableCellClassKey], Value("PSLinkCell"));
  EXPECT_EQ(climate[PSBundlePathKey], Value("Climate"));
  EXPECT_EQ(climate[PSBundleIsControllerKey], Value(true));
  EXPECT_EQ(climate[PSBundleHasIconKey], Value(true));
  EXPECT_EQ(climate[PSSearchWatchAppSettingsBundleKey], Value(true));
  EXPECT_EQ(climate[BPSRequiredWatchCapabilitiesKey], Value(Array{"CAP-A"}));
  EXPECT_EQ(climate[PSDataSourceClassKey], Value("ClimateSource"));
  EXPECT_TRUE(climate[BPSForbiddenWatchCapabilitiesKey].isNull());
  EXPECT_EQ(byID.at("com.example.tides")[PSTitleKey], Value("Tides and Moon"));
  EXPECT_EQ(byID.at("com.example.orbit")[PSTitleKey], Value("Orbit"));

  // The rows convert, and a bare bundle name finds its bundle in the settings folders.
  auto converted = SpecifiersFromPlist(Value(Dictionary{{"items", rows}}), {}, nullptr);
  ASSERT_TRUE(converted.ok());
  ASSERT_EQ(converted->specifiers.size(), 3u);
  for (const auto& row : converted->specifiers) {
    auto bundle = PSBundleForSpecifier(*row);
    ASSERT_TRUE(bundle) << row->identifier();
    EXPECT_EQ(bundle->bundleIdentifier(), row->identifier());
  }
  EXPECT_TRUE(PSBundleRowDescriptionsInFolder("/System/Library/Missing", nullptr).empty());
}

TEST(PSPaneBundlesTest, ABareBundleNameStaysInsideTheSettingsFolders) {
  platform::testing::TemporaryDeviceRoot root;
  writeBundle("/Secrets.bundle", Dictionary{{bundle::kIdentifierKey, "com.example.secrets"}});
  for (const char* name : {"../../../../Secrets", "..", "Nowhere"}) {
    PSSpecifier row("Row", PSLinkCell);
    row.setProperty(PSBundlePathKey, name);
    EXPECT_FALSE(PSBundleForSpecifier(row)) << name;
  }
}

class Strip : public ui::UIViewController, public PSPaneHeight {
 public:
  double height() const override { return 188; }
};

TEST(PSPaneBundlesTest, CustomControllersComeFromThePrincipalClassOrAreEmpty) {
  platform::testing::TemporaryDeviceRoot root;
  auto lines = std::make_shared<Lines>();
  log::addSink(lines);
  constexpr const char* kPath = "/System/Library/VeskPreferenceBundles/Customization/Dock.bundle";
  fs::path dir = writeBundle(kPath, Dictionary{{bundle::kIdentifierKey, "com.example.dockpane.custom"},
                                               {bundle::kExecutableKey, "DockPane.so"}});
  fs::copy_file(TEST_DOCK_PANE_OBJECT, dir / "DockPane.so");

  auto found = PSCustomControllerForBundlePath(kPath);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->className(), "DockPane");
  auto missing = PSCustomControllerForBundlePath("/System/Library/VeskPreferenceBundles/Customization/None.bundle");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->className(), "UIViewController");
  log::removeSink(lines);
  auto logged = lines->lines();
  EXPECT_NE(std::find(logged.begin(), logged.end(), std::string("Found Bundle: ") + kPath + "!"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "Did Not Find /System/Library/VeskPreferenceBundles/Customization/None.bundle"),
            logged.end());

  EXPECT_EQ(PSHeightForController(Strip()), 188);
  EXPECT_FALSE(PSHeightForController(*missing));
}

TEST(PSPaneBundlesTest, SearchFindsTheRowsOfAMarkedPaneAndForgetsThemWithIt) {
  platform::testing::TemporaryDeviceRoot root;
  fs::path dir = writeBundle(in("Climate.bundle"), Dictionary{{bundle::kIdentifierKey, "com.example.climate"}});
  bundle::testing::writePropertyList(
      dir / "Climate.plist",
      Dictionary{{"items", Array{Dictionary{{"cell", "PSGroupCell"}, {"label", "Units"}},
                                 Dictionary{{"cell", "PSSwitchCell"}, {"label", "Use Celsius"}, {"id", "celsius"}},
                                 Dictionary{{"cell", "PSLinkCell"}, {"label", "Cities & Units"}, {"id", "cities"}}}}});
  bundle::testing::writePropertyList(
      dir / "Internal.plist",
      Dictionary{{"items", Array{Dictionary{{"cell", "PSSwitchCell"}, {"label", "Unit debug"}, {"id", "debug"}}}}});

  PSSearchModel model;
  model.setURLScheme("vazuda");
  auto climate = std::make_shared<PSSpecifier>("Climate", PSLinkCell);
  climate->setIdentifier("com.example.climate");
  climate->setProperty(PSBundlePathKey, "Climate");
  climate->setProperty(PSSearchWatchAppSettingsBundleKey, true);
  auto internal = std::make_shared<PSSpecifier>("Internal", PSLinkCell);
  internal->setIdentifier("INTERNAL");
  internal->setProperty(PSBundlePathKey, "Climate");
  internal->setProperty(PSSpecifierSearchPlistKey, "Internal");
  auto plain = std::make_shared<PSSpecifier>("Unmarked units", PSLinkCell);
  plain->setProperty(PSBundlePathKey, "Climate");
  model.addRootSpecifiers({climate, internal, plain});

  auto found = model.search("unit");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& entry : found) got.emplace_back(entry.title, entry.url);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Cities & Units", "vazuda:root=com.example.climate&path=cities"},
                     {"Unit debug", "vazuda:root=INTERNAL&path=debug"},
                     {"Unmarked units", "vazuda:root=Unmarked%20units"}}));
  // The pane's group titled "Units" is not an entry.
  EXPECT_EQ(model.search("Units").size(), 2u);
  model.removeRootSpecifier(climate);
  EXPECT_TRUE(model.search("celsius").empty());
  EXPECT_EQ(model.search("debug").size(), 1u);
}

TEST(PSPaneBundlesTest, ABundleWhoseIdentifierCouldNameAPathOrWhoseInfoIsDamagedGivesNoRow) {
  platform::testing::TemporaryDeviceRoot root;
  writeBundle(in("Good.bundle"), Dictionary{{bundle::kIdentifierKey, "com.example.good-pane_2"}});
  const std::vector<std::string> hostile = {"../../var/mobile", "com.example/evil", "..", ".hidden", "com..example",
                                            "com.example\\evil", "com.example evil"};
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    writeBundle(in("Hostile" + std::to_string(i) + ".bundle"), Dictionary{{bundle::kIdentifierKey, hostile[i]}});
    EXPECT_FALSE(PSIsValidBundleIdentifier(hostile[i])) << hostile[i];
  }
  // An information dictionary that is not a property list.
  fs::create_directories(files::devicePath(in("Damaged.bundle")));
  std::ofstream(files::devicePath(in("Damaged.bundle/Info.plist"))) << "<plist><dict><key>CFBundleIdentifier</key><str";
  Array rows = PSBundleRowDescriptionsInFolder(kFolder, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][PSIDKey], Value("com.example.good-pane_2"));
}

}  // namespace
}  // namespace platform::settings

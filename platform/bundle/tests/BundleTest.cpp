/*
 * Exercises bundles laid out as real folders on disk and, at the end, a class registry without any
 * bundle. The fixture builds the folders anew for every test that uses it, under a temporary
 * device root, and those tests open them by device path. Opening gives the bundle object; loading
 * runs the shared object's entry function, which registers the classes that are then created by
 * name and role. Loaded classes land in the shared registry, while the last test uses a registry
 * of its own.
 */
#include "platform/bundle/Bundle.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/bundle/tests/testbundle/TestPane.h"

namespace platform::bundle {
namespace {

using testing::writePropertyList;

using testing::TestCell;
using testing::TestPane;

// A device path. Bundle takes it as it is; code that writes files passes it through
// files::devicePath first to get the folder on the host.
constexpr const char* kPanes = "/System/Library/VeskPreferenceBundles/Applications";

class BundleTest : public ::testing::Test {
 protected:
  // A pane bundle with its shared object, and a data bundle beside it.
  void SetUp() override {
    std::filesystem::path panes = files::devicePath(kPanes);
    std::filesystem::path pane = panes / "Music.bundle";
    // Written first because writePropertyList also makes the bundle's folder, which copy_file and
    // the stream below need. The executable name has to match the name the object is copied to.
    writePropertyList(pane / "Info.plist", Dictionary{{kIdentifierKey, "com.example.music"},
                                               {kDisplayNameKey, "Music"},
                                               {kExecutableKey, "TestPane.so"}});
    std::filesystem::copy_file(TEST_PANE_OBJECT, pane / "TestPane.so");
    writePropertyList(pane / "Settings.plist", Dictionary{{"title", "MUSIC"}});
    std::ofstream(pane / "icon@2x.png") << "png";

    // With no executable key this bundle opens but cannot be loaded. Broken.bundle gets an
    // Info.plist that does not parse, and Empty.bundle gets none.
    writePropertyList(panes / "Data.bundle" / "Info.plist", Dictionary{{kIdentifierKey, "com.example.data"}});
    std::filesystem::create_directories(panes / "Broken.bundle");
    std::ofstream(panes / "Broken.bundle" / "Info.plist") << "not a property list";
    std::filesystem::create_directories(panes / "Empty.bundle");
  }

  // As a member it is made before SetUp runs, so the paths resolved there already lie under it.
  platform::testing::TemporaryDeviceRoot root_;
};

TEST_F(BundleTest, LoadsASharedObjectAndMakesItsClasses) {
  auto bundle = Bundle::bundleWithPath(std::string(kPanes) + "/Music.bundle");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.music");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey(kDisplayNameKey), Value("Music"));
  EXPECT_FALSE(bundle->isLoaded());

  const Factory* principal = bundle->principalClass();
  ASSERT_NE(principal, nullptr);
  EXPECT_TRUE(bundle->isLoaded());
  EXPECT_EQ(principal->className(), "MusicPane");
  // The maker chooses the implementation; the host only knows the role.
  auto pane = principal->create<TestPane>();
  // With TEST_PANE_LEGACY unset the maker returns a SyncedPane. It reads the variable at each
  // create, so the same factory gives a LegacyPane once the variable is set.
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->title(), "synced");
  ::setenv("TEST_PANE_LEGACY", "1", 1);
  EXPECT_EQ(principal->create<TestPane>()->title(), "legacy");
  ::unsetenv("TEST_PANE_LEGACY");
  EXPECT_FALSE(principal->create<TestCell>()) << "not registered for that role";

  // Classes the bundle registered are found by name, for the role they were given.
  auto cell = ClassRegistry::shared().create<TestCell>("DockCell");
  // PlatformBundleMain registers DockCell, so this look-up has to come after the principalClass()
  // call that loaded the bundle.
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->rowHeight(), 64);
  EXPECT_FALSE(ClassRegistry::shared().create<TestPane>("DockCell"));
  EXPECT_FALSE(ClassRegistry::shared().create<TestCell>("NoSuchCell"));
  EXPECT_FALSE(ClassRegistry::shared().create<TestCell>("DockCell", 3)) << "no maker that takes an argument";

  // symbol() gives the address of the exported variable, and that variable is itself a pointer,
  // hence the two levels of indirection.
  auto domain = static_cast<const char* const*>(bundle->symbol("TestPaneSettingsDomain"));
  ASSERT_NE(domain, nullptr);
  EXPECT_STREQ(*domain, "com.example.testpane");
  EXPECT_EQ(bundle->symbol("NoSuchSymbol"), nullptr);

  EXPECT_EQ(Bundle::bundleWithPath(std::string(kPanes) + "/Music.bundle"), bundle) << "opened once";
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.music"), bundle);
}

// A copy of the same bundle opened from a folder that is gone since is never the one
// found by its identifier; once no copy is left, none is found.
TEST_F(BundleTest, ABundleWhoseFolderIsGoneIsNotFoundByItsIdentifier) {
  const std::string data = std::string(kPanes) + "/Data.bundle";
  // Held outside the inner block so that the Bundle object outlives its folder.
  std::shared_ptr<Bundle> gone;
  {
    // Sorts before this test's own root, so a look-up by path order meets it first.
    platform::testing::TemporaryDeviceRoot earlier("a-earlier-root");
    writePropertyList(files::devicePath(data) / "Info.plist", Dictionary{{kIdentifierKey, "com.example.data"}});
    gone = Bundle::bundleWithPath(data);
    ASSERT_TRUE(gone);
  }
  ASSERT_FALSE(std::filesystem::exists(gone->hostPath()));
  // The fixture's own Data.bundle has this identifier and exists on disk, but this test has not
  // opened it yet, so it is not found either.
  EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.data"));

  auto live = Bundle::bundleWithPath(data);
  ASSERT_TRUE(live);
  // The device path is the same but now resolves to another host folder, so the earlier object is
  // not reused.
  EXPECT_NE(live, gone);
  EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.data"), live);
}

TEST_F(BundleTest, FindsResources) {
  auto bundle = Bundle::bundleWithPath(std::string(kPanes) + "/Music.bundle");
  ASSERT_TRUE(bundle);
  auto settings = bundle->propertyList("Settings");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ((*settings)["title"], Value("MUSIC"));
  EXPECT_FALSE(bundle->propertyList("Missing").ok());
  auto icon = bundle->pathForImageResource("icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->filename(), "icon@2x.png");
  // The path leads to a file that exists, so the null shows a refusal and not a failed search.
  EXPECT_FALSE(bundle->pathForResource("../Data.bundle/Info", "plist")) << "resources stay inside the bundle";
}

TEST_F(BundleTest, TellsWhatIsNotABundleOrCannotLoad) {
  EXPECT_FALSE(Bundle::bundleWithPath(std::string(kPanes) + "/Broken.bundle"));
  EXPECT_FALSE(Bundle::bundleWithPath(std::string(kPanes) + "/Empty.bundle"));
  EXPECT_FALSE(Bundle::bundleWithPath(std::string(kPanes) + "/Missing.bundle"));

  auto data = Bundle::bundleWithPath(std::string(kPanes) + "/Data.bundle");
  ASSERT_TRUE(data);
  Status loaded = data->load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().is(kErrorDomain, kErrorNoExecutable));
  EXPECT_EQ(data->principalClass(), nullptr);

  // A shared object that is not there: the loader's own text comes back.
  std::filesystem::path bad = files::devicePath(std::string(kPanes) + "/Bad.bundle");
  writePropertyList(bad / "Info.plist", Dictionary{{kIdentifierKey, "com.example.bad"}, {kExecutableKey, "Missing.so"}});
  auto badBundle = Bundle::bundleWithPath(std::string(kPanes) + "/Bad.bundle");
  // The missing object does not keep the bundle from opening; it matters at load() only.
  ASSERT_TRUE(badBundle);
  loaded = badBundle->load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().is(kErrorDomain, kErrorLoadFailed));
  EXPECT_NE(loaded.error().localizedDescription().find("Missing.so"), std::string::npos);

  // An executable name that would lead out of the bundle is refused, not opened.
  std::filesystem::path escape = files::devicePath(std::string(kPanes) + "/Escape.bundle");
  // The target is the working object of Music.bundle, so it is the name that gets refused, with
  // kErrorNoExecutable and not kErrorLoadFailed. The list has no identifier, and the bundle opens
  // all the same.
  writePropertyList(escape / "Info.plist", Dictionary{{kExecutableKey, "../Music.bundle/TestPane.so"}});
  auto escaping = Bundle::bundleWithPath(std::string(kPanes) + "/Escape.bundle");
  ASSERT_TRUE(escaping);
  loaded = escaping->load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().is(kErrorDomain, kErrorNoExecutable));
}

}  // namespace
}  // namespace platform::bundle

namespace platform::bundle {
namespace {

struct Row {
  virtual ~Row() = default;
  virtual std::string describe() const = 0;
};
struct TitledRow : Row {
  TitledRow(std::string title, int height) : title(std::move(title)), height(height) {}
  std::string describe() const override { return title + "/" + std::to_string(height); }
  std::string title;
  int height;
};

TEST(ClassRegistryTest, MakesClassesWithArgumentsAndKeepsTheFirstRegistration) {
  ClassRegistry registry;
  // The template arguments are the class, its role and then the constructor's parameter types in
  // order, which is why a swapped pair of arguments finds no maker.
  registry.registerClassWithArguments<TitledRow, Row, std::string, int>("TitledRow");
  registry.registerClass<Row>("TitledRow", []() -> std::shared_ptr<Row> { return nullptr; });
  auto row = registry.create<Row>("TitledRow", std::string("Dock"), 44);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->describe(), "Dock/44");
  EXPECT_FALSE(registry.create<Row>("TitledRow")) << "the second registration was ignored";
  EXPECT_FALSE(registry.create<Row>("TitledRow", 44, std::string("Dock"))) << "arguments in the wrong order";
  // The extra brackets keep the macro from splitting its argument at the commas of the template
  // list.
  EXPECT_TRUE((registry.factoryForClass("TitledRow")->makes<Row, std::string, int>()));
}

}  // namespace
}  // namespace platform::bundle

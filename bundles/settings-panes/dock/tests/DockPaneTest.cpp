// The dock pane's icon cache and app listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cairo.h>
#include <unistd.h>

#include "bundles/settings-panes/dock/CDSDockSettingsViewController.h"
#include "bundles/settings-panes/dock/CDSIconCache.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ui/Graphics.h"

namespace quaydel {
namespace {

namespace fs = std::filesystem;

class DockIconCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and neighbouring tests out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("dock-icons-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run with the same process id could have left files, and an old salt, behind.
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  static std::shared_ptr<platform::ui::UIImage> icon(double side) {
    const int px = static_cast<int>(side);
    // Scale 1.0 makes the image's size in points equal its pixels, so a width read back can be
    // compared with `side`.
    return std::make_shared<platform::ui::UIImage>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px), 1.0);
  }
  fs::path folder_;
};

TEST_F(DockIconCacheTest, IconFilesStayInTheFolderAndDoNotNameTheApp) {
  CDSIconCache cache(folder_ / "CDSIconCache");
  // The ids include parent steps, inner slashes, an absolute path and the empty name; joined to
  // the folder unhashed, several of them would lead outside it.
  for (const char* id : {"com.example.tidewatch", "../../escape", "a/b/c", "/abs/olute", "..", ""}) {
    const fs::path file = cache.pathForIconName(id);
    EXPECT_EQ(file.parent_path(), cache.folder()) << id;
    EXPECT_EQ(file.extension(), ".rivudede") << id;
    // The empty string is found in every file name, so the search is made only for ids longer than
    // two characters.
    if (std::string(id).size() > 2) {
      EXPECT_EQ(file.filename().string().find(id), std::string::npos) << id;
    }
    // A second call must give the same path, or an icon written under one name could not be read
    // back.
    EXPECT_EQ(cache.pathForIconName(id), file) << id;
  }
  EXPECT_NE(cache.pathForIconName("com.example.one"), cache.pathForIconName("com.example.two"));
}

// Two cache objects over one folder stand for two runs: they share the salt file and the icons,
// but no memory.
TEST_F(DockIconCacheTest, ALaterRunFindsTheDiskCopyAsItsPlaceholderButNotInMemory) {
  {
    CDSIconCache first(folder_ / "CDSIconCache");
    // The waiting variant is needed, because the second cache reads the file straight away.
    first.setIconAndWait(icon(58), "com.example.tidewatch");
    EXPECT_TRUE(first.iconForName("com.example.tidewatch", false));
    EXPECT_TRUE(fs::exists(first.pathForIconName("com.example.tidewatch")));
  }
  CDSIconCache second(folder_ / "CDSIconCache");
  // Without fallback only memory is asked, and this object has stored nothing yet.
  EXPECT_FALSE(second.iconForName("com.example.tidewatch", false));
  auto placeholder = second.iconForName("com.example.tidewatch", true);
  ASSERT_TRUE(placeholder);
  // 58 is the side written by the first cache, so the file was found under the salt read back from
  // disk.
  EXPECT_EQ(placeholder->size().width, 58);
  // Still not in memory: a fresh fetch replaces it.
  EXPECT_FALSE(second.iconForName("com.example.tidewatch", false));
  EXPECT_FALSE(second.iconForName("com.example.never", true));
}

TEST_F(DockIconCacheTest, MemoryKeepsFiftyIconsAndTheOlderOnesStayOnDisk) {
  CDSIconCache cache(folder_ / "CDSIconCache");
  // The bound is inclusive: app0 to app50 are 51 icons, one over the limit, so storing app50 drops
  // app0 from memory.
  for (int i = 0; i <= static_cast<int>(kCDSIconCacheCountLimit); ++i) cache.setIconAndWait(icon(4), "app" + std::to_string(i));
  EXPECT_FALSE(cache.iconForName("app0", false));
  // The same name succeeds with fallback, since dropping an icon from memory leaves its file
  // alone.
  EXPECT_TRUE(cache.iconForName("app0", true));
  EXPECT_TRUE(cache.iconForName("app50", false));
}

TEST(DockAppsTest, TheBuiltInProviderListsOnlyTableAppsAndHiddenOnesOnlyWhenTagged) {
  const std::vector<CDSWorkspaceApp> workspace = {
      {"com.orvek.VeskMaps", "Maps on wrist", false, {}},
      {"com.orvek.VeskAlarm", "Alarms", true, {}},
      {"com.orvek.VeskStopwatch", "Stopwatch", true, {"showInDockSettings"}},
      {"com.example.notbuiltin", "Other", false, {}},
      {"com.orvek.VeskRadio", "", false, {}},
  };
  // Only the Maps key has a text here; the empty answer for other keys drives the fallback to the
  // app's own name and then to the identifier. "Maps" must therefore win over "Maps on wrist".
  const CDSAppMap listed = CDSBuiltInApps(workspace, [](const std::string& key) {
    return key == "MAPS_APP_NAME" ? std::string("Maps") : std::string();
  });
  struct Case {
    const char* id;
    const char* name;  // nullptr: not listed
  } cases[] = {
      {"com.orvek.VeskMaps", "Maps"},            // the table's text
      {"com.orvek.VeskAlarm", nullptr},          // hidden
      {"com.orvek.VeskStopwatch", "Stopwatch"},  // hidden but tagged; the app's own name
      {"com.example.notbuiltin", nullptr},       // not in the table
      {"com.orvek.VeskRadio", "VeskRadio"},      // no name at all: the identifier's last part
  };
  for (const Case& c : cases) {
    auto it = listed.find(c.id);
    if (!c.name) {
      EXPECT_EQ(it, listed.end()) << c.id;
    } else {
      ASSERT_NE(it, listed.end()) << c.id;
      EXPECT_EQ(it->second.name, c.name) << c.id;
    }
  }
  // Guards the size of the fixed table: adding or removing a built-in app has to change this count
  // too.
  EXPECT_EQ(CDSBuiltInAppNameKeys().size(), 28u);
}

// The host's workspace answers on a queue of this process; under the manual clock only the
// test's thread runs it, so a provider that waited on its answer would see it time out.
TEST(DockAppsTest, TheBuiltInProviderAsksTheWorkspaceItIsHandedWithoutWaitingOnIt) {
  namespace ac = platform::appcatalog;
  platform::dispatch::testing::ManualClock clock;
  platform::ipc::testing::FakeService<ac::ZARWorkspaceServiceInterface> workspace;
  // The fake answers this one request with a single app, whose identifier and display name travel
  // in its info dictionary.
  workspace.on(ac::ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps,
               [](platform::ipc::RequestFor<ac::ZARWorkspaceServiceInterface::kGetWorkspaceInfoIncludingHiddenApps> request,
                  bool) {
                 ac::ZARApplication maps;
                 maps.infoPlist.set("CFBundleIdentifier", platform::Value("com.orvek.VeskMaps"));
                 maps.infoPlist.set("CFBundleDisplayName", platform::Value("Maps on wrist"));
                 ac::ZARWorkspaceInfo info;
                 info.applications = {maps};
                 request.reply(info.toDictionary());
               });
  auto provider = CDSMakeBuiltInProvider([&] { return std::optional(workspace.client(std::chrono::seconds(1))); });
  // The outer optional tells whether the completion ran, the inner one whether the source
  // succeeded; both are checked below.
  std::optional<std::optional<CDSAppMap>> answered;
  provider->loadApps([&](std::optional<CDSAppMap> apps) { answered = std::move(apps); });
  // Runs the queued work on this thread until the completion has been called.
  ASSERT_TRUE(clock.runUntil([&] { return answered.has_value(); }));
  ASSERT_TRUE(*answered);
  ASSERT_TRUE((*answered)->count("com.orvek.VeskMaps"));
  EXPECT_EQ((*answered)->at("com.orvek.VeskMaps").name, "Maps on wrist");
  // Exactly one request is expected, so asking the workspace twice for one load would fail here.
  EXPECT_EQ(workspace.requests(), std::vector<std::string>{"getWorkspaceInfoIncludingHiddenApps"});
}

TEST(DockAppsTest, OtherAppsSortByNameThenIdentifierIgnoringCase) {
  // "kettle" and "Kettle" tie when case is ignored, so the identifiers decide: com.A comes before
  // com.b. A plain byte comparison would put "Zebra" ahead of "alarm", as capitals sort before
  // small letters.
  std::vector<CDSApp> apps = {{"com.b", "kettle"}, {"com.A", "Kettle"}, {"com.c", "alarm"}, {"com.d", "Zebra"}};
  std::sort(apps.begin(), apps.end());
  std::vector<std::string> order;
  for (const auto& app : apps) order.push_back(app.bundleID);
  EXPECT_EQ(order, (std::vector<std::string>{"com.c", "com.A", "com.b", "com.d"}));
}

}  // namespace
}  // namespace quaydel

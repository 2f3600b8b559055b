#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/appcatalog/NSExtensionMatching.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/Notify.h"

namespace platform::appcatalog {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string plistNaming(const std::string& identifier) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier +
         "</string></dict></plist>";
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notify::useInProcess();
    source = root.path() / "source";
  }
  fs::path makeApp(const std::string& name, const std::string& identifier, const std::string& wristIdentifier) {
    fs::path bundle = source / (name + ".app");
    writeFile(bundle / "Info.plist", plistNaming(identifier));
    writeFile(bundle / "Watch/W.app/Info.plist", plistNaming(wristIdentifier));
    writeFile(bundle / "Watch/W.app/Assets/face.txt", "0123456789");
    return bundle;
  }

  platform::testing::TemporaryDeviceRoot root;
  fs::path source;
};

TEST_F(CatalogTest, RegistersListsAndRemovesAppsWithGrowingSequenceNumbers) {
  auto first = LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist"));
  ASSERT_TRUE(first.ok()) << first.error().description();
  EXPECT_EQ(first->counterpartIdentifiers, std::vector<std::string>{"com.example.Tallyo.wrist"});
  auto again = LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist"));
  ASSERT_TRUE(again.ok());
  EXPECT_GT(again->sequenceNumber, first->sequenceNumber);
  EXPECT_FALSE(LSApplicationCatalog::knowledge().uuid.isNull());
  EXPECT_EQ(LSApplicationCatalog::knowledge().sequenceNumber, again->sequenceNumber);

  auto apps = LSApplicationCatalog::enumerateApplications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(LSApplicationCatalog::applicationIsInstalled("com.example.Tallyo"));
  ASSERT_TRUE(LSApplicationCatalog::unregister("com.example.Tallyo").ok());
  EXPECT_FALSE(LSApplicationCatalog::applicationIsInstalled("com.example.Tallyo"));
  EXPECT_FALSE(LSApplicationCatalog::unregister("com.example.Tallyo").ok());
}

// A database made anew starts its sequence numbers again, so a record names its database
// too: the same app and sequence number from a rebuilt database carry another cache GUID.
// Installers in several processes write the one database at once; each reads it, adds its
// record and writes it back. None may lose another's record.
TEST_F(CatalogTest, WritersAtOnceKeepEveryOnesRecord) {
  constexpr int kWriters = 4, kAppsEach = 6;
  std::vector<std::vector<fs::path>> bundles(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    for (int a = 0; a < kAppsEach; ++a) {
      const std::string name = "Quorra" + std::to_string(w) + "x" + std::to_string(a);
      bundles[w].push_back(makeApp(name, "com.example." + name, "com.example." + name + ".wrist"));
    }
  }
  // The one to be removed is there before the writers start.
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Brindle", "com.example.Brindle", "com.example.Brindle.w")).ok());
  std::vector<pid_t> children;
  for (int w = 0; w <= kWriters; ++w) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      if (w == kWriters) {
        ok = LSApplicationCatalog::unregister("com.example.Brindle").ok();
      } else {
        for (const auto& bundle : bundles[w]) ok = LSApplicationCatalog::registerBundle(bundle).ok() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> listed;
  for (const auto& app : LSApplicationCatalog::enumerateApplications()) listed.insert(app.bundleIdentifier);
  EXPECT_EQ(listed.size(), std::size_t{kWriters * kAppsEach});
  for (int w = 0; w < kWriters; ++w) {
    for (int a = 0; a < kAppsEach; ++a) {
      EXPECT_TRUE(listed.count("com.example.Quorra" + std::to_string(w) + "x" + std::to_string(a)));
    }
  }
  EXPECT_FALSE(listed.count("com.example.Brindle"));
}

// A daemon forbids an app's removal for a while; the Info.plist still has the last word
// once it allows it again, and the daemon's word survives a reinstall.
TEST_F(CatalogTest, ADaemonForbidsRemovalUntilItAllowsItAgain) {
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist")).ok());
  auto deletable = [] { return LSApplicationCatalog::applicationProxyForIdentifier("com.example.Tallyo")->isDeletable; };
  EXPECT_TRUE(deletable());
  ASSERT_TRUE(LSApplicationCatalog::setRemovalAllowed("com.example.Tallyo", false).ok());
  EXPECT_FALSE(deletable());
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist")).ok());
  EXPECT_FALSE(deletable()) << "a reinstall made the app removable again";
  ASSERT_TRUE(LSApplicationCatalog::setRemovalAllowed("com.example.Tallyo", true).ok());
  EXPECT_TRUE(deletable());

  // An app whose Info.plist forbids removal stays so when a daemon allows it.
  fs::path fixed = makeApp("Sternum", "com.example.Sternum", "com.example.Sternum.wrist");
  writeFile(fixed / "Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                  "<string>com.example.Sternum</string><key>LSDeletable</key><false/></dict></plist>");
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(fixed).ok());
  ASSERT_TRUE(LSApplicationCatalog::setRemovalAllowed("com.example.Sternum", true).ok());
  EXPECT_FALSE(LSApplicationCatalog::applicationProxyForIdentifier("com.example.Sternum")->isDeletable);

  auto missing = LSApplicationCatalog::setRemovalAllowed("com.example.Absent", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), kLSErrorNoSuchApp);
  EXPECT_FALSE(LSApplicationCatalog::applicationIsInstalled("com.example.Absent"));
}

TEST_F(CatalogTest, ARecordCarriesTheGUIDOfTheDatabaseItWasReadFrom) {
  auto first = LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist"));
  ASSERT_TRUE(first.ok()) << first.error().description();
  EXPECT_FALSE(first->cacheGUID.isNull());
  EXPECT_EQ(first->cacheGUID, LSApplicationCatalog::knowledge().uuid);
  EXPECT_EQ(LSApplicationCatalog::applicationProxyForIdentifier("com.example.Tallyo")->cacheGUID, first->cacheGUID);
  EXPECT_EQ(LSApplicationCatalog::enumerateApplications().at(0).cacheGUID, first->cacheGUID);

  // A damaged database is made anew.
  writeFile(platform::files::devicePath(kLSDatabasePath), "not a property list");
  auto again = LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->sequenceNumber, first->sequenceNumber);
  EXPECT_NE(again->cacheGUID, first->cacheGUID);
  EXPECT_EQ(again->cacheGUID, LSApplicationCatalog::knowledge().uuid);
}

TEST_F(CatalogTest, IdentifiersThatNameAPathOutsideTheirFolderAreRefused) {
  for (const auto& [identifier, wrist] : std::vector<std::pair<std::string, std::string>>{
           {"..", "com.example.ok.wrist"}, {"com.example/../../x", "com.example.ok.wrist"},
           {"com.example.ok", ".."}, {"com.example.ok", "../../../outside"}, {"", "com.example.ok.wrist"}}) {
    auto registered = LSApplicationCatalog::registerBundle(makeApp("Bad", identifier, wrist));
    ASSERT_FALSE(registered.ok()) << identifier << " / " << wrist;
    EXPECT_EQ(registered.error().code(), kLSErrorBadBundle);
    fs::remove_all(source);
  }
  EXPECT_TRUE(LSApplicationCatalog::enumerateApplications().empty());
}

TEST_F(CatalogTest, SnapshotCopiesTheWristAppAndNeverALinkOutOfIt) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", "com.example.Tallyo.wrist");
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(bundle).ok());
  // A link placed in the installed bundle afterwards, pointing out of it.
  writeFile(root.path() / "secret.txt", "do not copy");
  auto installed = LSApplicationCatalog::applicationProxyForIdentifier("com.example.Tallyo")->bundleURL;
  fs::create_symlink(root.path() / "secret.txt", installed / "Watch/W.app/leak.txt");
  fs::create_directory_symlink(root.path(), installed / "Watch/W.app/up");

  auto info = LSApplicationCatalog::installSnapshot("com.example.Tallyo", root.path() / "stage/Transfer", false);
  ASSERT_TRUE(info.ok()) << info.error().description();
  EXPECT_EQ((*info)[kLSBundleIdentifierKey].stringValue(), "com.example.Tallyo.wrist");
  auto infoSize = fs::file_size(installed / "Watch/W.app/Info.plist");
  EXPECT_EQ((*info)[kLSSnapshotDiskUsageKey].uint64Value(), infoSize + 10);
  EXPECT_TRUE(fs::exists(root.path() / "stage/Transfer/Assets/face.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "stage/Transfer/leak.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "stage/Transfer/up")));

  auto placeholder = LSApplicationCatalog::installSnapshot("com.example.Tallyo", root.path() / "stage/P", true);
  ASSERT_TRUE(placeholder.ok());
  EXPECT_EQ((*placeholder)[kLSSnapshotDiskUsageKey].uint64Value(), infoSize);
  EXPECT_FALSE(fs::exists(root.path() / "stage/P/Assets"));
  EXPECT_FALSE(LSApplicationCatalog::installSnapshot("com.example.None", root.path() / "stage/N", false).ok());
}

TEST_F(CatalogTest, TrustComesFromTheSettings) {
  EXPECT_TRUE(LSApplicationCatalog::isTrusted("com.example.Tallyo"));
  ASSERT_TRUE(UserDefaults::shared()
                  .setAppValue(kLSUntrustedAppsKey, Value(Array{Value("com.example.Tallyo")}), kLSSettingsDomain)
                  .ok());
  EXPECT_FALSE(LSApplicationCatalog::isTrusted("com.example.Tallyo"));
  EXPECT_TRUE(LSApplicationCatalog::isTrusted("com.example.Other"));
}

}  // namespace
// Two apps each carry an intents plug-in (one serving the intent, one another) and a plug-in
// of another point that lists the intent: only the first app's matches, and only it takes
// the intent as a user activity.
TEST_F(CatalogTest, IntentExtensionsAndUserActivitiesMatchWhatTheirPlistsList) {
  auto plist = [](const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
  };
  auto plugin = [&](const std::string& identifier, const std::string& point, const std::string& intent) {
    return plist("<key>CFBundleIdentifier</key><string>" + identifier + "</string><key>YSExtension</key><dict>" +
                 "<key>YSExtensionPointIdentifier</key><string>" + point + "</string><key>YSExtensionAttributes</key><dict>" +
                 "<key>IntentsSupported</key><array><string>" + intent + "</string></array></dict></dict>");
  };
  const fs::path quill = source / "Quillmoth.app", ferro = source / "Ferrowind.app";
  writeFile(quill / "Info.plist", plist("<key>CFBundleIdentifier</key><string>com.example.Quillmoth</string>"
                                        "<key>NSUserActivityTypes</key><array><string>INSendMessageIntent</string></array>"));
  writeFile(quill / "PlugIns/A.appex/Info.plist", plugin("com.example.Quillmoth.a", kNSExtensionIntentsPointIdentifier, "INSendMessageIntent"));
  writeFile(quill / "PlugIns/B.appex/Info.plist", plugin("com.example.Quillmoth.b", "com.example.other-point", "INSendMessageIntent"));
  writeFile(ferro / "Info.plist", plist("<key>CFBundleIdentifier</key><string>com.example.Ferrowind</string>"));
  writeFile(ferro / "PlugIns/A.appex/Info.plist", plugin("com.example.Ferrowind.a", kNSExtensionIntentsPointIdentifier, "INStartCallIntent"));
  auto quillApp = LSApplicationCatalog::registerBundle(quill);
  ASSERT_TRUE(quillApp.ok());
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(ferro).ok());

  const auto takers = applicationsForUserActivityType("INSendMessageIntent");
  ASSERT_EQ(takers.size(), 1u);
  EXPECT_EQ(takers[0].bundleIdentifier, "com.example.Quillmoth");
  EXPECT_TRUE(applicationsForUserActivityType("INStartCallIntent").empty());

  auto match = [](const Dictionary& attributes) {
    std::promise<std::pair<Result<std::vector<NSExtension>>, std::thread::id>> answer;
    NSExtensionBeginMatching(attributes, [&](Result<std::vector<NSExtension>> found) {
      answer.set_value({std::move(found), std::this_thread::get_id()});
    });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto got = future.get();
    EXPECT_NE(got.second, std::this_thread::get_id());  // never on the caller's thread
    return std::move(got.first);
  };
  auto everywhere = match(NSExtensionAttributesForIntent("INSendMessageIntent"));
  ASSERT_TRUE(everywhere.ok());
  ASSERT_EQ(everywhere->size(), 1u);
  EXPECT_EQ((*everywhere)[0].identifier, "com.example.Quillmoth.a");
  EXPECT_EQ((*everywhere)[0].containingBundleIdentifier, "com.example.Quillmoth");
  // Narrowed to the other app, which has no such extension: an empty answer, not an error.
  auto attributes = NSExtensionAttributesForIntent("INSendMessageIntent");
  attributes.set(kNSExtensionContainingAppKey, Value(LSApplicationCatalog::applicationProxyForIdentifier("com.example.Ferrowind")->bundleURL.string()));
  auto narrowed = match(attributes);
  ASSERT_TRUE(narrowed.ok());
  EXPECT_TRUE(narrowed->empty());
  EXPECT_FALSE(match(Dictionary{{kNSExtensionIntentKey, Value("INSendMessageIntent")}}).ok());
}

}  // namespace platform::appcatalog

namespace platform::appcatalog {
namespace {

class RecordingObserver : public LSApplicationWorkspaceObserver {
 public:
  void applicationsDidInstall(const std::vector<LSApplicationProxy>& applications) override { add("+", applications); }
  void applicationsDidUninstall(const std::vector<LSApplicationProxy>& applications) override { add("-", applications); }
  std::vector<std::string> heard;

 private:
  void add(const char* sign, const std::vector<LSApplicationProxy>& applications) {
    std::string line = sign;
    for (const auto& app : applications) line += " " + app.bundleIdentifier;
    heard.push_back(line);
  }
};

TEST_F(CatalogTest, WorkspaceObserversHearWhatCameAndWentSinceTheyStarted) {
  dispatch::testing::ManualClock clock;
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Before", "com.example.before", "com.example.before.w")));
  auto observer = std::make_shared<RecordingObserver>();
  auto& workspace = LSApplicationWorkspace::defaultWorkspace();
  workspace.addObserver(observer);
  clock.runUntilIdle();
  EXPECT_TRUE(observer->heard.empty()) << "what was there before is no change";

  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.tallyo", "com.example.tallyo.w")));
  clock.runUntilIdle();
  // Registered again: a new registration of the app, so an install.
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Tallyo", "com.example.tallyo", "com.example.tallyo.w")));
  clock.runUntilIdle();
  ASSERT_TRUE(LSApplicationCatalog::unregister("com.example.before"));
  clock.runUntilIdle();
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"+ com.example.tallyo", "+ com.example.tallyo", "- com.example.before"}));

  // Silent: nothing is told, and the next change is told against the last one told.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("WorkspaceObservers.Silent", Value(true), kLSSettingsDomain));
  ASSERT_TRUE(LSApplicationCatalog::unregister("com.example.tallyo"));
  clock.runUntilIdle();
  EXPECT_EQ(observer->heard.size(), 3u);
  ASSERT_TRUE(UserDefaults::shared().setAppValue("WorkspaceObservers.Silent", Value(), kLSSettingsDomain));
  ASSERT_TRUE(UserDefaults::shared().setAppValue("WorkspaceObservers.LagSeconds", Value(2.0), kLSSettingsDomain));
  ASSERT_TRUE(LSApplicationCatalog::registerBundle(makeApp("Before", "com.example.before", "com.example.before.w")));
  clock.advance(1);
  EXPECT_EQ(observer->heard.size(), 3u) << "a lagging workspace tells later";
  clock.advance(2);
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"+ com.example.tallyo", "+ com.example.tallyo", "- com.example.before",
                                                       "+ com.example.before", "- com.example.tallyo"}));

  workspace.removeObserver(observer.get());
}

}  // namespace
}  // namespace platform::appcatalog

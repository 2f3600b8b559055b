// Beta apps handed to the distribution app: once per app until it comes back or expires,
// with a URL whose values cannot add parameters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemons/app-install/Companion/Daemon/BXLQuilletInstallQueue.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace braxil::quillet_install_queue {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

BXLApplication betaApp(const std::string& watch = "com.example.Tallyo.wrist") {
  BXLApplication app;
  app.bundleIdentifier = watch;
  app.companionAppBundleID = "com.example.Tallyo";
  app.TivolenAppExtensionBundleID = watch + ".extension";
  app.isBetaApp = true;
  return app;
}

void installDistributionApp(const fs::path& root) {
  fs::path bundle = root / "source/Quillet.app";
  fs::create_directories(bundle);
  auto bytes = platform::plist::encode(Value(Dictionary{{"CFBundleIdentifier", Value(kBXLQuilletBundleID)}}),
                                       platform::plist::Format::Xml);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(platform::files::writeAtomically(bundle / "Info.plist", *bytes, platform::files::DataProtection::None));
  ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle));
}

bool eventually(const std::function<bool()>& done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(QuilletInstallQueueTest, TheHandOverURLNamesTheAppsAndItsValuesCannotAddParameters) {
  EXPECT_EQ(BXLQuilletProfilesActionURL(betaApp()),
            "srms-beta-action://?action=profiles&hostBundleID=com.example.Tallyo&TVAppBundleID=com.example.Tallyo.wrist"
            "&TVExtensionBundleID=com.example.Tallyo.wrist.extension");
  BXLApplication sly = betaApp();
  sly.TivolenAppExtensionBundleID = "x&action=delete#a+b=c d";
  EXPECT_EQ(BXLQuilletProfilesActionURL(sly).substr(BXLQuilletProfilesActionURL(sly).rfind('=') + 1),
            "x%26action%3Ddelete%23a%2Bb%3Dc%20d");
}

TEST(QuilletInstallQueueTest, ABetaAppIsHandedOverOnceUntilItComesBackAndANonBetaAppNever) {
  platform::testing::TemporaryDeviceRoot root;
  installDistributionApp(root.path());
  auto service = platform::apps::RHVSystemService::create();
  auto queue = BXLQuilletInstallQueue::create(service, 600, 5);

  BXLApplication plain = betaApp("com.example.Plain.wrist");
  plain.isBetaApp = false;
  queue->installWatchApp(plain);
  queue->installWatchApp(betaApp());
  queue->installWatchApp(betaApp());
  queue->drain();
  auto opened = service->openRequests();
  ASSERT_EQ(opened.size(), 1u) << "the non-beta app and the second hand-over open nothing";
  EXPECT_EQ(opened[0].bundleIdentifier, kBXLQuilletBundleID);
  EXPECT_EQ(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyPayloadURL].stringValue(),
            BXLQuilletProfilesActionURL(betaApp()));
  EXPECT_TRUE(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyActivateSuspended].boolValue());
  EXPECT_GT(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyLSSequenceNumber].int64Value(), 0);
  auto distribution = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(kBXLQuilletBundleID);
  ASSERT_TRUE(distribution);
  EXPECT_EQ(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyLSCacheGUID].stringValue(),
            distribution->cacheGUID.string());
  EXPECT_FALSE(distribution->cacheGUID.isNull());
  EXPECT_TRUE(queue->isOutstanding("com.example.Tallyo.wrist"));
  EXPECT_FALSE(queue->isOutstanding("com.example.Plain.wrist"));

  // Its install request came back: the next hand-over goes out again.
  queue->removePendingInstallForApp(betaApp());
  queue->removePendingInstallForApp(plain);
  queue->installWatchApp(betaApp());
  queue->drain();
  EXPECT_EQ(service->openRequests().size(), 2u);
}

TEST(QuilletInstallQueueTest, TheProfilesChangedNoticeOpensTheDistributionAppOnlyWhenItIsThere) {
  EXPECT_EQ(BXLQuilletProfilesChangedURL(std::nullopt), "srms-beta-action://?action=profilesChanged");
  Value changes(Dictionary{{"removed", Value(platform::Array{Value("profile-1")})}, {"n", Value(std::int64_t{1})},
                           {"blob", Value(platform::Data{0xfb, 0xff, 0xbf, 0xfe})}});
  auto url = BXLQuilletProfilesChangedURL(changes);
  ASSERT_TRUE(url);
  const std::string prefix = "srms-beta-action://?action=profilesChanged&changes=";
  ASSERT_EQ(url->rfind(prefix, 0), 0u) << *url;
  std::string value = url->substr(prefix.size());
  EXPECT_EQ(value.find_first_of("=+/&#"), std::string::npos) << value;
  auto bytes = platform::plist::encode(changes, platform::plist::Format::Binary);
  ASSERT_TRUE(bytes);
  if (bytes->size() % 3 != 0) {
    EXPECT_NE(value.find("%3D"), std::string::npos) << "padding travels escaped: " << value;
  }

  platform::testing::TemporaryDeviceRoot root;
  auto service = platform::apps::RHVSystemService::create();
  auto queue = BXLQuilletInstallQueue::create(service, 600, 5);
  queue->notifyProfilesChanged(std::nullopt);
  queue->drain();
  EXPECT_TRUE(service->openRequests().empty()) << "without the distribution app nothing opens";
  installDistributionApp(root.path());
  queue->notifyProfilesChanged(std::nullopt);
  queue->drain();
  auto opened = service->openRequests();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyPayloadURL].stringValue(),
            "srms-beta-action://?action=profilesChanged");
  EXPECT_TRUE(opened[0].options[platform::apps::RHVOpenApplicationOptionKeyActivateSuspended].boolValue());
}

TEST(QuilletInstallQueueTest, WithoutTheDistributionAppNothingOpensYetTheAppWaitsForItsExpiry) {
  platform::testing::TemporaryDeviceRoot root;
  auto service = platform::apps::RHVSystemService::create();
  auto queue = BXLQuilletInstallQueue::create(service, 0.2, 5);
  queue->installWatchApp(betaApp());
  queue->drain();
  EXPECT_TRUE(service->openRequests().empty());
  EXPECT_TRUE(queue->isOutstanding("com.example.Tallyo.wrist"));
  ASSERT_TRUE(eventually([&] { return !queue->isOutstanding("com.example.Tallyo.wrist"); }));
  installDistributionApp(root.path());
  queue->installWatchApp(betaApp());
  queue->drain();
  EXPECT_EQ(service->openRequests().size(), 1u) << "after expiry the app is handed over again";
}

TEST(QuilletInstallQueueTest, TheTimedListSweepsOnlyWhileItHoldsIdentifiers) {
  std::mutex mutex;
  std::vector<std::string> expired;
  auto list = BXLTimedIdentifierList::create(0.1, [&](const std::vector<std::string>& gone) {
    std::lock_guard lock(mutex);
    expired.insert(expired.end(), gone.begin(), gone.end());
  });
  EXPECT_FALSE(list->sweeping());
  EXPECT_TRUE(list->addIdentifierIfNotPresent("a"));
  EXPECT_FALSE(list->addIdentifierIfNotPresent("a"));
  EXPECT_TRUE(list->sweeping());
  EXPECT_TRUE(list->removeIdentifier("a"));
  EXPECT_FALSE(list->removeIdentifier("a"));
  EXPECT_FALSE(list->sweeping()) << "emptying the list stops the sweeps";
  list->updateTimeOnIdentifier("b");
  EXPECT_FALSE(list->containsIdentifier("b")) << "a refresh adds nothing";
  EXPECT_TRUE(list->addIdentifierIfNotPresent("c"));
  ASSERT_TRUE(eventually([&] { return !list->sweeping(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(expired, std::vector<std::string>{"c"});
  EXPECT_THROW(BXLTimedIdentifierList::create(0), std::invalid_argument);
}

}  // namespace
}  // namespace braxil::quillet_install_queue

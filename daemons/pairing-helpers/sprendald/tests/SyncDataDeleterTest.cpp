#include <gtest/gtest.h>

#include "daemons/pairing-helpers/sprendald/quarantine/ZRSyncDataDeleter.h"
#include "daemons/pairing-helpers/sprendald/tests/DeviceRootFixture.h"
#include "platform/base/PropertyList.h"

namespace sprendald {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Uuid;
using platform::Value;

const Uuid kStore = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const std::string kStorePath = "/var/mobile/Library/DeviceRegistry/11111111-2222-3333-4444-555555555555";
const std::string kArea = kStorePath + "/MigrationQuarantine";
const std::string kDescription = "/test/DeleterDataDescription.plist";

class SyncDataDeleterTest : public testing::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    Dictionary services;
    services.set("com.test.alpha", Dictionary{{"MobileLibrary", Array{Value("Alpha/a.db"), Value("Alpha/cache")}},
                                              {"PairingStorePath", Array{Value("alpha.plist")}}});
    services.set("com.test.beta", Dictionary{{"PairingStorePath", Array{Value("Beta")}}});
    services.set("com.test.escape",
                 Dictionary{{"MobileLibrary", Array{Value("../../../etc/passwd"), Value("/etc/hosts"), Value(3)}}});
    writeDescription(Dictionary{{"Services", services}});
  }

  void writeDescription(const Value& description) {
    auto bytes = platform::plist::encode(description, platform::plist::Format::Xml);
    ASSERT_TRUE(bytes.ok());
    makeDirectory("/test");
    ASSERT_TRUE(platform::files::writeAtomically(host(kDescription), *bytes, platform::files::DataProtection::None).ok());
  }

  ZRSyncDataDeleter deleter(std::optional<std::set<std::string>> services) {
    return ZRSyncDataDeleter(kStore, services, kDescription);
  }

  static std::vector<std::string> sources(const ZRSyncDataDeleter& d) {
    std::vector<std::string> out;
    for (const auto& item : d.job().items) out.push_back(item.sourcePath);
    return out;
  }

  static std::optional<platform::Error> run(const std::function<void(const ZRSyncDataDeleter::ErrorCompletion&)>& op) {
    int calls = 0;
    std::optional<platform::Error> result;
    op([&](const std::optional<platform::Error>& e) {
      ++calls;
      result = e;
    });
    EXPECT_EQ(calls, 1);
    return result;
  }
};

TEST_F(SyncDataDeleterTest, JobFollowsTheDescriptionAndRefusesPathsThatLeaveTheirBase) {
  auto all = deleter(std::nullopt);
  EXPECT_EQ(sources(all), (std::vector<std::string>{"/var/mobile/Library/Alpha/a.db", "/var/mobile/Library/Alpha/cache",
                                                     kStorePath + "/alpha.plist", kStorePath + "/Beta"}));
  EXPECT_EQ(all.job().items[0].quarantinePath, "_var_mobile_Library_Alpha_a.db");

  EXPECT_EQ(sources(deleter(std::set<std::string>{"com.test.beta"})), std::vector<std::string>{kStorePath + "/Beta"});
  EXPECT_TRUE(deleter(std::set<std::string>{"com.test.unknown", "com.test.escape"}).job().items.empty());
  EXPECT_TRUE(ZRSyncDataDeleter(kStore, std::nullopt, "/test/missing.plist").job().items.empty());
}

TEST_F(SyncDataDeleterTest, QuarantineThenUnquarantineRestoresTheData) {
  writeFile("/var/mobile/Library/Alpha/a.db", "original");
  writeFile(kStorePath + "/Beta/inner", "beta");
  auto d = deleter(std::nullopt);

  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  EXPECT_FALSE(exists("/var/mobile/Library/Alpha/a.db"));
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_Alpha_a.db"), "original");
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_DeviceRegistry_11111111-2222-3333-4444-555555555555_Beta/inner"),
            "beta");

  // Quarantined already: the second request moves nothing, even new data.
  writeFile("/var/mobile/Library/Alpha/a.db", "newer");
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile("/var/mobile/Library/Alpha/a.db"), "newer");

  EXPECT_FALSE(run([&](auto& c) { d.unquarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile("/var/mobile/Library/Alpha/a.db"), "original");
  EXPECT_EQ(readFile(kStorePath + "/Beta/inner"), "beta");
  EXPECT_FALSE(exists(kArea));
}

TEST_F(SyncDataDeleterTest, UnquarantineAndDeleteWithoutAnAreaChangeNothing) {
  writeFile("/var/mobile/Library/Alpha/a.db", "original");
  auto d = deleter(std::nullopt);
  EXPECT_FALSE(run([&](auto& c) { d.unquarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile("/var/mobile/Library/Alpha/a.db"), "original");

  int calls = 0;
  d.deleteQuarantinedDataWithCompletion([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(readFile("/var/mobile/Library/Alpha/a.db"), "original");
}

TEST_F(SyncDataDeleterTest, DeleteRemovesTheQuarantinedData) {
  writeFile("/var/mobile/Library/Alpha/a.db", "original");
  auto d = deleter(std::nullopt);
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  int calls = 0;
  d.deleteQuarantinedDataWithCompletion([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(exists(kArea));
  EXPECT_TRUE(exists(kStorePath));
  EXPECT_FALSE(exists("/var/mobile/Library/Alpha/a.db"));
}

TEST_F(SyncDataDeleterTest, UnknownServicesStillMakeAnEmptyArea) {
  auto d = deleter(std::set<std::string>{"com.test.unknown"});
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  EXPECT_TRUE(platform::files::isDirectory(host(kArea)));
}

TEST_F(SyncDataDeleterTest, AQuarantineCutShortIsFinishedByItsRerunAndKeepsWhatItMoved) {
  writeFile("/var/mobile/Library/Alpha/a.db", "original");
  writeFile(kStorePath + "/alpha.plist", "settings");
  // As a helper killed after its first move leaves it: the area with its marker, one item in.
  writeFile(kArea + "/" + kZRQuarantineIncompleteMarker, "");
  writeFile(kArea + "/_var_mobile_Library_Alpha_a.db", "original");
  (void)platform::files::removeItem(host("/var/mobile/Library/Alpha/a.db"));
  writeFile("/var/mobile/Library/Alpha/a.db", "recreated");

  auto d = deleter(std::nullopt);
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_Alpha_a.db"), "original") << "the moved copy is kept";
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_DeviceRegistry_11111111-2222-3333-4444-555555555555_alpha.plist"),
            "settings");
  EXPECT_FALSE(exists(kStorePath + "/alpha.plist"));
  EXPECT_FALSE(exists(kArea + "/" + kZRQuarantineIncompleteMarker));

  EXPECT_FALSE(run([&](auto& c) { d.unquarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile("/var/mobile/Library/Alpha/a.db"), "original");
  EXPECT_EQ(readFile(kStorePath + "/alpha.plist"), "settings");
  EXPECT_FALSE(exists(kArea));
}

TEST_F(SyncDataDeleterTest, AnItemThatCannotGoBackStaysInTheArea) {
  writeFile("/var/mobile/Library/Alpha/a.db", "original");
  auto d = deleter(std::set<std::string>{"com.test.alpha"});
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  // Its way back is blocked: a file now stands where its folder was.
  (void)platform::files::removeItem(host("/var/mobile/Library/Alpha"));
  writeFile("/var/mobile/Library/Alpha", "in the way");
  EXPECT_TRUE(run([&](auto& c) { d.unquarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_Alpha_a.db"), "original");
}

TEST_F(SyncDataDeleterTest, PathsWhoseFlattenedNamesCollideAreRefused) {
  writeDescription(Dictionary{{"Services", Dictionary{{"com.test.clash", Dictionary{{"MobileLibrary",
                                                                                     Array{Value("Clash/a_b"),
                                                                                           Value("Clash_a/b")}}}}}}});
  writeFile("/var/mobile/Library/Clash/a_b", "first");
  writeFile("/var/mobile/Library/Clash_a/b", "second");
  auto d = deleter(std::nullopt);
  EXPECT_EQ(sources(d), std::vector<std::string>{"/var/mobile/Library/Clash/a_b"});
  EXPECT_FALSE(run([&](auto& c) { d.quarantineDataWithCompletion(c); }));
  EXPECT_EQ(readFile(kArea + "/_var_mobile_Library_Clash_a_b"), "first");
  EXPECT_EQ(readFile("/var/mobile/Library/Clash_a/b"), "second");
}

}  // namespace
}  // namespace sprendald

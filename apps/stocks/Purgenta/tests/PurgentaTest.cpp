// Purgenta's clean-up over a device root of its own, with the registry and the sync service
// stood in for, so each test decides which devices exist and which syncs fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "apps/stocks/Purgenta/HLNAppRemovalService.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/stocks/QuoteClient.h"
#include "platform/stocks/QuoteService.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"

namespace {

namespace fs = std::filesystem;
namespace ps = platform::settings;
using platform::Error;
using platform::Uuid;
using platform::Value;

// Each test steers the service by setting the fields at the end of this class. The environment's
// lambdas capture the fixture and read those fields when called, so a change made between two
// removals takes effect on the second. The preferences are real files beneath the temporary root.
// The lookup of the container, the device list and the syncs are answered from the fields.
class PurgentaTest : public ::testing::Test {
 protected:
  // Leaves two keys in the group file and two devices on disk. The devices are not in the devices
  // list yet: a test adds those the registry should report, and with none added the registry
  // answers an empty list.
  void SetUp() override {
    container = platform::files::devicePath(platform::stocks::StocksGroupContainer(purgenta::kStocksGroupIdentifier));
    fs::create_directories(container);
    platform::stocks::StocksPreferences group(groupFile());
    ASSERT_TRUE(group.load());
    group.setObject("stocks", Value(platform::Array{Value("TKA")}));
    group.setObject("selectedSymbol", Value("TKA"));
    ASSERT_TRUE(group.synchronize());
    first = addDevice("first");
    second = addDevice("second");
  }

  fs::path groupFile() const { return container / platform::stocks::kStocksGroupPreferencesFile; }

  // Each of the two domains gets exactly one key, which is why the tests expect a count of 1 for
  // an untouched domain and 0 for a cleared one. The random pairing identifier keeps the entries
  // of two devices apart in synced.
  ps::ZPSDevice addDevice(const std::string& name) {
    ps::ZPSDevice device{Uuid::random(), platform::files::devicePath("/var/mobile/Library/DeviceRegistry/" + name).string()};
    fs::create_directories(device.pairingDataStorePath);
    ps::ZPSDomainAccessor vesk(purgenta::kStocksVeskDomain, device);
    EXPECT_TRUE(vesk.setObject("defaultStockSymbol", Value("TKB")));
    ps::ZPSDomainAccessor watch(platform::stocks::kStocksWatchDomain, device);
    EXPECT_TRUE(watch.setObject("rowDataType", Value(2)));
    return device;
  }

  // Opens a new accessor for each count instead of reusing the one that wrote the keys.
  static std::size_t keysOf(const std::string& domain, const ps::ZPSDevice& device) {
    return ps::ZPSDomainAccessor(domain, device).dictionaryRepresentation().size();
  }

  purgenta::PurgentaEnvironment environment() {
    purgenta::PurgentaEnvironment env;
    // Counts its calls, so that a test can tell whether the service keeps the answer or asks
    // again.
    env.groupContainer = [this]() -> std::optional<fs::path> {
      ++containerLookups;
      return hasContainer ? std::optional<fs::path>(container) : std::nullopt;
    };
    env.pairedDevices = [this]() -> platform::Result<std::vector<ps::ZPSDevice>> { return devices; };
    env.syncGroupKeys = [this](const std::vector<std::string>& keys) { groupSynced = keys; };
    // The keys are recorded before the failure is decided, so an entry in synced means the sync
    // was attempted, not that it succeeded. The entry's name is the pairing identifier, a space
    // and the domain.
    env.syncDeviceKeys = [this](const ps::ZPSDevice& device, const std::string& domain,
                                const std::vector<std::string>& keys) -> platform::Status {
      synced[device.pairingID.string() + " " + domain] = keys;
      if (failingDevices.count(device.pairingID.string())) return Error::withDescription("test", 1, "link down");
      return platform::ok();
    };
    // The pause does nothing here, so a removal runs straight through.
    env.pause = [] {};
    // Taken from the phone's environment, the one main builds, so the tests go through the same
    // list of folders as the service does.
    env.cacheFolders = purgenta::PurgentaEnvironment::phone().cacheFolders;
    // A stuck folder is refused before anything in it is touched. It is matched by its exact path,
    // so the set must hold the path just as the service passes it.
    env.removeFolder = [this](const fs::path& folder) -> platform::Status {
      if (stuckFolders.count(folder)) return Error::withDescription("test", 5, "busy");
      return platform::files::removeItem(folder);
    };
    return env;
  }

  // Returns what the service replied, with no value standing for success. The reply has to arrive
  // before removeAppWithReply returns, since it writes to locals captured by reference, and it has
  // to arrive exactly once.
  std::optional<Error> remove(purgenta::HLNAppRemovalService& service) {
    int replies = 0;
    std::optional<Error> answer;
    service.removeAppWithReply([&](std::optional<Error> error) {
      ++replies;
      answer = std::move(error);
    });
    EXPECT_EQ(replies, 1);
    return answer;
  }

  // Declared first, so it is built before the other fields and destroyed after them.
  platform::testing::TemporaryDeviceRoot root{"purgenta"};
  fs::path container;
  ps::ZPSDevice first, second;
  std::vector<ps::ZPSDevice> devices;
  bool hasContainer = true;
  int containerLookups = 0;
  std::set<std::string> failingDevices;
  std::set<fs::path> stuckFolders;
  std::vector<std::string> groupSynced;
  std::map<std::string, std::vector<std::string>> synced;
};

// Covers the full run with two devices, then a repeat on the same service object.
TEST_F(PurgentaTest, ClearsTheGroupAndEveryDevicesDomainsAndSyncsTheRemovedKeys) {
  devices = {first, second};
  purgenta::HLNAppRemovalService service(environment());
  EXPECT_FALSE(remove(service));

  platform::stocks::StocksPreferences group(groupFile());
  ASSERT_TRUE(group.load());
  EXPECT_TRUE(group.contents().empty());
  // Compared as sets, so the order in which the keys were removed does not matter.
  EXPECT_EQ(std::set<std::string>(groupSynced.begin(), groupSynced.end()), (std::set<std::string>{"selectedSymbol", "stocks"}));
  for (const auto& device : devices) {
    for (const auto& domain : purgenta::PurgentaDeviceDomains()) {
      EXPECT_EQ(keysOf(domain, device), 0u) << domain;
      // Indexing the map adds an empty list for a domain that was never synced, so a missed sync
      // shows here as 0 instead of 1.
      EXPECT_EQ(synced[device.pairingID.string() + " " + domain].size(), 1u) << domain;
    }
  }
  // A second run (after a crash, say) finds nothing left and still succeeds, the
  // container looked up once for the object.
  synced.clear();
  // With no keys left in a domain, its sync is not called at all, so synced stays empty after the
  // clear above.
  EXPECT_FALSE(remove(service));
  EXPECT_TRUE(synced.empty());
  EXPECT_EQ(containerLookups, 1);
}

// The missing container ends the removal before the devices are reached: the domain still holds
// its one key and no device was told.
TEST_F(PurgentaTest, WithoutAContainerAnswersCodeFourAndRemovesNothing) {
  devices = {first};
  hasContainer = false;
  purgenta::HLNAppRemovalService service(environment());
  auto error = remove(service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), purgenta::kPurgentaErrorDomain);
  EXPECT_EQ(error->code(), 4);
  EXPECT_EQ(error->userInfo()["BundleId"].stringValue(""), "com.orvek.stocks");
  EXPECT_EQ(error->userInfo()["PrefsGroupId"].stringValue(""), "group.com.orvek.stocks");
  EXPECT_EQ(error->userInfo()[purgenta::kLocalizedFailureReasonKey].stringValue(""), "Group container URL was nil.");
  EXPECT_EQ(keysOf(purgenta::kStocksVeskDomain, first), 1u);
  EXPECT_TRUE(synced.empty());
}

// The first run has neither a group file nor a device, and succeeds with no group keys to sync.
// The device is added only afterwards, and the same service finds it because the device list is
// read anew on each run.
TEST_F(PurgentaTest, NoGroupFileOrNoDevicesIsNoFailure) {
  fs::remove(groupFile());
  purgenta::HLNAppRemovalService service(environment());
  EXPECT_FALSE(remove(service));
  EXPECT_TRUE(groupSynced.empty());
  devices = {second};
  EXPECT_FALSE(remove(service));
  EXPECT_EQ(keysOf(platform::stocks::kStocksWatchDomain, second), 0u);
}

// The order of the list matters: the failing device comes first, so a result overwritten by the
// second device's success would show up as no error.
TEST_F(PurgentaTest, AnEarlierDevicesFailureIsNotHiddenByALaterSuccess) {
  devices = {first, second};
  failingDevices = {first.pairingID.string()};
  purgenta::HLNAppRemovalService service(environment());
  auto error = remove(service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1);
  EXPECT_EQ(error->userInfo()[platform::kLocalizedDescriptionKey].stringValue(""),
            "Unable to synchronize device specific Vesk defaults for AppRemoval.");
  // The other device was still cleaned and told.
  EXPECT_EQ(keysOf(purgenta::kStocksVeskDomain, second), 0u);
  EXPECT_EQ(synced.count(second.pairingID.string() + " " + purgenta::kStocksVeskDomain), 1u);
}

// An error from the registry differs from an empty list, which counts as success. The answer
// carries the service's own code -1, not the registry's 2.
TEST_F(PurgentaTest, ARegistryThatCannotListDevicesIsAFailure) {
  purgenta::HLNAppRemovalService service([this] {
    auto env = environment();
    env.pairedDevices = []() -> platform::Result<std::vector<ps::ZPSDevice>> {
      return Error::withDescription("test", 2, "registry down");
    };
    return env;
  }());
  auto error = remove(service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1);
}

// The news kept per stock and a timed launch's offline answers go with the preferences;
// a cache that stays is a failure, and a group that could not be cleaned stops before them.
class PurgentaCacheTest : public PurgentaTest {
 protected:
  // The base set-up has to run first, as it makes the container and the device that these tests
  // rely on. Each cache gets a file inside a subfolder, so removing it must work on a folder that
  // is not empty.
  void SetUp() override {
    PurgentaTest::SetUp();
    news = platform::stocks::NewsUpdater::newsCacheDirectory();
    offline = platform::stocks::QuoteClient::offlineDataDirectory();
    for (const auto& folder : {news, offline}) {
      fs::create_directories(folder / "inner");
      ASSERT_TRUE(platform::files::writeAtomically(folder / "inner" / "kept.plist", platform::Data{1, 2}, platform::files::DataProtection::None));
    }
    devices = {first};
  }
  fs::path news, offline;
};

TEST_F(PurgentaCacheTest, TheNewsCacheAndTheOfflineDataGoWithThePreferences) {
  purgenta::HLNAppRemovalService service(environment());
  EXPECT_FALSE(remove(service));
  EXPECT_FALSE(fs::exists(news));
  EXPECT_FALSE(fs::exists(offline));
  EXPECT_EQ(keysOf(purgenta::kStocksVeskDomain, first), 0u);
  // Nothing left to remove the second time is no failure.
  EXPECT_FALSE(remove(service));
}

// Only the news folder refuses to go. The offline data and the device's keys must be gone all the
// same, so one failed folder does not end the run.
TEST_F(PurgentaCacheTest, AFolderThatStaysIsAFailureAndTheOtherStillGoes) {
  stuckFolders = {news};
  purgenta::HLNAppRemovalService service(environment());
  auto error = remove(service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1);
  EXPECT_EQ(error->userInfo()[platform::kLocalizedDescriptionKey].stringValue(""),
            "Unable to remove cached stocks data for AppRemoval.");
  EXPECT_TRUE(fs::exists(news));
  EXPECT_FALSE(fs::exists(offline));
  EXPECT_EQ(keysOf(purgenta::kStocksVeskDomain, first), 0u);
}

// Device and cache failures share the code -1, so the description is what tells which one was
// answered.
TEST_F(PurgentaCacheTest, ADeviceFailureStaysTheAnswerButTheCachesStillGo) {
  failingDevices = {first.pairingID.string()};
  purgenta::HLNAppRemovalService service(environment());
  auto error = remove(service);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->userInfo()[platform::kLocalizedDescriptionKey].stringValue(""),
            "Unable to synchronize device specific Vesk defaults for AppRemoval.");
  EXPECT_FALSE(fs::exists(news));
  EXPECT_FALSE(fs::exists(offline));
}

// The counterpart of the device failure above: a missing container stops the run before the
// caches, and even the files inside them remain.
TEST_F(PurgentaCacheTest, WithoutAContainerTheCachesStay) {
  hasContainer = false;
  purgenta::HLNAppRemovalService service(environment());
  ASSERT_TRUE(remove(service));
  EXPECT_TRUE(fs::exists(news / "inner" / "kept.plist"));
  EXPECT_TRUE(fs::exists(offline / "inner" / "kept.plist"));
}

}  // namespace

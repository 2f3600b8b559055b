// ZRRootCommander and the real sprendald, started by bus activation on a private bus.
#include <gtest/gtest.h>

#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "daemons/registry/roothelper/tests/RootHelperTesting.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace quellind::root_helper_integration {
namespace {

namespace files = platform::files;
using platform::Array;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
using testing::Answers;

// Runs the client against a helper in another process, so the results are checked through the
// files it leaves. Tests name phone paths, and host() turns them into the places on this machine
// where those files really are.
class RootHelperIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  // Blocks the test's thread while the completion runs on queue_. The two must differ: the client
  // waits for that queue when it handles some replies, so blocking it here would stop the answer
  // from arriving.
  std::optional<Error> await(const std::function<void(ZRQueuePtr, ZRErrorCompletion)>& request) {
    auto answers = std::make_shared<Answers<std::optional<Error>>>();
    request(queue_, [answers](const std::optional<Error>& e) { answers->add(e); });
    return answers->first();
  }
  static std::filesystem::path host(const std::string& phonePath) { return files::devicePath(phonePath); }
  // Returns nothing because ASSERT_TRUE leaves the function it stands in; a failure is recorded
  // and ends this helper, while the calling test goes on.
  static void makeDirectory(const std::string& phonePath) {
    ASSERT_TRUE(files::createDirectory(host(phonePath), files::Intermediates::Create).ok());
  }
  static void writeFile(const std::string& phonePath, const platform::Data& data) {
    makeDirectory(std::filesystem::path(phonePath).parent_path().string());
    ASSERT_TRUE(files::writeAtomically(host(phonePath), data, files::DataProtection::None).ok());
  }
  // A file that cannot be read gives a text that no test writes, so a comparison fails and shows
  // it.
  static std::string readFile(const std::string& phonePath) {
    auto data = files::readFile(host(phonePath));
    return data.ok() ? platform::stringFromData(*data) : "<missing>";
  }

  // An empty environment takes the defaults: the real service name, the volatile preference domain
  // and real OS transactions. Passing one at all gives each test a state of its own, so no
  // connection is carried over from the bus of the test before.
  ZRRootCommander commander_{ZRRootCommanderEnvironment{}};
  ZRQueuePtr queue_ = platform::dispatch::Queue::serial("test.caller");
};

TEST_F(RootHelperIntegrationTest, LaunchDirectoryStateFollowsTheRequests) {
  const std::string state = "/System/Library/VeskLaunchDaemons.launch-state";
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.enableVeskDaemonsWithBool(true, q, c); }));
  EXPECT_EQ(readFile(state), "enabled\n");
  // The state asked for differs from the one just recorded, so this request is sent as well.
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.enableVeskDaemonsWithBool(false, q, c); }));
  EXPECT_EQ(readFile(state), "disabled\n");
  // Recorded as set: the same request again does not reach the helper.
  ASSERT_TRUE(platform::files::removeItem(host(state)).ok());
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.enableVeskDaemonsWithBool(false, q, c); }));
  // Had the request reached the helper, it would have written the file again.
  EXPECT_FALSE(files::fileExists(host(state)));
}

// Sets up a store to keep, a stale one and a directory whose name is not a UUID, then checks which
// of them a clean-up and a delete may touch.
TEST_F(RootHelperIntegrationTest, StoresAreRemovedOnlyInsideDeviceRegistry) {
  const std::string dir = "/var/mobile/Library/DeviceRegistry/";
  const Uuid kept = Uuid::random();
  const Uuid stale = Uuid::random();
  makeDirectory(dir + kept.string() + "/data");
  makeDirectory(dir + stale.string());
  makeDirectory(dir + "NotAStore");

  // Nothing is recorded yet, so index 1 is not below the record and the request is sent.
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.cleanupPairedStoreWithUUIDs({kept}, 1, q, c); }));
  EXPECT_TRUE(files::fileExists(host(dir + kept.string() + "/data")));
  EXPECT_FALSE(files::fileExists(host(dir + stale.string())));
  // Not on the keep list either, but its name is not a UUID, so the clean-up does not take it for
  // a store.
  EXPECT_TRUE(files::fileExists(host(dir + "NotAStore")));

  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.deletePairedStoreWithUUID(kept, q, c); }));
  EXPECT_FALSE(files::fileExists(host(dir + kept.string())));
  // Deleting a store twice is an error. The helper's own file error comes through unchanged, so a
  // caller can tell a missing store from a helper that did not answer.
  auto again = await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander_.deletePairedStoreWithUUID(kept, q, c); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is(files::kErrorDomain, files::kErrorNotFound)) << again->description();
  EXPECT_TRUE(files::isDirectory(host(dir)));
}

TEST_F(RootHelperIntegrationTest, BackupHashIsTheDigestOfTheRestoreDate) {
  // No restore date has been stored yet, so the helper answers with empty data.
  auto none = commander_.backupHash();
  ASSERT_TRUE(none.ok()) << none.error().description();
  EXPECT_TRUE(none->empty());

  const Value restored(platform::Date::fromUnixTime(1712345678.5));
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("RestoreInfo", Value(Dictionary{{"RestoreDate", restored}}), "com.orvek.Archivane")
                  .ok());
  auto hash = commander_.backupHash();
  ASSERT_TRUE(hash.ok()) << hash.error().description();
  // The digest is taken over the printed form of the date, so client and helper must print dates
  // alike, and a change to that form would change the hash of the same restore.
  EXPECT_EQ(*hash, platform::crypto::sha256(platform::dataFromString(restored.description())));
  EXPECT_EQ(hash->size(), 32u);
}

TEST_F(RootHelperIntegrationTest, QuarantinedDataGoesAsideAndComesBack) {
  const Uuid store = Uuid::random();
  // Paths under "MobileLibrary" are relative to /var/mobile/Library, so this entry names
  // /var/mobile/Library/Sync/state.db.
  Dictionary services{{"com.test.sync", Dictionary{{"MobileLibrary", Array{Value("Sync/state.db")}}}}};
  auto description = platform::plist::encode(Dictionary{{"Services", services}}, platform::plist::Format::Binary);
  ASSERT_TRUE(description.ok());
  writeFile("/System/Library/PrivateFrameworks/VeskRegistry.framework/DeleterDataDescription.plist", *description);
  writeFile("/var/mobile/Library/Sync/state.db", platform::dataFromString("synced"));
  // The quarantine lies inside the store's own directory. The test does not create either of them;
  // the helper does so when it first needs them.
  const std::string area = "/var/mobile/Library/DeviceRegistry/" + store.string() + "/MigrationQuarantine";

  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.quarantineDataWithStoreUUID(store, std::set<std::string>{"com.test.sync"}, q, c);
  }));
  // The file is stored flat under its full path, with each slash turned into an underscore:
  // /var/mobile/Library/Sync/state.db becomes _var_mobile_Library_Sync_state.db.
  EXPECT_EQ(readFile(area + "/_var_mobile_Library_Sync_state.db"), "synced");
  EXPECT_FALSE(files::fileExists(host("/var/mobile/Library/Sync/state.db")));

  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.unquarantineDataWithStoreUUID(store, std::set<std::string>{"com.test.sync"}, q, c);
  }));
  EXPECT_EQ(readFile("/var/mobile/Library/Sync/state.db"), "synced");
  // Once its data is back in place, the quarantine directory itself is removed.
  EXPECT_FALSE(files::fileExists(host(area)));

  // Sets the restored file aside a second time, so that there is something to delete. Quarantine
  // requests are not recorded, so the repeat is sent like the first.
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.quarantineDataWithStoreUUID(store, std::set<std::string>{"com.test.sync"}, q, c);
  }));
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.deleteQuarantinedDataWithStoreUUID(store, q, c);
  }));
  EXPECT_FALSE(files::fileExists(host(area)));
  // The data is gone from both places: deleting the quarantine does not put the file back.
  EXPECT_FALSE(files::fileExists(host("/var/mobile/Library/Sync/state.db")));
}

// The migration names no services: the helper then sets aside every one it describes.
TEST_F(RootHelperIntegrationTest, NoServiceListQuarantinesEveryDescribedService) {
  const Uuid store = Uuid::random();
  // Two services with one file each, so that a helper which handled only one of them would be
  // noticed.
  Dictionary services{{"com.test.sync", Dictionary{{"MobileLibrary", Array{Value("Sync/state.db")}}}},
                      {"com.test.notes", Dictionary{{"MobileLibrary", Array{Value("Notes/notes.db")}}}}};
  auto description = platform::plist::encode(Dictionary{{"Services", services}}, platform::plist::Format::Binary);
  ASSERT_TRUE(description.ok());
  writeFile("/System/Library/PrivateFrameworks/VeskRegistry.framework/DeleterDataDescription.plist", *description);
  writeFile("/var/mobile/Library/Sync/state.db", platform::dataFromString("synced"));
  writeFile("/var/mobile/Library/Notes/notes.db", platform::dataFromString("noted"));
  const std::string area = "/var/mobile/Library/DeviceRegistry/" + store.string() + "/MigrationQuarantine";

  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.quarantineDataWithStoreUUID(store, std::nullopt, q, c);
  }));
  EXPECT_EQ(readFile(area + "/_var_mobile_Library_Sync_state.db"), "synced");
  EXPECT_EQ(readFile(area + "/_var_mobile_Library_Notes_notes.db"), "noted");

  // The way back names no services either, and must return both files, not just one.
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander_.unquarantineDataWithStoreUUID(store, std::nullopt, q, c);
  }));
  EXPECT_EQ(readFile("/var/mobile/Library/Sync/state.db"), "synced");
  EXPECT_EQ(readFile("/var/mobile/Library/Notes/notes.db"), "noted");
}

}  // namespace
}  // namespace quellind::root_helper_integration

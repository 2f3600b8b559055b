#include <gtest/gtest.h>

#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "daemons/pairing-helpers/sprendald/tests/DeviceRootFixture.h"
#include "daemons/pairing-helpers/sprendald/tests/Waiter.h"
#include "platform/base/UserDefaults.h"
#include "platform/crypto/Digest.h"

namespace sprendald {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
using testing::Waiter;

TEST(LaunchDaemonEntitlementTest, OnlyATrueBooleanGrantsTheService) {
  struct Case {
    Value value;
    bool granted;
  } cases[] = {
      {Value(true), true},      {Value(1), false},       {Value(false), false}, {Value(0), false},
      {Value("true"), false},   {Value("1"), false},     {Value(), false},      {Value(platform::Array{Value(true)}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZRLaunchDaemon::entitlementGrantsService(c.value), c.granted) << c.value.description();
  }
}

class RecordingDirectories : public ZRLaunchDirectories {
 public:
  int enableDirectory(const std::string& directory) override { return record("enable " + directory); }
  int disableDirectory(const std::string& directory) override { return record("disable " + directory); }
  int record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    return status;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  int status = 0;
};

class LaunchDaemonTest : public testing::DeviceRootTest {
 protected:
  std::optional<Error> enable(const std::shared_ptr<ZRLaunchDaemon>& daemon, bool flag) {
    auto answer = std::make_shared<Waiter<std::optional<Error>>>();
    daemon->hlnEnableVeskDaemonsWithBool(flag, [answer](const std::optional<Error>& e) { answer->set(e); });
    return answer->wait().value_or(Error("test", -1));
  }

  static std::optional<Error> cleanup(ZRLaunchDaemon& daemon, const std::vector<Uuid>& keep) {
    int calls = 0;
    std::optional<Error> result;
    daemon.hlnCleanupPairingStoreWithUUIDs(keep, [&](const std::optional<Error>& e) {
      ++calls;
      result = e;
    });
    EXPECT_EQ(calls, 1);
    return result;
  }
};

TEST_F(LaunchDaemonTest, EnableAndDisableCallTheServiceManagerEveryTime) {
  auto directories = std::make_shared<RecordingDirectories>();
  auto daemon = ZRLaunchDaemon::create({directories, {}});
  EXPECT_FALSE(enable(daemon, false));
  EXPECT_FALSE(enable(daemon, false));
  EXPECT_FALSE(enable(daemon, true));
  EXPECT_EQ(directories->calls,
            (std::vector<std::string>{"disable /System/Library/VeskLaunchDaemons",
                                      "disable /System/Library/VeskLaunchDaemons",
                                      "enable /System/Library/VeskLaunchDaemons"}));

  directories->status = 5;
  auto failed = enable(daemon, true);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->is(kZRPairingErrorDomain, kZRPairingErrorRootHelper));
  const std::string line = failed->localizedDescription();
  EXPECT_EQ(line.rfind("launch_enable_directory(\"/System/Library/VeskLaunchDaemons\") duration: ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" returned 5")) << line;
}

TEST_F(LaunchDaemonTest, DefaultLaunchDirectoriesRecordTheStateUnderTheDeviceRoot) {
  auto daemon = ZRLaunchDaemon::create();
  const std::string state = "/System/Library/VeskLaunchDaemons.launch-state";
  EXPECT_FALSE(enable(daemon, true));
  EXPECT_EQ(readFile(state), "enabled\n");
  EXPECT_FALSE(enable(daemon, false));
  EXPECT_EQ(readFile(state), "disabled\n");
  EXPECT_EQ(ZRDeviceRootLaunchDirectories::stateFilePath("/System/Library/VeskLaunchDaemons"),
            root_.path() / "System/Library/VeskLaunchDaemons.launch-state");
}

TEST_F(LaunchDaemonTest, CleanupRemovesOnlyUuidNamedStoresNotKept) {
  const std::string dir = "/var/mobile/Library/DeviceRegistry/";
  const Uuid keep = *Uuid::parse("AAAAAAAA-0000-0000-0000-000000000001");
  makeDirectory(dir + keep.string());
  makeDirectory(dir + "BBBBBBBB-0000-0000-0000-000000000002");
  writeFile(dir + "cccccccc-0000-0000-0000-000000000003", "lower-case name");
  makeDirectory(dir + "NotAStore");
  writeFile(dir + "history.plist", "x");

  EXPECT_FALSE(cleanup(*ZRLaunchDaemon::create(), {keep}));
  EXPECT_TRUE(exists(dir + keep.string()));
  EXPECT_FALSE(exists(dir + "BBBBBBBB-0000-0000-0000-000000000002"));
  EXPECT_FALSE(exists(dir + "cccccccc-0000-0000-0000-000000000003"));
  EXPECT_TRUE(exists(dir + "NotAStore"));
  EXPECT_TRUE(exists(dir + "history.plist"));

  EXPECT_FALSE(cleanup(*ZRLaunchDaemon::create(), {}));
  EXPECT_FALSE(exists(dir + keep.string()));
  EXPECT_TRUE(exists(dir + "NotAStore"));
}

TEST_F(LaunchDaemonTest, CleanupWithoutTheDirectoryRepliesTheListingError) {
  auto error = cleanup(*ZRLaunchDaemon::create(), {});
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) << error->description();
}

TEST_F(LaunchDaemonTest, DeleteRemovesTheStoreAndPassesTheFileErrorOn) {
  const Uuid store = Uuid::random();
  const std::string path = "/var/mobile/Library/DeviceRegistry/" + store.string();
  writeFile(path + "/data.db", "x");
  auto daemon = ZRLaunchDaemon::create();
  std::vector<std::optional<Error>> replies;
  daemon->hlnDeletePairedStoreWithUUID(store, [&](const std::optional<Error>& e) { replies.push_back(e); });
  daemon->hlnDeletePairedStoreWithUUID(store, [&](const std::optional<Error>& e) { replies.push_back(e); });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0]);
  ASSERT_TRUE(replies[1]);
  EXPECT_TRUE(replies[1]->is(platform::files::kErrorDomain, platform::files::kErrorNotFound));
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists("/var/mobile/Library/DeviceRegistry"));
}

TEST_F(LaunchDaemonTest, BackupHashIsTheDigestOfTheRestoreDateOrEmpty) {
  const platform::Date restored = platform::Date::fromUnixTime(1700000000.25);
  const Data digest = platform::crypto::sha256(platform::dataFromString(Value(restored).description()));
  struct Case {
    const char* name;
    Value restoreInfo;
    Data expected;
  } cases[] = {
      {"never restored", Value(), {}},
      {"not a dictionary", Value("2024-01-01"), {}},
      {"no restore date", Value(Dictionary{{"Other", Value(1)}}), {}},
      {"restore date", Value(Dictionary{{"RestoreDate", Value(restored)}}), digest},
  };
  auto& defaults = platform::UserDefaults::shared();
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults.setAppValue(kZRBackupRestoreInfoKey, c.restoreInfo, kZRBackupPreferencesDomain).ok());
    int calls = 0;
    Data hash{0xFF};
    ZRLaunchDaemon::create()->hlnGetBackupHashWithCompletion([&](const Data& h, const std::optional<Error>& e) {
      ++calls;
      hash = h;
      EXPECT_FALSE(e);
    });
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(hash, c.expected) << c.name;
  }
  EXPECT_EQ(digest.size(), 32u);
}

}  // namespace
}  // namespace sprendald

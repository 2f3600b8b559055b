// The real sprendald, started by bus activation on a private bus.
#include "daemons/pairing-helpers/sprendald/quarantine/ZRSyncDataDeleter.h"
#include "platform/base/PropertyList.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"
#include "daemons/pairing-helpers/sprendald/tests/Waiter.h"
#include "platform/base/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"

extern char** environ;

namespace sprendald {
namespace {

namespace files = platform::files;
namespace ipc = platform::ipc;
using platform::Array;
using platform::Error;
using platform::Result;
using platform::Uuid;
using platform::Value;
using testing::Waiter;

constexpr const char* kLogFile = "/var/log/sprendald-test.log";

class SprendaldIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper inherits these through the bus: its log lands in a file of the device root.
    setenv("LOG_FILE", kLogFile, 1);
    setenv("LOG_PRIVATE", "1", 1);
    auto started = bus_.start();
    ASSERT_TRUE(started.ok()) << started.error().description();
    connection_ = ipc::Connection::create(roothelper::kServiceName, ipc::ConnectionOptions::Privileged);
    connection_->setRemoteObjectInterface(platform::ipc::Definition<roothelper::ZRLaunchDaemonHLNDaemonDelegate>::interface());
    connection_->resume();
  }
  void TearDown() override {
    connection_->invalidate();
    bus_.stop();
    unsetenv("LOG_FILE");
    unsetenv("LOG_PRIVATE");
  }

  // Sent without the client-side check, so the helper's own checks are what is tested.
  Result<Array> call(const std::string& method, Array arguments) {
    auto raw = ipc::Connection::create(roothelper::kServiceName, ipc::ConnectionOptions::Privileged);
    raw->resume();
    auto answer = std::make_shared<Waiter<Result<Array>>>();
    raw->remoteObjectProxyWithErrorHandler([answer](const Error& e) { answer->set(e); })
        .call(method, std::move(arguments), [answer](const Array& v) { answer->set(v); });
    auto result = answer->wait();
    raw->invalidate();
    if (!result) return Error("test", -1);
    return *result;
  }

  std::string logText() {
    auto data = files::readFile(files::devicePath(kLogFile));
    return data.ok() ? platform::stringFromData(*data) : "";
  }

  static std::filesystem::path host(const std::string& phonePath) { return files::devicePath(phonePath); }
  static void makeDirectory(const std::string& phonePath) {
    ASSERT_TRUE(files::createDirectory(host(phonePath), files::Intermediates::Create).ok());
  }

  ipc::testing::PrivateBus bus_;
  std::shared_ptr<ipc::Connection> connection_;
};

std::string runProbe() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string path = SPRENDALD_PROBE_PATH;
  std::vector<char*> argv = {path.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

TEST_F(SprendaldIntegrationTest, EntitledClientIsServedAndUnentitledOneRefused) {
  auto hash = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kGetBackupHash.name, {});
  ASSERT_TRUE(hash.ok()) << hash.error().description();
  ASSERT_EQ(hash->size(), 2u);
  EXPECT_EQ(hash->at(0), Value(platform::Data{}));
  EXPECT_TRUE(hash->at(1).isNull());
  EXPECT_EQ(logText().find("No entitlement"), std::string::npos);

  EXPECT_EQ(runProbe(), "error " + std::to_string(static_cast<int>(ipc::ErrorCode::ConnectionRefused)) + "\n");
  EXPECT_NE(logText().find("No entitlement com.orvek.vesk.veskregistry.sprendald"), std::string::npos) << logText();
}

TEST_F(SprendaldIntegrationTest, StoreRemovalStaysInsideDeviceRegistry) {
  const std::string dir = "/var/mobile/Library/DeviceRegistry/";
  const Uuid kept = Uuid::random();
  const Uuid stale = Uuid::random();
  makeDirectory(dir + kept.string());
  makeDirectory(dir + stale.string());
  makeDirectory(dir + "NotAStore");
  makeDirectory("/var/mobile/Library/Precious");

  // Text where a UUID belongs is refused before any command runs.
  for (const Value& bad : {Value("../Precious"), Value(".."), Value(""), Value(platform::Data(16, 0))}) {
    auto refused = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, {bad});
    ASSERT_FALSE(refused.ok()) << bad.description();
    EXPECT_TRUE(ipc::isError(refused.error(), ipc::ErrorCode::ArgumentsRefused)) << refused.error().description();
  }
  auto badKeep = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kCleanupPairingStore.name, {Value(Array{Value("../Precious")})});
  ASSERT_FALSE(badKeep.ok());
  EXPECT_TRUE(ipc::isError(badKeep.error(), ipc::ErrorCode::ArgumentsRefused));

  auto cleaned = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kCleanupPairingStore.name, {Value(Array{Value(kept)})});
  ASSERT_TRUE(cleaned.ok()) << cleaned.error().description();
  EXPECT_TRUE(cleaned->at(0).isNull());
  EXPECT_TRUE(files::fileExists(host(dir + kept.string())));
  EXPECT_FALSE(files::fileExists(host(dir + stale.string())));
  EXPECT_TRUE(files::fileExists(host(dir + "NotAStore")));

  auto deleted = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, {Value(kept)});
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->at(0).isNull());
  EXPECT_FALSE(files::fileExists(host(dir + kept.string())));

  auto again = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, {Value(kept)});
  ASSERT_TRUE(again.ok());
  auto error = Error::fromValue(again->at(0));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is(files::kErrorDomain, files::kErrorNotFound));

  EXPECT_TRUE(files::isDirectory(host("/var/mobile/Library/DeviceRegistry")));
  EXPECT_TRUE(files::isDirectory(host("/var/mobile/Library/Precious")));
}

// A helper killed in the middle of a quarantine, as the bus starts it again.
class SprendaldKillTest : public SprendaldIntegrationTest {
 protected:
  void SetUp() override {
    once_ = std::filesystem::temp_directory_path() / ("sprendald-kill-" + Uuid::random().string());
    setenv(files::testing::kKillPointVariable, "sprendald.quarantine.moved", 1);
    setenv(files::testing::kKillPointOnceVariable, once_.c_str(), 1);
    SprendaldIntegrationTest::SetUp();
  }
  void TearDown() override {
    SprendaldIntegrationTest::TearDown();
    unsetenv(files::testing::kKillPointVariable);
    unsetenv(files::testing::kKillPointOnceVariable);
    std::error_code ignored;
    std::filesystem::remove(once_, ignored);
  }
  std::filesystem::path once_;
};

TEST_F(SprendaldKillTest, AQuarantineKilledMidwayIsFinishedByTheNextRequest) {
  if (!files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const Uuid store = Uuid::random();
  const std::string library = "/var/mobile/Library/";
  const std::string area = library + "DeviceRegistry/" + store.string() + "/MigrationQuarantine";
  platform::Dictionary services{{"com.test.alpha", platform::Dictionary{{"MobileLibrary",
                                                                          Array{Value("Alpha/a.db"), Value("Alpha/b.db")}}}}};
  auto description = platform::plist::encode(Value(platform::Dictionary{{"Services", Value(services)}}),
                                             platform::plist::Format::Xml);
  ASSERT_TRUE(description.ok());
  makeDirectory("/System/Library/PrivateFrameworks/VeskRegistry.framework");
  ASSERT_TRUE(files::writeAtomically(host(ZRSyncDataDeleter::deleterDataDescriptionPath()), *description,
                                     files::DataProtection::None)
                  .ok());
  makeDirectory(library + "Alpha");
  for (const char* name : {"a.db", "b.db"}) {
    ASSERT_TRUE(files::writeAtomically(host(library + "Alpha/" + name), platform::dataFromString(name),
                                       files::DataProtection::None)
                    .ok());
  }
  const auto quarantine = [&] {
    return call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kQuarantineData.name, {Value(store), Value()});
  };
  EXPECT_FALSE(quarantine().ok()) << "the helper died in the middle";
  EXPECT_TRUE(files::fileExists(host(area + "/" + kZRQuarantineIncompleteMarker)));

  auto finished = quarantine();
  ASSERT_TRUE(finished.ok()) << finished.error().description();
  EXPECT_TRUE(finished->at(0).isNull()) << finished->at(0).description();
  EXPECT_FALSE(files::fileExists(host(area + "/" + kZRQuarantineIncompleteMarker)));
  EXPECT_FALSE(files::fileExists(host(library + "Alpha/a.db")));
  EXPECT_FALSE(files::fileExists(host(library + "Alpha/b.db")));

  auto back = call(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kUnquarantineData.name, {Value(store), Value()});
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->at(0).isNull());
  for (const char* name : {"a.db", "b.db"}) {
    auto data = files::readFile(host(library + "Alpha/" + name));
    ASSERT_TRUE(data.ok()) << name;
    EXPECT_EQ(platform::stringFromData(*data), name);
  }
  EXPECT_FALSE(files::fileExists(host(area)));
}

}  // namespace
}  // namespace sprendald

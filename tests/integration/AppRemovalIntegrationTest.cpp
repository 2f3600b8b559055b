// The apps' removal services as the phone runs them: started on demand by the bus when the
// app catalogue's uninstall calls them, refused to any other caller, and killed mid-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/appcatalog/LSAppRemoval.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
namespace ac = platform::appcatalog;
using platform::Value;

std::string uninstall(const std::string& identifier) {
  return platform::testing::commandOutput(std::string("'") + APPCATALOG_PATH + "' uninstall " + identifier +
                                          " 2>&1; echo \"status=$?\"");
}

std::size_t keysOf(const std::string& domain) {
  (void)platform::UserDefaults::shared().synchronize(domain);
  return platform::UserDefaults::shared().copyKeyList(domain).size();
}

void setFault(const std::string& service, const std::string& fault, Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(service + "." + fault, std::move(value),
                                                           ac::kLSAppRemovalSettingsDomain));
}

bool until(const std::function<bool()>& done, double seconds = 30) {
  return platform::testing::waitUntil(done, seconds);
}

class AppRemovalIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  fs::path device(const std::string& path) { return platform::files::devicePath(path); }
  void makeCompanionData() {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LastTab", Value(2), "com.orvek.Vazuda"));
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Collection", Value("x"), "com.orvek.VeskRegistry"));
    fs::create_directories(device("/var/mobile/Library/DeviceRegistry/pairing"));
    std::ofstream(device("/var/mobile/Library/DeviceRegistry.state")) << "state";
  }
};

TEST_F(AppRemovalIntegrationTest, OnlyTheInstallerMayAskAndItsUninstallCleansUp) {
  makeCompanionData();
  // This test program is not the installer: the service refuses it before reading anything.
  auto connection = platform::ipc::Connection::create(ac::kLSCompanionRemovalServiceName);
  platform::ipc::Client<ac::LSAppRemovalServiceInterface> stranger(connection);
  connection->resume();
  platform::Status refused = stranger.call(ac::LSAppRemovalServiceInterface::kRemoveApp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), static_cast<std::int64_t>(platform::ipc::ErrorCode::NotEntitled)) << refused.error().description();
  connection->invalidate();
  EXPECT_TRUE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  EXPECT_EQ(keysOf("com.orvek.Vazuda"), 1u);

  EXPECT_NE(uninstall("com.orvek.Vazuda").find("uninstalled com.orvek.Vazuda\nstatus=0"), std::string::npos);
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry.state")));
  EXPECT_EQ(keysOf("com.orvek.Vazuda"), 0u);
  EXPECT_EQ(keysOf("com.orvek.VeskRegistry"), 0u);
  // An app the phone knows nothing of has nothing to clean.
  EXPECT_NE(uninstall("com.example.Unknown").find("status=1"), std::string::npos);
}

TEST_F(AppRemovalIntegrationTest, AFailingServiceLeavesTheRecordingsAndTheNextUninstallRemovesThem) {
  namespace vm = platform::voicememos;
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("RCAudioQuality", Value(1), "com.orvek.Recordel"));
  fs::path audio;
  {
    auto model = vm::RCSavedRecordingsModel::open(device(vm::kRCRecordingsFolder));
    ASSERT_TRUE(model);
    auto memo = (*model)->beginNewRecording("Garden Ideas", 1.0e9);
    ASSERT_TRUE(memo);
    std::ofstream(memo->path) << std::string(512, 'b');
    ASSERT_TRUE((*model)->finishModifying(memo->URIRepresentation, 2.0));
    audio = memo->path;
  }
  setFault(ac::kLSVoiceMemosRemovalServiceName, "Fails", Value("storage busy"));
  const std::string failed = uninstall("com.orvek.Recordel");
  EXPECT_NE(failed.find("storage busy"), std::string::npos) << failed;
  EXPECT_NE(failed.find("status=1"), std::string::npos) << failed;
  EXPECT_TRUE(fs::exists(audio));
  EXPECT_EQ(keysOf("com.orvek.Recordel"), 1u);

  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(std::string(ac::kLSVoiceMemosRemovalServiceName) + ".Fails",
                                                           Value(), ac::kLSAppRemovalSettingsDomain));
  EXPECT_NE(uninstall("com.orvek.Recordel").find("status=0"), std::string::npos);
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(keysOf("com.orvek.Recordel"), 0u);
  auto reopened = vm::RCSavedRecordingsModel::open(device(vm::kRCRecordingsFolder));
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->count(), 0u);
}

TEST_F(AppRemovalIntegrationTest, ARemovalKilledMidwayIsFinishedByTheNextUninstall) {
  makeCompanionData();
  setFault(ac::kLSCompanionRemovalServiceName, "LagSeconds", Value(20.0));
  std::string first;
  std::thread running([&] { first = uninstall("com.orvek.Vazuda"); });
  // The companion app's own domain goes first; then the service lags before the rest.
  ASSERT_TRUE(until([&] { return keysOf("com.orvek.Vazuda") == 0; }));
  pid_t service = -1;
  ASSERT_TRUE(until([&] { return (service = platform::testing::findProcessOnThisBus(PURGAVON_PATH)) > 0; }));
  ::kill(service, SIGKILL);
  running.join();
  EXPECT_NE(first.find("status=1"), std::string::npos) << first;
  EXPECT_TRUE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));

  setFault(ac::kLSCompanionRemovalServiceName, "LagSeconds", Value());
  EXPECT_NE(uninstall("com.orvek.Vazuda").find("status=0"), std::string::npos);
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  EXPECT_EQ(keysOf("com.orvek.VeskRegistry"), 0u);
}

}  // namespace

// The apps' removal services as the phone runs them: started on demand by the bus when the
// app catalogue's uninstall calls them, refused to any other caller, and killed mid-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/appcatalog/LSAppRemoval.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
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

// Runs the catalogue's command-line tool through a shell and returns what it printed. Error output
// is merged in and the exit code is appended as a last line, so one string carries both results: a
// good run ends in "status=0" and a failed one in "status=1", which the tests search for.
std::string uninstall(const std::string& identifier) {
  return platform::testing::commandOutput(std::string("'") + APPCATALOG_PATH + "' uninstall " + identifier +
                                          " 2>&1; echo \"status=$?\"");
}

// Counts the keys a domain still holds. The services delete them from other processes, so the
// domain is synchronized before it is read; a domain with no keys left counts 0.
std::size_t keysOf(const std::string& domain) {
  (void)platform::UserDefaults::shared().synchronize(domain);
  return platform::UserDefaults::shared().copyKeyList(domain).size();
}

// Plants a fault for a removal service under the key "<service>.<fault>" in the removal settings
// domain. The tests write an empty Value to the same key to end the fault. The assertion inside
// ends this helper, not the test that called it.
void setFault(const std::string& service, const std::string& fault, Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(service + "." + fault, std::move(value),
                                                           ac::kLSAppRemovalSettingsDomain));
}

// Polls a condition that another process will bring about. The default of 30 seconds is longer
// than the 20-second lag one test plants.
bool until(const std::function<bool()>& done, double seconds = 30) {
  return platform::testing::waitUntil(done, seconds);
}

// Gives the tests a private bus, paths below the device root, and one fixed set of companion data
// that can be laid down and counted again.
class AppRemovalIntegrationTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  fs::path device(const std::string& path) { return platform::files::devicePath(path); }
  // Lays down what an uninstall of the companion app has to clear: one key in each of two domains,
  // the registry folder and its state file, and the files the services keep. The single key per
  // domain is why a later count of 1 means untouched and 0 means removed.
  void makeCompanionData() {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LastTab", Value(2), "com.orvek.Vazuda"));
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Collection", Value("x"), "com.orvek.VeskRegistry"));
    fs::create_directories(device("/var/mobile/Library/DeviceRegistry/pairing"));
    std::ofstream(device("/var/mobile/Library/DeviceRegistry.state")) << "state";
    // What the services the app brought keep for it: the install daemon's catalogue and a
    // staged bundle, the face daemon's stores and snapshots, a downloaded pairing picture.
    for (const char* folder : {kBraxilCatalogue, kBraxilStaged, kFaceStore, kFaceSnapshots}) {
      // The constants name files, so the parent folders are made first; an output stream does not
      // create them.
      fs::create_directories(device(folder).parent_path());
      std::ofstream(device(folder)) << "kept for the companion app";
    }
    // Two pictures of the catalogue, one of them still half-downloaded.
    const auto attributes = platform::plist::encode(platform::Value(platform::Dictionary{{"Material", "3"}}),
                                                    platform::plist::Format::Xml);
    ASSERT_TRUE(attributes.ok());
    // Two steps up from Garden.asset/Attributes.plist is the folder that holds all the pictures,
    // where the second asset and its partial download go as siblings.
    const fs::path assets = device(kPairingAsset).parent_path().parent_path();
    for (const char* folder : {"Garden.asset", "Second.asset", "Second.partial"}) {
      fs::create_directories(assets / folder);
      ASSERT_TRUE(platform::files::writeAtomically(assets / folder / "Attributes.plist", *attributes,
                                                   platform::files::DataProtection::None).ok());
    }
  }
  // Which of the services' states are still there.
  std::vector<std::string> serviceStateLeft() {
    // Reports survivors in the fixed order of the path list, because a test compares the result
    // with an ordered vector. The two folders of the second picture are reported as one entry,
    // "Second", if either is there, so the full set from makeCompanionData gives 5 + 1 = 6
    // entries.
    std::vector<std::string> left;
    for (const char* path : {kBraxilCatalogue, kBraxilStaged, kFaceStore, kFaceSnapshots, kPairingAsset}) {
      if (fs::exists(device(path))) left.push_back(path);
    }
    const fs::path assets = device(kPairingAsset).parent_path().parent_path();
    if (fs::exists(assets / "Second.asset") || fs::exists(assets / "Second.partial")) left.push_back("Second");
    return left;
  }
  // These paths are used both to create the files and to look for them afterwards, so a path
  // changed here stays consistent between the two.
  static constexpr const char* kBraxilCatalogue = "/var/mobile/Library/Braxil/AvailableApps.plist";
  static constexpr const char* kBraxilStaged = "/var/mobile/Library/Caches/com.orvek.Braxil.staging/com.example.Garden_1/bundle";
  static constexpr const char* kFaceStore = "/var/mobile/Library/Dialmere/CollectionStores/Store-1/faces.plist";
  static constexpr const char* kFaceSnapshots = "/var/mobile/Library/Caches/com.orvek.dialmere/FaceSnapshots/face-1.png";
  static constexpr const char* kPairingAsset =
      "/var/MobileAsset/AssetsV2/com_orvek_Hoardel_WatchDeviceAssets/Garden.asset/Attributes.plist";
};

TEST_F(AppRemovalIntegrationTest, OnlyTheInstallerMayAskAndItsUninstallCleansUp) {
  makeCompanionData();
  // This test program is not the installer: the service refuses it before reading anything.
  auto connection = platform::ipc::Connection::create(ac::kLSCompanionRemovalServiceName);
  // The client is called directly from the test process, bypassing the uninstall tool, so that the
  // refusal comes from the service itself.
  platform::ipc::Client<ac::LSAppRemovalServiceInterface> stranger(connection);
  connection->resume();
  platform::Status refused = stranger.call(ac::LSAppRemovalServiceInterface::kRemoveApp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), static_cast<std::int64_t>(platform::ipc::ErrorCode::NotEntitled)) << refused.error().description();
  connection->invalidate();
  // The refused call must have had no effect: the folder and the one seeded key are still there.
  EXPECT_TRUE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  EXPECT_EQ(keysOf("com.orvek.Vazuda"), 1u);

  // All six entries must exist before the uninstall, or the empty list expected after it would
  // prove nothing.
  EXPECT_EQ(serviceStateLeft().size(), 6u);
  const std::string removed = uninstall("com.orvek.Vazuda");
  // The message and the status are matched as one piece, so nothing may be printed between them.
  EXPECT_NE(removed.find("uninstalled com.orvek.Vazuda\nstatus=0"), std::string::npos) << removed;
  EXPECT_EQ(serviceStateLeft(), std::vector<std::string>{}) << removed;
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry.state")));
  EXPECT_EQ(keysOf("com.orvek.Vazuda"), 0u);
  EXPECT_EQ(keysOf("com.orvek.VeskRegistry"), 0u);
  // An app the phone knows nothing of has nothing to clean.
  EXPECT_NE(uninstall("com.example.Unknown").find("status=1"), std::string::npos);
}

TEST_F(AppRemovalIntegrationTest, AFailingServiceLeavesTheRecordingsAndTheNextUninstallRemovesThem) {
  namespace vm = platform::voicememos;
  // Gives the recordings app one key of its own, so the test can tell whether the settings were
  // cleared along with the audio.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("RCAudioQuality", Value(1), "com.orvek.Recordel"));
  fs::path audio;
  {
    // The model lives in this inner scope and is released before the uninstall works on the same
    // folder from another process; only the audio path is carried out.
    auto model = vm::RCSavedRecordingsModel::open(device(vm::kRCRecordingsFolder));
    ASSERT_TRUE(model);
    auto memo = (*model)->beginNewRecording("Garden Ideas", 1.0e9);
    ASSERT_TRUE(memo);
    std::ofstream(memo->path) << std::string(512, 'b');
    ASSERT_TRUE((*model)->finishModifying(memo->URIRepresentation, 2.0));
    audio = memo->path;
  }
  // The planted text doubles as the error message, so finding "storage busy" in the tool's output
  // shows that the service's own error reached the caller.
  setFault(ac::kLSVoiceMemosRemovalServiceName, "Fails", Value("storage busy"));
  const std::string failed = uninstall("com.orvek.Recordel");
  EXPECT_NE(failed.find("storage busy"), std::string::npos) << failed;
  EXPECT_NE(failed.find("status=1"), std::string::npos) << failed;
  // A failed removal leaves both halves in place, the audio file and the setting, so the next
  // uninstall still has everything to work on.
  EXPECT_TRUE(fs::exists(audio));
  EXPECT_EQ(keysOf("com.orvek.Recordel"), 1u);

  // Ends the fault by writing an empty Value to the key setFault used; the same uninstall then
  // goes through.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(std::string(ac::kLSVoiceMemosRemovalServiceName) + ".Fails",
                                                           Value(), ac::kLSAppRemovalSettingsDomain));
  EXPECT_NE(uninstall("com.orvek.Recordel").find("status=0"), std::string::npos);
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(keysOf("com.orvek.Recordel"), 0u);
  // Opening the model afresh checks that the recordings list agrees with the folder: no entry
  // remains for the deleted audio.
  auto reopened = vm::RCSavedRecordingsModel::open(device(vm::kRCRecordingsFolder));
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->count(), 0u);
}

TEST_F(AppRemovalIntegrationTest, ARemovalKilledMidwayIsFinishedByTheNextUninstall) {
  makeCompanionData();
  // Twenty seconds of lag leave a window in which the service can be found and killed between its
  // first step and the rest.
  setFault(ac::kLSCompanionRemovalServiceName, "LagSeconds", Value(20.0));
  std::string first;
  // The uninstall blocks until the tool ends, so it runs on its own thread while the test watches
  // its progress.
  std::thread running([&] { first = uninstall("com.orvek.Vazuda"); });
  // The companion app's own domain goes first; then the service lags before the rest.
  ASSERT_TRUE(until([&] { return keysOf("com.orvek.Vazuda") == 0; }));
  pid_t service = -1;
  // Keeps the process ID from the successful poll for the kill that follows; a value above 0 means
  // the service was found.
  ASSERT_TRUE(until([&] { return (service = platform::testing::findProcessOnThisBus(PURGAVON_PATH)) > 0; }));
  ::kill(service, SIGKILL);
  // The thread writes its output into the shared string, so it is read only after the join.
  running.join();
  EXPECT_NE(first.find("status=1"), std::string::npos) << first;
  EXPECT_TRUE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  // The pairing pictures went with the app's own data; the install daemon's and the face
  // daemon's clean-ups come after the lag.
  EXPECT_EQ(serviceStateLeft(), (std::vector<std::string>{kBraxilCatalogue, kBraxilStaged, kFaceStore, kFaceSnapshots}));

  // The lag is lifted first, or the second uninstall would wait through it as well.
  setFault(ac::kLSCompanionRemovalServiceName, "LagSeconds", Value());
  const std::string second = uninstall("com.orvek.Vazuda");
  EXPECT_NE(second.find("status=0"), std::string::npos) << second;
  EXPECT_EQ(serviceStateLeft(), std::vector<std::string>{}) << second;
  EXPECT_FALSE(fs::exists(device("/var/mobile/Library/DeviceRegistry")));
  // This domain comes after the lag, so its removal shows that the second run did the steps the
  // first never reached.
  EXPECT_EQ(keysOf("com.orvek.VeskRegistry"), 0u);
}

}  // namespace

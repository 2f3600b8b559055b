// kelvad as a real process on a private bus: the messaging link service, wrist-sim playing
// the wrist device's update side, the registry daemon with the paired device, an asset
// server on loopback with the update's documentation, and the test as the companion app's
// update pane. The bus starts kelvad at the pane's first request.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/RVXService.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"
#include "platform/softwareupdate/testing/AssetServerFixture.h"
#include "platform/testing/HttpsServer.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

extern char** environ;

namespace update_relay_test {
namespace {

namespace fs = std::filesystem;
namespace su = platform::softwareupdate;
namespace ur = updaterelay;
using platform::Dictionary;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;

// The pane: what kelvad broadcast to it, in order.
class Pane {
 public:
  Pane()
      : manager_(su::SUBCompanionUpdateManager::create([this](const Dictionary& message) {
          std::lock_guard lock(mutex_);
          messages_.push_back(message);
        })) {}
  void send(const std::string& type, Dictionary extra = {}) {
    extra.set(ur::kSUBMessageTypeKey, Value(type));
    manager_->send(extra);
  }
  platform::Result<Dictionary> ask(const std::string& type) {
    return manager_->sendWithReply({{ur::kSUBMessageTypeKey, Value(type)}});
  }
  std::vector<Dictionary> all(const std::string& type) {
    std::lock_guard lock(mutex_);
    std::vector<Dictionary> out;
    for (const auto& m : messages_) {
      if (m.get(ur::kSUBMessageTypeKey).stringValue() == type) out.push_back(m);
    }
    return out;
  }
  std::optional<Dictionary> waitFor(const std::string& type, std::size_t count = 1) {
    if (!eventually([&] { return all(type).size() >= count; }, kWait)) return std::nullopt;
    return all(type)[count - 1];
  }

 private:
  std::mutex mutex_;
  std::vector<Dictionary> messages_;
  std::shared_ptr<su::SUBCompanionUpdateManager> manager_;
};

std::string text(const std::optional<platform::Data>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

class UpdateRelayIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    startFirstWrist();
  }

  void startFirstWrist() {
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(
        quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
    // Completing the switch to the new device ends any kelvad; the pane starts one after it.
    ASSERT_TRUE(eventually([&] { return logOf("quellind").find("No process kelvad to kill") != std::string::npos; }, kWait))
        << logOf("quellind").substr(0, 20000);

    server_.emplace(certificate_);
    assets_.emplace(platform::files::devicePath("/srv/assets"));
    ASSERT_TRUE(assets_->addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Faster rings and calmer nights</p>"));
    ASSERT_TRUE(assets_->writeCatalogue());
    server_->serveDirectory("/", assets_->root());
    ASSERT_TRUE(certificate_.writeAnchor(platform::files::devicePath("/var/anchors/assets.pem")).ok());
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue(su::kSUAssetServerURLKey, Value(server_->url("/")), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(
        defaults.setAppValue(su::kSUAssetServerCAFileKey, Value("/var/anchors/assets.pem"), su::kSUSettingsDomain).ok());
    ASSERT_TRUE(defaults.synchronize(su::kSUSettingsDomain).ok());
    ASSERT_EQ(wrist_.command("update offer 7.1 21S100 DOC-7"), "ok");
  }

  void TearDown() override {
    if (auto pid = kelvad(); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    server_.reset();
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static pid_t kelvad() { return platform::testing::findProcessOnThisBus(KELVAD_PATH); }
  static std::string logOf(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  bool badged() const {
    auto domain = platform::SyncedDomainAccessor::make("com.orvek.Vazuda", wrist_.pairingID.string(), store_);
    if (!domain) return false;
    (void)domain->synchronize();
    return domain->copyValue("kBadgedForSoftwareUpdateKey").boolValue();
  }
  fs::path marker() const { return store_ / "kivra-is-installing"; }
  std::string dump() const { return wrist_.command("update status") + "\n--- kelvad\n" + logOf("kelvad").substr(0, 30000); }

  quellind::testing::Wrist wrist_;
  fs::path store_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  platform::testing::TestCertificate certificate_ = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  std::optional<platform::testing::HttpsServer> server_;
  std::optional<su::testing::AssetServerFixture> assets_;
};

TEST_F(UpdateRelayIntegrationTest, APaneScansDownloadsAndInstallsAnUpdateWithItsReleaseNotes) {
  Pane pane;
  pane.send("AddClient");
  pane.send("ScanForUpdates");
  auto scan = pane.waitFor("ScanResult");
  ASSERT_TRUE(scan) << dump();
  EXPECT_FALSE(scan->contains("Error")) << dump();
  auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*scan, "Descriptor");
  ASSERT_TRUE(offered && offered->documentation) << dump();
  EXPECT_EQ(text(offered->documentation->releaseNotes()), "<p>Faster rings and calmer nights</p>");
  EXPECT_EQ(offered->humanReadableUpdateName(), "Kivra 7.1");
  EXPECT_GE(server_->requests().size(), 2u) << "the catalogue and the asset came from the asset server";

  // The wrist device badges the companion app.
  EXPECT_EQ(wrist_.command("update send BadgeVazudaApp").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return badged(); }, kWait)) << dump();

  // Download progress reaches the pane in order, each with its documentation.
  pane.send("StartDownload", {{"Descriptor", ur::SUBArchiveObject(offered)}});
  ASSERT_TRUE(pane.waitFor("DownloadProgress", 4)) << dump();
  float previous = 0;
  for (const auto& progress : pane.all("DownloadProgress")) {
    auto download = ur::SUBUnarchiveObjectForKey<ur::SUBDownload>(progress, "Download");
    ASSERT_TRUE(download && download->progress && download->descriptor);
    EXPECT_GT(download->progress->portionComplete, previous);
    previous = download->progress->portionComplete;
    EXPECT_TRUE(download->descriptor->documentation);
  }
  EXPECT_TRUE(ur::SUBUnarchiveObjectForKey<ur::SUBDownload>(pane.all("DownloadProgress").back(), "Download")->progress->isDone);

  // The state query is answered through kelvad with the wrist device's reply: the update
  // downloaded, ready to install.
  auto state = pane.ask("QueryManagerState");
  ASSERT_TRUE(state.ok()) << state.error().description();
  EXPECT_EQ(state->get("ManagerState").asInt64(), 6);

  // Installing: the marker is written, the badge cleared, and the next scan is answered
  // by kelvad without disturbing the wrist device.
  pane.send("InstallUpdate", {{"Descriptor", ur::SUBArchiveObject(offered)}});
  auto installed = pane.waitFor("InstallResult");
  ASSERT_TRUE(installed) << dump();
  EXPECT_FALSE(installed->contains("Error"));
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return !badged(); }, kWait)) << dump();
  pane.send("ScanForUpdates");
  auto refused = pane.waitFor("ScanResult", 2);
  ASSERT_TRUE(refused) << dump();
  EXPECT_EQ(ur::SUBUnarchiveErrorForKey(*refused, "Error")->code(), 21);
  EXPECT_NE(wrist_.command("update status").find("scans=1 "), std::string::npos) << dump();

  // The new system version ends the installation; scans reach the wrist device again.
  EXPECT_EQ(wrist_.command("update send KivraOSVersionDidChange").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return !fs::exists(marker()); }, kWait)) << dump();
  pane.send("ScanForUpdates");
  auto again = pane.waitFor("ScanResult", 3);
  ASSERT_TRUE(again) << dump();
  EXPECT_FALSE(again->contains("Error"));
}

TEST_F(UpdateRelayIntegrationTest, EachScanAnswersWhatTheWristOffersThenAndNoUpdateClearsTheBadge) {
  Pane pane;
  pane.send("AddClient");
  auto versionOf = [](const Dictionary& result) {
    auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(result, "Descriptor");
    return offered && offered->productVersion ? *offered->productVersion : std::string("<none>");
  };
  pane.send("ScanForUpdates");
  auto first = pane.waitFor("ScanResult");
  ASSERT_TRUE(first) << dump();
  EXPECT_EQ(versionOf(*first), "7.1");

  // The wrist device offers a newer update: the next scan finds that one.
  ASSERT_EQ(wrist_.command("update offer 7.2 21S200 DOC-7"), "ok");
  pane.send("ScanForUpdates");
  auto second = pane.waitFor("ScanResult", 2);
  ASSERT_TRUE(second) << dump();
  EXPECT_EQ(versionOf(*second), "7.2");

  // Badged, then nothing to offer: the scan answers "no update" and the badge goes.
  EXPECT_EQ(wrist_.command("update send BadgeVazudaApp").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return badged(); }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("update offer none"), "ok");
  pane.send("ScanForUpdates");
  auto none = pane.waitFor("ScanResult", 3);
  ASSERT_TRUE(none) << dump();
  auto error = ur::SUBUnarchiveErrorForKey(*none, "Error");
  ASSERT_TRUE(error) << dump();
  EXPECT_EQ(error->code(), 4);
  EXPECT_FALSE(none->contains("Descriptor"));
  EXPECT_TRUE(eventually([&] { return !badged(); }, kWait)) << dump();
}

TEST_F(UpdateRelayIntegrationTest, HostileWristInputGetsAClearErrorAndKelvadKeepsServing) {
  Pane pane;
  pane.send("AddClient");
  ASSERT_TRUE(eventually([&] { return wrist_.command("update status").find("clients=1") != std::string::npos; }, kWait))
      << dump();

  // Another server named by the wrist device is never asked; the documentation still comes
  // from the phone's asset server, and lies inside the catalogue.
  platform::testing::HttpsServer elsewhere(certificate_);
  EXPECT_EQ(wrist_.command("update fetch-doc " + elsewhere.url("/")).rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("update reply FetchDocumentation") != "none"; }, kWait)) << dump();
  const std::string fetched = wrist_.command("update reply FetchDocumentation");
  EXPECT_NE(fetched.find("Documentation=" + su::SUAssetCatalogue::catalogueRootPhonePath()), std::string::npos) << fetched;
  EXPECT_TRUE(elsewhere.requests().empty());

  // Garbage and unknown requests are refused with code 1.
  EXPECT_EQ(wrist_.command("update garbage").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("update reply garbage") == "error 1"; }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("update raw FetchDocumentationPlease").rfind("ok", 0), 0u);

  // A descriptor whose documentation names a local file: the pane gets it, nothing is read.
  const fs::path secret = platform::files::devicePath("/var/mobile/Library/secret.bundle");
  fs::create_directories(secret / "en.lproj");
  std::ofstream(secret / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>x</string></dict></plist>";
  std::ofstream(secret / "en.lproj" / "ReadMe.html") << "private words";
  ASSERT_EQ(wrist_.command("update doc-url /var/mobile/Library/secret.bundle"), "ok");
  pane.send("ScanForUpdates");
  auto scan = pane.waitFor("ScanResult");
  ASSERT_TRUE(scan) << dump();
  auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*scan, "Descriptor");
  ASSERT_TRUE(offered && offered->documentation);
  EXPECT_EQ(offered->documentation->releaseNotes(), std::nullopt);

  // The ticket goes to the active paired device; the lock state answers.
  EXPECT_EQ(wrist_.command("update send RetrieveSsoToken").rfind("ok", 0), 0u);
  EXPECT_EQ(wrist_.command("update send GetCompanionLockState").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("update reply RetrieveSsoToken") != "none"; }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("update reply RetrieveSsoToken"), "ok SsoToken=32bytes");
  ASSERT_TRUE(eventually([&] { return wrist_.command("update reply GetCompanionLockState") != "none"; }, kWait));
  EXPECT_EQ(wrist_.command("update reply GetCompanionLockState"), "ok CompanionLockState=0");
  EXPECT_GT(kelvad(), 0) << "kelvad ended";
}

TEST_F(UpdateRelayIntegrationTest, TheWristsStashBagIsStagedOnceUnlockIsEnabledWithIt) {
  Pane pane;
  pane.send("AddClient");
  ASSERT_TRUE(eventually([&] { return wrist_.command("update status").find("clients=1") != std::string::npos; }, kWait))
      << dump();
  auto stashBagAnswer = [&](const std::string& expected) {
    return eventually([&] { return wrist_.command("update reply CreateStashBag") == expected; }, kWait);
  };

  // Unlock not enabled: the phone asks for its passcode and the wrist hears at once.
  EXPECT_EQ(wrist_.command("update send CreateStashBag").rfind("ok", 0), 0u);
  ASSERT_TRUE(stashBagAnswer("ok CreateStashBagResponse=MorrinNotSupported")) << dump();
  EXPECT_NE(logOf("kelvad").find("paired unlock not supported"), std::string::npos);

  // Unlock enabled with this wrist, with the phone's passcode, the way morrind pairs for it.
  namespace dev = platform::device;
  ASSERT_TRUE(dev::ProfileConnection::sharedConnection().changePasscodeFrom("", "8642").ok());
  auto enabled = std::make_shared<platform::dispatch::Semaphore>();
  auto refused = std::make_shared<std::optional<platform::Error>>();
  dev::UnlockManager::sharedInstance().enableUnlockWithDevice(
      wrist_.bluetoothID.string(), "8642", [enabled, refused](bool, const std::optional<platform::Error>& error) {
        *refused = error;
        enabled->signal();
      });
  ASSERT_TRUE(enabled->wait(kWait));
  ASSERT_EQ(*refused, std::nullopt) << (*refused)->description();
  EXPECT_EQ(wrist_.command("update send CreateStashBag").rfind("ok", 0), 0u);
  ASSERT_TRUE(stashBagAnswer("ok CreateStashBagResponse=CreatedStashBag")) << dump();
  EXPECT_EQ(dev::UnlockManager::record().stashBagCount, 1);

  // Unpaired for unlock again: back to the passcode.
  dev::UnlockManager::sharedInstance().disableUnlockWithDevice();
  EXPECT_EQ(wrist_.command("update send CreateStashBag").rfind("ok", 0), 0u);
  ASSERT_TRUE(stashBagAnswer("ok CreateStashBagResponse=MorrinNotSupported")) << dump();
  EXPECT_EQ(dev::UnlockManager::record().stashBagCount, 1);
}

TEST_F(UpdateRelayIntegrationTest, AKelvadKilledMidDownloadLeavesMarkerAndBadgeAgreeingAndTheNextScanWorks) {
  {
    Pane pane;
    pane.send("AddClient");
    EXPECT_EQ(wrist_.command("update send BadgeVazudaApp").rfind("ok", 0), 0u);
    ASSERT_TRUE(eventually([&] { return badged(); }, kWait)) << dump();
    // The documentation download is held by the asset server; kelvad dies in the middle.
    server_->setBehaviour(platform::testing::HttpsServer::Behaviour::Never, "/" + std::string(su::kSUDocumentationAssetType) + "/doc-DOC-7.zip");
    pane.send("StartDownload");
    ASSERT_TRUE(server_->waitForRequests(2, kWait)) << dump();
    const pid_t first = kelvad();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(eventually([&] { return kelvad() != first; }, kWait));
  }
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(badged()) << "the badge stays until the wrist device says otherwise";
  server_->setBehaviour(platform::testing::HttpsServer::Behaviour::Answer, "/" + std::string(su::kSUDocumentationAssetType) + "/doc-DOC-7.zip");

  // The bus starts the next kelvad for the pane's first answered request (a one-way
  // request may still meet the name of the one that died).
  Pane pane;
  ASSERT_TRUE(eventually([&] { return pane.ask("QueryManagerState").ok(); }, kWait)) << dump();
  pane.send("AddClient");
  pane.send("ScanForUpdates");
  auto scan = pane.waitFor("ScanResult");
  ASSERT_TRUE(scan) << dump();
  auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*scan, "Descriptor");
  ASSERT_TRUE(offered && offered->documentation) << dump();
  EXPECT_EQ(text(offered->documentation->releaseNotes()), "<p>Faster rings and calmer nights</p>");
}

// A second kelvad on the bus, started by hand beside the one the pane reached, leaves at
// once with a failure (no crash), and the first one serves on.
TEST_F(UpdateRelayIntegrationTest, ASecondKelvadLeavesAndTheFirstServesOn) {
  Pane pane;
  ASSERT_TRUE(pane.ask("QueryManagerState").ok()) << dump();
  const pid_t first = kelvad();
  ASSERT_GT(first, 0);
  pid_t second = -1;
  char* argv[] = {const_cast<char*>(KELVAD_PATH), nullptr};
  ASSERT_EQ(::posix_spawn(&second, KELVAD_PATH, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
  EXPECT_EQ(kelvad(), first);
  EXPECT_TRUE(pane.ask("QueryManagerState").ok()) << dump();
}

// A SIGTERM while the release notes are being fetched: kelvad serves the scan to the end,
// its answer carrying the notes, and only then ends.
TEST_F(UpdateRelayIntegrationTest, SigtermWaitsForTheReleaseNotesBeingFetched) {
  // The asset server holds the documentation's answer until the test lets it go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool open = false;
    void let() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      changed.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->let(); }
  } opener{gate};
  const fs::path zip = assets_->typeFolder() / "doc-DOC-7.zip";
  server_->route("/" + std::string(su::kSUDocumentationAssetType) + "/doc-DOC-7.zip",
                 [gate, zip](const platform::testing::HttpsServer::Request&) {
                   std::unique_lock lock(gate->mutex);
                   gate->asked = true;
                   gate->changed.notify_all();
                   gate->changed.wait(lock, [&] { return gate->open; });
                   auto bytes = platform::files::readFile(zip);
                   return platform::testing::HttpsServer::Response{
                       200, {{"Content-Type", "application/octet-stream"}},
                       bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string()};
                 });

  Pane pane;
  pane.send("AddClient");
  pane.send("ScanForUpdates");
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return gate->asked; })) << dump();
  }
  const pid_t relay = kelvad();
  ASSERT_GT(relay, 0);
  ASSERT_EQ(::kill(relay, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return logOf("kelvad").find("SIGTERM waits for the work transactions") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_EQ(::kill(relay, 0), 0) << "kelvad ended with the fetch in flight";
  EXPECT_TRUE(pane.all("ScanResult").empty());

  gate->let();
  auto scan = pane.waitFor("ScanResult");
  ASSERT_TRUE(scan) << dump();
  auto offered = ur::SUBUnarchiveObjectForKey<ur::SUBDescriptor>(*scan, "Descriptor");
  ASSERT_TRUE(offered && offered->documentation) << dump();
  EXPECT_EQ(text(offered->documentation->releaseNotes()), "<p>Faster rings and calmer nights</p>");
  EXPECT_TRUE(eventually([&] { return kelvad() != relay; }, kWait)) << "kelvad outlived its last work transaction";
}

}  // namespace

namespace {

// A second wrist device, known to the link service before the registry hears of either.
class UpdateRelaySwitchIntegrationTest : public UpdateRelayIntegrationTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    quellind::testing::LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(other.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "other", "--name", "Otherwrist"}, kWait))
        << other.process.readyLine();
    startFirstWrist();
  }
  void TearDown() override {
    stopAll({&other});
    UpdateRelayIntegrationTest::TearDown();
  }
  quellind::testing::Wrist other;
};

TEST_F(UpdateRelaySwitchIntegrationTest, AfterASwitchTheNextKelvadServesTheNewActiveDevice) {
  ASSERT_TRUE(quellind::testing::applyDiff(
                  *registry_, quellind::testing::pairedRecord(other.pairingID, other.bluetoothID, "Otherwrist", false, true))
                  .ok());
  // quellind's first settle, before the registry knew the second device, removed it from the
  // link service and its link key with it; what quellind adds back has no key (there is no
  // radio bond here), so the device could never connect again. The pairing keys it anew.
  ASSERT_FALSE(other.addToLinkService(kWait));
  ASSERT_FALSE(quellind::testing::awaitRVX(
      [&](auto done) { platform::messaging::RVXLocalPairingSetupCompletedForPairedDevice(other.bluetoothID, done, nullptr); },
      kWait));
  {
    // The first device installs an update: kelvad records it in that device's store.
    Pane pane;
    pane.send("AddClient");
    auto offered = std::make_shared<ur::SUBDescriptor>();
    offered->productVersion = "7.1";
    offered->productBuildVersion = "21S100";
    pane.send("InstallUpdate", {{"Descriptor", ur::SUBArchiveObject(offered)}});
    ASSERT_TRUE(pane.waitFor("InstallResult")) << dump();
    ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }, kWait)) << dump();
    auto state = pane.ask("QueryManagerState");
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->get("ManagerState").asInt64(), 10) << "answered by kelvad while the device installs";
  }
  const pid_t before = kelvad();
  ASSERT_GT(before, 0);
  // The link service may not know the new device yet just after its pairing: ask again.
  std::optional<platform::Error> switched;
  ASSERT_TRUE(eventually(
      [&] {
        switched = quellind::testing::switchActiveDevice(*registry_, other.pairingID);
        return !switched;
      },
      kWait))
      << switched->description();
  ASSERT_TRUE(eventually([&] { return kelvad() != before; }, kWait)) << "quellind did not end kelvad";
  // The link service holds what is sent while it moves to the new device; the pane asks
  // once it has.
  auto watcher = std::make_shared<platform::messaging::RVXService>("com.orvek.private.velmet.kelvatest");
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& device : watcher->devices()) {
          if (device->nsuuid() == other.bluetoothID) return device->isDefaultPairedDevice() && device->isConnected();
        }
        return false;
      },
      kWait));

  // The next kelvad asks the new active device, which installs nothing.
  Pane pane;
  std::optional<Dictionary> state;
  ASSERT_TRUE(eventually(
      [&] {
        // Until the link has moved to the new device, the relay answers its send's failure.
        auto answer = pane.ask("QueryManagerState");
        if (answer.ok()) state = *answer;
        return answer.ok() && answer->contains("ManagerState");
      },
      kWait))
      << dump();
  EXPECT_EQ(state->get("ManagerState").asInt64(), 1);
  EXPECT_NE(other.command("update status").find("queries=1"), std::string::npos) << other.command("update status");
  EXPECT_TRUE(fs::exists(marker())) << "the first device's marker stays with it";
}

}  // namespace
}  // namespace update_relay_test

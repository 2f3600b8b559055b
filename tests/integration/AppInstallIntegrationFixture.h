// The phone of the app-install process tests: real processes on a private bus (the
// messaging link service, wrist-sim paired and playing the wrist's app daemon, the registry
// daemon and braxild, started by the bus), a device-connection client that hears every
// status and progress report, and the tools that make and install apps.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/alerts/SystemAlert.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace appinstall_testing {


namespace fs = std::filesystem;
using braxil::BXLDeviceConnectionDelegate;
using braxil::BXLDeviceConnectionService;
using platform::Dictionary;
using quellind::testing::eventually;

constexpr double kWait = 90.0;
constexpr const char* kWatch = "com.example.Tallyo.wrist";

using quellind::testing::runTool;

inline std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[fs::relative(it->path(), root).string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

class AppInstallIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    // braxild sends no work to a wrist whose initial sync has not ended; most tests run no
    // session, so their pairing starts as one whose initial sync is long done. It is marked
    // before the pairing, which the coordinator (already running) reads its state at.
    if (initialSyncDone_) {
      ASSERT_NO_FATAL_FAILURE(quellind::testing::markInitialSyncComplete(wrist_.pairingID, store_));
    }
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
    ASSERT_NO_FATAL_FAILURE(activate());
    // The user chose at set-up to have wrist apps installed as their phone apps come.
    auto run = runTool({BRAXILCTL_PATH, "always-install", "on"});
    ASSERT_EQ(run.first, 0) << run.second;
    source_ = platform::files::deviceRoot() / "source";
    connect();
  }

  void TearDown() override {
    client_.reset();
    if (connection_) connection_->invalidate();
    if (auto pid = braxild(); pid > 0) ::kill(pid, SIGKILL);
    if (auto pid = platform::testing::findProcessOnThisBus(GORVAND_PATH); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // The paired device becomes the active one, as the end of a pairing makes it.
  void activate() {
    namespace reg = platform::registry;
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now()))}});
    const platform::Value archive = reg::encodeDiff(diff);
    ASSERT_TRUE(archive.asData());
    auto applied = registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  }

  static pid_t braxild() { return platform::testing::findProcessOnThisBus(BRAXILD_PATH); }

  // A client that observes every status change and progress report.
  void connect() {
    if (connection_) connection_->invalidate();
    connection_ = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
    connection_->setQueue(platform::dispatch::Queue::serial("test.braxil.client"));
    auto observer = std::make_shared<platform::ipc::Service<BXLDeviceConnectionDelegate>>();
    observer->on(BXLDeviceConnectionDelegate::kUpdatedInstallState, [this](Dictionary info) {
      std::lock_guard lock(mutex_);
      for (const auto& [watch, status] : info) statuses_.push_back(status.uint64Value());
    });
    observer->on(BXLDeviceConnectionDelegate::kUpdateInstallProgress, [this](std::string, double, std::uint64_t phase) {
      std::lock_guard lock(mutex_);
      phases_.insert(phase);
    });
    platform::ipc::Service<BXLDeviceConnectionDelegate>::exportOn(*connection_, observer);
    client_.emplace(connection_, std::chrono::seconds(60));
    connection_->resume();
    client_->send(BXLDeviceConnectionService::kEnableObservers);
  }

  std::optional<std::uint64_t> status(const std::string& watch = kWatch) {
    auto apps = client_->call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
    if (!apps) return std::nullopt;
    return (*apps)[watch][braxil::kBXLInstallStatusKey].asUInt64();
  }
  bool reaches(std::uint64_t wanted, double seconds = kWait) {
    return eventually([&] { return status() == wanted; }, seconds);
  }

  fs::path makeApp(const std::string& name, const std::string& id, const std::string& watch, std::uint64_t bytes,
                   std::vector<std::string> flags = {}) {
    fs::path bundle = source_ / (name + ".app");
    std::vector<std::string> words{APPCATALOG_PATH, "make-app", bundle.string(), id, watch, std::to_string(bytes)};
    words.insert(words.end(), flags.begin(), flags.end());
    auto made = runTool(std::move(words));
    EXPECT_EQ(made.first, 0) << made.second;
    return bundle;
  }
  // The distribution app installed, and a beta app it would install, not installed yet.
  void installTheDistributionAppAndABetaApp(fs::path& bundle) {
    ASSERT_EQ(runTool({BRAXILCTL_PATH, "always-install", "off"}).first, 0);
    fs::path distribution = makeApp("Quillet", "com.orvek.Quillet", "com.orvek.Quillet.wrist", 1024);
    ASSERT_EQ(appcatalog({"install", distribution.string()}).first, 0);
    bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 32 * 1024, {"--beta"});
    ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
    ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  }
  std::pair<int, std::string> appcatalog(std::vector<std::string> words) {
    words.insert(words.begin(), APPCATALOG_PATH);
    return runTool(std::move(words));
  }
  fs::path wristApp(const std::string& watch = kWatch) const {
    return platform::files::devicePath("/wrist-sim/app-daemon/apps") / watch;
  }
  static std::string log(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::string dump() { return log("braxild") + "\n--- wrist-sim\n" + log("wrist-sim"); }
  static std::size_t count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // The headers of the notices on the phone's screen now.
  static std::multiset<std::string> notices() {
    std::multiset<std::string> headers;
    for (const auto& lines : platform::alerts::alertsOnScreen()) {
      if (!lines.empty()) headers.insert(lines.front());
    }
    return headers;
  }

  bool initialSyncDone_ = true;
  quellind::testing::Wrist wrist_;
  fs::path store_;
  fs::path source_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::optional<platform::ipc::Client<BXLDeviceConnectionService>> client_;
  std::mutex mutex_;
  std::vector<std::uint64_t> statuses_;
  std::set<std::uint64_t> phases_;
};

}  // namespace appinstall_testing

// Folwick loaded for real: health-service on a private bus finds the sealed bundle in its
// plug-in folder and asks store-service to install the activity app; killed while the
// install runs, the next health-service finds the app installed and asks nothing, so it is
// installed once; a bundle changed after sealing is never loaded; a SIGTERM while the
// plug-in waits on the registry ends health-service cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/health/plugins/HDPlugin.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace folwick_program_test {
namespace {

namespace fs = std::filesystem;
using platform::files::devicePath;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t lines(const fs::path& path) {
  const std::string text = readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Until `done` holds, or a loaded machine's 60 s have passed.
bool eventually(const std::function<bool()>& done) {
  return platform::testing::waitUntil(done, 60);
}

class FolwickProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    const fs::path plugins = devicePath(platform::health::kHDPluginsFolder);
    fs::create_directories(plugins);
    fs::copy(FOLWICK_BUNDLE_DIR, plugins / "Folwick.bundle", fs::copy_options::recursive);
    const fs::path catalogue = devicePath(platform::storeclient::kSSSystemAppsCatalogPath);
    fs::create_directories(catalogue.parent_path());
    std::ofstream(catalogue) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>com.orvek.Fitness</key><string>/bin/true</string></dict></plist>\n";
    // No registry daemon on this bus: the user default stands for the paired watch.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ForceInstallActivityApp", platform::Value(true), "com.orvek.healthd").ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.healthd").ok());
    requests_ = devicePath("/var/mobile/Library/StoreServices/requests.txt");
    installs_ = devicePath("/var/mobile/Library/StoreServices/installs.txt");
  }
  void startHealthService(const std::string& log) {
    ::setenv("LOG_FILE", log.c_str(), 1);
    ASSERT_TRUE(health_.start({HEALTH_SERVICE_PATH}));
    ::unsetenv("LOG_FILE");
  }

  platform::testing::ChildProcess health_;
  fs::path requests_, installs_;
};

TEST_F(FolwickProgramTest, InstallsTheActivityAppOnceAlsoWhenHealthServiceIsKilledMidRequest) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("InstallDelay", platform::Value(2.0), "com.orvek.storeservice").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.storeservice").ok());
  startHealthService("/var/log/health-first.log");
  ASSERT_TRUE(eventually([&] { return lines(requests_) == 1; })) << readFile(devicePath("/var/log/health-first.log"));
  EXPECT_NE(readFile(devicePath("/var/log/health-first.log")).find("Loaded plug-in com.orvek.FolwickPlugin (Folwick.bundle)"),
            std::string::npos);
  // Killed while the store installs.
  ASSERT_EQ(::kill(health_.pid(), SIGKILL), 0);
  health_.wait();
  ASSERT_TRUE(eventually([&] { return lines(installs_) == 1; }));
  EXPECT_TRUE(platform::apps::RHVApplications::applicationIsInstalled("com.orvek.Fitness"));

  startHealthService("/var/log/health-second.log");
  const fs::path second = devicePath("/var/log/health-second.log");
  ASSERT_TRUE(eventually([&] {
    return readFile(second).find("Devices paired and Activity is already installed, nothing to do.") != std::string::npos;
  })) << readFile(second);
  EXPECT_EQ(lines(requests_), 1u);
  EXPECT_EQ(lines(installs_), 1u);
  health_.stop();
}

TEST_F(FolwickProgramTest, ABundleChangedAfterSealingIsNotLoaded) {
  std::ofstream(devicePath(platform::health::kHDPluginsFolder) / "Folwick.bundle" / "Info.plist", std::ios::app) << "\n";
  startHealthService("/var/log/health-tampered.log");
  const fs::path log = devicePath("/var/log/health-tampered.log");
  ASSERT_TRUE(eventually([&] { return readFile(log).find("Plug-in Folwick.bundle skipped: ") != std::string::npos; }))
      << readFile(log);
  // health-service serves on.
  const std::string listed = platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " list HeartRate; echo status=$?");
  EXPECT_NE(listed.find("status=0"), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(requests_));
  EXPECT_FALSE(platform::apps::RHVApplications::applicationIsInstalled("com.orvek.Fitness"));
  health_.stop();
}

// A registry that takes every request and answers none while the test runs: the plug-in's
// snapshot is still inside its registry call when health-service is told to end.
class SilentRegistry : public platform::ipc::ListenerDelegate {
 public:
  using Service = platform::registry::ZRPublicService;
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto service = std::make_shared<platform::ipc::Service<Service>>();
    service->on(Service::kGetDiffSinceIndex,
                [this](platform::ipc::RequestFor<Service::kGetDiffSinceIndex> request, platform::registry::ZRCount) {
                  hold(request.answer());
                });
    service->on(Service::kGetDeviceCollection,
                [this](platform::ipc::RequestFor<Service::kGetDeviceCollection> request) { hold(request.answer()); });
    platform::ipc::Service<Service>::exportOn(*connection, service);
    connection->setRemoteObjectInterface(platform::registry::ZRPublicClientInterface());
    connection->resume();
    return true;
  }
  bool waitForRequest() { return arrived_.wait(60.0); }

 private:
  void hold(platform::ipc::Answer answer) {
    {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(answer));
    }
    arrived_.signal();
  }
  std::mutex mutex_;
  std::vector<platform::ipc::Answer> held_;
  platform::dispatch::Semaphore arrived_;
};

// The runner waits only so long for the workers at exit, and the registry call outlasts
// that: what the plug-in's work reaches must still be there when the call comes back.
TEST_F(FolwickProgramTest, ASigtermWhileAPlugInWaitsOnTheRegistryEndsHealthServiceCleanly) {
  auto registry = std::make_shared<SilentRegistry>();
  auto listener = platform::ipc::Listener::create(platform::registry::kZRPublicServiceName);
  listener->setDelegate(registry);
  listener->resume();
  // Its stderr kept apart: a fault at exit shows there (a sanitizer's report, or the
  // runner's word that teardown had to be cut short), whatever the status.
  const fs::path errors = devicePath("/var/log/health-held.err");
  fs::create_directories(errors.parent_path());
  ::setenv("LOG_FILE", "/var/log/health-held.log", 1);
  ASSERT_TRUE(health_.start({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", HEALTH_SERVICE_PATH, errors.string()}));
  ::unsetenv("LOG_FILE");
  ASSERT_TRUE(registry->waitForRequest()) << readFile(devicePath("/var/log/health-held.log"));
  EXPECT_EQ(health_.stop(), 0);
  const std::string written = readFile(errors);
  EXPECT_EQ(written.find("AddressSanitizer"), std::string::npos) << written;
  EXPECT_EQ(written.find("teardown did not end"), std::string::npos) << written;
  listener->invalidate();
}

}  // namespace

}  // namespace folwick_program_test

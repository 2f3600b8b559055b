// The set-up the sync daemons' real-process tests share: a private bus with the messaging
// link service, wrist-sim paired as "Testwrist", the registry told to pair it for sync with a
// data store under the device root, and the sync advice open, so that the registry has
// started gorvand by the time SetUp returns. The test's target defines GORVAND_PATH and
// WRIST_SIM_PATH.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "tests/integration/BurstHelpers.h"
#include "tests/integration/GorvandSession.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace quellind::testing {

class PairedForSyncTest : public LinkServiceBusTest {
 protected:
  // What a daemon of the bus wrote to its log file so far (LOG_FILE is set for them all).
  static std::string logOf(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(beforeWrist());
    std::vector<std::string> arguments = {WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"};
    for (auto& argument : wristArguments()) arguments.push_back(std::move(argument));
    ASSERT_TRUE(wrist_.startPaired(arguments, setUpWait())) << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    std::filesystem::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(
        pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_, wristCapabilities()));
    ASSERT_NO_FATAL_FAILURE(beforeAdvice());
    advice_ = platform::notify::registerCheck(
        platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    ASSERT_TRUE(advice_.ok());
    platform::notify::setState(advice_.token, 0);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(GORVAND_PATH) > 0; }, setUpWait()))
        << "gorvand was not started";
  }

  void TearDown() override {
    connections_.clear();
    beforeTearDown();
    std::vector<const char*> daemons = syncDaemons();
    daemons.push_back(GORVAND_PATH);
    for (const char* path : daemons) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // What a test suite adds to the set-up: wrist-sim's own arguments, the daemons the bus may
  // have started for it (killed at the end), and steps before wrist-sim starts and before
  // the advice opens.
  virtual std::vector<std::string> wristArguments() const { return {}; }
  // What the registry's record of the wrist device says it can do.
  virtual std::vector<platform::Uuid> wristCapabilities() const { return {}; }
  virtual std::vector<const char*> syncDaemons() const { return {}; }
  virtual double setUpWait() const { return 60.0; }
  virtual void beforeWrist() {}
  virtual void beforeAdvice() {}
  virtual void beforeTearDown() {}

  // Tells the registry's advisor that syncing is fine now: gorvand begins its sessions.
  void advise() {
    platform::notify::setState(advice_.token, 1);
    platform::notify::post(platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
  // A session of the type through gorvand's client service.
  void startSession(platform::pairedsync::SyncSessionType type) {
    connections_.push_back(tests::integration::startGorvandSession(wrist_.pairingID.string(), type));
  }
  void startReunionSession() { startSession(platform::pairedsync::SyncSessionType::Reunion); }
  // The same, asked again while gorvand refuses it because the last session has not yet
  // been cleared; true once gorvand scheduled one.
  bool startSessionWhenFree(platform::pairedsync::SyncSessionType type, double seconds = 120) {
    return startWhenGorvandIsFree([&] { startSession(type); }, [] { return logOf("gorvand"); }, seconds);
  }

  // A burst of 50 clients making 100 isSyncing calls each to the status service of the
  // sync daemon at `path` (its `name` in the messages): every call is answered, the daemon
  // grows no thread per client, its memory goes back near its resting size, and the same
  // process still serves afterwards.
  template <class StatusProtocol>
  static void expectStatusBurstAnswered(const char* path, const char* name, const char* serviceName, double wait) {
    const pid_t pid = platform::testing::findProcessOnThisBus(path);
    ASSERT_GT(pid, 0);
    const long restingKB = procStatus(pid, "VmRSS");
    const long restingThreads = procStatus(pid, "Threads");
    ASSERT_GT(restingKB, 0);
    constexpr int kClients = 50, kCalls = 100;
    const auto burst = runBurst(pid, kClients, kCalls, [serviceName] {
      auto connection = platform::ipc::Connection::create(serviceName);
      auto status = std::make_shared<platform::ipc::Client<StatusProtocol>>(connection, std::chrono::seconds(30));
      connection->resume();
      return [connection, status] { return status->call(StatusProtocol::kIsSyncing).ok(); };
    });
    EXPECT_EQ(burst.errors, 0);
    EXPECT_EQ(burst.answered, kClients * kCalls);
    EXPECT_LE(burst.peakThreads, restingThreads + kBurstThreadGrowth) << name << " grew a thread per client";
    if (kBurstMemoryIsMeasured) {
      EXPECT_TRUE(eventually([&] { return procStatus(pid, "VmRSS") <= 2 * restingKB; }, wait))
          << "resting " << restingKB << " kB, now " << procStatus(pid, "VmRSS") << " kB";
    }
    EXPECT_EQ(platform::testing::findProcessOnThisBus(path), pid);
  }

  Wrist wrist_;
  std::filesystem::path store_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  platform::notify::Registration advice_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace quellind::testing

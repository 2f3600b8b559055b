// Ovarinote loaded for real: phone-accounts deletes the primary cloud account with the
// sealed bundle in the account store's plug-in folder. With no payment-pass agent to reach
// the deletion still goes through (the plug-in says why it could not wait for the agent);
// a bundle changed after sealing is never loaded, and the deletion goes on without it. On a
// private bus, the agent's companion service is asked first and the account goes only once
// it has answered, refused or kept silent past the bounded wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/accounts/ACAccountChangeObserver.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/testing/ChildProcess.h"

namespace ovarinote_program_test {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::accounts;
using platform::files::devicePath;

// The log a run left, empty when it left none.
std::string readLog(const fs::path& path) {
  auto bytes = platform::files::readFile(path);
  return bytes.ok() ? platform::stringFromData(*bytes) : std::string();
}

pa::ACAccount account(const char* id, const char* type, bool primary) {
  pa::ACAccount a;
  a.identifier = id;
  a.accountTypeIdentifier = type;
  a.username = "ines@example.org";
  a.primary = primary;
  return a;
}

class OvarinoteProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pa::ACAccountStore::writeAccounts({account("cloud-1", pa::ACAccountTypeIdentifierOrvekAccount, true),
                                                   account("store-1", pa::ACAccountTypeIdentifierSorraStore, false)})
                    .ok());
    bundle_ = devicePath(pa::kACNotificationPluginsFolder) / "Ovarinote.bundle";
    fs::create_directories(bundle_.parent_path());
    fs::copy(OVARINOTE_BUNDLE_DIR, bundle_, fs::copy_options::recursive);
  }
  // Deletes the account as the user would, with no bus (so no agent) to reach.
  std::string deleteAccount(const std::string& id, const std::string& log) {
    return platform::testing::commandOutput("env -u DBUS_SESSION_BUS_ADDRESS LOG_FILE='" + log + "' '" + PHONE_ACCOUNTS_PATH +
                                            "' delete " + id + " 2>/dev/null");
  }
  platform::testing::TemporaryDeviceRoot root_;
  fs::path bundle_;
};

TEST_F(OvarinoteProgramTest, AnUnreachableAgentOrATamperedBundleNeverStopsTheSignOut) {
  EXPECT_EQ(deleteAccount("cloud-1", "/var/log/first.log"),
            std::string("deleted ") + pa::ACAccountTypeIdentifierOrvekAccount + " account cloud-1, 1 left\n");
  const std::string first = readLog(devicePath("/var/log/first.log"));
  EXPECT_NE(first.find("Loaded plug-in Ovarinote.bundle"), std::string::npos) << first;
  EXPECT_NE(first.find("Warning: Primary Nimbra account will be deleted"), std::string::npos) << first;
  EXPECT_NE(first.find("did not handle the pending Nimbra signout"), std::string::npos) << first;
  auto store = pa::ACAccountStore::make();
  ASSERT_EQ(store->accounts().size(), 1u);
  EXPECT_EQ(store->accounts()[0]->identifier, "store-1");

  std::ofstream(bundle_ / "Info.plist", std::ios::app) << "\n";
  EXPECT_EQ(deleteAccount("store-1", "/var/log/second.log"),
            std::string("deleted ") + pa::ACAccountTypeIdentifierSorraStore + " account store-1, 0 left\n");
  const std::string second = readLog(devicePath("/var/log/second.log"));
  EXPECT_NE(second.find("Plug-in Ovarinote.bundle skipped"), std::string::npos) << second;
  EXPECT_EQ(second.find("Loaded plug-in"), std::string::npos) << second;
}

// The payment-pass agent's companion service, owned by the test on the bus: it answers the
// sign-out once the asking program is seen waiting for the answer (noting whether the
// account was still in the store then), refuses it, or never answers.
class StandInAgent : public platform::ipc::ListenerDelegate {
 public:
  using Interface = platform::passes::ZQBCompanionServerProtocol;
  enum class Mode { Answers, Refuses, Silent };
  explicit StandInAgent(Mode mode) : mode_(mode) {}
  ~StandInAgent() override {
    for (auto& t : threads_) t.join();
  }
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto service = std::make_shared<platform::ipc::Service<Interface>>();
    const pid_t asker = connection->processIdentifier();
    service->on(Interface::kHandlePendingNimbraSignout, [this, asker](platform::ipc::RequestFor<Interface::kHandlePendingNimbraSignout> request) {
      ++asked;
      std::lock_guard lock(mutex_);
      if (mode_ == Mode::Refuses) return request.refuse("the payment service is unreachable");
      if (mode_ == Mode::Silent) return held_.push_back(std::move(request));
      threads_.emplace_back([this, asker, request = std::move(request)] {
        // A program that waits for the answer sleeps in every thread; one that did not wait
        // goes on, deletes the account and ends.
        platform::testing::waitUntilProcessSleeps(asker, 0.4);
        auto store = pa::ACAccountStore::make();
        for (const auto& a : store->accounts())
          if (a->identifier == "cloud-1") accountWhileAsked = true;
        request.reply();
      });
    });
    platform::ipc::Service<Interface>::exportOn(*connection, service);
    connection->resume();
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    return true;
  }
  std::atomic<int> asked{0};
  std::atomic<bool> accountWhileAsked{false};

 private:
  Mode mode_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<platform::ipc::RequestFor<Interface::kHandlePendingNimbraSignout>> held_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

class OvarinoteBusTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    const fs::path bundle = devicePath(pa::kACNotificationPluginsFolder) / "Ovarinote.bundle";
    fs::create_directories(bundle.parent_path());
    fs::copy(OVARINOTE_BUNDLE_DIR, bundle, fs::copy_options::recursive);
  }
};

TEST_F(OvarinoteBusTest, TheDeletionWaitsForTheAgentsSignOutAndGoesOnWhenItRefusesOrIsSilent) {
  using Mode = StandInAgent::Mode;
  const struct {
    Mode mode;
    const char* logged;
  } cases[] = {{Mode::Answers, "The payment-pass agent handled the pending Nimbra signout"},
               {Mode::Refuses, "did not handle the pending Nimbra signout"},
               {Mode::Silent, "did not handle the pending Nimbra signout"}};
  // The bounded wait, shortened so that the silent agent costs a second.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("NimbraSignoutWaitSeconds", platform::Value(1.0), platform::passes::kZQBSettingsDomain)
                  .ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::passes::kZQBSettingsDomain).ok());
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    ASSERT_TRUE(pa::ACAccountStore::writeAccounts({account("cloud-1", pa::ACAccountTypeIdentifierOrvekAccount, true),
                                                   account("store-1", pa::ACAccountTypeIdentifierSorraStore, false)})
                    .ok());
    auto agent = std::make_shared<StandInAgent>(c.mode);
    auto listener = platform::ipc::Listener::create(platform::passes::kZQBCompanionServerMachServiceName);
    listener->setDelegate(agent);
    ASSERT_TRUE(listener->resumeOwningName().ok());
    const std::string log = "/var/log/bus-" + std::to_string(++run) + ".log";
    const auto started = std::chrono::steady_clock::now();
    const std::string out = platform::testing::commandOutput("LOG_FILE='" + log + "' '" + PHONE_ACCOUNTS_PATH + "' delete cloud-1 2>/dev/null");
    const auto took = std::chrono::steady_clock::now() - started;
    listener->invalidate();
    EXPECT_EQ(out, std::string("deleted ") + pa::ACAccountTypeIdentifierOrvekAccount + " account cloud-1, 1 left\n");
    EXPECT_EQ(agent->asked.load(), 1);
    const std::string logged = readLog(devicePath(log));
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    if (c.mode == Mode::Answers) {
      EXPECT_TRUE(agent->accountWhileAsked) << "the account went before the agent answered";
    }
    // Silent: held for the wait and no longer than a loaded machine makes it.
    if (c.mode == Mode::Silent) {
      EXPECT_LT(took, std::chrono::seconds(30));
    }
    auto store = pa::ACAccountStore::make();
    ASSERT_EQ(store->accounts().size(), 1u);
    EXPECT_EQ(store->accounts()[0]->identifier, "store-1");
  }
}

}  // namespace

}  // namespace ovarinote_program_test

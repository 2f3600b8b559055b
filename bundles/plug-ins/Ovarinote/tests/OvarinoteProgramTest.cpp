// Ovarinote loaded for real: phone-accounts deletes the primary cloud account with the
// sealed bundle in the account store's plug-in folder. With no payment-pass agent to reach
// the deletion still goes through (the plug-in says why it could not wait for the agent);
// a bundle changed after sealing is never loaded, and the deletion goes on without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/accounts/ACAccountChangeObserver.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/testing/ChildProcess.h"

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
    return platform::testing::commandOutput("env -u DBUS_SESSION_BUS_ADDRESS LOG_FILE='" + log + "' '" PHONE_ACCOUNTS_PATH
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

}  // namespace

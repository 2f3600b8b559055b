// The watch's account settings in the companion app as a process of its own, driven by its
// runner's script: the registry daemon with a paired watch whose initial sync is done, the
// link service and wrist-sim as the watch run on a private bus. The list is opened from
// General by the app's own address; its rows come from the watch's answer to the accounts
// question, and a sign-in from the list is what the watch then reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/device/ProfileConnection.h"
#include "platform/keychain/Keychain.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"
#include "tests/integration/RunProcess.h"

namespace vazuda {
namespace vazuda_accounts_list_process_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace platform::accounts;
using platform::Value;
using quellind::testing::eventually;

// Generous: each launch starts the app and its daemons on a loaded machine.
constexpr double kWait = 120;
constexpr const char* kUser = "tamsin@example.org";
constexpr const char* kOtherUser = "ansel@example.net";
constexpr const char* kProof = "proof-Otter-6631";
// The script's last step: a view that never comes, so the app stays until it is killed.
constexpr const char* kStay = "await id:no.such.view 900\n";
// General's row of the account list.
constexpr const char* kListRow = "ORVEK_ID_LINK";

// To My Watch, the phone's radios turned on when asked, and on to the account list.
std::string toTheList() {
  return std::string(
             "await text:Wren 120\n"
             "await \"text:Turn On Bluetooth\" 60\n"
             "alert \"Turn On\"\n"
             "url vazuda:root=GENERAL_LINK&path=") +
         kListRow + "\nfinish\n";
}

class VazudaAccountsListProcessTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = bus_.deviceRoot();
    work_ = fs::path(root_) / "test-work";
    fs::create_directories(work_);
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wren", "--name", "Wren"}, kWait))
        << wrist_.process.readyLine();
    const fs::path store = fs::path(root_) / "pairings" / wrist_.pairingID.string();
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertySystemBuildVersion] = reg::ZRDevicePropertyDiffType::set(Value("20S10"));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    properties[reg::ZRDevicePropertyHWModelString] = reg::ZRDevicePropertyDiffType::set(Value("Kivra4,2"));
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairWithInitialSyncDone(registry_, wrist_.pairingID, wrist_.bluetoothID,
                                                                       "Wren", store, std::move(properties)));
    // The user's cloud account, and the proof that lets the list sign the watch in without
    // a password (in the keychain, with a passcode set).
    ACAccount cloud;
    cloud.identifier = "cloud-3";
    cloud.accountTypeIdentifier = ACAccountTypeIdentifierOrvekAccount;
    cloud.username = kUser;
    cloud.personID = "3003";
    cloud.altDSID = "alt-tamsin";
    cloud.primary = true;
    ACAccount proof = cloud;
    proof.identifier = "kvts-3";
    proof.accountTypeIdentifier = ACAccountTypeIdentifierKVTS;
    proof.primary = false;
    platform::keychain::Item item;
    item.service = kCredentialService;
    item.account = "kvts-3";
    item.accessibility = platform::keychain::Accessibility::AfterFirstUnlock;
    item.value = platform::dataFromString(kProof);
    ASSERT_TRUE(platform::keychain::Keychain::forDeviceRoot().add(item).ok());
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "147036").ok());
    // A messaging account of another user, which needs its own password.
    ACAccount messaging;
    messaging.identifier = "messaging-4";
    messaging.accountTypeIdentifier = ACAccountTypeIdentifierRivaxen;
    messaging.username = kOtherUser;
    messaging.profileID = "4114";
    messaging.kind = 1;
    messaging.service = RVXServiceNamePellin;
    ASSERT_TRUE(ACAccountStore::writeAccounts({cloud, proof, messaging}).ok());
  }

  void TearDown() override {
    // An app still running goes with its process group.
    { integration::RunProcess gone = std::move(first_); }
    { integration::RunProcess gone = std::move(second_); }
    for (const char* path : {VESKPREFSYNCD_PATH, TOLMERA_PATH, BRAXILD_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  integration::RunProcess launch(const std::string& name, const std::string& script) {
    const fs::path file = work_ / (name + ".txt");
    std::ofstream(file) << script;
    return integration::RunProcess::start({VAZUDA_APP_PATH, root_, "--script", file.string()},
                                          {.env = {}, .cwd = {}, .errors = work_ / (name + ".err"), .keepFd = -1});
  }
  std::string errorsOf(const std::string& name) const { return readFile(work_ / (name + ".err")); }
  static std::string readFile(const fs::path& file) {
    auto data = platform::files::readFile(file);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  std::string saved() const { return wrist_.command("accounts"); }
  std::string status() const { return wrist_.command("accounts terms-status"); }

  // The rows of the last dump in `transcript`: the identifiers of its table cells in order
  // ("...TableCell (frame) ... #ID").
  static std::vector<std::string> rowsOfTheDump(const std::string& transcript) {
    std::vector<std::string> rows;
    const auto dump = transcript.rfind("dump");
    if (dump == std::string::npos) return rows;
    std::size_t at = dump;
    while ((at = transcript.find("TableCell (", at)) != std::string::npos) {
      const auto end = transcript.find('\n', at);
      const std::string line = transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (const auto hash = line.rfind(" #"); hash != std::string::npos) rows.push_back(line.substr(hash + 2));
      at = end == std::string::npos ? transcript.size() : end;
    }
    return rows;
  }

  std::string root_;
  fs::path work_;
  quellind::testing::Wrist wrist_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  integration::RunProcess first_, second_;
};

TEST_F(VazudaAccountsListProcessTest, TheListShowsWhatTheWatchReportsAndASignInFromItIsWhatTheWatchReportsNext) {
  // A watch with no account: once it has answered, the cloud group offers the sign-in with
  // no password row (the proof signs in without one), the other user's messaging group with
  // one.
  first_ = launch("offer", toTheList() + "await id:nimbraSignIn 120\nidle\ndump\ntap id:nimbraSignIn\n" + kStay);
  ASSERT_GT(first_.pid, 0);
  ASSERT_TRUE(first_.waitFor("tap id:nimbraSignIn -> ok", kWait)) << first_.buffer << errorsOf("offer");
  const auto offered = rowsOfTheDump(first_.buffer);
  EXPECT_EQ(offered, (std::vector<std::string>{"nimbraLogin", "nimbraSignIn", "pellinLogin", "pellinPassword",
                                               "pellinSignIn"}))
      << first_.buffer;
  for (const char* user : {kUser, kOtherUser}) {
    EXPECT_NE(first_.buffer.find(std::string("\"") + user + "\" [disabled]"), std::string::npos)
        << user << " is not on its user-name row";
  }
  EXPECT_NE(status().find(" accounts-asked=1 "), std::string::npos) << status();
  // The sign-in saves the proof with its credential and the cloud account without one.
  std::string accounts;
  EXPECT_TRUE(eventually(
      [&] {
        accounts = saved();
        return accounts.find("cloud:") != std::string::npos;
      },
      kWait))
      << accounts << "\n" << errorsOf("offer");
  EXPECT_EQ(accounts, std::string("ok count=2 identity:") + kUser + ":credential cloud:" + kUser + ":none");
  ASSERT_EQ(::kill(first_.pid, SIGKILL), 0);
  const int killed = first_.wait(kWait);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;

  // Opened again, the list hears from the watch that it is signed in to the cloud: the
  // cloud group keeps its user-name row alone; the messaging group still offers its sign-in.
  second_ = launch("signed-in", toTheList() + "await id:pellinSignIn 120\nidle\ndump\n");
  ASSERT_GT(second_.pid, 0);
  const int status = second_.wait(kWait * 2);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << second_.buffer << errorsOf("signed-in");
  EXPECT_EQ(rowsOfTheDump(second_.buffer),
            (std::vector<std::string>{"nimbraLogin", "pellinLogin", "pellinPassword", "pellinSignIn"}))
      << second_.buffer;
  EXPECT_NE(this->status().find(" accounts-asked=2 "), std::string::npos) << this->status();
  EXPECT_EQ(saved().find(kProof), std::string::npos);
}

}  // namespace
}  // namespace vazuda_accounts_list_process_test
}  // namespace vazuda

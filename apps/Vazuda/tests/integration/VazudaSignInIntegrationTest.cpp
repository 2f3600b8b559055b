// The account sign-ins of the set-up, walked by the companion app as a process of its own
// against quellind, the link service and wrist-sim on a private bus. The phone's accounts
// are written on the bus's device root before the app starts; wrist-sim keeps what is
// saved to it (never a credential's value) and answers each save by the rule it is given.
// The saves are made while the set-up runs, so they go out over the set-up channel as soon
// as the link service knows the watch.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Keychain.h"
#include "platform/setupchannel/SetupChannel.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/RunProcess.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using namespace platform::accounts;

constexpr double kRunWait = 420;
constexpr const char* kUser = "wren@example.net";
constexpr const char* kPassword = "Quill-Marsh-5590";
constexpr const char* kProof = "proof-Heron-2207";

// From the first page to the end of the initial property exchange: the account pages come
// next (no terms service is set, so the terms step is left out).
constexpr const char* kToTheAccounts = testing::kScriptToTheEndOfTheExchange;

// The first page after the account pages on a phone with location services off.
constexpr const char* kAfterTheAccounts = "await id:page.TRVLocationOptinViewController 180\n";

ACAccount account(const char* identifier, const char* type) {
  ACAccount a;
  a.identifier = identifier;
  a.accountTypeIdentifier = type;
  a.username = kUser;
  if (std::string(type) == ACAccountTypeIdentifierRivaxen) {
    a.profileID = "5150";
    a.kind = 1;
    a.service = RVXServiceNamePellin;
  } else if (std::string(type) == ACAccountTypeIdentifierSorraStore) {
    a.storeDSID = 5150;
    a.storeAltDSID = "alt-wren";
    a.active = true;
  } else {
    a.personID = "5150";
    a.altDSID = "alt-wren";
  }
  a.primary = std::string(type) == ACAccountTypeIdentifierOrvekAccount;
  return a;
}

class VazudaSignInIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  // The phone's accounts of one user: the cloud account alone, or with the messaging and
  // store accounts and the user's proof (in the keychain, with a passcode set), which
  // lets the set-up sign the watch in without a password.
  void phoneAccounts(bool withProof) {
    std::vector<ACAccount> accounts{account("cloud-5", ACAccountTypeIdentifierOrvekAccount)};
    if (withProof) {
      accounts.push_back(account("messaging-5", ACAccountTypeIdentifierRivaxen));
      accounts.push_back(account("store-5", ACAccountTypeIdentifierSorraStore));
      accounts.push_back(account("kvts-5", ACAccountTypeIdentifierKVTS));
      platform::keychain::Item item;
      item.service = kCredentialService;
      item.account = "kvts-5";
      item.accessibility = platform::keychain::Accessibility::AfterFirstUnlock;
      item.value = platform::dataFromString(kProof);
      ASSERT_TRUE(platform::keychain::Keychain::forDeviceRoot().add(item).ok());
      ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "258369").ok());
    }
    ASSERT_TRUE(ACAccountStore::writeAccounts(accounts).ok());
  }

  int runToEnd(integration::RunProcess& app, const fs::path& errors) {
    const int status = app.wait(kRunWait);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << readFile(errors);
    return status;
  }

  std::string saved() const { return command("accounts"); }

  // Every file on the device root but the keychain (where a verified password belongs) and
  // the test's own scripts and transcripts: the app's and the daemons' logs, the accounts
  // file, wrist-sim's state.
  std::string everyFile(const fs::path& errors) const {
    std::string all = readFile(errors);
    const fs::path keychain = platform::files::devicePath("/var/Keychains");
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == work_ || it->path() == keychain) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code error;
      if (it->is_regular_file(error)) all += readFile(it->path());
    }
    return all;
  }
};

// A question the link service cannot deliver yet (the watch on the radio is not paired)
// waits in the set-up channel's queue: it is neither failed at once nor dropped, and ends,
// each one at its own bound, with why no answer came.
TEST_F(VazudaSignInIntegrationTest, ARequestWaitsForTheLinkToKnowTheWatchAndEndsAtItsBound) {
  namespace channel = platform::setupchannel;
  platform::dispatch::testing::ManualClock clock;
  // The client's queue runs on this thread.
  std::vector<std::string> ends;
  auto ask = [&] {
    channel::SetupChannelClient::shared().requestAnswer(
        channel::SetupChannel::kAccountsInfo, channel::AccountsInfoRecord{},
        [&ends](const platform::Result<platform::Data>& answer) {
          ends.push_back(answer.ok() ? "answered"
                                     : answer.error().domain() + ":" + std::to_string(answer.error().code()));
        });
  };
  ask();
  clock.runUntilIdle();
  EXPECT_TRUE(ends.empty()) << "failed at once";
  clock.advance(channel::kSetupChannelLinkWait / 2);
  ask();
  clock.advance(channel::kSetupChannelLinkWait / 2 - 1);
  EXPECT_TRUE(ends.empty()) << "ended before its bound";
  const std::string watchUnknown =
      std::string(channel::kSetupChannelErrorDomain) + ":" + std::to_string(channel::kSetupChannelErrorWatchUnknown);
  clock.advance(2);
  EXPECT_EQ(ends, std::vector<std::string>{watchUnknown});
  clock.advance(channel::kSetupChannelLinkWait / 2);
  EXPECT_EQ(ends, (std::vector<std::string>{watchUnknown, watchUnknown}));
}

// One user's accounts and the user's proof: the silent sign-in saves the proof with its
// credential and the cloud account without one, and the account pages pass by without
// asking for a password.
TEST_F(VazudaSignInIntegrationTest, TheSilentSignInSavesTheUsersAccountsToTheWatchWithoutAPassword) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  const auto errors = work_ / "silent.err";
  const auto script =
      writeScript("silent.txt", std::string(kToTheAccounts) + kAfterTheAccounts + "expect id:page.TRVLocationOptinViewController\n");
  auto app = launch(script, errors);
  ASSERT_GT(app.pid, 0);
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  // The cloud account's silent sign-in succeeded and took the messaging account with it.
  EXPECT_NE(log.find("completed with success: (1)"), std::string::npos) << log;
  EXPECT_NE(log.find("Combined sign in for"), std::string::npos) << log;
  EXPECT_EQ(app.buffer.find("signIn.password"), std::string::npos) << app.buffer;
  // In the order they were saved: the proof, with its credential, then the cloud account
  // without one (the watch offers no store, so the store account stays on the phone).
  EXPECT_EQ(saved(), "ok count=2 identity:" + std::string(kUser) + ":credential cloud:" + std::string(kUser) + ":none");
  EXPECT_EQ(everyFile(errors).find(kProof), std::string::npos) << "the proof was written out";
}

// The cloud account alone: its page asks for the password. The watch takes the account as
// it comes, or answers -7, which sends the password through the phone's proxied sheet and
// saves the account with its credential. Either way the set-up goes on, and the typed
// password is in no log, record or file.
struct PasswordRoad {
  const char* name;
  const char* rule;      // wrist-sim's rule for the saves
  const char* record;    // what wrist-sim keeps then
  const char* logLine;   // the app's word on the road taken
};

class VazudaPasswordSignInTest : public VazudaSignInIntegrationTest,
                                 public ::testing::WithParamInterface<PasswordRoad> {};

TEST_P(VazudaPasswordSignInTest, ThePasswordSignInSavesTheCloudAccountAndLeavesThePasswordNowhere) {
  const PasswordRoad& road = GetParam();
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(false));
  ASSERT_EQ(command(std::string("accounts ") + road.rule), std::string("ok accounts ") + road.rule);
  const auto errors = work_ / "password.err";
  const auto script = writeScript("password.txt", std::string(kToTheAccounts) +
                                                      "await id:signIn.password 180\n"
                                                      "type id:signIn.password \"" + kPassword + "\"\n"
                                                      // Return signs in, as Next does.
                                                      "return id:signIn.password\n"
                                                      "finish\n" +
                                                      kAfterTheAccounts);
  auto app = launch(script, errors);
  ASSERT_GT(app.pid, 0);
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  EXPECT_NE(log.find(road.logLine), std::string::npos) << log;
  EXPECT_EQ(saved(), "ok count=1 cloud:" + std::string(kUser) + ":" + road.record);
  EXPECT_EQ(everyFile(errors).find(kPassword), std::string::npos) << "the password was written out";
  EXPECT_EQ(saved().find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VazudaPasswordSignInTest,
    ::testing::Values(PasswordRoad{"typed", "ok cloud", "none", "Successfully signed-in."},
                      PasswordRoad{"proxied", "proxied cloud", "credential", "Authenticating using Credora controller"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vazuda

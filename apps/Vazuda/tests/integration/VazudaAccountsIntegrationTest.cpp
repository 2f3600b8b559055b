// The watch's account settings in the running app, against real processes on a private
// bus: the registry daemon with the paired watch, the link service and wrist-sim as the
// watch, which keeps the accounts saved to it and reports them when asked. The page is
// opened from General; its question and each sign-in travel to wrist-sim and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/Vazuda/accounts/TRVOrvekIDController.h"
#include "apps/Vazuda/tests/integration/PaneHostTest.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/ProfileConnection.h"
#include "platform/keychain/Keychain.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
using namespace platform::accounts;
using Page = TRVOrvekIDController;

constexpr const char* kPassword = "Lantern-Fig-4412";
constexpr const char* kProofToken = "proof-Badger-88";

ACAccount cloudAccount() {
  ACAccount a;
  a.identifier = "cloud-7";
  a.accountTypeIdentifier = ACAccountTypeIdentifierOrvekAccount;
  a.username = "edda@example.org";
  a.personID = "7007";
  a.altDSID = "alt-edda";
  a.primary = true;
  return a;
}
ACAccount proofAccount() {
  ACAccount a = cloudAccount();
  a.identifier = "kvts-7";
  a.accountTypeIdentifier = ACAccountTypeIdentifierKVTS;
  a.primary = false;
  return a;
}

class VazudaAccountsIntegrationTest : public testing::PaneHostTest {
 protected:
  VazudaAccountsIntegrationTest() : PaneHostTest({}) {}

  // The phone's accounts, with the user's proof in the keychain when `proof`.
  void phoneAccounts(bool proof) {
    std::vector<ACAccount> accounts{cloudAccount()};
    if (proof) {
      accounts.push_back(proofAccount());
      platform::keychain::Item item;
      item.service = kCredentialService;
      item.account = "kvts-7";
      item.accessibility = platform::keychain::Accessibility::AfterFirstUnlock;
      item.value = platform::dataFromString(kProofToken);
      ASSERT_TRUE(platform::keychain::Keychain::forDeviceRoot().add(item).ok());
      ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "258369").ok());
    }
    ASSERT_TRUE(ACAccountStore::writeAccounts(accounts).ok());
  }
  Page* openAccounts() {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVOrvekIDSpecifierID, false);
    driver_->finishTransitions();
    return dynamic_cast<Page*>(app_->settingsController()->viewControllers().back().get());
  }
  std::string saved() const { return wrist_.command("accounts"); }
  static std::string readAll(const fs::path& folder) {
    std::string all;
    if (!fs::exists(folder)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      auto data = platform::files::readFile(entry.path());
      if (data.ok()) all += std::string(data->begin(), data->end());
    }
    return all;
  }
};

TEST_F(VazudaAccountsIntegrationTest, TheListAsksTheWatchAndAPasswordLessSignInSavesTheCloudAccountToIt) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  auto* page = openAccounts();
  ASSERT_TRUE(page) << "General did not open the account settings";
  ASSERT_TRUE(waitFor([&] { return page->hasFetchedAccountsInfo(); })) << wrist_.command("accounts terms-status");
  EXPECT_NE(wrist_.command("accounts terms-status").find(" accounts-asked=1"), std::string::npos);
  EXPECT_EQ(saved(), "ok count=0");
  auto signIn = page->specifierForID("nimbraSignIn");
  ASSERT_TRUE(signIn) << "the watch has no account: the cloud sign-in is offered";
  EXPECT_FALSE(page->specifierForID("nimbraPassword")) << "the user's proof makes a password unnecessary";

  signIn->performButtonAction();
  ASSERT_TRUE(waitFor([&] { return page->watchIsSignedIn(Page::Nimbra) && !page->authController(); })) << saved();
  EXPECT_FALSE(page->specifierForID("nimbraSignIn"));
  // The proof went with its own account; the cloud account went without a credential.
  const std::string accounts = saved();
  EXPECT_NE(accounts.find("identity:edda@example.org:credential"), std::string::npos) << accounts;
  EXPECT_NE(accounts.find("cloud:edda@example.org:none"), std::string::npos) << accounts;

  // Opened again, the page hears from the watch that it is signed in.
  page = openAccounts();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitFor([&] { return page->hasFetchedAccountsInfo(); }));
  EXPECT_TRUE(page->watchIsSignedIn(Page::Nimbra));
  EXPECT_FALSE(page->specifierForID("nimbraSignIn"));
}

TEST_F(VazudaAccountsIntegrationTest, APasswordSignInTheWatchRefersToThePhoneGoesThroughTheSheetAndLeavesThePasswordNowhere) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(false));
  // The watch takes a cloud account only with its password, through the phone's sheet.
  ASSERT_EQ(wrist_.command("accounts proxied cloud"), "ok accounts proxied cloud");
  auto* page = openAccounts();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitFor([&] { return page->hasFetchedAccountsInfo(); }));
  auto password = page->specifierForID("nimbraPassword");
  ASSERT_TRUE(password) << "without the user's proof a password is asked";
  auto path = page->indexPathForSpecifier(*password);
  ASSERT_TRUE(path);
  ASSERT_TRUE(page->tableViewCellForRowAtIndexPath(*page->table(), *path));
  auto* field = page->passwordTextField(Page::Nimbra);
  ASSERT_TRUE(field);
  field->insertText(kPassword);
  ASSERT_TRUE(page->specifierForID("nimbraSignIn")->isEnabled());
  // Return signs in, as the Sign In button does.
  field->pressReturn();
  ASSERT_TRUE(waitFor([&] { return page->watchIsSignedIn(Page::Nimbra) && !page->authController(); })) << saved();
  const std::string accounts = saved();
  EXPECT_EQ(accounts, "ok count=1 cloud:edda@example.org:credential");
  EXPECT_EQ(accounts.find(kPassword), std::string::npos);
  // Neither the logs nor the accounts file hold the password.
  EXPECT_EQ(readAll(platform::files::devicePath("/var/log")).find(kPassword), std::string::npos);
  EXPECT_EQ(readAll(platform::files::devicePath("/var/mobile/Library/Accounts")).find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace vazuda

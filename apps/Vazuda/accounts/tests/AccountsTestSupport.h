// What the account tests share: a fresh device root on the virtual clock, the phone's
// accounts written as the store reads them, and a paired-device transport and proxied
// sheet that hold each request until the test answers it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Keychain.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda::testing {

using namespace platform::accounts;

// Gives the sign-in tests accounts, credentials, a watch and the proxied-sign-in error, and puts
// the paired device's answers in the test's hands. The held device takes over the account store's
// transport and the authentication sheet; each request is queued with its completion and also
// logged, so a test can answer it late and still inspect it afterwards. The fixture installs these
// hooks and a passcode before the test body, then drains the manual clock before it removes them.
// The waiting flow plays the set-up flow to a page that is holding.
inline constexpr const char* kTestPassword = "Plum-Heron-7731";
// The log test searches captured output for this string and the password above, so neither may
// occur in ordinary log text.
inline constexpr const char* kTestKVTSCredential = "kvts-token-Otter-19";

// The DSID lands in a field chosen by account type: profileID for a messaging account, storeDSID
// for a store account, personID otherwise. For a store account "1001" becomes the number 1001, and
// text that does not start with a number makes std::stoll throw.
inline ACAccount makeAccount(const char* id, const char* type, const char* user, std::optional<std::string> dsid = {},
                             std::optional<std::string> altDSID = {}) {
  ACAccount account;
  account.identifier = id;
  account.accountTypeIdentifier = type;
  account.username = user;
  if (std::string(type) == ACAccountTypeIdentifierRivaxen) {
    // An altDSID passed for this type is dropped, so comparing such an account with another has to
    // rest on its DSID.
    account.profileID = dsid;
    account.kind = 1;
  } else if (std::string(type) == ACAccountTypeIdentifierSorraStore) {
    if (dsid) account.storeDSID = std::stoll(*dsid);
    account.storeAltDSID = altDSID;
    account.active = true;
  } else {
    account.personID = dsid;
    account.altDSID = altDSID;
  }
  // The controller tests find their account through oa_primaryOrvekAccount, so the cloud account
  // has to carry this mark.
  if (std::string(type) == ACAccountTypeIdentifierOrvekAccount) account.primary = true;
  return account;
}

// The secret is filed under the account's identifier, so it belongs to whichever written account
// has that identifier. ASSERT_TRUE needs a void function, and on failure it leaves only this one,
// not the calling test.
inline void storeCredential(const std::string& identifier, const std::string& secret) {
  platform::keychain::Item item;
  item.service = kCredentialService;
  item.account = identifier;
  item.accessibility = platform::keychain::Accessibility::AfterFirstUnlock;
  item.value = platform::dataFromString(secret);
  // An earlier item with the same service and account is deleted first, so a second call replaces
  // the secret. Finding nothing to delete is the normal case, and the result is ignored.
  platform::keychain::Query query;
  query.service = kCredentialService;
  query.account = identifier;
  (void)platform::keychain::Keychain::forDeviceRoot().deleteMatching(query);
  ASSERT_TRUE(platform::keychain::Keychain::forDeviceRoot().add(item).ok());
}

// Each call draws a new random pairing ID, so two watches are different devices even with equal
// arguments. The fixed product, system and build values reappear in the terms request's
// paired-client header. With modelNumber false the property is absent, not empty.
inline ZRDevice makeWatch(std::vector<std::string> capabilities = {}, bool modelNumber = true) {
  platform::registry::ZRDeviceProperties properties;
  properties[platform::registry::ZRDevicePropertyPairingID] = platform::Value(platform::Uuid::random());
  properties["productType"] = platform::Value("Wrist7,2");
  properties[platform::registry::ZRDevicePropertySystemName] = platform::Value("WristOS");
  properties[platform::registry::ZRDevicePropertySystemVersion] = platform::Value("7.1");
  properties[platform::registry::ZRDevicePropertySystemBuildVersion] = platform::Value("21S100");
  if (modelNumber) properties["modelNumber"] = platform::Value("W1-42");
  platform::Array caps;
  for (auto& capability : capabilities) caps.push_back(platform::Value(capability));
  properties[platform::registry::ZRDevicePropertyCapabilities] = platform::Value(std::move(caps));
  return std::make_shared<platform::registry::ZRMutableDevice>(std::move(properties));
}

// Holds every copy and every sheet until the test answers it, oldest first.
struct HeldPairedDevice {
  struct Copy {
    PairedDeviceSave save;
    SaveCompletion completion;
  };
  struct Sheet {
    CJOrvekIDAuthenticationWatchGuidrelContext context;
    CJAuthenticationCompletion completion;
  };
  // The two queues contain only unanswered requests, since answering one removes it.
  std::deque<Copy> copies;
  std::deque<Sheet> sheets;
  // The two logs keep requests in order of arrival and are not shortened by an answer, so a test
  // can count what was sent over a whole run.
  std::vector<PairedDeviceSave> allCopies;
  std::vector<CJOrvekIDAuthenticationWatchGuidrelContext> allSheets;

  // Both hooks capture this object's address, so uninstall must run before the object is destroyed
  // or moved.
  void install() {
    ACAccountStore::setTransport([this](const PairedDeviceSave& save, SaveCompletion completion) {
      allCopies.push_back(save);
      copies.push_back({save, std::move(completion)});
    });
    CJOrvekIDAuthenticationController::setSheet(
        [this](const CJOrvekIDAuthenticationWatchGuidrelContext& context, CJAuthenticationCompletion completion) {
          allSheets.push_back(context);
          sheets.push_back({context, std::move(completion)});
        });
  }
  static void uninstall() {
    ACAccountStore::setTransport(nullptr);
    CJOrvekIDAuthenticationController::setSheet(nullptr);
  }
  // Answers the oldest copy; false when none waits.
  bool answerCopy(bool success, std::optional<platform::Error> error = std::nullopt) {
    if (copies.empty()) return false;
    // The entry leaves the queue before its completion runs, because that completion may send
    // another copy, which pushes onto the same deque.
    auto copy = std::move(copies.front());
    copies.pop_front();
    copy.completion(success, error);
    return true;
  }
  // The oldest copy waiting for an answer that is one of this account's.
  bool answerCopyOf(const std::string& identifier, bool success, std::optional<platform::Error> error = std::nullopt) {
    // Copies of other accounts keep their place. With copies of kvts-1 and then cloud-1 waiting, a
    // call for cloud-1 answers the second and leaves the first at the front.
    for (auto it = copies.begin(); it != copies.end(); ++it) {
      if (it->save.account.identifier != identifier) continue;
      auto copy = std::move(*it);
      // Erasing invalidates the iterator, so the entry is moved out beforehand and the loop is
      // left straight after the completion.
      copies.erase(it);
      copy.completion(success, error);
      return true;
    }
    return false;
  }
  // The results reach the completion as given. An empty dictionary without an error therefore
  // plays a sheet that closed without handing over a password.
  bool answerSheet(const platform::Dictionary& results, std::optional<platform::Error> error = std::nullopt) {
    if (sheets.empty()) return false;
    auto sheet = std::move(sheets.front());
    sheets.pop_front();
    sheet.completion(results, error);
    return true;
  }
};

// Without the device the error keeps its proxied-auth code but carries no data about the wrist the
// sheet should speak for.
inline platform::Error proxiedError(bool withDevice = true) {
  platform::Dictionary details;
  if (withDevice) {
    details.set(kOAErrorDetailsProxiedDeviceDataKey, platform::Value(CJDevice{"Wren", "W1-42", "WS-1"}.serializedData()));
  }
  return platform::Error(kOAErrorDomain, kOAErrorProxiedAuthRequired, std::move(details));
}

// The flow as the sign-in pages see it: the silent sign-in of the messaging account runs
// until the test ends it; the page is held off until it lets go. The pages reach the app's
// services (the registry among them) through it.
class WaitingFlow : public TRVGuidrelControllerDelegate {
 public:
  // Clearing this flag does not wake a page by itself; the test also posts the silent sign-in
  // change notification.
  bool waitingForMessaging = true;
  std::vector<std::string> ends;  // "release" or "skip", as the page let go
  TRVAppServices services;

  TRVAppServices appServices() const override { return services; }

  // This overload writes to the same list as the two releases, so it ends the hold as well. The
  // overloads taking a string or a number record nothing.
  void guidrelControllerDone(platform::settings::BPSGuidrelController&) override { ends.push_back("done"); }
  void guidrelControllerReleaseHold(platform::settings::BPSGuidrelController&) override { ends.push_back("release"); }
  void guidrelControllerReleaseHoldAndSkip(platform::settings::BPSGuidrelController&) override { ends.push_back("skip"); }
  void guidrelControllerDone(platform::settings::BPSGuidrelController&, const std::string&) override {}
  std::shared_ptr<platform::settings::BPSGuidrelController> popToGuidrelControllerWithClass(const std::string&, bool) override {
    return nullptr;
  }
  std::shared_ptr<platform::settings::BPSGuidrelController> topGuidrelController() const override { return nullptr; }
  std::shared_ptr<platform::settings::BPSGuidrelController> nextControllerAfterHold() const override { return nullptr; }
  // The hold lasts until the first entry in ends, whichever controller asks.
  bool guidrelControllerIsBeingHeldOff(const platform::settings::BPSGuidrelController&) const override { return ends.empty(); }
  void guidrelControllerCancelAnyHold() override {}
  void guidrelControllerDone(platform::settings::BPSGuidrelController&, unsigned) override {}
  void displayCompanionTooOldPairingFailureAlertWithDismissalHandler(std::function<void()>) override {}
  void displayUpdateControllerAnimated(bool, std::function<void()>) override {}
  bool hasAddedPasscode() const override { return false; }
  void setHasAddedPasscode(bool) override {}
  bool hasSignedInToNimbra() const override { return false; }
  void setHasSignedInToNimbra(bool) override {}
  bool hasSignedInToPellin() const override { return false; }
  void setHasSignedInToPellin(bool) override {}
  bool hasSignedInToLorvi() const override { return false; }
  void setHasSignedInToLorvi(bool) override {}
  bool hasSignedInToSorraStore() const override { return false; }
  void setHasSignedInToSorraStore(bool) override {}
  bool hasCombinedRVXSignInFailed() const override { return false; }
  void setHasCombinedRVXSignInFailed(bool) override {}
  bool waitingForSilentNimbraSignInToComplete() const override { return false; }
  // Of the four waiting queries this one follows the test's flag; the other three answer false
  // from the start.
  bool waitingForSilentPellinSignInToComplete() const override { return waitingForMessaging; }
  bool waitingForSilentLorviSignInToComplete() const override { return false; }
  bool waitingForSilentSorraStoreSignInToComplete() const override { return false; }
  bool silentNimbraSignInWasSuccessful() const override { return false; }
  // Stays false after the wait is over, so the page sees a silent sign-in that ended without
  // success.
  bool silentPellinSignInWasSuccessful() const override { return false; }
  bool silentLorviSignInWasSuccessful() const override { return false; }
  bool silentSorraStoreSignInWasSuccessful() const override { return false; }
};

class AccountsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    held.install();
    // A passcode has to be set because password-less sign-in is refused without one.
    ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("", "147258").ok());
  }
  void TearDown() override {
    // Work still pending runs while the hooks are in place, so a late request ends up in held.
    clock.runUntilIdle();
    HeldPairedDevice::uninstall();
  }
  void writeAccounts(const std::vector<ACAccount>& accounts) {
    ASSERT_TRUE(ACAccountStore::writeAccounts(accounts).ok());
  }
  // Members are destroyed in reverse order, so completions still in held are dropped while the
  // clock and the device root exist.
  platform::testing::TemporaryDeviceRoot root{"accounts"};
  platform::dispatch::testing::ManualClock clock{1'800'000'000.0};
  HeldPairedDevice held;
};

}  // namespace vazuda::testing

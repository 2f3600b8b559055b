// The silent sign-in's grouping of one user's accounts and its reports per account type.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "platform/base/UserDefaults.h"

namespace vazuda {
namespace {

using namespace vazuda::testing;

// Records the reports as one line of text, so that a test checks their number, order and outcome
// in a single comparison: type 1 failing and then type 0 succeeding reads "1- 0+".
class Reports : public TRVOrvekIDSilentSignInControllerDelegate {
 public:
  void orvekIDSilentSignInControllerSignedAccountType(unsigned type, bool success) override {
    log.push_back(std::to_string(type) + (success ? "+" : "-"));
  }
  std::string joined() const {
    std::string text;
    for (const auto& entry : log) text += (text.empty() ? "" : " ") + entry;
    return text;
  }
  std::vector<std::string> log;
};

// Whose each account is: a letter per user, '.' for none, in the order cloud, messaging,
// video call, media store ("aab." : cloud and messaging of a, video call of b, no store).
std::vector<ACAccount> accountsFor(const std::string& owners) {
  // Needs at least four letters, since the loop reads owners[0] to owners[3]. For "abb." the
  // result is acct-0, kvts-a, acct-1, kvts-b, acct-2: a user's proof follows that user's first
  // account, and a '.' adds nothing.
  std::vector<ACAccount> accounts;
  // Positions 1 and 2 share one account type; the service set further down is what tells messaging
  // from video call.
  const char* types[] = {ACAccountTypeIdentifierOrvekAccount, ACAccountTypeIdentifierRivaxen,
                         ACAccountTypeIdentifierRivaxen, ACAccountTypeIdentifierSorraStore};
  for (unsigned type = 0; type < 4; ++type) {
    if (owners[type] == '.') continue;
    const std::string user(1, owners[type]);
    // The letter's character code makes the id, so one user's accounts share it and two users
    // differ: 'a' (97) gives "1097", 'b' gives "1098".
    const std::string dsid = std::to_string(1000 + owners[type]);
    auto account = makeAccount(("acct-" + std::to_string(type)).c_str(), types[type], (user + "@example.org").c_str(), dsid,
                               type == 1 || type == 2 ? std::nullopt : std::optional<std::string>("alt-" + user));
    if (type == 1) account.service = RVXServiceNamePellin;
    if (type == 2) account.service = RVXServiceNameLorvi;
    accounts.push_back(account);
    // The user's proof, once per user.
    if (std::none_of(accounts.begin(), accounts.end(), [&](const ACAccount& a) { return a.identifier == "kvts-" + user; })) {
      accounts.push_back(makeAccount(("kvts-" + user).c_str(), ACAccountTypeIdentifierKVTS, (user + "@example.org").c_str(),
                                     dsid, "alt-" + user));
    }
  }
  return accounts;
}

class SilentSignInTest : public AccountsFixture {
 protected:
  // Writes the accounts and the proofs' credentials before the controller exists, then runs it up
  // to the point where the accounts' own copies wait. The controller is returned so that the test
  // decides how long to hold it.
  std::shared_ptr<TRVOrvekIDSilentSignInController> start(const std::string& owners, bool capabilities = true) {
    auto accounts = accountsFor(owners);
    writeAccounts(accounts);
    for (const auto& account : accounts) {
      if (account.accountTypeIdentifier == ACAccountTypeIdentifierKVTS) storeCredential(account.identifier, kTestKVTSCredential);
    }
    auto controller = TRVOrvekIDSilentSignInController::initWithDelegate(
        reports, makeWatch(capabilities ? std::vector<std::string>{kTRVLorviCapability, kTRVSorraStoreCapability}
                                        : std::vector<std::string>{}));
    controller->startSigninIn();
    // The first run lets the proofs' copies reach `held`, where they are answered; the second lets
    // the controller act on those answers. A letter without accounts has no copy to answer, so the
    // result of answerCopyOf() is left unchecked.
    clock.runUntilIdle();
    // The proofs' copies are only logged.
    for (char user : std::string("abc")) held.answerCopyOf(std::string("kvts-") + user, true);
    clock.runUntilIdle();
    return controller;
  }
  // The account identifiers whose copies wait now.
  std::string waiting() const {
    std::string text;
    for (const auto& copy : held.copies) text += (text.empty() ? "" : " ") + copy.save.account.identifier;
    return text;
  }
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

TEST_F(SilentSignInTest, OneSignInPerUserAndTheGroupsReports) {
  struct Step {
    const char* account;
    bool success;
    // Unset means that the answer carries no error.
    std::optional<std::int64_t> code;
  };
  struct Row {
    const char* name;
    const char* owners;
    bool capabilities;
    const char* signIns;  // the copies started, in order
    std::vector<Step> answers;
    const char* reports;
  };
  // A type can stand twice in the reports. In the first row types 1 and 2 are first reported with
  // a minus, having no sign-in of their own, and then with a plus once acct-0's sign-in has
  // counted for them.
  const Row rows[] = {
      {"one user's four accounts: only the cloud signs in, the store is copied after it", "aaaa", true, "acct-0",
       {{"acct-0", true, {}}, {"acct-3", true, {}}}, "1- 2- 1+ 2+ 3+ 0+"},
      {"a plain cloud failure never counts the accounts combined with it", "aaaa", true, "acct-0",
       {{"acct-0", false, {-1}}}, "1- 2- 1- 2- 3- 0-"},
      {"-6: the cloud counts, messaging and video call not, the store is still copied", "aaaa", true, "acct-0",
       {{"acct-0", false, {kOAErrorCombinedSignInFailed}}, {"acct-3", true, {}}}, "1- 2- 1- 2- 3+ 0+"},
      {"another user's messaging account signs in at the same time", "ab..", true, "acct-0 acct-1",
       {{"acct-1", true, {}}, {"acct-0", true, {}}}, "2- 3- 1+ 0+"},
      {"video call joins the messaging user's group", "abb.", true, "acct-0 acct-1",
       {{"acct-0", false, {-1}}, {"acct-1", true, {}}}, "2- 3- 0- 2+ 1+"},
      {"no capabilities: video call and store are not asked", "aaaa", false, "acct-0", {{"acct-0", true, {}}},
       "1- 2- 3- 1+ 0+"},
      {"no accounts: every type is reported at once", "....", true, "", {}, "0- 1- 2- 3-"},
      {"a store of its own user", "a..b", true, "acct-0 acct-3", {{"acct-3", true, {}}, {"acct-0", true, {}}},
       "1- 2- 3+ 0+"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so the log and the held copies of the previous row are emptied
    // before the next controller starts.
    reports->log.clear();
    held.copies.clear();
    auto controller = start(row.owners, row.capabilities);
    EXPECT_EQ(waiting(), row.signIns);
    for (const Step& step : row.answers) {
      std::optional<platform::Error> error;
      if (step.code) error = platform::Error(kOAErrorDomain, *step.code);
      ASSERT_TRUE(held.answerCopyOf(step.account, step.success, error)) << step.account;
      clock.runUntilIdle();
    }
    EXPECT_EQ(reports->joined(), row.reports);
    // A copy still held here is a sign-in the row does not expect, such as a store copy started
    // after a plain cloud failure.
    EXPECT_TRUE(held.copies.empty()) << waiting();
  }
}

TEST_F(SilentSignInTest, TheSettingLimitsEachSignIn) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(kTRVSilentSignInTimeoutKey, platform::Value(10.0), "com.orvek.Vazuda")
                  .ok());
  // With a limit of 10 seconds both sign-ins are still open at 9, so the log holds just the two
  // types without an account; at 11 both have failed, although neither copy was answered.
  auto controller = start("ab..");
  clock.advance(9);
  EXPECT_EQ(reports->joined(), "2- 3-");
  clock.advance(2);
  EXPECT_EQ(reports->joined(), "2- 3- 0- 1-");
}

TEST_F(SilentSignInTest, AnswersAfterTheReleaseAreDropped) {
  {
    // Clearing the delegate and leaving the block drop the test's hold on the controller while
    // acct-0's copy still waits. The three reports expected below date from start(); the late
    // success must add no "1+" or "0+".
    auto controller = start("aa..");
    controller->setDelegate({});
  }
  held.answerCopyOf("acct-0", true);
  clock.runUntilIdle();
  EXPECT_EQ(reports->joined(), "1- 2- 3-");
}

}  // namespace
}  // namespace vazuda

// The sign-in engine: each road, and the one report whatever order the timer, the copy's
// answer and the sheet's answer come in.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/TRVOrvekIDAuthController.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "platform/log/Log.h"
#include "platform/ui/Controllers.h"

namespace vazuda {
namespace {

using namespace vazuda::testing;

// Drives a sign-in controller down its three roads and checks what reaches its delegate. The table
// test starts a road, plays a row's steps, answers what is still held, and then compares the
// single report and the number of copies and sheets with the row. Steps go through the manual
// clock and the held requests, so timer, copy and sheet answer in exactly the row's order. Further
// tests cover what each request carries, the timer's rounding, missing preconditions, a controller
// released mid-request, and the log. They share a primary cloud account and a credential account
// of the same user.
struct Report {
  bool success;
  std::optional<platform::Error> error;
};

// Keeps each report instead of only the last, so a second report shows up as a wrong count.
class Recorder : public TRVOrvekIDAuthControllerDelegate {
 public:
  void orvekIDAuthControllerDidSignInWithSuccess(TRVOrvekIDAuthController&, bool success,
                                                const std::optional<platform::Error>& error) override {
    reports.push_back({success, error});
  }
  platform::ui::UIViewController* orvekIDAuthControllerRequestsPresentingViewController(TRVOrvekIDAuthController&) override {
    return presenter;
  }
  std::vector<Report> reports;
  // Not owned. Null means there is no page to present on, and the controller then has to report an
  // error instead of opening the sheet.
  platform::ui::UIViewController* presenter = nullptr;
};

enum class Road { PasswordLess, Password, Recovery };
// The copy steps answer the cloud account's oldest waiting copy, the sheet steps answer the oldest
// sheet, and Timer only moves the clock.
enum class Step { CopyOk, CopyFail, CopyProxied, CopyProxiedNoData, CopyCombinedFail, SheetOk, SheetCancel, SheetNoPassword,
                  Timer };

struct Row {
  const char* name;
  Road road;
  // In seconds; 0 starts no timer, so such a row ends through an answer or an immediate error.
  double timeout;
  bool presenter;
  std::vector<Step> steps;
  bool success;
  const char* domain;  // of the report's error
  std::int64_t code;
  // Empty means the report must carry no underlying error, not that the check is skipped.
  std::optional<std::int64_t> underlyingCode;
  // Totals for the whole row, including requests that are answered only after its last step.
  std::size_t copies, sheets;
};

class AuthControllerTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    // Both accounts have DSID 1001 and the same altDSID, which makes the second one usable as the
    // cloud user's proof for password-less sign-in.
    writeAccounts({makeAccount("cloud-1", ACAccountTypeIdentifierOrvekAccount, "lena@example.org", "1001", "alt-lena"),
                   makeAccount("kvts-1", ACAccountTypeIdentifierKVTS, "lena@example.org", "1001", "alt-lena")});
    storeCredential("kvts-1", kTestKVTSCredential);
  }
  // The store is new for each controller and reads the accounts written before the call, so a test
  // that changes them must do so first.
  std::shared_ptr<TRVOrvekIDAuthController> make(double timeout, const std::shared_ptr<Recorder>& recorder) {
    auto store = ACAccountStore::make();
    auto controller = TRVOrvekIDAuthController::initWithAccountStore(store, store->oa_primaryOrvekAccount(), timeout,
                                                                     makeWatch());
    controller->setDelegate(recorder);
    return controller;
  }
  void run(Step step) {
    // Requests are sent from work on the clock. Without this drain the copy or sheet a step wants
    // to answer might not be queued yet.
    clock.runUntilIdle();
    switch (step) {
      case Step::CopyOk: ASSERT_TRUE(answerMainCopy(true)); break;
      case Step::CopyFail: ASSERT_TRUE(answerMainCopy(false, platform::Error(kOAErrorDomain, -1))); break;
      case Step::CopyProxied: ASSERT_TRUE(answerMainCopy(false, proxiedError())); break;
      case Step::CopyProxiedNoData: ASSERT_TRUE(answerMainCopy(false, proxiedError(false))); break;
      case Step::CopyCombinedFail:
        ASSERT_TRUE(answerMainCopy(false, platform::Error(kOAErrorDomain, kOAErrorCombinedSignInFailed)));
        break;
      case Step::SheetOk:
        ASSERT_TRUE(held.answerSheet({{CJAuthenticationRawPasswordKey, platform::Value(kTestPassword)}}));
        break;
      case Step::SheetCancel:
        ASSERT_TRUE(held.answerSheet({}, platform::Error(CJOrvekIDAuthenticationErrorDomain,
                                                         CJOrvekIDAuthenticationUserCancelled)));
        break;
      case Step::SheetNoPassword: ASSERT_TRUE(held.answerSheet({})); break;
      // 60 seconds is well past the 10 seconds that the timed rows use, leeway included.
      case Step::Timer: clock.advance(60); break;
    }
    // The answer's consequences, such as a sheet opening or a report, are in place before the next
    // step or check.
    clock.runUntilIdle();
  }
  // On the password-less road the proof's copy is sent first and waits too. Choosing by identifier
  // passes over it, where answerCopy would answer the proof instead.
  bool answerMainCopy(bool success, std::optional<platform::Error> error = std::nullopt) {
    return held.answerCopyOf("cloud-1", success, std::move(error));
  }
};

TEST_F(AuthControllerTest, EachRoadReportsOnceWhateverTheOrderOfAnswers) {
  const platform::Error storeFailure(kOAErrorDomain, -1);
  // Take the row where the timer fires while the sheet is up: the first copy is refused and opens
  // the sheet, the timer reports code 2, and the sheet's later password sends nothing, which
  // leaves 1 copy and 1 sheet. If the sheet is answered before the timer, the second copy is
  // already out, so the count is 2 and its late success changes nothing. The recovery row differs:
  // the timer passes with the sheet open, and the report is still the user's cancellation.
  const Row rows[] = {
      {"password-less copy succeeds", Road::PasswordLess, 10, false, {Step::CopyOk, Step::Timer}, true, "", 0, {}, 2, 0},
      {"password-less -7 never opens the sheet", Road::PasswordLess, 10, true, {Step::CopyProxied, Step::Timer}, false,
       kTRVOrvekIDAuthErrorDomain, 0, kOAErrorProxiedAuthRequired, 2, 0},
      {"password-less timer first, copy later", Road::PasswordLess, 10, false, {Step::Timer, Step::CopyOk}, false,
       kTRVOrvekIDAuthErrorDomain, 2, {}, 2, 0},
      {"password copy succeeds at once", Road::Password, 10, true, {Step::CopyOk, Step::Timer}, true, "", 0, {}, 1, 0},
      {"password plain failure is the store's error", Road::Password, 0, true, {Step::CopyFail}, false, kOAErrorDomain,
       -1, {}, 1, 0},
      {"password -7, sheet, second copy succeeds", Road::Password, 10, true,
       {Step::CopyProxied, Step::SheetOk, Step::CopyOk, Step::Timer}, true, "", 0, {}, 2, 1},
      {"password -7, sheet, second copy fails unwrapped", Road::Password, 0, true,
       {Step::CopyProxied, Step::SheetOk, Step::CopyCombinedFail}, false, kOAErrorDomain, kOAErrorCombinedSignInFailed, {},
       2, 1},
      {"password -7, timer while the sheet is up", Road::Password, 10, true,
       {Step::CopyProxied, Step::Timer, Step::SheetOk}, false, kTRVOrvekIDAuthErrorDomain, 2, {}, 1, 1},
      {"password -7, sheet answered, timer before the second copy", Road::Password, 10, true,
       {Step::CopyProxied, Step::SheetOk, Step::Timer, Step::CopyOk}, false, kTRVOrvekIDAuthErrorDomain, 2, {}, 2, 1},
      {"password -7 without wrist data", Road::Password, 0, true, {Step::CopyProxiedNoData}, false,
       kTRVOrvekIDAuthErrorDomain, 1, kOAErrorProxiedAuthRequired, 1, 0},
      {"password -7 without a presenting page", Road::Password, 0, false, {Step::CopyProxied}, false,
       kTRVOrvekIDAuthErrorDomain, 1, {}, 1, 0},
      {"sheet gives no password", Road::Password, 0, true, {Step::CopyProxied, Step::SheetNoPassword}, false,
       kTRVOrvekIDAuthErrorDomain, 1, {}, 1, 1},
      {"recovery cancelled in the sheet", Road::Recovery, 10, true, {Step::CopyProxied, Step::Timer, Step::SheetCancel},
       false, CJOrvekIDAuthenticationErrorDomain, CJOrvekIDAuthenticationUserCancelled, {}, 1, 1},
      {"recovery without a presenting page still reports", Road::Recovery, 0, false, {Step::CopyProxied}, false,
       kTRVOrvekIDAuthErrorDomain, 1, {}, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so queues and logs are emptied before each; otherwise counts
    // would add up and a step could answer a request of the previous row.
    held.allCopies.clear();
    held.allSheets.clear();
    held.copies.clear();
    held.sheets.clear();
    auto recorder = std::make_shared<Recorder>();
    // Declared before the controller and so destroyed after it, which keeps the presenter pointer
    // valid for as long as the controller can ask for it.
    platform::ui::UIViewController page;
    if (row.presenter) recorder->presenter = &page;
    auto controller = make(row.timeout, recorder);
    switch (row.road) {
      case Road::PasswordLess: controller->startSigningInWithoutPassword(); break;
      case Road::Password: controller->startSigningInWithPassword(kTestPassword); break;
      case Road::Recovery: controller->startRecoveringCredentials(); break;
    }
    // Once the steps are played, leftover copies and sheets are answered with success. In the
    // first row that includes the proof's copy, whose late answer must not cause a second report.
    for (Step step : row.steps) run(step);
    while (held.answerCopy(true)) clock.runUntilIdle();
    while (held.answerSheet({{CJAuthenticationRawPasswordKey, platform::Value(kTestPassword)}})) clock.runUntilIdle();
    // Gives a timer that is still armed the chance to fire before the reports are counted.
    clock.advance(120);
    // Has to be fatal, because front() on an empty vector is undefined.
    ASSERT_EQ(recorder->reports.size(), 1u);
    const Report& report = recorder->reports.front();
    EXPECT_EQ(report.success, row.success);
    EXPECT_TRUE(controller->didComplete());
    EXPECT_FALSE(controller->holdsPassword()) << "the typed password goes with the report";
    // The second copy takes the password along, but the controller's own account object must not
    // keep it after the report.
    EXPECT_FALSE(controller->account()->credential);
    if (row.success) {
      EXPECT_FALSE(report.error);
    } else {
      ASSERT_TRUE(report.error);
      EXPECT_EQ(report.error->domain(), row.domain);
      EXPECT_EQ(report.error->code(), row.code);
      // A missing key gives no error here, which then compares equal to a row without an
      // underlying code.
      auto underlying = platform::Error::fromValue(report.error->userInfo().get(platform::kUnderlyingErrorKey));
      EXPECT_EQ(underlying ? std::optional<std::int64_t>(underlying->code()) : std::nullopt, row.underlyingCode);
    }
    EXPECT_EQ(held.allSheets.size(), row.sheets);
    if (row.road == Road::PasswordLess) {
      EXPECT_EQ(held.allCopies.size(), row.copies) << "the proof's copy, then the account's";
    } else {
      EXPECT_EQ(held.allCopies.size(), row.copies);
    }
  }
}

TEST_F(AuthControllerTest, WhatEachCopyAndTheSheetCarry) {
  auto recorder = std::make_shared<Recorder>();
  platform::ui::UIViewController page;
  recorder->presenter = &page;
  // With a timeout of 0 the clock can be drained between steps without a timeout cutting the
  // exchange short.
  auto controller = make(0, recorder);
  controller->startSigningInWithPassword(kTestPassword);
  clock.runUntilIdle();
  ASSERT_EQ(held.allCopies.size(), 1u);
  // The first copy carries no password, and the companion's options.
  EXPECT_FALSE(held.allCopies[0].account.credential);
  EXPECT_TRUE(held.allCopies[0].options[SSAccountStoreCredoraPreventPrompt].boolValue());
  run(Step::CopyProxied);
  ASSERT_EQ(held.allSheets.size(), 1u);
  // This refers into allSheets, so it holds only while no further sheet is logged; a push may
  // reallocate the vector.
  const auto& sheet = held.allSheets[0];
  EXPECT_EQ(sheet.username, "lena@example.org");
  EXPECT_EQ(sheet.password, std::optional<std::string>(kTestPassword));
  EXPECT_FALSE(sheet.isUsernameEditable);
  // The name comes from the device data inside the copy's error, so this shows that the data was
  // unpacked for the sheet.
  EXPECT_EQ(sheet.proxiedDevice.name, "Wren");
  EXPECT_EQ(sheet.httpHeadersForRemoteUI,
            (std::vector<std::pair<std::string, std::string>>{{"X-Crn-Device-Model", "W1-42"}}));
  run(Step::SheetOk);
  ASSERT_EQ(held.allCopies.size(), 2u);
  // The verified password goes with the second copy, without the companion's options, and
  // is kept in the phone's keychain.
  EXPECT_EQ(held.allCopies[1].account.credential, std::optional<std::string>(kTestPassword));
  EXPECT_TRUE(held.allCopies[1].options.empty());
  // A new store does the reading, so the password must have been saved and not just held by the
  // controller. The second copy is still unanswered here, so saving does not wait for the
  // companion.
  auto kept = ACAccountStore::make()->credentialForAccount(*controller->account());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, kTestPassword);
}

TEST_F(AuthControllerTest, TheTimerTruncatesToWholeSecondsAndZeroMeansNone) {
  auto recorder = std::make_shared<Recorder>();
  auto controller = make(2.9, recorder);
  controller->startSigningInWithoutPassword();
  clock.runUntilIdle();
  ASSERT_TRUE(controller->timerSource());
  // 2.9 is cut to 2, so at 1.9 seconds nothing may have been reported; the next step brings the
  // total to 2.3, past 2.2.
  clock.advance(1.9);
  EXPECT_TRUE(recorder->reports.empty());
  clock.advance(0.4);  // 2 s plus its leeway of 0.2 s
  ASSERT_EQ(recorder->reports.size(), 1u);
  EXPECT_EQ(recorder->reports[0].error->code(), TRVOrvekIDAuthErrorTimedOut);

  auto unlimited = std::make_shared<Recorder>();
  auto forever = make(0, unlimited);
  forever->startSigningInWithoutPassword();
  EXPECT_FALSE(forever->timerSource());
  // An hour passes with the copies unanswered, and without a timer nothing else may end the
  // attempt.
  clock.advance(3600);
  EXPECT_TRUE(unlimited->reports.empty());
}

TEST_F(AuthControllerTest, PasswordLessWithoutTheUsersProofCopiesNothing) {
  // The credential account now belongs to another user, with DSID 2002, so it is no proof for the
  // cloud account. The secret stored for kvts-1 is still in the keychain but has no account here.
  writeAccounts({makeAccount("cloud-1", ACAccountTypeIdentifierOrvekAccount, "lena@example.org", "1001", "alt-lena"),
                 makeAccount("kvts-9", ACAccountTypeIdentifierKVTS, "ivo@example.org", "2002", "alt-ivo")});
  auto store = ACAccountStore::make();
  EXPECT_FALSE(TRVOrvekIDAuthController::shouldAttemptPasswordLessSignInForAccount(store->oa_primaryOrvekAccount(), store));
  auto recorder = std::make_shared<Recorder>();
  auto controller = make(0, recorder);
  // The road is started despite the negative answer above: it must then report by itself, without
  // sending a copy that would wait for an answer.
  controller->startSigningInWithoutPassword();
  clock.runUntilIdle();
  ASSERT_EQ(recorder->reports.size(), 1u);
  EXPECT_EQ(recorder->reports[0].error->code(), TRVOrvekIDAuthErrorPasswordLessImpossible);
  EXPECT_FALSE(recorder->reports[0].error->userInfo().contains(platform::kUnderlyingErrorKey));
  EXPECT_TRUE(held.allCopies.empty());
}

TEST_F(AuthControllerTest, NoPasscodeMeansNoSilentSignIn) {
  // Accounts and credential stay as SetUp left them, so the removed passcode is the only reason
  // for the refusal.
  ASSERT_TRUE(platform::device::ProfileConnection::sharedConnection().changePasscodeFrom("147258", "").ok());
  auto store = ACAccountStore::make();
  EXPECT_FALSE(TRVOrvekIDAuthController::shouldAttemptPasswordLessSignInForAccount(store->oa_primaryOrvekAccount(), store));
}

TEST_F(AuthControllerTest, AReleasedControllerHearsNothing) {
  auto recorder = std::make_shared<Recorder>();
  {
    auto controller = make(5, recorder);
    controller->startSigningInWithPassword(kTestPassword);
    clock.runUntilIdle();
  }
  // The scope above dropped the test's only reference to the controller while its copy and its
  // 5-second timer were pending. Both now come due and must find nobody to report for.
  held.answerCopy(true);
  clock.advance(10);
  EXPECT_TRUE(recorder->reports.empty());
}

TEST_F(AuthControllerTest, PasswordsNeverReachTheLog) {
  // Private values are shown and the level is lowered to Debug, so a password passed to the log
  // would appear in full instead of being masked or filtered out.
  platform::log::setShowPrivate(true);
  platform::log::setMinimumLevel(platform::log::Level::Debug);
  ::testing::internal::CaptureStderr();
  auto recorder = std::make_shared<Recorder>();
  platform::ui::UIViewController page;
  recorder->presenter = &page;
  auto controller = make(0, recorder);
  controller->startSigningInWithPassword(kTestPassword);
  run(Step::CopyProxied);
  run(Step::SheetOk);
  run(Step::CopyOk);
  // The second controller takes the password-less road, which uses the stored credential, so both
  // secrets have been in use before the output is searched.
  auto silent = make(0, recorder);
  silent->startSigningInWithoutPassword();
  run(Step::CopyOk);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // These settings outlive the test and are put back before the checks. A failed ASSERT inside run
  // leaves only run, so this is still reached.
  platform::log::setShowPrivate(false);
  platform::log::setMinimumLevel(platform::log::Level::Info);
  // Proves that the log output was captured at all; with empty output the two searches below would
  // pass without meaning anything.
  EXPECT_NE(logged.find("Raw password is non-nil"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kTestPassword), std::string::npos);
  EXPECT_EQ(logged.find(kTestKVTSCredential), std::string::npos);
}

}  // namespace
}  // namespace vazuda

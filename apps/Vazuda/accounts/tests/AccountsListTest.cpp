// The watch's account settings page on a fresh device root and the virtual clock: which
// rows it offers for the phone's accounts against the watch's report, and what its Sign
// In, password and Forgot rows do with the sign-in engine.
#include <gtest/gtest.h>

#include <deque>

#include "apps/Vazuda/accounts/TRVOrvekIDController.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace vazuda {
namespace {

using namespace vazuda::testing;
using platform::Dictionary;
using platform::Value;
using Page = TRVOrvekIDController;

// The watch's answers, held until the test gives them.
struct HeldWatchReport {
  std::deque<ZSSAccountsInfoHandler> asked;
  int count = 0;
  void install() {
    ZSSManager::setAccountsInfoTransport([this](ZSSAccountsInfoHandler answer) {
      ++count;
      asked.push_back(std::move(answer));
    });
  }
  bool answer(const std::optional<Dictionary>& reply, const std::optional<platform::Error>& error = std::nullopt) {
    if (asked.empty()) return false;
    auto handler = std::move(asked.front());
    asked.pop_front();
    handler(reply, error);
    return true;
  }
};

struct WatchAccount {
  const char* type;
  const char* user;
  const char* dsid;
  const char* altDSID;
  std::optional<bool> authenticated;
};

Dictionary report(const std::vector<WatchAccount>& accounts) {
  platform::Array list;
  for (const auto& a : accounts) {
    Dictionary entry{{kZSSAccountTypeKey, Value(a.type)},
                     {kZSSAccountUsernameKey, Value(a.user)},
                     {kZSSAccountDSIDKey, Value(a.dsid)},
                     {kZSSAccountAltDSIDKey, Value(a.altDSID)}};
    if (a.authenticated) entry.set(kZSSAccountIsAuthenticatedKey, Value(*a.authenticated));
    list.push_back(Value(std::move(entry)));
  }
  return {{kZSSAccountsKey, Value(std::move(list))}};
}

const ACAccount kCloud = makeAccount("cloud-1", ACAccountTypeIdentifierOrvekAccount, "mira@example.org", "2001", "alt-mira");
const ACAccount kProof = makeAccount("kvts-1", ACAccountTypeIdentifierKVTS, "mira@example.org", "2001", "alt-mira");
ACAccount messaging(const char* id, const char* user, const char* profile, const char* service = RVXServiceNamePellin) {
  ACAccount a = makeAccount(id, ACAccountTypeIdentifierRivaxen, user, profile);
  a.service = service;
  return a;
}
ACAccount store(const char* user, const char* dsid, const char* alt) {
  return makeAccount("store-1", ACAccountTypeIdentifierSorraStore, user, dsid, alt);
}
const WatchAccount kWatchCloud{ACAccountTypeIdentifierOrvekAccount, "mira@example.org", "2001", "alt-mira", true};

class AccountsListTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AccountsFixture::SetUp();
    watchReport.install();
  }
  void TearDown() override {
    page.reset();
    nav.reset();
    AccountsFixture::TearDown();
    ZSSManager::setAccountsInfoTransport(nullptr);
  }
  // The page for a watch with these capabilities, shown in the window.
  void open(std::vector<std::string> capabilities = {}) {
    page = Page::make(makeWatch(std::move(capabilities)));
    nav = std::make_shared<platform::ui::UINavigationController>();
    nav->pushViewController(page, false);
    window->setRootViewController(nav);
    page->loadViewIfNeeded();
    clock.runUntilIdle();
  }
  void answer(const std::vector<WatchAccount>& accounts) {
    ASSERT_TRUE(watchReport.answer(report(accounts)));
    clock.runUntilIdle();
  }
  std::string rows() {
    std::string out;
    for (const auto& row : page->specifiers()) out += (out.empty() ? "" : " ") + row->identifier();
    return out;
  }
  platform::settings::PSSpecifier& row(const std::string& id) {
    auto found = page->specifierForID(id);
    EXPECT_TRUE(found) << id << " in " << rows();
    static platform::settings::PSSpecifier none("", platform::settings::PSNoCell);
    return found ? *found : none;
  }
  // The cell of a row, as the table asks the page for it.
  std::shared_ptr<platform::ui::UITableViewCell> cell(const std::string& id) {
    auto path = page->indexPathForSpecifier(row(id));
    if (!path) return nullptr;
    return page->tableViewCellForRowAtIndexPath(*page->table(), *path);
  }
  bool enabled(const std::string& id) { return row(id).isEnabled(); }
  std::shared_ptr<platform::ui::UIAlertController> alert() {
    return std::dynamic_pointer_cast<platform::ui::UIAlertController>(page->presentedViewController());
  }

  HeldWatchReport watchReport;
  std::shared_ptr<platform::ui::UIWindow> window = [] {
    auto w = std::make_shared<platform::ui::UIWindow>(platform::ui::CGRect{0, 0, 375, 667});
    w->makeKeyAndVisible();
    return w;
  }();
  std::shared_ptr<platform::ui::UINavigationController> nav;
  std::shared_ptr<Page> page;
};

// Which groups and rows the page offers, by the phone's accounts and the watch's report.
TEST_F(AccountsListTest, TheRowsOfferASignInForEachPhoneAccountTheWatchLacks) {
  struct Case {
    const char* name;
    std::vector<ACAccount> phone;
    std::vector<std::string> capabilities;
    std::vector<WatchAccount> watch;
    const char* rows;
    const char* cloudTitle;  // the cloud group's title
  } cases[] = {
      {"cloud only, watch has none", {kCloud, kProof}, {}, {}, "nimbraHeader nimbraGroup nimbraLogin nimbraSignIn", ""},
      {"cloud only, watch signed in", {kCloud, kProof}, {}, {kWatchCloud}, "nimbraHeader nimbraGroup nimbraLogin", ""},
      {"no proof of the user: a password row",
       {kCloud},
       {},
       {},
       "nimbraHeader nimbraGroup nimbraLogin nimbraPassword nimbraSignIn",
       ""},
      {"the watch's cloud account is another user's",
       {kCloud, kProof},
       {},
       {{ACAccountTypeIdentifierOrvekAccount, "tom@example.org", "3003", "alt-tom", true}},
       "nimbraHeader nimbraGroup nimbraLogin nimbraSignIn",
       ""},
      {"an entry the watch says is not authenticated counts for nothing",
       {kCloud, kProof},
       {},
       {{ACAccountTypeIdentifierOrvekAccount, "mira@example.org", "2001", "alt-mira", false}},
       "nimbraHeader nimbraGroup nimbraLogin nimbraSignIn",
       ""},
      {"same user's messaging the watch lacks: the cloud button, no messaging group",
       {kCloud, kProof, messaging("msg-1", "mira@example.org", "2001")},
       {},
       {kWatchCloud},
       "nimbraHeader nimbraGroup nimbraLogin nimbraSignIn",
       ""},
      {"another user's messaging the watch has: its own group, titled cloud group",
       {kCloud, kProof, messaging("msg-1", "juno@example.org", "4004")},
       {},
       {kWatchCloud, {ACAccountTypeIdentifierRivaxen, "juno@example.org", "4004", "", std::nullopt}},
       "nimbraHeader nimbraGroup nimbraLogin pellinGroup pellinLogin",
       "Cloud"},
      {"another user's messaging the watch lacks",
       {kCloud, kProof, messaging("msg-1", "juno@example.org", "4004")},
       {},
       {kWatchCloud},
       "nimbraHeader nimbraGroup nimbraLogin pellinGroup pellinLogin pellinPassword pellinSignIn",
       "Cloud"},
      {"a watch without video calls: no video-call group, its entries change nothing",
       {kCloud, kProof, messaging("call-1", "juno@example.org", "4004", RVXServiceNameLorvi)},
       {},
       {kWatchCloud, {ACAccountTypeIdentifierRivaxen, "juno@example.org", "4004", "", true}},
       "nimbraHeader nimbraGroup nimbraLogin",
       ""},
      {"a watch with video calls: another user's video-call group",
       {kCloud, kProof, messaging("call-1", "juno@example.org", "4004", RVXServiceNameLorvi)},
       {kTRVLorviCapability},
       {kWatchCloud},
       "nimbraHeader nimbraGroup nimbraLogin iLorviGroup iLorviLogin iLorviPassword iLorviSignIn",
       "Cloud"},
      {"the same user's store the watch lacks: the cloud button",
       {kCloud, kProof, store("mira@example.org", "2001", "alt-mira")},
       {kTRVSorraStoreCapability},
       {kWatchCloud},
       "nimbraHeader nimbraGroup nimbraLogin nimbraSignIn",
       ""},
      {"another user's store the watch has",
       {kCloud, kProof, store("otto@example.org", "5005", "alt-otto")},
       {kTRVSorraStoreCapability},
       {kWatchCloud, {ACAccountTypeIdentifierSorraStore, "otto@example.org", "5005", "alt-otto", true}},
       "nimbraHeader nimbraGroup nimbraLogin sorraStoreGroup sorraStoreLoginCell",
       "Cloud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAccounts(c.phone);
    open(c.capabilities);
    // Until the watch answers: the header and a spinner.
    EXPECT_EQ(rows(), std::string("nimbraHeader  ") + kTRVOrvekIDSpinnerID);
    EXPECT_FALSE(page->hasFetchedAccountsInfo());
    answer(c.watch);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(row("nimbraGroup").name(), c.cloudTitle);
    EXPECT_EQ(row("nimbraLogin").performGetter(), Value("mira@example.org"));
    EXPECT_FALSE(enabled("nimbraLogin"));
    if (page->specifierForID("nimbraSignIn")) {
      EXPECT_EQ(row("nimbraGroup").property(platform::settings::PSFooterHyperlinkViewActionKey),
                Value("tappedForgotNimbraButton"));
    }
    EXPECT_EQ(watchReport.count, 1);
    watchReport.count = 0;
  }
}

TEST_F(AccountsListTest, APhoneWithoutAccountsAsksTheWatchNothingAndOffersThePhonesAccountPane) {
  open();
  EXPECT_EQ(watchReport.count, 0);
  EXPECT_TRUE(page->hasFetchedAccountsInfo());
  EXPECT_EQ(rows(), std::string("nimbraHeader  ") + kTRVOrvekIDSignInCompanionID);
  row(kTRVOrvekIDSignInCompanionID).performButtonAction();
  const auto& opened = platform::ui::UIApplication::sharedApplication().openedURLs();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), kTRVOrvekIDAccountPaneURL);
}

TEST_F(AccountsListTest, AWatchThatCannotBeAskedShowsTheUnreachableAlertWhoseDismissalLeavesThePage) {
  writeAccounts({kCloud, kProof});
  auto first = std::make_shared<platform::ui::UIViewController>();
  open();
  nav->setViewControllers({first, page}, false);
  ASSERT_TRUE(watchReport.answer(std::nullopt, platform::Error(kZSSErrorDomain, kZSSErrorNoAnswer)));
  clock.runUntilIdle();
  auto shown = alert();
  ASSERT_TRUE(shown);
  ASSERT_FALSE(shown->actions().empty());
  shown->actions().front()->runHandler();
  clock.runUntilIdle();
  EXPECT_EQ(nav->viewControllers().back(), first);
}

TEST_F(AccountsListTest, TheSignInButtonFollowsThePasswordFieldsText) {
  writeAccounts({kCloud});  // no proof of the user: a password is asked
  open();
  answer({});
  ASSERT_TRUE(cell("nimbraPassword"));
  auto* field = page->passwordTextField(Page::Nimbra);
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->secureTextEntry);
  EXPECT_EQ(field->returnKeyType, platform::ui::UIReturnKeyType::Done);
  (void)field->becomeFirstResponder();
  field->insertText("k");
  EXPECT_TRUE(enabled("nimbraSignIn"));
  field->deleteBackward();
  EXPECT_FALSE(enabled("nimbraSignIn"));
  field->insertText("Q");
  EXPECT_TRUE(enabled("nimbraSignIn"));
}

// The end of a sign-in started from the cloud button, by how it ended.
TEST_F(AccountsListTest, ASignInsEndDecidesTheRows) {
  struct Case {
    const char* name;
    bool proof;  // a password-less sign-in is tried
    bool success;
    std::optional<std::int64_t> code;
    const char* rowsAfter;
    bool signedIn, alertShown;
  } cases[] = {
      {"success", true, true, std::nullopt, "nimbraHeader nimbraGroup nimbraLogin", true, false},
      {"the combined part failed (-6) counts as signed in", true, false, kOAErrorCombinedSignInFailed,
       "nimbraHeader nimbraGroup nimbraLogin", true, false},
      {"a failed password-less sign-in asks for the password next", true, false, -1,
       "nimbraHeader nimbraGroup nimbraLogin nimbraPassword nimbraSignIn", false, false},
      {"a failed password sign-in shows the failure alert", false, false, -1,
       "nimbraHeader nimbraGroup nimbraLogin nimbraPassword nimbraSignIn", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.proof) {
      writeAccounts({kCloud, kProof});
      storeCredential("kvts-1", kTestKVTSCredential);
    } else {
      writeAccounts({kCloud});
    }
    open();
    answer({});
    if (!c.proof) {
      ASSERT_TRUE(cell("nimbraPassword"));
      page->passwordTextField(Page::Nimbra)->setText(kTestPassword);
    }
    held.allCopies.clear();
    row("nimbraSignIn").performButtonAction();
    EXPECT_TRUE(page->isSigningIn(Page::Nimbra));
    EXPECT_FALSE(enabled("nimbraSignIn"));
    EXPECT_FALSE(page->view()->isUserInteractionEnabled());
    clock.runUntilIdle();
    ASSERT_TRUE(held.answerCopyOf("cloud-1", c.success,
                                  c.code ? std::optional(platform::Error(kOAErrorDomain, *c.code)) : std::nullopt));
    clock.runUntilIdle();
    EXPECT_EQ(rows(), c.rowsAfter);
    EXPECT_EQ(page->watchIsSignedIn(Page::Nimbra), c.signedIn);
    EXPECT_EQ(alert() != nullptr, c.alertShown);
    EXPECT_FALSE(page->isSigningIn(Page::Nimbra));
    EXPECT_FALSE(page->authController());
    EXPECT_TRUE(page->view()->isUserInteractionEnabled());
    if (page->specifierForID("nimbraSignIn")) {
      EXPECT_TRUE(enabled("nimbraSignIn"));
    } else {
      EXPECT_FALSE(row("nimbraGroup").hasProperty(platform::settings::PSFooterHyperlinkViewActionKey));
    }
    if (auto shown = alert()) page->dismissViewControllerAnimated(false);
    clock.runUntilIdle();
    held.copies.clear();
  }
}

TEST_F(AccountsListTest, TheCloudButtonSignsInTheSameUsersStoreWhenOnlyTheStoreIsMissing) {
  writeAccounts({kCloud, kProof, store("mira@example.org", "2001", "alt-mira")});
  storeCredential("kvts-1", kTestKVTSCredential);
  open({kTRVSorraStoreCapability});
  answer({kWatchCloud});
  row("nimbraSignIn").performButtonAction();
  clock.runUntilIdle();
  std::vector<std::string> copied;
  for (const auto& copy : held.allCopies) copied.push_back(copy.account.identifier);
  EXPECT_EQ(copied, (std::vector<std::string>{"kvts-1", "store-1"}));
}

TEST_F(AccountsListTest, ACloudSignInAlsoCopiesTheSameUsersStoreWithoutAPrompt) {
  writeAccounts({kCloud, kProof, store("mira@example.org", "2001", "alt-mira")});
  storeCredential("kvts-1", kTestKVTSCredential);
  open({kTRVSorraStoreCapability});
  answer({});
  row("nimbraSignIn").performButtonAction();
  clock.runUntilIdle();
  ASSERT_TRUE(held.answerCopyOf("cloud-1", true));
  clock.runUntilIdle();
  ASSERT_FALSE(held.allCopies.empty());
  EXPECT_EQ(held.allCopies.back().account.identifier, "store-1");
  EXPECT_TRUE(held.sheets.empty());
}

TEST_F(AccountsListTest, ForgotStartsARecoveryThroughTheSheetAndItsFailureShowsTheAlert) {
  writeAccounts({kCloud});
  open();
  answer({});
  auto group = page->specifierForID("nimbraGroup");
  ASSERT_TRUE(group);
  page->performAction("tappedForgotNimbraButton", *group);
  EXPECT_TRUE(page->isRecovering(Page::Nimbra));
  clock.runUntilIdle();
  // The watch answers the plain copy that it must authenticate through the phone.
  ASSERT_TRUE(held.answerCopyOf("cloud-1", false, proxiedError()));
  clock.runUntilIdle();
  ASSERT_EQ(held.allSheets.size(), 1u);
  EXPECT_TRUE(held.allSheets[0].needsCredentialRecovery);
  ASSERT_TRUE(held.answerSheet({}, platform::Error(kOAErrorDomain, -1)));
  clock.runUntilIdle();
  EXPECT_FALSE(page->isRecovering(Page::Nimbra));
  EXPECT_TRUE(alert());
  EXPECT_EQ(rows(), "nimbraHeader nimbraGroup nimbraLogin nimbraPassword nimbraSignIn");
}

}  // namespace
}  // namespace vazuda

// The account sign-ins of the set-up, walked by the companion app as a process of its own
// against quellind, the link service and wrist-sim on a private bus. The phone's accounts
// are written on the bus's device root before the app starts; wrist-sim keeps what is
// saved to it (never a credential's value) and answers each save by the rule it is given.
// The saves are made while the set-up runs, so they go out over the set-up channel as soon
// as the link service knows the watch.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/ProfileConnection.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Keychain.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/PropertyList.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/RunProcess.h"

namespace vazuda {
namespace vazuda_sign_in_integration_test {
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
  // The payment-pass agent, which the bus starts when a cloud sign-in warms up payments.
  void TearDown() override {
    if (const pid_t agent = paymentAgent(); agent > 0) ::kill(agent, SIGKILL);
    testing::VazudaAppProcessTest::TearDown();
  }
  static pid_t paymentAgent() { return platform::testing::findProcessOnThisBus(TOLMERA_PATH); }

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

// Killed while the watch holds the cloud account's save unanswered, on the silent road (the
// proof went first and was taken) and on the password road: the watch keeps what it took
// whole and the unanswered account not at all, and the next launch brings the set-up back
// to the account pages and signs the watch in, each account once. The typed password is
// in no file either time.
struct SignInKill {
  const char* name;
  bool withProof;  // else the cloud account's page asks for the password, and it is typed
  int saves;       // the saves the watch has heard at the kill
  const char* held;  // what the watch keeps after the kill
  const char* end;   // what the watch keeps in the end
};

void PrintTo(const SignInKill& kill, std::ostream* out) { *out << kill.name; }

class VazudaSignInKillTest : public VazudaSignInIntegrationTest, public ::testing::WithParamInterface<SignInKill> {
 protected:
  // The steps at the account pages: none on the silent road, else the password typed.
  static std::string atTheAccounts(const SignInKill& kill) {
    if (kill.withProof) return "";
    return std::string("await id:signIn.password 180\n"
                       "type id:signIn.password \"") +
           kPassword + "\"\nreturn id:signIn.password\n";
  }
};

TEST_P(VazudaSignInKillTest, TheWatchKeepsEachAccountWholeOrNotAtAllAndTheNextLaunchSignsItIn) {
  const SignInKill& kill = GetParam();
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(kill.withProof));
  ASSERT_EQ(command("accounts silent cloud"), "ok accounts silent cloud");
  const auto firstErrors = work_ / "killed.err";
  auto app = launch(
      writeScript("killed.txt", std::string(kToTheAccounts) + atTheAccounts(kill) + "await id:no.such.view 900\n"),
      firstErrors);
  ASSERT_GT(app.pid, 0);
  const std::string heard = " saves-heard=" + std::to_string(kill.saves);
  std::string status;
  ASSERT_TRUE(quellind::testing::eventually(
      [&] {
        status = command("accounts terms-status");
        return status.find(heard) != std::string::npos;
      },
      kRunWait))
      << status << "\n" << app.buffer << readFile(firstErrors);
  ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
  const int killed = app.wait(60);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_EQ(saved(), kill.held);

  ASSERT_EQ(command("accounts ok cloud"), "ok accounts ok cloud");
  const auto errors = work_ / "again.err";
  const std::string again = std::string(kToTheAccounts) + atTheAccounts(kill) + (kill.withProof ? "" : "finish\n");
  auto next = launch(writeScript("again.txt", again + kAfterTheAccounts), errors);
  ASSERT_GT(next.pid, 0);
  runToEnd(next, errors);
  EXPECT_EQ(saved(), kill.end);
  const std::string files = everyFile(errors) + readFile(firstErrors);
  EXPECT_EQ(files.find(kPassword), std::string::npos) << "the password was written out";
  EXPECT_EQ(files.find(kProof), std::string::npos) << "the proof was written out";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VazudaSignInKillTest,
    ::testing::Values(SignInKill{"silent", true, 2, "ok count=1 identity:wren@example.net:credential",
                                 "ok count=2 identity:wren@example.net:credential cloud:wren@example.net:none"},
                      SignInKill{"password", false, 1, "ok count=0", "ok count=1 cloud:wren@example.net:none"}),
    [](const auto& info) { return std::string(info.param.name); });

// The payment step on the walk after the exchange, once the silent sign-in signed the watch
// in to the cloud account and the watch made its passcode. The registration page's
// preflight asks the payment-pass agent (started by the bus before the app runs): an agent
// that answers lets the page show, and "set up later" ends the step; an agent that
// stays silent skips the step after the step's own bound. Either way the set-up goes on,
// and the app ends cleanly with the silent agent's question still open.
class VazudaPaymentStepIntegrationTest : public VazudaSignInIntegrationTest {
 protected:
  void beforeTheServices() override {
    auto& d = platform::UserDefaults::shared();
    // Location on (its page folds into the summary) and a passcode policy the choice keeps.
    ASSERT_TRUE(d.setAppValue("PasscodeSet", platform::Value(true), "com.orvek.managedconfiguration").ok());
    ASSERT_TRUE(d.setAppValue("MinimumPasscodeLength", platform::Value(std::int64_t{4}), "com.orvek.managedconfiguration").ok());
    ASSERT_TRUE(d.setAppValue("LocationServicesEnabled", platform::Value(true), "com.orvek.locationd").ok());
  }
  // Health set-up and SOS; no autolock (so the unlock page asks), no telephony of its own.
  std::vector<std::string> wristArguments() override {
    return {"-x", "set-property capabilities uuids:DB36394D-9CED-4841-BA1D-84B029EA25BB,1171F09A-B15F-4C2C-A315-1A7A125CA54F"};
  }
  // The payment-pass agent, started by the bus at this first question, up and answering
  // before the app asks it (until its first full start it holds requests back).
  static void startThePaymentAgent() {
    namespace pp = platform::passes;
    const bool answered = quellind::testing::eventually(
        [] {
          auto connection = platform::ipc::Connection::create(pp::kZQBCompanionServerMachServiceName);
          platform::ipc::Client<pp::ZQBCompanionServerProtocol> agent(connection, std::chrono::seconds(30));
          connection->resume();
          const bool ok = agent.call(pp::ZQBCompanionServerProtocol::kPaymentPassUniqueIDs).ok();
          connection->invalidate();
          return ok;
        },
        kRunWait);
    ASSERT_TRUE(answered) << "the payment-pass agent did not answer";
  }

  // From the first page to the move goal, then `rest`; the watch makes the passcode and
  // pairs for unlock when its pages show.
  integration::RunProcess walk(const std::string& name, const std::string& rest) {
    const auto script = writeScript(
        name + ".txt",
        std::string(kToTheAccounts) + testing::kScriptFromTheOptInsToTheMoveGoal + rest);
    return launch(script, work_ / (name + ".err"));
  }
  void answerThePasscodePages(integration::RunProcess& app, const fs::path& errors) {
    ASSERT_TRUE(app.waitFor("await id:page.TRVPasscodeCreateViewController 60 -> ok", kRunWait))
        << app.buffer << readFile(errors);
    EXPECT_EQ(command("setup passcode created"), "ok sent passcode-created");
    ASSERT_TRUE(app.waitFor("await id:page.TRVUnlockPlaceholderViewController 120 -> ok", 150))
        << app.buffer << readFile(errors);
    EXPECT_EQ(command("setup unlocked"), "ok sent unlocked");
  }
  // What wrist-sim was shown, once the move goal's page reached it.
  std::string shownToTheWatch() {
    std::string setup;
    EXPECT_TRUE(quellind::testing::eventually(
        [&] {
          setup = command("setup-status");
          return setup.find("push:25,") != std::string::npos;
        },
        60))
        << setup;
    return setup;
  }
};

TEST_F(VazudaPaymentStepIntegrationTest, AnAnsweringAgentShowsTheRegistrationPageAndSetUpLaterEndsTheStep) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  ASSERT_NO_FATAL_FAILURE(startThePaymentAgent());
  const auto errors = work_ / "shown.err";
  auto app = walk("shown",
                  "await id:payment.later 120\n"
                  "tap id:payment.later\n"
                  "await id:page.TRVSOSSetupChoiceGettingStartedViewController 60\n");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(answerThePasscodePages(app, errors));
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  // Warmed up at the silent sign-in, then asked again by the step's own hold.
  EXPECT_NE(log.find("TRVPaymentRegistrationController: Began preflight"), std::string::npos) << log;
  EXPECT_NE(log.find("Payment set-up needed YES, requirements 0: runs"), std::string::npos) << log;
  EXPECT_NE(log.find("Payment preflight: YES"), std::string::npos) << log;
  // The watch followed: the move goal, the payment page, then the page after it.
  const std::string setup = shownToTheWatch();
  const auto goal = setup.find("push:25,");
  const auto payment = setup.find("push:20,", goal == std::string::npos ? 0 : goal);
  EXPECT_NE(payment, std::string::npos) << setup;
  EXPECT_EQ(setup.find("push:20,", payment == std::string::npos ? 0 : payment + 1), std::string::npos)
      << "the payment page was shown twice: " << setup;
}

// The phone holds a payment card the payment service keeps for the watch, which the agent
// registered there. Adding it from the page: the agent opens the running app with the
// card's watch provisioning URL, the app fetches the card from the loopback payment service
// and stores it with the agent for the watch being set up, the agent answers the page, and
// the step ends; once the set-up has paired the watch, wrist-sim lists the card. A card the payment service does not know keeps the page, with the
// failure shown, and adds nothing.
class VazudaPaymentCardIntegrationTest : public VazudaPaymentStepIntegrationTest {
 protected:
  void TearDown() override {
    VazudaPaymentStepIntegrationTest::TearDown();
    service_.stop();
  }
  void prepare() {
    namespace pp = platform::passes;
    ASSERT_TRUE(service_.start({PAYMENT_SERVICE_PATH, "--configure", "--card", "card-7=Harbour Rewards"}, 60))
        << service_.readyLine();
    for (const auto& [id, name] : {std::pair{"card-7", "Harbour Rewards"}, std::pair{"card-8", "Lantern Travel"}}) {
      ASSERT_TRUE(pp::ZQBPassLibrary().addPass(*pp::ZQBPass::make(id, "pass.example.card", std::string("S-") + id,
                                                                   pp::ZQBPassStyle::Payment, name)).ok());
    }
    auto context = platform::plist::encode(
        platform::Value(platform::Dictionary{{"deviceID", platform::Value("DEV-7")},
                                             {"registrationDate", platform::Value(platform::Date::now())}}),
        platform::plist::Format::Binary);
    ASSERT_TRUE(context.ok());
    fs::create_directories(pp::ZQBHomeDirectoryPath());
    ASSERT_TRUE(platform::files::writeAtomically(pp::ZQBHomeDirectoryPath() / "PaymentWebServiceContext.plist", *context,
                                                 platform::files::DataProtection::None).ok());
    // The app is the phone's installed companion app, running as the system would know it.
    ASSERT_TRUE(platform::apps::RHVApplications::install(pp::kZQBCompanionAppBundleIdentifier, VAZUDA_APP_PATH).ok());
  }
  integration::RunProcess walkAsTheInstalledApp(const std::string& name, const std::string& rest) {
    const auto script = writeScript(name + ".txt", std::string(kToTheAccounts) +
                                                       testing::kScriptFromTheOptInsToTheMoveGoal + rest);
    auto app = integration::RunProcess::start(
        {VAZUDA_APP_PATH, root_.string(), "--camera", pattern_.string(), "--script", script.string()},
        {.env = {{platform::apps::kRHVBundleIdentifierEnvironment, platform::passes::kZQBCompanionAppBundleIdentifier}},
         .cwd = {},
         .errors = work_ / (name + ".err"),
         .keepFd = -1});
    if (app.pid > 0) noteRunning(app.pid);
    return app;
  }
  // What the application-lifecycle service keeps for an application it launched: its pid,
  // its start time and its state (running in the foreground).
  static void noteRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 19; ++i) fields >> skip;
    unsigned long long start = 0;
    fields >> start;
    const fs::path state = platform::files::devicePath("/var/run/apps");
    fs::create_directories(state);
    std::ofstream(state / (std::string(platform::passes::kZQBCompanionAppBundleIdentifier) + ".state"))
        << pid << " " << start << " " << platform::apps::RHVApplicationStateForegroundRunning << "\n";
  }
  bool wristHolds(const std::string& id) const { return command("passes counter " + id).rfind("ok", 0) == 0; }

  platform::testing::ChildProcess service_;
};

TEST_F(VazudaPaymentCardIntegrationTest, ACardAddedFromThePageReachesTheWatchAndAnUnknownOneKeepsThePage) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_NO_FATAL_FAILURE(startThePaymentAgent());
  const auto errors = work_ / "card.err";
  auto app = walkAsTheInstalledApp(
      "card",
      // The payment service does not know the travel card: the page stays and says so.
      "await id:payment.add.card-8 120\n"
      "expect id:payment.add.card-7\n"
      "tap id:payment.add.card-8\n"
      "await id:payment.failed 120\n"
      "expect text:Lantern Travel could not be added. Try again, or set it up later in My Watch.\n"
      "tap id:payment.add.card-7\n"
      // On to the end of the set-up, so the watch is paired and gets its cards.
      "await id:page.TRVSOSSetupChoiceGettingStartedViewController 120\n"
      "tap id:suggested\n"
      "await id:page.TRVTivolenAppsChoiceViewController 60\n"
      "tap id:suggested\n"
      "await id:setup.continue 120\n"
      "tap id:setup.continue\n"
      "finish\n"
      "await text:Kestrel 60\n");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(answerThePasscodePages(app, errors));
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  EXPECT_NE(log.find("Setting up the phone's card card-7 on the watch"), std::string::npos) << log;
  EXPECT_NE(log.find("The card was added to the watch"), std::string::npos) << log;
  ASSERT_TRUE(quellind::testing::eventually([&] { return wristHolds("card-7"); }, 120))
      << command("passes log") << "\n" << log;
  EXPECT_FALSE(wristHolds("card-8")) << command("passes log");
  // Both offers were answered: nothing is left waiting on the agent.
  const std::string setup = shownToTheWatch();
  const auto payment = setup.find("push:20,");
  EXPECT_NE(payment, std::string::npos) << setup;
}

TEST_F(VazudaPaymentStepIntegrationTest, ASilentAgentSkipsTheStepAfterItsBoundAndTheAppEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  // The agent runs, and from now on answers nothing.
  ASSERT_NO_FATAL_FAILURE(startThePaymentAgent());
  ASSERT_EQ(::kill(paymentAgent(), SIGSTOP), 0);
  const auto errors = work_ / "silent-agent.err";
  auto app = walk("silent-agent", "await id:page.TRVSOSSetupChoiceGettingStartedViewController 120\n");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(answerThePasscodePages(app, errors));
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  EXPECT_NE(log.find("Payment set-up needed YES, requirements 0: runs"), std::string::npos) << log;
  EXPECT_NE(log.find("The payment preflight did not answer within"), std::string::npos) << log;
  EXPECT_EQ(log.find("Payment preflight: YES"), std::string::npos) << log;
  EXPECT_EQ(shownToTheWatch().find("push:20,"), std::string::npos) << "the payment page was shown";
}

// Killed while the payment step holds on the preflight (the agent is stopped, so it does
// not answer within the step's bound): quellind ends the pairing whose client died, and the
// next launch opens on the welcome page, with no payment page shown to the watch.
TEST_F(VazudaPaymentStepIntegrationTest, AKillOnThePreflightEndsThePairingAndTheNextLaunchStartsAtTheWelcomePage) {
  ASSERT_NO_FATAL_FAILURE(phoneAccounts(true));
  ASSERT_NO_FATAL_FAILURE(startThePaymentAgent());
  ASSERT_EQ(::kill(paymentAgent(), SIGSTOP), 0);
  const auto errors = work_ / "preflight.err";
  auto app = walk("preflight", "await id:no.such.view 900\n");
  ASSERT_GT(app.pid, 0);
  ASSERT_NO_FATAL_FAILURE(answerThePasscodePages(app, errors));
  ASSERT_TRUE(quellind::testing::eventually(
      [&] { return readFile(errors).find("Payment set-up needed YES, requirements 0: runs") != std::string::npos; },
      kRunWait))
      << app.buffer << readFile(errors);
  ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
  const int killed = app.wait(60);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  const std::string log = readFile(errors);
  ASSERT_EQ(log.find("The payment preflight did not answer within"), std::string::npos)
      << "the kill came after the step's bound:\n" << log;
  EXPECT_EQ(log.find("Payment preflight: "), std::string::npos) << log;
  // The move goal's page was the last the watch was shown.
  const std::string setup = command("setup-status");
  EXPECT_NE(setup.find("push:25"), std::string::npos) << setup;
  EXPECT_EQ(setup.find("push:20"), std::string::npos) << "the payment page was shown: " << setup;
  expectTheNextLaunchOnTheWelcomePage("after-the-preflight");
}

}  // namespace
}  // namespace vazuda_sign_in_integration_test
}  // namespace vazuda

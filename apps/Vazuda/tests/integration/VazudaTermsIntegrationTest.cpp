// The terms step of the set-up, walked by the companion app as a process of its own against
// quellind, the link service, wrist-sim and the loopback terms server on a private bus. The
// terms server points the phone's account settings at itself and prints each request it
// gets with its headers; wrist-sim answers the warranty-marker question and carries the
// offline terms (its licence) the step falls back to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "apps/Vazuda/tests/integration/AppProcessTest.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/RunProcess.h"

namespace vazuda {
namespace vazuda_terms_integration_test {
namespace {

constexpr double kRunWait = 420;

// From the first page to the end of the initial property exchange: the terms come next.
constexpr const char* kToTheTerms = testing::kScriptToTheEndOfTheExchange;

// The page the set-up shows after the terms on a phone with location services off.
constexpr const char* kAfterTheTerms = "await id:page.TRVLocationOptinViewController 180\n";

class VazudaTermsIntegrationTest : public testing::VazudaAppProcessTest {
 protected:
  void beforeTheServices() override {
    std::vector<std::string> arguments = {TERMS_SERVER_PATH, "--configure"};
    if (behaviour() != "answer" && behaviour() != "down") {
      arguments.push_back("--behaviour");
      arguments.push_back(behaviour());
    }
    terms_ = integration::RunProcess::start(arguments, {.env = {}, .cwd = {}, .errors = work_ / "terms.err", .keepFd = -1});
    ASSERT_GT(terms_.pid, 0);
    ASSERT_TRUE(terms_.waitFor("ready https://", 60)) << terms_.buffer << readFile(work_ / "terms.err");
    // Down: the settings still name the server, but nothing listens there any more.
    if (behaviour() == "down") endTheTermsServer();
  }

  void TearDown() override {
    endTheTermsServer();
    VazudaAppProcessTest::TearDown();
  }

  virtual std::string behaviour() const { return "answer"; }

  void endTheTermsServer() {
    if (terms_.pid <= 0) return;
    ::kill(terms_.pid, SIGTERM);
    const int status = terms_.wait(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(work_ / "terms.err");
  }

  // The terms server's record of the terms requests it got, "request POST /terms A=1|B=2",
  // once there are `atLeast` of them within `seconds`.
  std::vector<std::string> termsRequests(double seconds, std::size_t atLeast = 1) {
    std::vector<std::string> requests;
    auto read = [&] {
      requests.clear();
      std::size_t at = 0;
      while ((at = terms_.buffer.find("request POST /terms ", at)) != std::string::npos) {
        const std::size_t end = terms_.buffer.find('\n', at);
        requests.push_back(terms_.buffer.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? terms_.buffer.size() : end;
      }
      return requests.size() >= atLeast;
    };
    // The server's output is read while waiting for a line it never prints.
    quellind::testing::eventually(
        [&] {
          if (read()) return true;
          terms_.waitFor("\nno such line\n", 0.2);
          return read();
        },
        seconds);
    return requests;
  }

  std::string termsStatus() const { return command("accounts terms-status"); }
  // wrist-sim's terms status once the phone has deleted its warranty marker (or the last
  // one seen, the failure said).
  std::string statusOnceTheMarkerIsDeleted() const {
    std::string status;
    EXPECT_TRUE(quellind::testing::eventually(
        [&] {
          status = termsStatus();
          return status.find(" sentinel-deleted=1 ") != std::string::npos;
        },
        40))
        << status;
    return status;
  }

  int runToEnd(integration::RunProcess& app, const std::filesystem::path& errors) {
    const int status = app.wait(kRunWait);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << readFile(errors);
    return status;
  }

  integration::RunProcess terms_;
};

// The watch has its warranty marker: the server is asked with the paired device's headers
// and the warranty header, its pages show, and agreeing (confirmed in the server's own
// dialog) goes on to the next page and has the watch drop its marker.
class VazudaTermsWithWarrantyTest : public VazudaTermsIntegrationTest {
 protected:
  std::vector<std::string> wristArguments() override { return {"-x", "accounts warranty on"}; }
};

TEST_F(VazudaTermsWithWarrantyTest, TheServersTermsComeWithTheWatchsHeadersAndAgreeingGoesOn) {
  const auto errors = work_ / "agree.err";
  const auto script = writeScript(
      "agree.txt", std::string(kToTheTerms) +
                       "await id:terms.agree 120\n"
                       "expect \"text:Wren Watch Software Licence and Privacy: by agreeing you accept the licence of the "
                       "watch's software.\"\n"
                       "tap id:terms.agree\n"
                       "alert Agree\n"
                       "finish\n" +
                       kAfterTheTerms);
  auto app = launch(script, errors);
  ASSERT_GT(app.pid, 0);
  runToEnd(app, errors);
  const std::string log = readFile(errors);

  const auto requests = termsRequests(40);
  ASSERT_FALSE(requests.empty()) << terms_.buffer;
  const std::string& request = requests.front();
  // The paired watch's client string (its system, then the app asking) and the warranty.
  for (const char* header : {"|X-Crn-Paired-Client-Info=<", "> <com.orvek.accounts/1.0 (com.orvek.Vazuda/1.0)>|",
                             "|X-Crn-Show-Warranty=true|"}) {
    EXPECT_NE(request.find(header), std::string::npos) << header << " not in " << request;
  }
  EXPECT_NE(log.find("The user agreed to the terms"), std::string::npos) << log;
  const std::string status = statusOnceTheMarkerIsDeleted();
  EXPECT_NE(status.find("offline-asked=0 "), std::string::npos) << status;
  EXPECT_NE(status.find(" warranty=off"), std::string::npos) << status;
}

// Disagreeing starts the set-up over: the first page is back, its Start opens the camera
// page again, and the terms never counted as agreed (the watch keeps its marker).
TEST_F(VazudaTermsWithWarrantyTest, DisagreeingStartsTheSetUpOver) {
  const auto errors = work_ / "disagree.err";
  const auto script = writeScript("disagree.txt", std::string(kToTheTerms) +
                                                      "await id:terms.disagree 120\n"
                                                      "tap id:terms.disagree\n"
                                                      "finish\n"
                                                      "await id:getStarted.start 120\n"
                                                      "tap id:getStarted.start\n"
                                                      "finish\n"
                                                      "await id:capture.title 60\n");
  auto app = launch(script, errors);
  ASSERT_GT(app.pid, 0);
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  EXPECT_NE(log.find("User disagreed to the terms"), std::string::npos) << log;
  EXPECT_EQ(log.find("The user agreed to the terms"), std::string::npos) << log;
  const std::string status = termsStatus();
  EXPECT_NE(status.find(" sentinel-deleted=0 "), std::string::npos) << status;
  EXPECT_NE(status.find(" warranty=on"), std::string::npos) << status;
}

// Killed with the terms on screen, or with the agree dialog up and not yet answered: the
// terms never counted as agreed (the watch keeps its warranty marker, the server was asked
// once), and the next launch takes the set-up to the terms again, where agreeing goes on.
struct TermsKill {
  const char* name;
  const char* beforeTheKill;  // the first run's steps once the terms show
  const char* reached;        // the transcript's word that they ran
};

void PrintTo(const TermsKill& kill, std::ostream* out) { *out << kill.name; }

class VazudaTermsKillTest : public VazudaTermsWithWarrantyTest, public ::testing::WithParamInterface<TermsKill> {};

TEST_P(VazudaTermsKillTest, TheNextLaunchShowsTheTermsAgainAndOnlyAgreeingThereCounts) {
  const TermsKill& kill = GetParam();
  const auto firstErrors = work_ / "killed.err";
  const auto first = writeScript("killed.txt", std::string(kToTheTerms) + "await id:terms.agree 120\n" + kill.beforeTheKill +
                                                   "await id:no.such.view 900\n");
  auto app = launch(first, firstErrors);
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(app.waitFor(kill.reached, kRunWait)) << app.buffer << readFile(firstErrors);
  ASSERT_EQ(::kill(app.pid, SIGKILL), 0);
  const int killed = app.wait(60);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_EQ(readFile(firstErrors).find("The user agreed to the terms"), std::string::npos) << readFile(firstErrors);
  std::string status = termsStatus();
  EXPECT_NE(status.find(" sentinel-deleted=0 "), std::string::npos) << status;
  EXPECT_NE(status.find(" warranty=on"), std::string::npos) << status;
  ASSERT_EQ(termsRequests(40).size(), 1u) << terms_.buffer;

  const auto errors = work_ / "again.err";
  const auto again = writeScript("again.txt", std::string(kToTheTerms) +
                                                  "await id:terms.agree 120\n"
                                                  "tap id:terms.agree\n"
                                                  "alert Agree\n"
                                                  "finish\n" +
                                                  kAfterTheTerms);
  auto next = launch(again, errors);
  ASSERT_GT(next.pid, 0);
  runToEnd(next, errors);
  EXPECT_NE(readFile(errors).find("The user agreed to the terms"), std::string::npos) << readFile(errors);
  EXPECT_EQ(termsRequests(40, 2).size(), 2u) << terms_.buffer;
  status = statusOnceTheMarkerIsDeleted();
  EXPECT_NE(status.find(" warranty=off"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(Moments, VazudaTermsKillTest,
                         ::testing::Values(TermsKill{"shown", "", "await id:terms.agree 120 -> ok"},
                                           TermsKill{"confirming", "tap id:terms.agree\n", "tap id:terms.agree -> ok"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server fails in each way a phone meets: it answers an error, bytes that are no HTTP
// answer, nothing at all (the request's time-out ends the wait), or nothing listens. Each
// time the watch's own licence shows instead, and agreeing to it goes on.
struct FailingServer {
  const char* behaviour;
  bool asked;  // whether the server saw the request
};

void PrintTo(const FailingServer& server, std::ostream* out) { *out << server.behaviour; }

class VazudaOfflineTermsTest : public VazudaTermsIntegrationTest, public ::testing::WithParamInterface<FailingServer> {
 protected:
  std::string behaviour() const override { return GetParam().behaviour; }
};

TEST_P(VazudaOfflineTermsTest, TheWatchsOwnLicenceShowsAndAgreeingGoesOn) {
  const auto errors = work_ / "offline.err";
  const auto script = writeScript(
      "offline.txt", std::string(kToTheTerms) +
                         "await id:terms.simple.agree 180\n"
                         "expect \"text:Watch Licence The software of this watch is licensed, not sold.\"\n"
                         "tap id:terms.simple.agree\n"
                         "alert Agree\n"
                         "finish\n" +
                         kAfterTheTerms);
  auto app = launch(script, errors);
  ASSERT_GT(app.pid, 0);
  runToEnd(app, errors);
  const std::string log = readFile(errors);
  EXPECT_NE(log.find("Requesting offline terms"), std::string::npos) << log;
  EXPECT_EQ(log.find("Showing online terms"), std::string::npos) << log;
  EXPECT_NE(log.find("The user agreed to the terms"), std::string::npos) << log;
  EXPECT_NE(termsStatus().find("offline-asked=1 "), std::string::npos) << termsStatus();
  if (GetParam().asked) {
    EXPECT_FALSE(termsRequests(40).empty()) << terms_.buffer;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, VazudaOfflineTermsTest,
                         ::testing::Values(FailingServer{"error", true}, FailingServer{"garbage", false},
                                           FailingServer{"never", false}, FailingServer{"down", false}),
                         [](const auto& info) { return std::string(info.param.behaviour); });

}  // namespace
}  // namespace vazuda_terms_integration_test
}  // namespace vazuda

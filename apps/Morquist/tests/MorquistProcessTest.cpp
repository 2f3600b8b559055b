// Morquist as the phone runs it: on a private bus with telephonyd (started on demand) and
// carrier-sim's modem; the baseband manager's commands, settings and events, and the app
// killed mid-stream and launched again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CTBasebandManager.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace tel = platform::telephony;
using platform::Data;
using platform::Dictionary;
using platform::Value;

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string(CARRIER_SIM_PATH) + " ctl " + verbs + " 2>&1"); }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Waits in real time (the other side is other processes), at most 60 s.
bool eventually(const std::function<bool()>& done) {
  return platform::testing::waitUntil(done, 60);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Morquist as a child of the test, its output in files.
pid_t launch(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

class MorquistProcessTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(carrier_.start({CARRIER_SIM_PATH, "--configure"}));
  }
  void TearDown() override {
    manager_.reset();
    carrier_.stop();
    PrivateBusTest::TearDown();
  }
  tel::CTBasebandManager& manager() {
    if (!manager_) manager_ = tel::CTBasebandManager::open("fieldtest", queue_, std::chrono::seconds(3));
    return *manager_;
  }
  void setting(const std::string& key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), tel::kCTSettingsDomain).ok());
  }

  platform::testing::ChildProcess carrier_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.baseband");
  std::shared_ptr<tel::CTBasebandManager> manager_;
};

TEST_F(MorquistProcessTest, TheBasebandManagerAnswersWhatTheModemAnswersAndPushesItsReports) {
  std::mutex lock;
  int reports = 0, replaced = 0;
  std::size_t biggest = 0;
  manager().registerHandler(tel::kCTBasebandEventMetric, [&](const Dictionary&, const Value&) {
    std::lock_guard guard(lock);
    ++replaced;
  });
  // A second registration replaces the first: each report reaches one handler once.
  manager().registerHandler(tel::kCTBasebandEventMetric, [&](const Dictionary& report, const Value&) {
    std::lock_guard guard(lock);
    if (report["kKeyPayload"].isData() && report["kKeyMetricID"].isInteger()) ++reports;
    if (const Data* payload = report["kKeyPayload"].asData()) biggest = std::max(biggest, payload->size());
  });
  manager().setEventDelivery(true);
  Dictionary add{{"kKeyAppID", Value(std::int64_t{2})}, {"kKeyPayload", Value(Data{1, 2, 3})}, {"kKeyPayloadType", Value(std::int64_t{0})}};
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandClearConfig, Dictionary{{"kKeyAppID", Value(std::int64_t{2})}}).code, 0);
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandAddConfig, add).code, 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return reports >= 12;
  }));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(replaced, 0);
  }
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("baseband: add configuration (app 2, 3 bytes, payload type 0)"), std::string::npos) << seen;
  // A mebibyte's payload travels whole.
  ctl("metrics big 0x3CD313");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return biggest == std::size_t{1} << 20;
  }));

  // The modem refuses, the device settings refuse or keep silent, the modem keeps silent.
  ctl("metrics fail AddConfig 5");
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandAddConfig, add).code, 5);
  ctl("metrics normal");
  setting("BasebandQueryMetricError", Value(7));
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandQueryMetric, Dictionary{}).code, 7);
  setting("BasebandQueryMetricError", Value(0));
  setting("BasebandClearConfigSilent", Value(true));
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandClearConfig, Dictionary{}).code, tel::kCTBasebandNoAnswer);
  setting("BasebandClearConfigSilent", Value(false));
  ctl("metrics silent");
  EXPECT_EQ(manager().perform(tel::kCTBasebandCommandAddConfig, add).code, tel::kCTBasebandNoAnswer);
  ctl("metrics normal");
  EXPECT_EQ(manager().perform("Reboot", Dictionary{}).code, tel::kCTBasebandBadCommand);
}

TEST_F(MorquistProcessTest, KilledMidHandoverAndLaunchedAgainTheModemHoldsOneConfigurationAndAFaultyModemIsShownAsItSent) {
  ASSERT_EQ(run(std::string(MORQUIST_PATH) + " --install 2>&1"), "installed com.orvek.Morquist\n");
  const std::string root = bus_.deviceRoot();
  const std::string dir = root + "/tmp-morquist";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/stay.txt") << "await \"text:Nothing shows this\" 120\n";
  const pid_t first = launch({MORQUIST_PATH, root, "--script", dir + "/stay.txt"}, dir + "/first.out", dir + "/first.err");
  // Killed in the middle of the handover: the modem has moved the phone to UMTS.
  ASSERT_TRUE(eventually([&] { return count(slurp(dir + "/first.out"), "Received GMM Context Info is ") >= 3; }));
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);

  // The pages fill from the next reports; then the modem, paused, sends what a faulty one
  // would, and each page shows what arrived (or, for what does not decode, what it showed).
  std::ofstream(dir + "/script.txt")
      << "await \"text:Device Info\" 30\nrow LTE\nfinish\nrow \"RRC State\"\nfinish\n"
         "await \"text:KLTE_RRC_STATE_CONNECTED\" 30\nback\nfinish\nback\nfinish\n"
         "row UMTS\nfinish\nrow \"NAS GMM\"\nfinish\nawait \"text:(unknown: 11)\" 60\npage\nback\nfinish\n"
         "row \"NAS MM\"\nfinish\nawait \"text:4294967295\" 30\npage\nback\nfinish\n"
         "scroll \"text:Tx Power\" 400\nrow \"Active Bearers\"\nfinish\n"
         "await \"text:<7f7f7f7f 7f7f7f7f 7f7f7f7f 7f7f7f7f>\" 30\npage\nback\nfinish\nback\nfinish\n"
         "row LTE\nfinish\nrow NAS\nfinish\nawait \"text:[:]\" 30\npage\nback\nfinish\n";
  const pid_t second = launch({MORQUIST_PATH, root, "--script", dir + "/script.txt"}, dir + "/second.out", dir + "/second.err");
  ASSERT_TRUE(eventually([&] { return count(slurp(dir + "/second.out"), "KLTE_RRC_STATE_CONNECTED 30 -> ok") >= 1; }));
  EXPECT_EQ(ctl("metrics pause"), "ok pause\n");
  for (const char* kind : {"unknown-mm", "unknown-enum", "empty-guti", "bearer-count", "ipv4-16", "negative-unsigned"})
    EXPECT_EQ(ctl(std::string("metrics hostile ") + kind), "ok\n") << kind;
  EXPECT_EQ(ctl("metrics truncated 0x3CD50A"), "ok\n");
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  const std::string out = slurp(dir + "/second.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  const std::string seen = ctl("status");
  EXPECT_EQ(count(seen, "baseband: clear configuration (app 2)"), 2u) << seen;
  EXPECT_EQ(count(seen, "baseband: add configuration (app 2, "), 2u) << seen;
  EXPECT_EQ(count(seen, "baseband: query metric (9999, 0, 0x7F0013, 0, 0)"), 2u) << seen;
  // Each report the client got was decoded once, never twice (the store and the start-up
  // both listen); those still queued when the app ended were not decoded at all.
  const std::size_t decoded = count(out, "Metric ID in Hex = ");
  const std::size_t received = count(slurp(dir + "/second.err"), "MetricsTrigger dict=");
  EXPECT_GT(decoded, 0u);
  EXPECT_LE(decoded, received);
  EXPECT_GE(decoded + 40, received);
  EXPECT_NE(out.find("Received SIM Card File Info is "), std::string::npos);
  // The faulty modem's values, as they came; the truncated context changed nothing.
  EXPECT_NE(out.find(R"x("update_status" = "(unknown: 0)"; "reject_cause" = "(unknown: 19)")x"), std::string::npos);
  EXPECT_NE(out.find(R"("bearer_context_count" = 7;)"), std::string::npos);
  EXPECT_NE(out.find("Could not decode the payload of metric 3CD50A"), std::string::npos);
  EXPECT_NE(out.find("row: tmsi = 4294967295"), std::string::npos);
  EXPECT_NE(out.find("row: reject_cause = (unknown: 112)"), std::string::npos);
  EXPECT_NE(out.find("row: pdp_type = PDP_TYPE_IPv4"), std::string::npos);
  EXPECT_NE(out.find("row: guti = [:]"), std::string::npos);
  // No subscriber identity or SIM content in the clear.
  EXPECT_NE(out.find("\"content\" = \"<private>\""), std::string::npos);
  EXPECT_NE(out.find("\"imsi\" = \"<private>\""), std::string::npos);
  EXPECT_EQ(out.find("internet.orlen.example\""), std::string::npos);
}


// A page's stamp is the time of the report it shows: today's, and later at a later report.
TEST_F(MorquistProcessTest, EachPageShowsTheTimeOfItsLastReport) {
  ASSERT_EQ(run(std::string(MORQUIST_PATH) + " --install 2>&1"), "installed com.orvek.Morquist\n");
  const std::string root = bus_.deviceRoot();
  const std::string dir = root + "/tmp-morquist-stamps";
  std::filesystem::create_directories(dir);
  const auto before = std::chrono::system_clock::now();
  // The RRC page's state changes between two reports, so the second page is of a later one.
  std::ofstream(dir + "/script.txt") << "await \"text:Device Info\" 30\nrow LTE\nfinish\nrow \"RRC State\"\nfinish\n"
                                        "awaitahead \"text:KLTE_RRC_STATE_CONNECTED\" 30\npage\n"
                                        "awaitahead \"text:KLTE_RRC_CAUSE_REL_OTHER\" 30\npage\n";
  const pid_t app = launch({MORQUIST_PATH, root, "--script", dir + "/script.txt"}, dir + "/out", dir + "/err");
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  const auto after = std::chrono::system_clock::now();
  const std::string out = slurp(dir + "/out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::vector<std::string> stamps;
  for (auto at = out.find("row: timestamp = "); at != std::string::npos; at = out.find("row: timestamp = ", at + 1))
    stamps.push_back(out.substr(at + 17, out.find('\n', at) - at - 17));
  ASSERT_GE(stamps.size(), 2u) << out;
  // "yyyy-MM-dd HH:mm:ss UTC", whole seconds.
  auto secondsOf = [](const std::string& text) -> std::optional<std::time_t> {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!end || std::string(end) != " UTC") return std::nullopt;
    return ::timegm(&tm);
  };
  const auto first = secondsOf(stamps.front()), last = secondsOf(stamps.back());
  ASSERT_TRUE(first && last) << stamps.front() << " / " << stamps.back();
  EXPECT_GE(*first, std::chrono::system_clock::to_time_t(before) - 1) << stamps.front();
  EXPECT_LE(*last, std::chrono::system_clock::to_time_t(after)) << stamps.back();
  EXPECT_LT(*first, *last) << out;
}
}  // namespace

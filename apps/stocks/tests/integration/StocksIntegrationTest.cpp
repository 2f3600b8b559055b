// The stocks app as a program on a private bus: the link service, wrist-sim paired through
// the registry daemon and playing the stocks wrist app, zelmod (started by the bus at the
// app's session), and the loopback quote server. The app runs headless with a script.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/notify/PostedState.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/stocks/StocksNames.h"
#include "platform/stocks/StocksPreferences.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

// Drives the app and its companion programs as real processes and checks what they leave behind.
// The fixture starts the services, pairs the simulated watch, installs the app and seeds its list;
// each test then starts the app, by a script or through the system service. Test and processes
// share the tree under deviceRoot, where scripts, transcripts, logs and the group file lie. Marker
// files hold a script at a chosen step while the test looks or acts. Since the processes answer at
// their own pace, results that arrive from another process are polled for with a deadline.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ps = platform::stocks;
using quellind::testing::eventually;

// In seconds. It is also the default limit of App::wait, which returns as soon as the app ends, so
// a generous value costs time only when something hangs.
constexpr double kWait = 60.0;

// The app as a process of its own: its transcript goes to a file.
struct App {
  // Positive only while there is a child to reap. Both wait and kill set it back to -1, so a
  // number the system has since given to another process is not signalled.
  pid_t pid = -1;
  fs::path out;
  bool start(const fs::path& script, const fs::path& transcript, const std::vector<std::string>& options = {}) {
    out = transcript;
    std::vector<std::string> words = {STOCKS_PATH, platform::files::deviceRoot().string(), "--script", script.string()};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of words, so the options must all be in before this
    // loop: a later insert could move the strings and leave argv dangling.
    for (auto& w : words) argv.push_back(w.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 goes to the transcript and 2 to a file beside it. With O_APPEND, a second run
    // under the same name adds to the earlier text instead of replacing it.
    posix_spawn_file_actions_addopen(&actions, 1, transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string err = transcript.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Reports failure by its return value, not through errno. Passing environ hands the app the
    // LOG_FILE setting made in SetUp.
    const int spawned = posix_spawn(&pid, STOCKS_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
  }
  // Reads the file afresh at each call, so it can be polled while the app is still writing; the
  // text may then end in the middle of a line.
  std::string transcript() const {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Gives the app's exit status, -1 when a signal ended it, or -2 when the time ran out and it was
  // killed here. With no child to wait for, the result is -2 at once.
  int wait(double seconds = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns at once while the app runs, which lets the loop keep its deadline.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill();
    return -2;
  }
  void kill() {
    // The guard matters: kill with 0 signals the caller's whole process group, and with -1 every
    // process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Blocks until the process is gone, so no zombie stays and the app writes nothing more once
    // kill returns. The check of the group file after a kill relies on that.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  // A failed ASSERT leaves the test body early; the app still ends here, before TearDown takes the
  // services away.
  ~App() { kill(); }
};

class StocksIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    // Comes before the base SetUp because a child copies the environment when it is started; a
    // process already running would not see it.
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    // A failed ASSERT in the base class returns only from the base class. Without this check the
    // rest would run against a bus that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Tallowrist"}, kWait))
        << wrist_.process.readyLine();
    const fs::path store = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store);
    // Catches a fatal failure inside the helper, which by itself would end the helper and let
    // SetUp go on.
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Tallowrist", store));
    // The lookup must succeed and also yield a device: a successful answer with none active is not
    // yet enough.
    ASSERT_TRUE(eventually([&] {
      auto active = registry_->getActivePairedDevice();
      return active.ok() && *active;
    }, kWait));
    // Ties the identifier to the program, which lets the system service start the app by
    // identifier alone.
    ASSERT_TRUE(platform::apps::RHVApplications::install(ps::kStocksAppIdentifier, STOCKS_PATH).ok());
    // The app carries its wrist app in the catalogue, which zelmod reads through braxild.
    const fs::path bundle = platform::files::deviceRoot() / "samples" / "bundles" / "Stocks.app";
    ASSERT_EQ(run({APPCATALOG_PATH, "make-app", bundle.string(), ps::kStocksAppIdentifier, ps::kStocksWatchAppIdentifier, "64"}), 0);
    ASSERT_EQ(run({APPCATALOG_PATH, "install", bundle.string()}), 0);
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the reply begins with "ok" and npos otherwise.
    ASSERT_EQ(wrist_.command(std::string("tethrix clients ") + ps::kStocksAppIdentifier).rfind("ok", 0), 0u);
    ASSERT_TRUE(quotes_.start({QUOTE_SERVER_PATH, "--configure"}, kWait));
    // Tests further down count on six symbols in the list.
    ASSERT_EQ(run({QUOTE_SERVER_PATH, "seed-list"}), 0);
  }
  void TearDown() override {
    // Printed first, while the files are still there; the base TearDown comes last.
    if (HasFailure()) {
      for (const fs::path& name : {fs::path("var/log/stocks.log"), fs::path("var/log/zelmod.log")}) {
        std::ifstream log(platform::files::deviceRoot() / name);
        std::stringstream text;
        text << log.rdbuf();
        std::string tail = text.str();
        // Keeps the end, where the failure is likeliest to show: of 15000 characters the first
        // 3000 are dropped.
        if (tail.size() > 12000) tail = tail.substr(tail.size() - 12000);
        std::cerr << name.string() << ":\n" << tail << std::endl;
      }
    }
    // The bus started this process, not the test, so there is no handle for it and it is looked up
    // by its path. The test for a positive number keeps kill from addressing a process group.
    if (auto pid = platform::testing::findProcessOnThisBus(ZELMOD_PATH); pid > 0) ::kill(pid, SIGKILL);
    // An app the system started for the wrist's traffic ends with the test.
    if (const int pid = platform::apps::RHVSystemService::sharedService()->pidForApplication(ps::kStocksAppIdentifier); pid > 0) {
      ::kill(pid, SIGKILL);
    }
    quotes_.stop();
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    // The variable belongs to the test process and would otherwise pass to the children of later
    // tests.
    unsetenv("LOG_FILE");
  }
  static int run(const std::vector<std::string>& words) {
    std::string line;
    // Single quotes keep a path with spaces in one piece: the words a and b c become 'a' 'b c'. A
    // word must therefore hold no single quote itself.
    for (const auto& w : words) line += " '" + w + "'";
    line += " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    // The shell's own exit status comes through, 127 for a program it cannot find; -1 stands for
    // an end by signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path writeScript(const std::string& name, const std::string& text) {
    const fs::path path = platform::files::deviceRoot() / (name + ".txt");
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the path goes to the app. A script of the same name is overwritten.
    std::ofstream(path) << text;
    return path;
  }
  // The group file as the stocks pane reads it: its symbols, or nothing when it cannot be read.
  static std::optional<std::vector<std::string>> groupList() {
    auto bytes = platform::files::readFile(ps::StocksPreferences::groupFilePath());
    if (!bytes) return std::nullopt;
    auto value = platform::plist::decode(*bytes);
    if (!value || !value->asDictionary()) return std::nullopt;
    const platform::Array* stocks = value->asDictionary()->get(ps::kStocksListKey).asArray();
    if (!stocks) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *stocks) {
      const auto* d = e.asDictionary();
      // One entry without a symbol voids the whole list. A damaged file thus shows as no list, not
      // as a shorter one.
      if (!d || d->get("symbol").stringValue().empty()) return std::nullopt;
      out.push_back(d->get("symbol").stringValue());
    }
    return out;
  }
  static platform::Value groupValue(const char* key) {
    auto bytes = platform::files::readFile(ps::StocksPreferences::groupFilePath());
    // Both arms must have the same type, so an unreadable file becomes an error result. It then
    // takes the same way out as a failed decode: an empty Value.
    auto value = bytes ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(platform::Error("t", 1));
    return value && value->asDictionary() ? value->asDictionary()->get(key) : platform::Value();
  }
  std::string wristStocks() { return wrist_.command("tethrix stocks com.orvek.stocks"); }
  static std::string zelmodLog() {
    std::ifstream in(platform::files::deviceRoot() / "var/log/zelmod.log");
    std::stringstream text;
    text << in.rdbuf();
    std::string tail = text.str();
    // The tail goes into failure messages, so it is held to 6000 characters.
    return tail.size() > 6000 ? tail.substr(tail.size() - 6000) : tail;
  }
  // Counts over the journal's whole life, so callers compare a count from before with one from
  // after. The space ending the prefix keeps out longer identifiers that merely begin with
  // com.orvek.stocks. A missing journal counts as 0.
  std::size_t contextsInJournal() const {
    std::ifstream in(platform::files::deviceRoot() / "wrist-sim" / "tethrix" / "journal");
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) n += line.rfind("context com.orvek.stocks ", 0) == 0;
    return n;
  }

  // The contexts the app's log says it sent, in every run so far.
  static std::size_t contextsSaid() {
    // Lines of earlier runs are counted as well, so this too is used as a difference. The phrase
    // may stand anywhere in the line.
    std::ifstream in(platform::files::deviceRoot() / "var/log/stocks.log");
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) n += line.find("Sent the application context") != std::string::npos;
    return n;
  }

  quellind::testing::Wrist wrist_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_ = platform::registry::ZRPairedDeviceRegistry::sharedInstance();
  platform::testing::ChildProcess quotes_;
};

// Follows one run of the app through a selection, a change by the pane, a list request from the
// watch and a background fetch. The script stops at two marker files: the first holds it while the
// test plays the pane, the second keeps the app alive after the fetch until its result has been
// read.
TEST_F(StocksIntegrationTest, TheListGetsItsPricesTheWatchItsContextAndThePanesChangeAResend) {
  const fs::path hold = platform::files::deviceRoot() / "pane-changed";
  const fs::path fetched = platform::files::deviceRoot() / "fetch-seen";
  App app;
  ASSERT_TRUE(app.start(writeScript("main", "await text:101.25 30\n"
                                            "tap box:KVLT\n"
                                            "wait 1\n"
                                            "tap row:BRVN\n"
                                            "await \"text:Brevon Foods\" 30\n"
                                            "rotate landscape\n"
                                            "await chart 30\n"
                                            "rotate portrait\n"
                                            "wait 1\n"
                                            "awaitfile " + hold.string() + " 60\n"
                                            "wait 2\n"
                                            "fetch 30\n"
                                            "awaitfile " + fetched.string() + " 30\n"),
                        platform::files::deviceRoot() / "main.out"));
  // The selection reached the watch's stocks app, with its quote.
  ASSERT_TRUE(eventually([&] { return wristStocks().find("symbol=BRVN") != std::string::npos; }, kWait)) << wristStocks();
  EXPECT_NE(wristStocks().find("price=98.77"), std::string::npos);
  EXPECT_EQ(groupValue(ps::kSelectedSymbolKey).stringValue(), "BRVN");
  // The single tap on KVLT's box moved the column one step, which is stored as 2. The default of
  // -1 makes a missing value fail instead of passing for a real one.
  EXPECT_EQ(groupValue(ps::kRowDataTypeKey).int64Value(-1), 2);
  // The stocks pane names KVLT for the complication and tells the app.
  {
    auto device = registry_->getActivePairedDevice();
    ASSERT_TRUE(device.ok() && *device);
    auto accessor = platform::settings::ZPSDomainAccessor::forDevice(ps::kStocksWatchDomain, **device);
    ASSERT_NE(accessor, nullptr);
    ASSERT_TRUE(accessor->setObject(ps::kDefaultStockSymbolKey, platform::Value("KVLT")));
    // The value has to be written out before the notification below, since the app may read the
    // setting as soon as it is told.
    ASSERT_TRUE(accessor->synchronize());
  }
  platform::notify::postWithState(ps::kStocksPrefsChangedNotification, 1);
  // The watch showed BRVN until now, so KVLT can only come from the pane's change.
  EXPECT_TRUE(eventually([&] { return wristStocks().find("symbol=KVLT") != std::string::npos; }, kWait)) << wristStocks();
  // The watch's stocks app asks for the list: the app writes it to the watch's stocks settings.
  EXPECT_EQ(wrist_.command("tethrix stocks com.orvek.stocks sync-preferences").rfind("ok", 0), 0u);
  auto device = registry_->getActivePairedDevice();
  ASSERT_TRUE(device.ok() && *device);
  auto watchSettings = platform::settings::ZPSDomainAccessor::forDevice(ps::kStocksWatchDomain, **device);
  ASSERT_NE(watchSettings, nullptr);
  // The list is written by another process, so each attempt synchronizes first to pick up what has
  // arrived since the last.
  EXPECT_TRUE(eventually([&] {
    (void)watchSettings->synchronize();
    auto listed = watchSettings->arrayForKey(ps::kWatchStocksListKey);
    return listed && listed->size() == 6;
  }, kWait));
  // Creating the file releases the script, which waits for it 60 seconds at most.
  std::ofstream(hold) << "go";
  // Waits for any outcome of the fetch; the next line judges which one. A fetch that never ended
  // and one that brought nothing new thus fail in different places.
  ASSERT_TRUE(eventually([&] { return app.transcript().find("fetch -> ") != std::string::npos; }, kWait)) << app.transcript();
  EXPECT_NE(app.transcript().find("fetch -> newData"), std::string::npos) << app.transcript();
  // The complication's stock is still the pane's.
  EXPECT_TRUE(eventually([&] { return wristStocks().find("symbol=KVLT") != std::string::npos; }, 20)) << wristStocks();
  std::ofstream(fetched) << "go";
  ASSERT_EQ(app.wait(), 0) << app.transcript();
  // Needed beside the next check: a reply with no such field at all would also lack
  // "complications=0" and pass it.
  EXPECT_NE(wristStocks().find("complications="), std::string::npos);
  EXPECT_EQ(wristStocks().find("complications=0"), std::string::npos) << wristStocks();
}

// The watch's stocks app asks for the list while the phone's app is not running: zelmod has
// the system start it in the background, and the started app answers.
TEST_F(StocksIntegrationTest, ASyncRequestWhileTheAppIsNotRunningStartsItAndTheWatchGetsTheList) {
  auto service = platform::apps::RHVSystemService::sharedService();
  // Shows that no app is running yet; one already up could answer the request and prove nothing
  // about the start.
  ASSERT_LE(service->pidForApplication(ps::kStocksAppIdentifier), 0);
  EXPECT_EQ(wrist_.command("tethrix stocks com.orvek.stocks sync-preferences").rfind("ok", 0), 0u);
  auto device = registry_->getActivePairedDevice();
  ASSERT_TRUE(device.ok() && *device);
  auto watchSettings = platform::settings::ZPSDomainAccessor::forDevice(ps::kStocksWatchDomain, **device);
  ASSERT_NE(watchSettings, nullptr);
  EXPECT_TRUE(eventually([&] {
    (void)watchSettings->synchronize();
    auto listed = watchSettings->arrayForKey(ps::kWatchStocksListKey);
    return listed && listed->size() == 6;
  }, kWait)) << zelmodLog();
  // The app the system started is the one that answered, and it serves on.
  const int pid = service->pidForApplication(ps::kStocksAppIdentifier);
  EXPECT_GT(pid, 0) << zelmodLog();
  if (pid > 0) {
    // Signal 0 delivers nothing and only reports whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 20));
    ::kill(pid, SIGKILL);
  }
}

// Already running when it is opened again with a stock's URL (as today-host opens a row),
// the app shows that stock instead of only coming to the front, whichever process's system
// service started it: zelmod's for the wrist's traffic, or this one's.
TEST_F(StocksIntegrationTest, AURLOpeningTheRunningAppReachesItWhoeverStartedIt) {
  auto service = platform::apps::RHVSystemService::sharedService();
  // Turns the callback into a blocking call. The mutex guards answer, which the callback may fill
  // from another thread.
  auto open = [&](const platform::Dictionary& options) {
    std::mutex mutex;
    std::condition_variable answered;
    // Tells three outcomes apart: an empty outer value means no answer in time, an empty inner one
    // means opened without error, and a filled inner one carries the error.
    std::optional<std::optional<platform::Error>> answer;
    service->openApplication(ps::kStocksAppIdentifier, options, [&](const std::optional<platform::Error>& error) {
      std::lock_guard lock(mutex);
      answer = error;
      // Notifies with the lock still held, so the waiting side cannot return and destroy the
      // condition variable during this call.
      answered.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, and wake-ups without cause.
    answered.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return answer.has_value(); });
    return answer;
  };
  struct Case {
    const char* startedBy;
    const char* symbol;
  };
  // Each case has its own symbol. With the same one twice, the selection left by the first case
  // would satisfy the second before its URL was opened.
  for (const Case& c : {Case{"zelmod", "BRVN"}, Case{"this process", "TSLR"}}) {
    SCOPED_TRACE(c.startedBy);
    ASSERT_LE(service->pidForApplication(ps::kStocksAppIdentifier), 0);
    if (std::string(c.startedBy) == "zelmod") {
      EXPECT_EQ(wrist_.command("tethrix stocks com.orvek.stocks sync-preferences").rfind("ok", 0), 0u);
    } else {
      auto started = open({});
      ASSERT_TRUE(started.has_value());
      // An outer value was just required; this looks at the inner one, which must be empty for a
      // start without error.
      ASSERT_FALSE(started->has_value()) << started->value().description();
    }
    ASSERT_TRUE(eventually([&] { return service->pidForApplication(ps::kStocksAppIdentifier) > 0; }, kWait)) << zelmodLog();
    // Kept to show further down that the URL went to this process and did not start another.
    const int pid = service->pidForApplication(ps::kStocksAppIdentifier);
    // Without a different selection beforehand, the wait after the URL would succeed at once and
    // prove nothing.
    ASSERT_NE(groupValue(ps::kSelectedSymbolKey).stringValue(), c.symbol);
    const platform::Dictionary url{{platform::apps::RHVOpenApplicationOptionKeyPayloadURL,
                                    platform::Value(std::string("stocks://?s=") + c.symbol)}};
    auto opened = open(url);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->has_value());
    EXPECT_TRUE(eventually([&] { return groupValue(ps::kSelectedSymbolKey).stringValue() == c.symbol; }, kWait))
        << groupValue(ps::kSelectedSymbolKey).stringValue();
    EXPECT_EQ(service->pidForApplication(ps::kStocksAppIdentifier), pid) << "no second process";
    ::kill(pid, SIGTERM);
    // The next case begins by requiring that no app runs, so this one has to be gone first.
    EXPECT_TRUE(eventually([&] { return service->pidForApplication(ps::kStocksAppIdentifier) <= 0; }, 20));
    ::kill(pid, SIGKILL);
  }
}

// The watch's system as the registry records it decides how a new selection reaches the
// watch's stocks app: a system older than 2.0 has its extension woken, a newer one does not.
TEST_F(StocksIntegrationTest, AWatchOlderThanTwoHasItsStocksExtensionWokenAtASelection) {
  namespace reg = platform::registry;
  const fs::path effects = platform::files::deviceRoot() / "var/mobile/Library/Stocks/effects.log";
  // Compares whole lines, so another bundle whose name begins the same does not count. A log that
  // does not exist means nothing was woken.
  auto woken = [&] {
    std::ifstream in(effects);
    std::string line;
    while (std::getline(in, line)) {
      if (line == std::string("wake ") + ps::kStocksWatchAppIdentifier) return true;
    }
    return false;
  };
  struct Case {
    const char* version;
    const char* row;
    bool wake;
  };
  // The rows differ so that the second case makes a new selection too: BRVN is selected when it
  // starts, and KVLT changes that.
  for (const Case& c : {Case{"1.4", "row:BRVN", true}, Case{"2.1", "row:KVLT", false}}) {
    SCOPED_TRACE(c.version);
    reg::ZRDevicePropertyDiffs properties;
    // Only the system version is put into the update; the diff names the existing pairing as its
    // target.
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(platform::Value(std::string(c.version)));
    const platform::Value update = reg::encodeDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist_.pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    ASSERT_TRUE(update.asData());
    ASSERT_TRUE(registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *update.asData()).ok());
    std::error_code ignored;
    // The log grows across runs, so the wake recorded for 1.4 would be found again in the case of
    // 2.1. The error is ignored because there may be no log yet.
    fs::remove(effects, ignored);
    App app;
    ASSERT_TRUE(app.start(writeScript(std::string("select-") + c.version,
                                      std::string("await text:101.25 30\nwait 2\ntap ") + c.row + "\nwait 1\nidle\n"),
                          platform::files::deviceRoot() / (std::string("select-") + c.version + ".out")));
    // The effects are read only after the app has ended, when it can add no more. That matters
    // most for 2.1, where the absence of a line is the result.
    ASSERT_EQ(app.wait(), 0) << app.transcript();
    std::ifstream record(effects);
    std::stringstream recorded;
    recorded << record.rdbuf();
    EXPECT_EQ(woken(), c.wake) << recorded.str() << app.transcript();
  }
}

// A swipe across the full-screen chart makes the next stock the selection: the group file
// and the watch's stocks app have it.
TEST_F(StocksIntegrationTest, ASwipeAcrossTheFullScreenChartSelectsTheNextStockForTheWatch) {
  const fs::path hold = platform::files::deviceRoot() / "paged";
  App app;
  // Starts from BRVN and drags 450 to the left, which brings in TSLR. The script then waits for
  // the marker file, so the app is still running while the watch is polled.
  ASSERT_TRUE(app.start(writeScript("page", "await text:101.25 30\n"
                                            "tap row:BRVN\n"
                                            "await \"text:Brevon Foods\" 30\n"
                                            "rotate landscape\n"
                                            "await chart 30\n"
                                            "drag detail-pager -450 0\n"
                                            "wait 1\n"
                                            "awaitfile " + hold.string() + " 60\n"),
                        platform::files::deviceRoot() / "page.out"));
  EXPECT_TRUE(eventually([&] { return wristStocks().find("symbol=TSLR") != std::string::npos; }, kWait)) << wristStocks();
  EXPECT_EQ(groupValue(ps::kSelectedSymbolKey).stringValue(), "TSLR");
  std::ofstream(hold) << "go";
  ASSERT_EQ(app.wait(), 0) << app.transcript();
  // Checked by name, so the changed selection is tied to a drag that found its target.
  EXPECT_NE(app.transcript().find("drag detail-pager -450 0 -> ok"), std::string::npos) << app.transcript();
}

// Launched for the performance runner's timing, the app keeps the server's answers as
// offline data; an ordinary launch keeps none.
TEST_F(StocksIntegrationTest, ATimedLaunchKeepsTheServersAnswersAsOfflineData) {
  const fs::path offline = platform::files::deviceRoot() / "var/mobile/Library/Caches/com.orvek.stocks.offline";
  // A missing directory sets the error code and gives an empty walk, so it counts as 0 instead of
  // throwing.
  auto kept = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(offline, ec)) n += entry.path().extension() == ".json";
    return n;
  };
  const std::string script = "await text:101.25 30\nwait 2\nidle\n";
  // The ordinary launch has to come first: files left by the timed one would spoil the count of
  // zero.
  App ordinary;
  ASSERT_TRUE(ordinary.start(writeScript("ordinary", script), platform::files::deviceRoot() / "ordinary.out"));
  ASSERT_EQ(ordinary.wait(), 0) << ordinary.transcript();
  EXPECT_EQ(kept(), 0u);
  App timed;
  ASSERT_TRUE(timed.start(writeScript("timed", script), platform::files::deviceRoot() / "timed.out", {"--launch-test", "stocksLaunch"}));
  ASSERT_EQ(timed.wait(), 0) << timed.transcript();
  EXPECT_GE(kept(), 2u);  // the quotes and the selected stock's figures, chart or news at least
  bool quotes = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(offline, ec)) {
    auto bytes = platform::files::readFile(entry.path());
    ASSERT_TRUE(bytes);
    // The last argument turns exceptions off. Malformed text then gives a discarded value, which
    // the next line rejects because it is not an object.
    const auto record = nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
    ASSERT_TRUE(record.is_object()) << entry.path();
    // The path is compared first, so "answer" is looked up only in the record of the quotes. The
    // outer "or" keeps a match once found.
    quotes = quotes || (record.value("path", "") == "/v1/quotes" && record["answer"].contains("quotes"));
  }
  EXPECT_TRUE(quotes);
}

// The percent column against decimal arithmetic of another maker on the very answer the app
// was given (kept as offline data by the timed launch): a float anywhere on the way shows as a
// wrong last digit, as NRRW's +0.045 % and TSLR's +0.025 % round to even.
TEST_F(StocksIntegrationTest, ThePercentColumnAgreesWithDecimalArithmeticOnTheServersNumbers) {
  const fs::path offline = platform::files::deviceRoot() / "var/mobile/Library/Caches/com.orvek.stocks.offline";
  // Market values, then percents: the column's second step from the price change.
  const std::string script = "await text:101.25 30\ntap box:KVLT\nwait 1\ntap box:KVLT\nwait 1\nidle\ndump\n";
  // A second tie: +0.025 %.
  ASSERT_EQ(run({QUOTE_SERVER_PATH, "ctl", "move", "TSLR", "20.005"}), 0);
  App app;
  ASSERT_TRUE(app.start(writeScript("percent", script), platform::files::deviceRoot() / "percent.out",
                        {"--launch-test", "stocksLaunch"}));
  ASSERT_EQ(app.wait(), 0) << app.transcript();
  fs::path quotes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(offline, ec)) {
    auto bytes = platform::files::readFile(entry.path());
    ASSERT_TRUE(bytes);
    const auto record = nlohmann::json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
    // Several answers may be kept; the path recorded inside, not the file name, tells which one
    // holds the quotes.
    if (record.is_object() && record.value("path", "") == "/v1/quotes") quotes = entry.path();
  }
  ASSERT_FALSE(quotes.empty()) << "the app kept no quotes answer";
  // Price minus change is the previous close, the base of the percent: 101.25 and 1.25 give 1.25 /
  // 100 = 1.25 %. A tie goes to the even digit, so 0.025 becomes 0.02 and 0.045 becomes 0.04,
  // where rounding half up would give 0.03 and 0.05. Equal price and change would divide by zero
  // and are skipped. A plus sign is added above zero only; a minus comes with the number.
  const fs::path program = writeScript("percent-check", R"PY(import json, sys
from decimal import Decimal, ROUND_HALF_EVEN, getcontext
getcontext().prec = 60
for q in json.load(open(sys.argv[1]))["answer"]["quotes"]:
    price, change = Decimal(q["price"]), Decimal(q["change"])
    if price == change:
        continue
    value = (change / (price - change) * 100).quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)
    print(q["symbol"], ("+" if value > 0 else "") + str(value) + "%")
)PY");
  const fs::path expected = platform::files::deviceRoot() / "percent-expected.txt";
  ASSERT_EQ(std::system(("python3 '" + program.string() + "' '" + quotes.string() + "' > '" + expected.string() + "'").c_str()), 0);
  std::map<std::string, std::string> computed;
  {
    std::ifstream in(expected);
    std::string symbol, text;
    while (in >> symbol >> text) computed[symbol] = text;
  }
  // Each row's box in the app's view dump: its label is the line after it.
  std::map<std::string, std::string> shown;
  std::stringstream dump(app.transcript());
  for (std::string line; std::getline(dump, line);) {
    const auto at = line.find("#box:");
    std::string label;
    // The label is read only after a match. For other lines the test stops at npos, so the
    // following line is not swallowed and can itself be a box.
    if (at == std::string::npos || !std::getline(dump, label)) continue;
    // The outermost quotation marks bound the label. The name in the map is what follows "#box:",
    // five characters on.
    const auto open = label.find('"'), close = label.rfind('"');
    if (open != std::string::npos && close > open) shown[line.substr(at + 5)] = label.substr(open + 1, close - open - 1);
  }
  // Two empty maps would be equal, so the number of stocks is checked before the comparison.
  EXPECT_EQ(computed.size(), 6u);
  EXPECT_EQ(shown, computed) << app.transcript();
}

TEST_F(StocksIntegrationTest, AKillDuringItsWritesLeavesTheListWholeAndTheRestartSendsTheContextOnce) {
  // Changes the selection and the column in quick turns, then reorders the list twice through the
  // info side. The closing wait keeps the app up in case the kill comes late.
  const std::string busy =
      "await text:101.25 30\n"
      "tap row:BRVN\ntap box:KVLT\nwait 0.3\ntap row:TSLR\ntap box:KVLT\nwait 0.3\ntap row:KVLT\ntap box:KVLT\nwait 0.3\n"
      "tap info\nfinish\ntap move-up:UMBR\ntap Done\nfinish\ntap info\nfinish\ntap move-up:BRVN\ntap Done\nfinish\n"
      "wait 30\n";
  // Different delays stop the app at different points of the script. Each run begins with the
  // group file the previous kill left, so damage would also carry forward.
  for (int delayMs : {600, 900, 1300, 1800}) {
    App app;
    ASSERT_TRUE(app.start(writeScript("busy", busy), platform::files::deviceRoot() / "busy.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    app.kill();
    const auto list = groupList();
    ASSERT_TRUE(list.has_value()) << "after " << delayMs << " ms";
    // The script moves stocks but adds and removes none, so six must remain wherever it was cut
    // off.
    EXPECT_EQ(list->size(), 6u) << "after " << delayMs << " ms";
  }
  const fs::path hold = platform::files::deviceRoot() / "restarted";
  App again;
  // Both counts are taken before the restart, because journal and log still hold the contexts of
  // the killed runs.
  const std::size_t before = contextsInJournal();
  const std::size_t said = contextsSaid();
  ASSERT_TRUE(again.start(writeScript("again", "await text:101.25 30\nawaitfile " + hold.string() + " 60\n"),
                          platform::files::deviceRoot() / "again.out"));
  ASSERT_TRUE(eventually([&] { return contextsInJournal() > before; }, kWait));
  // The quotes are in before the app is let go: an update they bring would send again.
  ASSERT_TRUE(eventually([&] { return again.transcript().find("await text:101.25 30 -> ok") != std::string::npos; }, kWait))
      << again.transcript();
  std::ofstream(hold) << "go";
  EXPECT_EQ(again.wait(), 0) << again.transcript();
  // Once the app has ended, its log holds every context it sent.
  EXPECT_EQ(contextsSaid(), said + 1);
  // The app's log counts what was sent and the journal what the watch received. With both exactly
  // one higher, a second send and a second delivery are each ruled out.
  EXPECT_EQ(contextsInJournal(), before + 1);
}

// A server that sends its flags as numbers or words ("isIndex": 1, "open": "yes"): the app
// shows its quotes, opens a stocks:// link and serves on.
TEST_F(StocksIntegrationTest, QuotesWithFlagsOfAnotherTypeShowAndTheAppServesOn) {
  ASSERT_EQ(run({QUOTE_SERVER_PATH, "ctl", "loose-flags", "on"}), 0);
  App app;
  // Looks for a price again after a further minute, so an app that showed its first screen and
  // then fell over would not reach exit status 0.
  ASSERT_TRUE(app.start(writeScript("loose", "await text:101.25 30\n"
                                             "url stocks://?s=BRVN\n"
                                             "await \"text:Brevon Foods\" 30\n"
                                             "wait 60\n"
                                             "await text:98.77 30\n"),
                        platform::files::deviceRoot() / "loose.out"));
  ASSERT_EQ(app.wait(), 0) << app.transcript();
  EXPECT_EQ(groupValue(ps::kSelectedSymbolKey).stringValue(), "BRVN");
  // The server did send such answers.
  const std::string asked = platform::testing::commandOutput(std::string(QUOTE_SERVER_PATH) + " status");
  // Shows that the quotes came by way of the server while the setting was on.
  EXPECT_NE(asked.find("asked /v1/quotes"), std::string::npos) << asked;
}

// Combines a story link that is no web address, unreadable figures, a failing chart, an oversized
// URL and malformed messages from the watch in one run. Each must end in a visible status or a
// refusal, with the list unchanged.
TEST_F(StocksIntegrationTest, HostileAnswersLeaveAClearStatusAndTheAppServesOn) {
  ASSERT_EQ(run({QUOTE_SERVER_PATH, "ctl", "news-link", "KVLT", "javascript:alert(1)"}), 0);
  ASSERT_EQ(run({QUOTE_SERVER_PATH, "ctl", "garbage", "figures"}), 0);
  ASSERT_EQ(run({QUOTE_SERVER_PATH, "ctl", "fail", "chart"}), 0);
  const std::vector<std::string> before = *groupList();
  App app;
  // The URL comes to 12 + 10240 = 10252 characters. The steps after it still run, which is how the
  // script can go on to the chart's message.
  ASSERT_TRUE(app.start(writeScript("hostile", "await text:101.25 30\n"
                                               "tap page-band\ntap page-band\nwait 1\n"
                                               "await news-list 30\n"
                                               "tap \"news:Kavalt Industries raises its yearly outlook\"\n"
                                               "wait 1\n"
                                               "await \"text:Cannot Open Story\" 10\n"
                                               "alert OK\n"
                                               "url stocks://?s=" + std::string(10 * 1024, 'K') + "\n"
                                               "tap page-band\nwait 1\n"
                                               "await \"text:Chart unavailable\" 30\n"),
                        platform::files::deviceRoot() / "hostile.out"));
  // Garbage from the wrist side meanwhile: no dictionary, no message at all.
  ASSERT_TRUE(eventually([&] { return app.transcript().find("await news-list 30 -> ok") != std::string::npos; }, kWait));
  // Sent only once the news list is up, so the app is running when these arrive. The replies are
  // not looked at; what counts is that the script still gets to its end.
  wrist_.command("tethrix send-raw com.orvek.stocks 1 ff00ff");
  wrist_.command("tethrix send com.orvek.stocks not a property list");
  EXPECT_EQ(app.wait(), 1) << app.transcript();  // the 10 KB URL is refused: that step fails
  const std::string transcript = app.transcript();
  EXPECT_NE(transcript.find("text:Cannot Open Story 10 -> ok"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("text:Chart unavailable 30 -> ok"), std::string::npos) << transcript;
  std::ifstream effects(platform::files::deviceRoot() / "var/mobile/Library/Stocks/effects.log");
  std::stringstream text;
  text << effects.rdbuf();
  // The link must not have been handed on for opening. A log that was never created reads as empty
  // and passes as well.
  EXPECT_EQ(text.str().find("javascript"), std::string::npos);
  // Compares the symbols and their order with the list from before the run.
  EXPECT_EQ(groupList(), std::optional(before));
}

}  // namespace

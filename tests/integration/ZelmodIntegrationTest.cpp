// Real processes on a private bus for the wrist-app connectivity daemon: the messaging link
// service, wrist-sim playing the counterpart daemon and its wrist apps, the registry daemon
// with the pairing, zelmod (started by the bus at the first session), and the demo phone
// application with its two impostors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVLocationInUseAssertion.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/connectivity/TXConnectivity.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/push/OPSPushConnection.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace zelmod_test {
namespace {

namespace fs = std::filesystem;
namespace tx = platform::connectivity;
using quellind::testing::eventually;

constexpr double kWait = 60.0;
constexpr const char* kDemo = "com.example.tethrixdemo";
constexpr const char* kOther = "com.example.tethrixother";

struct Outcome {
  int status = -1;
  std::string out;
};

class ZelmodIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Lanternwrist"}, kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(
        quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Lanternwrist", store_));
    // The registry makes the paired device active once it has settled.
    ASSERT_TRUE(eventually([&] {
      auto active = registry_->getActivePairedDevice();
      return active.ok() && *active;
    }, kWait));
    ASSERT_TRUE(platform::apps::RHVApplications::install(kDemo, TETHRIX_DEMO_PATH).ok());
    ASSERT_TRUE(platform::apps::RHVApplications::install(kOther, TETHRIX_DEMO_OTHER_PATH).ok());
    // The demo carries a wrist app in the catalogue, which braxild reads; the other app has none.
    const fs::path bundle = platform::files::deviceRoot() / "samples" / "bundles" / "TethrixDemo.app";
    Outcome made = run({APPCATALOG_PATH, "make-app", bundle.string(), kDemo, std::string(kDemo) + ".watchapp", "64"});
    ASSERT_EQ(made.status, 0) << made.out;
    Outcome listed = run({APPCATALOG_PATH, "install", bundle.string()});
    ASSERT_EQ(listed.status, 0) << listed.out;
    container_ = fs::canonical(*platform::apps::RHVApplications::dataContainerForBundleIdentifier(kDemo));
    ASSERT_EQ(wrist_.command(std::string("tethrix clients ") + kDemo).rfind("ok", 0), 0u);
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const fs::path& name : {fs::path("programs.log"), fs::path("var/log/zelmod.log")}) {
        std::ifstream log(platform::files::deviceRoot() / name);
        std::stringstream text;
        text << log.rdbuf();
        std::string tail = text.str();
        if (tail.size() > 20000) tail = tail.substr(tail.size() - 20000);
        std::cerr << name.string() << ":\n" << tail << std::endl;
      }
    }
    if (auto pid = zelmod(); pid > 0) ::kill(pid, SIGKILL);
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static pid_t zelmod() { return platform::testing::findProcessOnThisBus(ZELMOD_PATH); }

  // Runs a program to its end: its status and standard output (its log goes to a file).
  static Outcome run(const std::vector<std::string>& arguments, const std::string& environment = "") {
    std::string line = environment;
    for (const auto& a : arguments) line += " '" + a + "'";
    line += " 2>>'" + (platform::files::deviceRoot() / "programs.log").string() + "'";
    Outcome result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  static Outcome demo(std::vector<std::string> arguments, const std::string& environment = "") {
    arguments.insert(arguments.begin(), TETHRIX_DEMO_PATH);
    return run(arguments, environment);
  }

  std::string journal() const {
    std::ifstream in(platform::files::deviceRoot() / "wrist-sim" / "tethrix" / "journal");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool journalHas(const std::string& line) const {
    return eventually([&] { return journal().find(line + "\n") != std::string::npos; }, 20);
  }

  // Every file under the device root outside the demo's container and wrist-sim's folders.
  std::set<std::string> filesOutsideTheContainer() const {
    std::set<std::string> out;
    const fs::path root = platform::files::deviceRoot();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().string();
      // What the other programs keep for themselves changes on its own, and a file another
      // program is writing at that moment (its temporary twin, renamed over the file once
      // whole) is no stored file of anyone's.
      if (it->path().filename().string().find(".tmp-") != std::string::npos ||
          path.find("/Containers/") != std::string::npos || path.find("/wrist-sim/") != std::string::npos ||
          path.find("/var/log") != std::string::npos || path.find("DeviceRegistry") != std::string::npos ||
          path.find("/Library/Logs/") != std::string::npos ||
          path.find("/Preferences/") != std::string::npos || path.find("/Metrics/") != std::string::npos ||
          path.find("/samples/") != std::string::npos || path.find("Incoming") != std::string::npos ||
          path.find("/Braxil/") != std::string::npos || path.find("/PairedSync/ClientList/") != std::string::npos ||
          path.find("programs.log") != std::string::npos || !it->is_regular_file())
        continue;
      out.insert(path);
    }
    return out;
  }

  // zelmod has read the demo's wrist app from braxild (it takes wrist content only for apps
  // with one).
  static bool wristAppsKnown() {
    return eventually([] {
      return zelmodLog().find(std::string("updated RVX with list of services: (") + kDemo + ")") != std::string::npos;
    }, kWait);
  }
  static std::string zelmodLog() {
    std::ifstream in(platform::files::deviceRoot() / "var/log/zelmod.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t journalCount(const std::string& line) const {
    const std::string text = journal();
    std::size_t n = 0;
    for (auto at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
  }
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Runs `receive` until `wanted` is among what the demo printed; everything printed.
  std::string receiveUntil(const std::string& wanted) {
    std::string received;
    eventually([&] {
      received += demo({"receive", "1"}).out;
      return received.find(wanted) != std::string::npos;
    }, kWait);
    return received;
  }
  // Stops zelmod and waits until it is gone.
  static void stopZelmod() {
    const pid_t pid = zelmod();
    if (pid > 0) ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return zelmod() != pid || pid <= 0; }, kWait));
  }
  // Every file under `folder`: every record reads, and (unless `leftovers`) none is an
  // atomic write's cut-short temporary.
  static void expectOnlyWholeFiles(const fs::path& folder, bool leftovers = false) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (name.find(".tmp-") != std::string::npos) {
        EXPECT_TRUE(leftovers) << "a write's leftover: " << it->path();
        continue;
      }
      if (it->path().extension() == ".plist") {
        auto bytes = platform::files::readFile(it->path());
        EXPECT_TRUE(bytes && platform::plist::decode(*bytes).ok()) << "not whole: " << it->path();
      }
    }
  }

  fs::path sample(const std::string& name, const std::string& content) const {
    const fs::path path = platform::files::deviceRoot() / "samples" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path;
  }

  quellind::testing::Wrist wrist_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  fs::path store_, container_;
};

TEST_F(ZelmodIntegrationTest, TheDemoSessionCarriesMessagesContextUserInfoAndFilesBothWays) {
  Outcome state = demo({"state"});
  ASSERT_EQ(state.status, 0) << state.out;
  EXPECT_NE(state.out.find("paired: yes pairing: " + wrist_.pairingID.string()), std::string::npos) << state.out;
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();

  Outcome sent = demo({"send", "hello", "wrist"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  EXPECT_EQ(sent.out, "reply: wrist: hello wrist\n");
  EXPECT_TRUE(journalHas(std::string("request ") + kDemo + " hello_wrist"));

  ASSERT_EQ(demo({"context", "lamp=on"}).status, 0);
  Outcome info = demo({"user-info", "color=amber", "size=3"});
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_EQ(info.out, "user-info sent\n");
  Outcome file = demo({"file", sample("route.gpx", "forty-two waypoints").string()});
  ASSERT_EQ(file.status, 0) << file.out;
  EXPECT_EQ(file.out, "file sent\n");
  ASSERT_TRUE(journalHas(std::string("context ") + kDemo + " lamp=on"));
  EXPECT_TRUE(journalHas(std::string("user-info ") + kDemo + " color=amber,size=3"));
  EXPECT_TRUE(journalHas(std::string("file ") + kDemo + " route.gpx 19"));
  // A context past the size that goes beside the bus reaches the watch whole through zelmod.
  const std::string wide = "lamp=" + std::string(70000, 'w');
  Outcome large = demo({"context", wide});
  ASSERT_EQ(large.status, 0) << large.out;
  EXPECT_TRUE(journalHas(std::string("context ") + kDemo + " " + wide));

  // The wrist app's side of it.
  const fs::path photo = sample("tide.txt", "high water at noon");
  for (const std::string& line : {std::string("tethrix context ") + kDemo + " tide=high",
                                  std::string("tethrix user-info ") + kDemo + " mood=calm",
                                  std::string("tethrix file ") + kDemo + " " + photo.string()}) {
    ASSERT_EQ(wrist_.command(line).rfind("ok", 0), 0u) << line;
  }
  std::string received;
  ASSERT_TRUE(eventually([&] {
    Outcome r = demo({"receive", "1"});
    received += r.out;
    return received.find("context: tide=high") != std::string::npos &&
           received.find("user-info: mood=calm") != std::string::npos &&
           received.find("file: ") != std::string::npos;
  }, kWait)) << received;
  EXPECT_NE(received.find("file: tide.txt 18\n"), std::string::npos) << "whole, under its own name: " << received;
  // Taken content is not handed out again.
  Outcome again = demo({"receive", "1"});
  EXPECT_EQ(again.out.find("user-info:"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("file:"), std::string::npos) << again.out;
}

// An app whose wrist app the install service does not name has nothing on the watch to
// take its sends: its messages and user infos are refused with the generic error and
// nothing reaches the watch, while the demo, whose wrist app the catalogue holds, is served.
TEST_F(ZelmodIntegrationTest, AnAppWithoutAWristAppHasItsSendsRefused) {
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  for (const std::vector<std::string>& ask : {std::vector<std::string>{"send", "knock", "knock"},
                                              std::vector<std::string>{"user-info", "color=teal"}}) {
    std::vector<std::string> line{TETHRIX_DEMO_OTHER_PATH};
    line.insert(line.end(), ask.begin(), ask.end());
    Outcome refused = run(line);
    EXPECT_NE(refused.out.find(ask.front() + " failed"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("7001"), std::string::npos) << refused.out;
  }
  EXPECT_NE(zelmodLog().find(std::string("not sent: no wrist app is known for the app")), std::string::npos);
  Outcome sent = demo({"send", "still", "served"});
  EXPECT_EQ(sent.out, "reply: wrist: still served\n");
  EXPECT_EQ(journal().find(kOther), std::string::npos) << journal();
}

// A message the app cancels while the watch is away is taken back from the link, and the
// watch never gets it once it is back.
TEST_F(ZelmodIntegrationTest, AMessageCancelledWhileTheWatchIsAwayNeverReachesIt) {
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  ASSERT_EQ(wrist_.command("disconnect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return demo({"state"}).out.find("reachable: no") != std::string::npos; }, kWait))
      << demo({"state"}).out;

  Outcome cancelled = demo({"send-cancel", "never", "sent"});
  ASSERT_EQ(cancelled.status, 0) << cancelled.out;
  ASSERT_TRUE(eventually([] { return zelmodLog().find("cancelled before it went to the watch") != std::string::npos; },
                         kWait))
      << zelmodLog();

  ASSERT_EQ(wrist_.command("connect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return demo({"state"}).out.find("reachable: yes") != std::string::npos; }, kWait))
      << demo({"state"}).out;
  // A later message goes, and the link keeps the order of what it sends: by its arrival
  // the cancelled one would have come first.
  Outcome later = demo({"send", "after", "all"});
  ASSERT_EQ(later.status, 0) << later.out;
  ASSERT_TRUE(journalHas(std::string("request ") + kDemo + " after_all"));
  EXPECT_EQ(journal().find("never_sent"), std::string::npos) << journal();
}

TEST_F(ZelmodIntegrationTest, HostileInputStoresNothingAndTheDaemonKeepsServing) {
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  const auto before = filesOutsideTheContainer();
  const fs::path payload = sample("payload.txt", "not for you");

  // Wrist side: identifiers that are paths, an application the phone does not have, records
  // that do not read, a context whose payload comes as another wire type.
  for (const std::string& line : {
           std::string("tethrix file ../../../var/mobile/Library ") + payload.string(),
           std::string("tethrix context ../../escape text"),
           std::string("tethrix user-info ../") + kDemo + " k=v",
           std::string("tethrix user-info com.example.notinstalled k=v"),
           std::string("tethrix send-raw ") + kDemo + " 1 ff",
           std::string("tethrix send-raw ") + kDemo + " 3 1007",
           std::string("tethrix send-raw ") + kDemo + " 5 12037a7a7a",
           // A phone app that has no wrist app gets nothing from the wrist, nor is it opened.
           std::string("tethrix context ") + kOther + " lamp=on",
           std::string("tethrix user-info ") + kOther + " k=v",
           std::string("tethrix file ") + kOther + " " + payload.string(),
           std::string("tethrix send ") + kOther + " wake up",
       }) {
    ASSERT_EQ(wrist_.command(line).rfind("ok", 0), 0u) << line;
  }
  for (const char* kind : {"application context", "resource", "request"}) {
    EXPECT_TRUE(eventually([&] {
      return zelmodLog().find(std::string("no wrist app for ") + kOther + ": the " + kind + " is not taken") !=
             std::string::npos;
    }, kWait)) << kind;
  }
  // Each of the wrist's says why it was not taken.
  for (const std::string& why : {
           std::string("a resource for ../../../var/mobile/Library named "),
           std::string("no wrist app for ../../escape: the application context is not taken"),
           std::string("a resource for ../") + kDemo + " named ",
           std::string("no wrist app for com.example.notinstalled: the resource is not taken"),
           std::string("dropping a request that does not read, or names no application"),
           std::string("dropping an application context that does not read, or names no application"),
       }) {
    EXPECT_TRUE(eventually([&] { return zelmodLog().find(why) != std::string::npos; }, kWait)) << why;
  }
  // Phone side: an executable the manifest gives no identity, even one that names the
  // demo's container, and another application handing over the demo's file.
  Outcome thief = run({TETHRIX_DEMO_UNENTITLED_PATH, "send", "hi"}, std::string("APP_BUNDLE_IDENTIFIER=") + kDemo);
  EXPECT_NE(thief.status, 0);
  EXPECT_NE(thief.out.find("session refused"), std::string::npos) << thief.out;
  const fs::path secret = container_ / "Documents" / "secret.txt";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "the demo's own";
  Outcome other = run({TETHRIX_DEMO_OTHER_PATH, "file", secret.string()}, "TETHRIX_DEMO_NO_COPY=1");
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.out.find("file failed"), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("7013"), std::string::npos) << other.out;

  // The unreadable clients list is a diagnostic event, and only that.
  EXPECT_TRUE(eventually([] {
    auto events = platform::files::readFile(platform::files::devicePath("/var/mobile/Library/Logs/Tethrix/Dashboard.jsonl"));
    return events && platform::stringFromData(*events).find("DaemonsClientsInformationUnreadable") !=
                         std::string::npos;
  }, kWait));

  // Still serving, and nothing of the above was stored anywhere.
  Outcome sent = demo({"send", "still", "there"});
  EXPECT_EQ(sent.out, "reply: wrist: still there\n");
  Outcome received = demo({"receive", "1"});
  EXPECT_EQ(received.out, "") << received.out;
  EXPECT_EQ(filesOutsideTheContainer(), before);
  const fs::path otherContainer = *platform::apps::RHVApplications::dataContainerForBundleIdentifier(kOther);
  const std::string pairing = wrist_.pairingID.string();
  for (const fs::path& inbox : {tx::TXInboxAppContextFolderURLInContainer(otherContainer, pairing),
                                tx::TXTransferredUserInfoInboxURLInContainer(otherContainer, pairing),
                                tx::TXTransferredFilesURLInContainer(otherContainer, pairing)}) {
    EXPECT_FALSE(fs::exists(inbox)) << inbox;
  }
  EXPECT_EQ(zelmodLog().find(std::string("companionAppIdentifier: ") + kOther), std::string::npos);
  EXPECT_GT(zelmod(), 0);
}

TEST_F(ZelmodIntegrationTest, AWristRequestOpensTheAppSuspendedAndHandsItTheQueuedRequest) {
  ASSERT_EQ(demo({"state"}).status, 0);  // zelmod runs; the demo does not
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  // Once zelmod has seen that session end: a request before would go to the ended one.
  ASSERT_TRUE(eventually([&] { return zelmodLog().find(std::string(kDemo) + " disconnected") != std::string::npos; },
                         kWait));
  // The app's states while it serves, looked at again and again from here: opened
  // suspended, it runs in the background, never in the foreground, for its whole while.
  struct Sampler {
    std::atomic<bool> on{true};
    std::mutex mutex;
    std::set<std::int64_t> seen;
    std::thread thread;
    Sampler() {
      thread = std::thread([this] {
        auto lifecycle = platform::apps::RHVSystemService::sharedService();
        while (on.load()) {
          const std::int64_t state = lifecycle->applicationState(kDemo);
          {
            std::lock_guard lock(mutex);
            seen.insert(state);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    std::set<std::int64_t> stop() {
      on = false;
      if (thread.joinable()) thread.join();
      std::lock_guard lock(mutex);
      return seen;
    }
    ~Sampler() { stop(); }
  } sampler;
  ASSERT_EQ(wrist_.command(std::string("tethrix send ") + kDemo + " good morning").rfind("ok", 0), 0u);
  // A request that does not say otherwise is in use: location is in use by the app.
  auto inUse = [] {
    auto apps = platform::apps::RHVLocationInUseAssertion::applicationsWithLocationInUse();
    return std::count(apps.begin(), apps.end(), std::string(kDemo));
  };
  // A fast app can take the request and leave between two looks at the assertions, so the
  // daemon's own word that it took one is what is waited for.
  EXPECT_TRUE(eventually([&] {
    return zelmodLog().find(std::string("took the location in-use assertion for ") + kDemo) != std::string::npos;
  }, kWait)) << zelmodLog();
  EXPECT_TRUE(journalHas(std::string("response ") + kDemo + " phone:_good_morning")) << journal();
  // The app serves its while and leaves; its session's end ends the assertion.
  EXPECT_TRUE(eventually([&] { return inUse() == 0; }, kWait));
  const std::set<std::int64_t> states = sampler.stop();
  namespace apps = platform::apps;
  EXPECT_TRUE(states.count(apps::RHVApplicationStateBackgroundRunning) ||
              states.count(apps::RHVApplicationStateBackgroundTaskSuspended))
      << "never seen running";
  EXPECT_FALSE(states.count(apps::RHVApplicationStateForegroundRunning)) << "opened in the foreground";
  EXPECT_FALSE(states.count(apps::RHVApplicationStateForegroundRunningObscured)) << "opened in the foreground";
}

// A wrist request past the size that goes beside the bus reaches the app whole from zelmod
// and is answered with all of it.
TEST_F(ZelmodIntegrationTest, ALargeWristRequestReachesTheAppWholeAndIsAnswered) {
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  ASSERT_TRUE(eventually([&] { return zelmodLog().find(std::string(kDemo) + " disconnected") != std::string::npos; },
                         kWait));
  const std::string wide(70000, 'w');
  const std::string sent = wrist_.command(std::string("tethrix send-repeated ") + kDemo + " 7000 wwwwwwwwww");
  ASSERT_EQ(sent.rfind("ok", 0), 0u) << sent.substr(0, 200);
  EXPECT_TRUE(journalHas(std::string("response ") + kDemo + " phone:_" + wide)) << zelmodLog();
}

TEST_F(ZelmodIntegrationTest, WhatTheWristSendsWhileTheDaemonIsDownWaitsForTheWristAppsList) {
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  // Once zelmod has seen that session end: a request before would go to the ended one.
  ASSERT_TRUE(eventually([&] { return zelmodLog().find(std::string(kDemo) + " disconnected") != std::string::npos; },
                         kWait));
  ASSERT_NO_FATAL_FAILURE(stopZelmod());
  const std::size_t before = zelmodLog().size();
  // The link keeps these for the service: a context, then a request, in that order.
  ASSERT_EQ(wrist_.command(std::string("tethrix context ") + kDemo + " tide=low").rfind("ok", 0), 0u);
  ASSERT_EQ(wrist_.command(std::string("tethrix send ") + kDemo + " good evening").rfind("ok", 0), 0u);
  // A knock on the private service starts zelmod with no session of the app's (it is
  // refused there); the daemon opens the link's service and is handed both well before it
  // has read the wrist apps. The request opens the app, which serves it.
  Outcome knock = demo({"inject", kOther, "lamp=off"});
  EXPECT_NE(knock.out.find("inject refused"), std::string::npos) << knock.out;
  EXPECT_TRUE(eventually([&] { return journal().find(std::string("response ") + kDemo + " phone:_good_evening\n") !=
                                      std::string::npos; }, kWait))
      << journal();
  const std::string received = receiveUntil("context: tide=low");
  EXPECT_NE(received.find("context: tide=low"), std::string::npos) << received;
  EXPECT_TRUE(eventually([&] { return wrist_.command("tethrix unacknowledged") == "ok count=0"; }, kWait))
      << journal();
  const std::string all = zelmodLog();  // the restarted daemon appends to the same log
  const std::string log = all.size() >= before ? all.substr(before) : all;
  EXPECT_EQ(log.find(std::string("no wrist app for ") + kDemo), std::string::npos) << log;
  // Decided in the order they came.
  // Where the first line holding both parts begins.
  auto lineWith = [&log](const std::string& a, const std::string& b) {
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = std::min(log.find('\n', at), log.size());
      const std::string line = log.substr(at, end - at);
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return at;
      at = end + 1;
    }
    return std::string::npos;
  };
  const auto context = lineWith("appContextDataSize", kDemo);
  const auto request = lineWith("request ", std::string(" for ") + kDemo);
  ASSERT_NE(context, std::string::npos) << log;
  ASSERT_NE(request, std::string::npos) << log;
  EXPECT_LT(context, request) << log;
}

// An app that cannot follow a device switch, left in the background bound to a pairing
// that stopped being the active one while zelmod was down: the restarted daemon restores
// its client from the record and ends the app at once, as a switch seen live would.
TEST_F(ZelmodIntegrationTest, ARestoredClientOfAPairingNoLongerActiveHasItsAppEndedAtStart) {
  const fs::path record =
      platform::files::devicePath("/var/mobile/Library/Tethrix/Clients") / (std::string(kDemo) + ".plist");
  ASSERT_EQ(demo({"state"}, "TETHRIX_DEMO_NO_SWITCH=1").status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, kWait)) << zelmodLog();
  ASSERT_NO_FATAL_FAILURE(stopZelmod());
  auto kept = tx::TXReadRecord(record);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->get("pairingID").stringValue(), wrist_.pairingID.string());
  kept->set("pairingID", platform::Value(platform::Uuid::random().string()));
  ASSERT_TRUE(tx::TXWriteRecord(record, *kept).ok());

  auto lifecycle = platform::apps::RHVSystemService::sharedService();
  platform::Dictionary suspended;
  suspended.set(platform::apps::RHVOpenApplicationOptionKeyActivateSuspended, platform::Value(true));
  std::atomic<bool> opened{false};
  lifecycle->openApplication(kDemo, suspended, [&](const std::optional<platform::Error>& error) {
    EXPECT_FALSE(error) << error->description();
    opened = true;
  });
  ASSERT_TRUE(eventually([&] { return opened.load(); }, kWait));
  struct EndApp {
    std::shared_ptr<platform::apps::RHVSystemService> lifecycle;
    ~EndApp() {
      if (lifecycle->pidForApplication(kDemo) > 0) (void)lifecycle->terminateApplication(kDemo);
    }
  } endApp{lifecycle};
  ASSERT_GT(lifecycle->pidForApplication(kDemo), 0);
  ASSERT_EQ(lifecycle->applicationState(kDemo), platform::apps::RHVApplicationStateBackgroundTaskSuspended);

  // A knock on the private service starts zelmod.
  (void)demo({"inject", kOther, "lamp=off"});
  EXPECT_TRUE(eventually([] { return zelmodLog().find(std::string("restoring ") + kDemo) != std::string::npos; },
                         kWait))
      << zelmodLog();
  EXPECT_TRUE(eventually([] {
    return zelmodLog().find(std::string(kDemo) + ": being terminated as active device switch has occurred") !=
           std::string::npos;
  }, kWait)) << zelmodLog();
  EXPECT_TRUE(eventually([&] { return lifecycle->pidForApplication(kDemo) <= 0; }, kWait));
}

// ---- The daemon stopped between taking content in and acknowledging it ----

struct KillCase {
  const char* name;
  const char* point;
  const char* content;  // "user-info", "file", "context" or "session-record"
};

class ZelmodKillTest : public ZelmodIntegrationTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    once_ = fs::temp_directory_path() / ("zelmod-kill-" + platform::Uuid::random().string());
    setenv(platform::files::testing::kKillPointVariable, GetParam().point, 1);
    setenv(platform::files::testing::kKillPointOnceVariable, once_.c_str(), 1);
    ZelmodIntegrationTest::SetUp();
  }
  void TearDown() override {
    ZelmodIntegrationTest::TearDown();
    unsetenv(platform::files::testing::kKillPointVariable);
    unsetenv(platform::files::testing::kKillPointOnceVariable);
    std::error_code ignored;
    fs::remove(once_, ignored);
  }
  // zelmod reached the point and is gone.
  bool stoppedAtThePoint(pid_t pid) const {
    return eventually([&] { return fs::exists(once_) && zelmod() != pid; }, kWait);
  }
  fs::path once_;
};

TEST_P(ZelmodKillTest, TheRestartedDaemonTakesTheContentAgainAndTheAppSeesItOnce) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string content = GetParam().content;
  const fs::path clients = platform::files::devicePath("/var/mobile/Library/Tethrix/Clients");
  if (content == "session-record") {
    // The record of a session that cannot follow a switch is cut short as it is written.
    demo({"state"}, "TETHRIX_DEMO_NO_SWITCH=1");
    // (The link service may wake the daemon again at once for the wrist's traffic.)
    ASSERT_TRUE(eventually([&] { return fs::exists(once_); }, kWait));
    EXPECT_FALSE(fs::exists(clients / (std::string(kDemo) + ".plist")));
    expectOnlyWholeFiles(clients, true);
    Outcome again = demo({"state"}, "TETHRIX_DEMO_NO_SWITCH=1");
    ASSERT_EQ(again.status, 0) << again.out;
    // A zelmod the wrist's traffic woke already runs, and may write the record a moment
    // after it answered the app.
    const fs::path recordPath = clients / (std::string(kDemo) + ".plist");
    ASSERT_TRUE(eventually([&] { return tx::TXReadRecord(recordPath).ok(); }, kWait)) << zelmodLog();
    auto record = tx::TXReadRecord(recordPath);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->get("pairingID").stringValue(), wrist_.pairingID.string());
    EXPECT_FALSE(record->get("supportsActiveDeviceSwitch").boolValue(true));
    expectOnlyWholeFiles(clients);
    return;
  }
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  const pid_t first = zelmod();
  ASSERT_GT(first, 0);
  std::string wanted;
  if (content == "user-info") {
    ASSERT_EQ(wrist_.command(std::string("tethrix user-info ") + kDemo + " mood=calm").rfind("ok", 0), 0u);
    wanted = "user-info: mood=calm";
  } else if (content == "context") {
    ASSERT_EQ(wrist_.command(std::string("tethrix context ") + kDemo + " tide=high").rfind("ok", 0), 0u);
    wanted = "context: tide=high";
  } else {
    const fs::path tide = sample("tide.txt", "high water at noon");
    ASSERT_EQ(wrist_.command(std::string("tethrix file ") + kDemo + " " + tide.string()).rfind("ok", 0), 0u);
    wanted = "file: tide.txt 18";
  }
  ASSERT_TRUE(stoppedAtThePoint(first)) << journal();
  expectOnlyWholeFiles(container_ / "Tethrix", true);

  if (content == "context") {
    // The link hands the context it kept to the daemon it wakes, before that daemon has
    // read the wrist apps: it waits for the list rather than being refused.
    const std::string received = receiveUntil(wanted);
    EXPECT_NE(received.find(wanted), std::string::npos) << received << journal();
    // The context is the app's latest state: each session finds it, whole, once.
    Outcome again = demo({"receive", "1"});
    EXPECT_EQ(occurrences(again.out, wanted), 1u) << again.out;
    EXPECT_EQ(zelmodLog().find(std::string("no wrist app for ") + kDemo), std::string::npos) << zelmodLog();
  } else {
    // The next session starts the daemon again; the wrist device sends what it did not take.
    std::string received = receiveUntil(wanted);
    received += demo({"receive", "1"}).out;
    EXPECT_EQ(occurrences(received, wanted), 1u) << received << journal();
    EXPECT_TRUE(journalHas("resent 1")) << journal();
  }
  EXPECT_TRUE(eventually([&] { return wrist_.command("tethrix unacknowledged") == "ok count=0"; }, kWait));
  expectOnlyWholeFiles(container_ / "Tethrix");
}

INSTANTIATE_TEST_SUITE_P(
    Points, ZelmodKillTest,
    ::testing::Values(KillCase{"UserInfoHalfWritten", "write:UserInfo.plist:wrote-half", "user-info"},
                      KillCase{"UserInfoListed", "write:Index.plist:renamed", "user-info"},
                      KillCase{"UserInfoStoredNotAcknowledged", "write:UserInfo.plist:renamed", "user-info"},
                      KillCase{"FileStoredNotAcknowledged", "write:SessionFile.plist:renamed", "file"},
                      KillCase{"ContextHalfWritten", "write:ApplicationContext.data:wrote-half", "context"},
                      KillCase{"ContextStoredNotAcknowledged", "write:ApplicationContext.data:renamed", "context"},
                      KillCase{"SessionRecordHalfWritten", "write:com.example.tethrixdemo.plist:wrote-half",
                               "session-record"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// ---- The private tools' service ----

TEST_F(ZelmodIntegrationTest, ThePrivateToolInjectsPayloadsAndNothingElseIsLetIn) {
  using Private = tx::TXHLNPrivateManagerDaemonProtocol;
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(wristAppsKnown()) << zelmodLog();
  // An application is no trusted tool.
  Outcome refused = demo({"inject", kDemo, "lamp=off"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("inject refused"), std::string::npos) << refused.out;

  auto connection = platform::ipc::Connection::create(tx::kTXPrivateServiceName);
  platform::ipc::Client<Private> tool(connection, std::chrono::seconds(30));
  connection->resume();
  auto inject = [&](const std::string& type, std::optional<platform::Data> data, std::optional<std::string> resource,
                    const std::string& token) {
    return tool.call(Private::kFakeIncomingPayload, std::string(kDemo), type, std::move(data), std::move(resource), token);
  };
  auto text = [](const std::string& t) { return std::optional<platform::Data>(platform::dataFromString(t)); };
  EXPECT_TRUE(inject("appcontext", text("lamp=violet"), std::nullopt, "").ok());
  auto info = platform::plist::encode(platform::Value(platform::Dictionary{{"mood", platform::Value("bright")}}),
                                      platform::plist::Format::Binary);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(inject("userinfo", *info, std::nullopt, "").ok());
  EXPECT_TRUE(inject("complication", text("ring=half"), std::nullopt, "").ok());

  // Files: only one of the application's own, with its token.
  const fs::path inside = container_ / "Documents" / "note.txt";
  fs::create_directories(inside.parent_path());
  std::ofstream(inside) << "seven words for the wrist app";
  const fs::path outside = sample("outside.txt", "not the app's");
  struct Refusal {
    const char* type;
    fs::path file;
    std::string token;
    std::int64_t code;
  };
  for (const Refusal& r : {Refusal{"file", inside, "", 13}, Refusal{"file", inside, "v1:0:0:" + inside.string(), 13},
                           Refusal{"file", outside, *tx::TXIssueSandboxToken(outside), 13},
                           Refusal{"foo", inside, "", 22}}) {
    auto answer = inject(r.type, std::nullopt, r.file.string(), r.token);
    ASSERT_FALSE(answer.ok()) << r.type << " " << r.file;
    EXPECT_EQ(answer.error().code(), r.code) << r.type << " " << r.file << ": " << answer.error().description();
  }
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(inject("file", std::nullopt, inside.string(), *tx::TXIssueSandboxToken(inside)).ok());
  connection->invalidate();

  std::string received = receiveUntil("file: note.txt 29");
  EXPECT_NE(received.find("context: lamp=violet"), std::string::npos) << received;
  EXPECT_NE(received.find("user-info: mood=bright"), std::string::npos) << received;
  EXPECT_EQ(received.find("ring=half"), std::string::npos) << received;
  EXPECT_EQ(occurrences(received, "file: "), 1u) << received;
  EXPECT_GT(zelmod(), 0);
}

// ---- First unlock ----

TEST_F(ZelmodIntegrationTest, TheFirstUnlockStatesGoBothWaysAndAnAcknowledgedStateIsNotSentAgain) {
  namespace kb = platform::keybag;
  ASSERT_TRUE(kb::simulateBoot().ok());
  // Started before the first unlock: the phone says so.
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(journalHas("first-unlock-state no")) << journal();
  ASSERT_TRUE(kb::setLockState(kb::LockState::Unlocked).ok());
  platform::notify::post(kb::kLockStatusNotification);
  ASSERT_TRUE(journalHas("first-unlock-state yes")) << journal();
  platform::UserDefaults defaults;
  auto acknowledged = [&] {
    (void)defaults.synchronize("com.orvek.zelmod");
    bool present = false;
    const bool value = defaults.getAppBooleanValue("ZelmodRemoteAcknowledgedState", "com.orvek.zelmod", &present);
    return present && value;
  };
  ASSERT_TRUE(eventually(acknowledged, kWait));
  // A second lock-status change sends nothing more.
  platform::notify::post(kb::kLockStatusNotification);

  // The wrist device's state is acknowledged with the value it sent.
  ASSERT_EQ(wrist_.command("tethrix first-unlock yes").rfind("ok", 0), 0u);
  EXPECT_TRUE(journalHas("first-unlock-ack yes")) << journal();

  // Restarted with the same value acknowledged: nothing at start, one answer when asked.
  ASSERT_NO_FATAL_FAILURE(stopZelmod());
  const std::size_t started = journalCount("started");
  ASSERT_EQ(demo({"state"}).status, 0);
  ASSERT_TRUE(eventually([&] { return journalCount("started") > started; }, kWait)) << journal();
  ASSERT_EQ(wrist_.command("tethrix first-unlock-request").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return journalCount("first-unlock-state yes") == 2; }, kWait)) << journal();
  EXPECT_EQ(journalCount("first-unlock-state no"), 1u) << journal();
}

// ---- Complication paired sync ----

TEST_F(ZelmodIntegrationTest, AComplicationsSyncSessionEndsOnceWithTheWristDevicesAnswer) {
  namespace ps = platform::pairedsync;
  ASSERT_EQ(demo({"state"}).status, 0);  // zelmod runs with its initial state
  // The test plays the coordinator toward the daemon's sync service.
  auto begin = [&](const std::string& answer, std::string& identifier) {
    EXPECT_EQ(wrist_.command("tethrix sync-answer " + answer).rfind("ok", 0), 0u);
    auto connection = platform::ipc::Connection::create("com.orvek.pairedsync.tethrix.complications");
    platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(60));
    connection->resume();
    ps::PSYSyncOptions options;
    options.pairingIdentifier = wrist_.pairingID.string();
    identifier = platform::Uuid::random().string();
    options.sessionIdentifier = identifier;
    auto answered = activity.call(ps::PSYActivityHLN::kBeginSyncWithOptions, *options.toValue().asDictionary());
    connection->invalidate();
    return answered;
  };
  std::string first, second;
  auto completed = begin("ok", first);
  ASSERT_TRUE(completed.ok()) << completed.error().description();
  EXPECT_TRUE(std::get<0>(*completed));
  EXPECT_TRUE(journalHas("sync-started " + first)) << journal();
  auto failed = begin("fail", second);
  ASSERT_TRUE(failed.ok()) << failed.error().description();
  EXPECT_FALSE(std::get<0>(*failed));
  EXPECT_TRUE(std::get<1>(*failed).has_value());
  EXPECT_EQ(journalCount("sync-started " + second), 1u);
}

// ---- Complication pushes ----

TEST_F(ZelmodIntegrationTest, AComplicationPushWakesTheAppAndItsTopicFollowsTheFaces) {
  const std::string topic = std::string(kDemo) + ".complication";
  const std::string port = "com.orvek.tethrix.complication.push.development";
  auto complications = [](std::vector<std::string> installed, std::vector<std::string> active) {
    auto& defaults = platform::UserDefaults::shared();
    auto list = [](const std::vector<std::string>& ids) {
      platform::Array out;
      for (const auto& id : ids) out.emplace_back(id);
      return platform::Value(std::move(out));
    };
    ASSERT_TRUE(defaults.setAppValue("ComplicationApps", list(installed), "com.orvek.tivolen").ok());
    ASSERT_TRUE(defaults.setAppValue("ActiveComplicationApps", list(active), "com.orvek.tivolen").ok());
    platform::notify::post("com.orvek.tivolen.complications-changed");
  };
  auto listed = [&](const char* list) {
    const platform::Value value = platform::push::recordForPort(port).get(list);
    const auto* topics = value.asArray();
    return topics && std::any_of(topics->begin(), topics->end(), [&](const platform::Value& v) {
             return v.stringValue() == topic;
           });
  };
  ASSERT_EQ(demo({"state"}).status, 0);

  // Registered before its complication is installed: it waits, then the token comes.
  Outcome registered;
  std::thread app([&] { registered = demo({"complication", "20"}); });
  EXPECT_TRUE(eventually([&] { return zelmodLog().find("Pending request as client com.example.tethrixdemo") !=
                                      std::string::npos; }, kWait));
  complications({kDemo}, {kDemo});
  app.join();
  EXPECT_EQ(registered.status, 0);
  EXPECT_EQ(occurrences(registered.out, "token: "), 1u) << registered.out;
  EXPECT_TRUE(listed("enabled"));
  // Off the faces: ignored, still registered.
  complications({kDemo}, {});
  EXPECT_TRUE(eventually([&] { return listed("ignored") && !listed("enabled"); }, kWait));

  // A push while the app does not run opens it, and it takes the payload; a push whose
  // topic names no application is dropped.
  ASSERT_TRUE(platform::push::OPSInjectPush(port, std::string(kDemo) + ".widget", {{"ring", platform::Value("none")}}).ok());
  ASSERT_TRUE(platform::push::OPSInjectPush(port, topic, {{"ring", platform::Value("full")}}).ok());
  const fs::path served = container_ / "served.log";
  auto servedText = [&] {
    std::ifstream in(served);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(eventually([&] { return servedText().find("payload: ring=full") != std::string::npos; }, kWait))
      << servedText();
  EXPECT_EQ(servedText().find("ring=none"), std::string::npos);

  // Its current content handed over, zelmod lets the woken app go; suspended again, the
  // app's push connection is let go too.
  EXPECT_EQ(zelmodLog().find(std::string(kDemo) + ": invalidating connection"), std::string::npos);
  ASSERT_EQ(demo({"complication-info", "ring=full"}).status, 0);
  EXPECT_TRUE(eventually([&] {
    const std::string log = zelmodLog();
    const auto suspended = log.find(std::string(kDemo) + ": invalidating connection");
    return suspended != std::string::npos &&
           log.find(std::string(kDemo) + ": connection invalidated", suspended) != std::string::npos;
  }, kWait)) << zelmodLog();

  // Its complication uninstalled: the topic leaves both lists and its token goes.
  complications({}, {});
  EXPECT_TRUE(eventually([&] { return !listed("ignored") && !listed("enabled"); }, kWait));
  EXPECT_FALSE(platform::push::recordForPort(port).get("tokens").asDictionary() &&
               platform::push::recordForPort(port).get("tokens").asDictionary()->contains(topic));
  EXPECT_GT(zelmod(), 0);
}

}  // namespace

// The application's current complication content goes to the wrist as a push while the
// day's budget allows, and always as a user info; only a push that went out is spent.
TEST_F(ZelmodIntegrationTest, AComplicationUserInfoIsPushedWithinTheBudgetAndOnlyASentPushIsCounted) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("ComplicationPushBudget", platform::Value(std::int64_t{1}), "com.orvek.prognel").ok());
  ASSERT_TRUE(defaults.setAppValue("ComplicationAdmissionRefused", platform::Value(true), "com.orvek.prognel").ok());
  auto pushes = [&] { return occurrences(journal(), std::string("complication ") + kDemo + " "); };
  auto spent = [] {
    auto bytes = platform::files::readFile(platform::files::devicePath("/var/mobile/Library/Prognel/ComplicationPushes.plist"));
    auto record = bytes ? platform::plist::decode(*bytes) : platform::Result<platform::Value>(platform::Value());
    const platform::Dictionary* d = record && record->asDictionary() ? record->asDictionary() : nullptr;
    return d ? (*d)["Spent"][kDemo].int64Value(0) : 0;
  };

  // Admissions refused: the user info still goes, no push, nothing spent.
  Outcome refused = demo({"complication-info", "temp=12"});
  ASSERT_EQ(refused.status, 0) << refused.out;
  EXPECT_EQ(refused.out, "complication-info sent\n");
  ASSERT_TRUE(journalHas(std::string("user-info ") + kDemo + " temp=12"));
  EXPECT_NE(zelmodLog().find("admissionCheckOnComplication failed with error"), std::string::npos) << zelmodLog();
  EXPECT_EQ(pushes(), 0u);
  EXPECT_EQ(spent(), 0);

  // Admitted: pushed once and spent; the budget of one is then used up.
  ASSERT_TRUE(defaults.setAppValue("ComplicationAdmissionRefused", platform::Value(false), "com.orvek.prognel").ok());
  ASSERT_EQ(demo({"complication-info", "temp=13"}).status, 0);
  EXPECT_TRUE(eventually([&] { return pushes() == 1u; }, kWait)) << journal();
  EXPECT_EQ(spent(), 1);
  EXPECT_NE(zelmodLog().find(std::string("Cell not allowed for complication push for ") + kDemo), std::string::npos);
  ASSERT_EQ(demo({"complication-info", "temp=14"}).status, 0);
  ASSERT_TRUE(journalHas(std::string("user-info ") + kDemo + " temp=14"));
  EXPECT_TRUE(eventually([&] { return zelmodLog().find("rejected by admissions check") != std::string::npos; }, kWait));
  EXPECT_EQ(pushes(), 1u);
  EXPECT_EQ(spent(), 1);
}

// SIGUSR1 leaves the daemon's state as the state capture's record, whole.
TEST_F(ZelmodIntegrationTest, TheStateDumpSignalWritesTheStateRecord) {
  ASSERT_EQ(demo({"state"}).status, 0);
  const pid_t pid = zelmod();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  const auto path = platform::files::devicePath("/var/mobile/Library/Logs/StateCapture/com.orvek.zelmod.state");
  std::string text;
  ASSERT_TRUE(eventually([&] {
    auto bytes = platform::files::readFile(path);
    if (!bytes || bytes->size() < 72) return false;
    // The kind, the 64-byte title field, the size, then the serialised text.
    const std::string title(reinterpret_cast<const char*>(bytes->data() + 4));
    if (title != "Tethrix State") return false;
    auto value = platform::plist::decode(platform::Data(bytes->begin() + 72, bytes->end()));
    text = value ? value->stringValue() : "";
    return !text.empty();
  }, kWait));
  EXPECT_EQ(text.rfind("\nZelmodSystemMonitor\n-------------\n", 0), 0u) << text;
  EXPECT_NE(text.find("Monitored Bundle IDs: {"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 17), "Tethrix State End");
  EXPECT_GT(zelmod(), 0);
}

}  // namespace zelmod_test

// Real processes on a private bus for the wrist-app connectivity daemon: the messaging link
// service, wrist-sim playing the counterpart daemon and its wrist apps, the registry daemon
// with the pairing, zelmod (started by the bus at the first session), and the demo phone
// application with its two impostors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/connectivity/TXConnectivity.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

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
      // What the other programs keep for themselves changes on its own.
      if (path.find("/Containers/") != std::string::npos || path.find("/wrist-sim/") != std::string::npos ||
          path.find("/var/log") != std::string::npos || path.find("DeviceRegistry") != std::string::npos ||
          path.find("/Preferences/") != std::string::npos || path.find("/Metrics/") != std::string::npos ||
          path.find("/samples/") != std::string::npos || path.find("Incoming") != std::string::npos ||
          path.find("programs.log") != std::string::npos || !it->is_regular_file())
        continue;
      out.insert(path);
    }
    return out;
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
  EXPECT_NE(received.find(" 18\n"), std::string::npos) << "the file arrives whole: " << received;
  // Taken content is not handed out again.
  Outcome again = demo({"receive", "1"});
  EXPECT_EQ(again.out.find("user-info:"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("file:"), std::string::npos) << again.out;
}

TEST_F(ZelmodIntegrationTest, HostileInputStoresNothingAndTheDaemonKeepsServing) {
  ASSERT_EQ(demo({"state"}).status, 0);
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
       }) {
    ASSERT_EQ(wrist_.command(line).rfind("ok", 0), 0u) << line;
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

  // Still serving, and nothing of the above was stored anywhere.
  Outcome sent = demo({"send", "still", "there"});
  EXPECT_EQ(sent.out, "reply: wrist: still there\n");
  Outcome received = demo({"receive", "1"});
  EXPECT_EQ(received.out, "") << received.out;
  EXPECT_EQ(filesOutsideTheContainer(), before);
  EXPECT_GT(zelmod(), 0);
}

TEST_F(ZelmodIntegrationTest, AWristRequestOpensTheAppSuspendedAndHandsItTheQueuedRequest) {
  ASSERT_EQ(demo({"state"}).status, 0);  // zelmod runs; the demo does not
  ASSERT_EQ(wrist_.command(std::string("tethrix send ") + kDemo + " good morning").rfind("ok", 0), 0u);
  EXPECT_TRUE(journalHas(std::string("response ") + kDemo + " phone:_good_morning")) << journal();
}

}  // namespace

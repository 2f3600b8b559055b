// postarnd as a real process on a private bus: wrist-sim's mail traffic reaches the link
// service while no phone process has the mail services open; the link service wakes their
// wake names, the bus starts postarnd for them, and postarnd launches the mail application
// (the sample application installed as it) in the background.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "tests/integration/IntegrationHelpers.h"

namespace mail_bootstrap_test {
namespace {

namespace apps = platform::apps;
using quellind::testing::eventually;

constexpr double kWait = 60.0;
constexpr const char* kMail = "com.orvek.lettrane";

class MailBootstrapIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(apps::RHVApplications::install(kMail, SAMPLE_APP_PATH).ok());
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist"}, kWait))
        << wrist_.process.readyLine();
  }
  void TearDown() override {
    if (pid_t mail = mailPid(); mail > 0) ::kill(mail, SIGKILL);
    if (pid_t daemon = postarnd(); daemon > 0) ::kill(daemon, SIGKILL);
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }
  // The running postarnd, or 0. A mail application opened suspended is a copy of postarnd
  // stopped before its exec, so a stopped process, or the application's, is not it.
  static pid_t postarnd() {
    const int mail = mailPid();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) return 0;
    const std::string mine = std::string("DBUS_SESSION_BUS_ADDRESS=") + bus + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      std::error_code error;
      if (pid == mail || std::filesystem::read_symlink(entry.path() / "exe", error) != POSTARND_PATH) continue;
      std::string stat;
      std::getline(std::ifstream(entry.path() / "stat"), stat);
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'T' || stat[close + 2] == 'Z') continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      if (all.find(mine) != std::string::npos) return pid;
    }
    return 0;
  }
  // Read from the application's state file, as any process of the device sees it.
  static int mailPid() { return apps::RHVSystemService::create()->pidForApplication(kMail); }
  static std::string log() {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/postarnd.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::size_t count(const std::string& text) {
    const std::string all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  quellind::testing::Wrist wrist_;
};

TEST_F(MailBootstrapIntegrationTest, MailTrafficWakesTheMailApplicationAndTheTerminationLaunchesItAgain) {
  EXPECT_EQ(wrist_.command("mail send").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return mailPid() > 0; }, kWait)) << log();
  const int first = mailPid();
  EXPECT_EQ(count("Launching Lettrane..."), 1u) << log();

  // More traffic, on another of the mail names, while it runs: nothing more is launched.
  EXPECT_EQ(wrist_.command("mail send com.orvek.private.velmet.mail.fetches").rfind("ok", 0), 0u);
  EXPECT_EQ(wrist_.command("mail send com.orvek.private.velmet.mail.sync.accounts").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count("Woken for the traffic of") >= 3; }, kWait)) << log();
  EXPECT_EQ(mailPid(), first);
  EXPECT_EQ(count("Launching Lettrane..."), 1u) << log();

  // The mail application ends; the termination of postarnd (a quick switch, say) starts it
  // once more before postarnd ends.
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return mailPid() != first; }, kWait));
  const pid_t daemon = postarnd();
  ASSERT_GT(daemon, 0);
  ::kill(daemon, SIGTERM);
  ASSERT_TRUE(eventually([&] { return postarnd() != daemon; }, kWait)) << log();
  EXPECT_NE(log().find("SIGTERM received. It could be a Flitover."), std::string::npos) << log();
  ASSERT_TRUE(eventually([&] { return mailPid() > 0; }, kWait)) << log();
  EXPECT_NE(mailPid(), first);

  // The next traffic starts postarnd again; its peer, the link service, going away ends it.
  // (On a service of its own: the device sends a service's next message once the phone
  // has taken the one before, which waits for the mail application here.)
  const std::size_t wakes = count("Woken for the traffic of");
  EXPECT_EQ(wrist_.command("mail send com.orvek.private.velmet.mail.sync.content").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count("Woken for the traffic of") > wakes; }, kWait)) << log();
  ASSERT_GT(postarnd(), 0);
  linkd_.stop();
  ASSERT_TRUE(eventually([&] { return postarnd() == 0; }, kWait)) << log();
  EXPECT_NE(log().find("A peer went away; postarnd ends with it"), std::string::npos) << log();
  EXPECT_EQ(count("Launching Lettrane..."), 2u) << "the mail application ran all along" << log();
}

}  // namespace
}  // namespace mail_bootstrap_test

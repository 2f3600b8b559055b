// The store tabs of the companion app as a process of its own, driven by its runner's
// script, against the store's extension (Stallara) that the bus starts on demand: the tabs
// show the extension's remote view, a URL opened before the view was ready reaches each tab
// once, a killed extension is replaced by a new one, and a sub-page the extension asks for
// is presented.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/RunProcess.h"

namespace {

namespace fs = std::filesystem;

// Generous: the app and the extension start under the sanitizers on a loaded machine.
constexpr double kWait = 300;

std::string readFile(const fs::path& file) {
  auto data = platform::files::readFile(file);
  return data.ok() ? std::string(data->begin(), data->end()) : std::string();
}

// The lines each "store" step printed, in order.
std::vector<std::vector<std::string>> storeDescriptions(const std::string& transcript) {
  std::vector<std::vector<std::string>> out;
  std::size_t at = 0;
  while ((at = transcript.find("store shows:\n", at)) != std::string::npos) {
    at += 13;
    std::vector<std::string> lines;
    while (transcript.compare(at, 2, "  ") == 0) {
      const auto end = transcript.find('\n', at);
      lines.push_back(transcript.substr(at + 2, end - at - 2));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    out.push_back(std::move(lines));
  }
  return out;
}

// Until the process has ended (at most a minute).
bool ended(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!platform::testing::processHasEnded(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(VazudaStoreTabsIntegrationTest, TheTabsShowTheExtensionTakeAURLOnceAndOutliveAKilledExtension) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const fs::path root = bus.deviceRoot();
  const fs::path work = root / "test-work";
  fs::create_directories(work);
  const fs::path killed = work / "killed";
  const std::string first = "srms-apps://store/app/id7";
  const std::string second = "srms-apps://store/app/id9";
  const fs::path script = work / "store.txt";
  std::ofstream(script) << "await id:getStarted.start 120\n"
                           // Neither store tab was ever shown: the URL loads both, and the
                           // featured page asks for its tab once it has the URL.
                           "url " << first << "\n"
                           "finish\n"
                           "awaitstore \"Opened " << first << "\" 240\n"
                           "store\n"
                           "tab Search\n"
                           "awaitstore \"Opened " << first << "\" 120\n"
                           "store\n"
                           "tab Featured\n"
                           "awaitstore Featured 120\n"
                           // The test kills the extension here.
                           "awaitfile " << killed.string() << " 300\n"
                           "awaitstore \"Apps for your watch\" 240\n"
                           "store\n"
                           "url " << second << "\n"
                           "awaitstore \"Opened " << second << "\" 120\n"
                           "store\n"
                           "storetap \"Top Charts\"\n"
                           "awaitstore \"1. Lantern Tides\" 120\n"
                           "store\n";
  const fs::path errors = work / "app.err";
  auto app = integration::RunProcess::start({VAZUDA_APP_PATH, root.string(), "--script", script.string()},
                                            {.env = {}, .cwd = {}, .errors = errors, .keepFd = -1});
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(app.waitFor("awaitstore: the store shows \"Featured\" (remote view 1)", kWait)) << app.buffer << readFile(errors);
  const pid_t extension = platform::testing::findProcessOnThisBus(STALLARA_PATH);
  ASSERT_GT(extension, 0) << "the bus did not start the store's extension";
  ASSERT_EQ(::kill(extension, SIGKILL), 0);
  ASSERT_TRUE(ended(extension)) << "the killed extension did not end";
  std::ofstream(killed) << "killed\n";

  const int status = app.wait(kWait);
  const std::string log = readFile(errors);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.buffer << log;
  const pid_t replacement = platform::testing::findProcessOnThisBus(STALLARA_PATH);
  EXPECT_GT(replacement, 0);
  EXPECT_NE(replacement, extension);
  EXPECT_NE(app.buffer.find("awaitstore: the store shows \"Apps for your watch\" (remote view 2)"), std::string::npos)
      << app.buffer;
  EXPECT_NE(log.find("The store's remote view for the featured page ended"), std::string::npos) << log;

  const auto shown = storeDescriptions(app.buffer);
  ASSERT_EQ(shown.size(), 5u) << app.buffer;
  // Before the kill: each tab got the early URL once.
  EXPECT_EQ(countOf(shown[0], "Featured"), 1u) << app.buffer;
  EXPECT_EQ(countOf(shown[0], "Opened " + first), 1u) << app.buffer;
  EXPECT_EQ(countOf(shown[1], "Search"), 1u) << app.buffer;
  EXPECT_EQ(countOf(shown[1], "Opened " + first), 1u) << app.buffer;
  // The new extension is not handed the URL again; a URL opened now goes over at once, once.
  EXPECT_EQ(countOf(shown[2], "Featured"), 1u) << app.buffer;
  EXPECT_EQ(countOf(shown[2], "Opened " + first), 0u) << app.buffer;
  EXPECT_EQ(countOf(shown[3], "Opened " + second), 1u) << app.buffer;
  // The sub-page the extension asked for, over the tab.
  EXPECT_EQ(countOf(shown[4], "Top Charts"), 1u) << app.buffer;
  EXPECT_EQ(countOf(shown[4], "Opened " + second), 0u) << app.buffer;

  if (replacement > 0) ::kill(replacement, SIGKILL);
  bus.stopAndWaitForServices();
}

}  // namespace

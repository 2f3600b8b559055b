// The firmware's work items on a private bus: isp-sim posts them, varstind's work
// processor takes them on its thread and completes them once; the file commands stay in
// the camera roll; hostile records get their statuses and the next item is served; an item
// whose daemon died mid-way is delivered again after the restart and completes once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPFirmwareWork.h"
#include "daemons/camera-isp/tests/ProcessTestSupport.h"
#include "platform/base/Files.h"
#include "platform/metrics/Metrics.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "tools/isp-sim/PdafFixture.h"

namespace varstind_work_items {
namespace {

using camera_isp_testing::eventually;
using camera_isp_testing::count;
using camera_isp_testing::readText;
namespace files = platform::files;
constexpr double kWait = 30.0;

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "";
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  ::pclose(pipe);
  return output;
}

class VarstindWorkItemsTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(sim_.start({ISP_SIM_PATH, "--no-launch"}, kWait));
    startDaemon();
  }
  void TearDown() override {
    if (pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH); daemon > 0) ::kill(daemon, SIGKILL);
    daemon_.stop();
    sim_.stop();
    PrivateBusTest::TearDown();
  }
  void startDaemon() {
    ASSERT_TRUE(daemon_.start({VARSTIND_PATH}, kWait));
    const std::size_t before = registrations_++;
    ASSERT_TRUE(eventually([&] { return count(received(), "work processor registered") > before; })) << received();
  }
  static std::string received() { return readText(files::devicePath("/var/db/isp-sim/received.log")); }
  // Posts an item and waits for its completion; its line of `isp-sim ctl status`.
  static std::string post(const std::string& arguments) {
    const std::string posted = run(std::string(ISP_SIM_PATH) + " ctl " + arguments);
    const auto at = posted.find("posted work item ");
    EXPECT_NE(at, std::string::npos) << posted;
    if (at == std::string::npos) return "";
    const std::string id = posted.substr(at + 17, posted.find(':', at) - at - 17);
    std::string line;
    eventually([&] {
      line = statusOf(id);
      return line.find("completed") != std::string::npos;
    });
    return line;
  }
  static std::string statusOf(const std::string& id) {
    const std::string all = run(std::string(ISP_SIM_PATH) + " ctl status");
    const auto at = all.find("item " + id + ":");
    return at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
  }
  static std::filesystem::path roll() { return files::devicePath(J58ISP::kCameraRollFolder); }

  platform::testing::ChildProcess sim_;
  platform::testing::ChildProcess daemon_;
  std::size_t registrations_ = 0;
};

TEST_F(VarstindWorkItemsTest, FileInfoReadAndWriteWorkInsideTheCameraRoll) {
  // Appending to a missing file in a missing folder makes both.
  std::string line = post("post-file write 100PHOTO/notes.txt --data abcdefghij --append");
  EXPECT_NE(line.find("completed 1 time; statuses 0"), std::string::npos) << line;
  EXPECT_EQ(readText(roll() / "100PHOTO/notes.txt"), "abcdefghij");
  line = post("post-file write /100PHOTO/notes.txt --data KLM --append");
  EXPECT_EQ(readText(roll() / "100PHOTO/notes.txt"), "abcdefghijKLM") << "a leading slash names the same file";
  line = post("post-file write 100PHOTO/notes.txt --data xyz");
  EXPECT_EQ(readText(roll() / "100PHOTO/notes.txt"), "xyz") << "without append the file is replaced";

  line = post("post-file info 100PHOTO/notes.txt");
  EXPECT_NE(line.find("statuses 0; buffer 0.0 written back"), std::string::npos) << line;
  EXPECT_NE(line.find("result 0 size 3"), std::string::npos) << line;

  std::ofstream(roll() / "100PHOTO/data.bin") << "0123456789";
  line = post("post-file read 100PHOTO/data.bin --offset 2 --count 5");
  EXPECT_NE(line.find("statuses 0;"), std::string::npos) << line;
  EXPECT_NE(line.find("buffer 0.1 written back (5 bytes changed)"), std::string::npos) << line;
  // A read past the end: result 4 and status 4.
  line = post("post-file read 100PHOTO/data.bin --offset 8 --count 5");
  EXPECT_NE(line.find("statuses 4"), std::string::npos) << line;
  EXPECT_NE(line.find("result 4"), std::string::npos) << line;
  line = post("post-file info 100PHOTO/missing.jpg");
  EXPECT_NE(line.find("statuses 4"), std::string::npos) << line;
}

TEST_F(VarstindWorkItemsTest, NamesLeavingTheCameraRollOrFollowingALinkTouchNothing) {
  const auto outside = files::devicePath("/var/mobile/Media/secret.txt");
  std::filesystem::create_directories(roll() / "100PHOTO");
  std::ofstream(outside) << "keep";
  std::filesystem::create_symlink(outside, roll() / "100PHOTO/link.txt");
  std::filesystem::create_symlink(outside.parent_path(), roll() / "up");
  struct Case {
    std::string arguments;
  } cases[] = {
      {"post-file write ../secret.txt --data gone"},
      {"post-file write 100PHOTO/../../secret.txt --data gone"},
      {"post-file read ../secret.txt --count 4"},
      {"post-file info ../secret.txt"},
      {"post-file write 100PHOTO/link.txt --data gone"},
      {"post-file read 100PHOTO/link.txt --count 4"},
      {"post-file info 100PHOTO/link.txt"},
      {"post-file write up/secret.txt --data gone"},
      {"post-file write up/new.txt --data gone"},
  };
  for (const auto& c : cases) {
    const std::string line = post(c.arguments);
    EXPECT_NE(line.find("statuses 4"), std::string::npos) << c.arguments << ": " << line;
  }
  EXPECT_EQ(readText(outside), "keep");
  EXPECT_FALSE(std::filesystem::exists(outside.parent_path() / "new.txt"));
}

TEST_F(VarstindWorkItemsTest, HostileRecordsGetTheirStatusesAndTheNextItemIsServed) {
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      // Counts above 8 are refused without reading past the record.
      {"post-raw --commands 9 --buffers 1", "statuses 3 3 3 3 3 3 3 3"},
      {"post-raw --commands 1 --buffers 9", "statuses 3"},
      {"post-raw --commands 1 --buffers 2 --code 4", "statuses 3"},
      {"post-raw --commands 2 --buffers 1 --code 99", "statuses 5 5"},
      // Too few spots: status 0, the check's status -2 in the work record.
      {"post-gmc --spots 249", "statuses 0; buffer 0.2 written back (1 bytes changed) check status -2"},
      // More spots than the planes' 20,000: the words stop there; the count form takes them all.
      {"post-gmc --spots 30000 --form 6", "statuses 0; buffer 0.1 written back"},
      {"post-gmc --spots 20001", "statuses 0; buffer 0.1 written back"},
      // A spot count beyond the buffer, a read larger than its buffer.
      {"post-gmc --spots 2000 --short", "statuses 3"},
      // A calibration whose image has no 32-pixel cell for the check's coverage count.
      {"post-gmc --image 16x480", "statuses 3"},
      {"post-gmc --image 640x0 --form 6", "statuses 3"},
      {"post-file read 100PHOTO/a.bin --count 64 --room 16", "statuses 3"},
      // A phase-detect context whose scratch reaches beyond its memory.
      {"post-pdaf --scratch 4096 --claim 8192", "statuses 3"},
      {"post-pdaf --scratch 4096 --claim 4294967295", "statuses 3"},
      // Phase-detect geometry reaching past the fpc buffer or scratch past the memory.
      {"post-pdaf --layout 0 --fpc-short", "statuses 3"},
      {"post-pdaf --layout 2 --scratch-beyond", "statuses 3"},
  };
  for (const auto& c : cases) {
    const std::string line = post(c.arguments);
    EXPECT_NE(line.find(c.expected), std::string::npos) << c.arguments << ": " << line;
  }
  // A surface shorter than the buffers its record declares is not mapped: the item is
  // neither run nor handed back, and the next one is served.
  const std::string refused = run(std::string(ISP_SIM_PATH) + " ctl post-file write short.txt --data abc --surface-short 2");
  ASSERT_NE(refused.find("posted work item "), std::string::npos) << refused;
  const std::string id = refused.substr(17, refused.find(':') - 17);
  const std::string line = post("post-file write after.txt --data served");
  EXPECT_NE(line.find("statuses 0"), std::string::npos) << line;
  EXPECT_EQ(readText(roll() / "after.txt"), "served");
  EXPECT_NE(statusOf(id).find("pending"), std::string::npos) << statusOf(id);
  EXPECT_FALSE(std::filesystem::exists(roll() / "short.txt"));
}

// The scheduling of varstind's work thread, read from its task's stat: (policy, real-time priority).
std::pair<int, int> workThreadScheduling(pid_t daemon) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon) + "/task", error)) {
    if (readText(task.path() / "comm") != "J58ISPFirmwareW\n") continue;
    const std::string stat = readText(task.path() / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    // After the name: the state is field 3, the real-time priority 40 and the policy 41.
    if (field.size() > 38) return {std::stoi(field[38]), std::stoi(field[37])};
  }
  return {-1, -1};
}

TEST_F(VarstindWorkItemsTest, TheWorkThreadRunsAheadOfTheDaemonsOtherThreadsWhereItMay) {
  // Whether this machine lets a process take a fixed-priority policy at all.
  bool permitted = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    permitted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
  }).join();
  const pid_t daemon = platform::testing::findProcessOnThisBus(VARSTIND_PATH);
  ASSERT_GT(daemon, 0);
  const auto [policy, priority] = workThreadScheduling(daemon);
  if (permitted) {
    EXPECT_EQ(policy, SCHED_RR);
    // The daemon inherits the test's nice value, which lowers its base by as much.
    EXPECT_EQ(priority, 16 + ::getpriority(PRIO_PROCESS, 0)) << "47 over the base of 31";
  } else {
    EXPECT_EQ(policy, SCHED_OTHER) << "a refused raise leaves the thread time-sharing";
  }
  const std::string line = post("post-file write priority.txt --data served");
  EXPECT_NE(line.find("completed 1 time; statuses 0"), std::string::npos) << line;
}

TEST_F(VarstindWorkItemsTest, AnItemWhoseDaemonDiedIsDeliveredAgainAndCompletesOnce) {
  // A read that blocks on a pipe holds the item in the processor when varstind is killed.
  std::filesystem::create_directories(roll());
  ASSERT_EQ(::mkfifo((roll() / "slow").c_str(), 0644), 0);
  const std::string posted = run(std::string(ISP_SIM_PATH) + " ctl post-file read slow --count 4");
  ASSERT_NE(posted.find("posted work item 1"), std::string::npos) << posted;
  ASSERT_TRUE(eventually([] { return received().find("work item 1 delivered") != std::string::npos; })) << received();
  ::kill(daemon_.pid(), SIGKILL);
  daemon_.wait();
  ASSERT_TRUE(eventually([] { return received().find("work item 1 was not completed") != std::string::npos; }));
  EXPECT_EQ(statusOf("1").find("completed"), std::string::npos);

  std::filesystem::remove(roll() / "slow");
  std::ofstream(roll() / "slow") << "fast";
  startDaemon();
  ASSERT_TRUE(eventually([] { return statusOf("1").find("completed") != std::string::npos; }));
  EXPECT_NE(statusOf("1").find("completed 1 time; statuses 0"), std::string::npos) << statusOf("1");
  EXPECT_EQ(count(received(), "work item 1 delivered again"), 1u) << received();
  EXPECT_EQ(count(received(), "work item 1 completed"), 1u);
}

// The item's buffers as isp-sim sent them (.bin) or got them back (.done): record, then
// each buffer in order.
std::vector<platform::Data> itemBuffers(int id, const char* suffix, const std::vector<std::size_t>& sizes) {
  char name[64];
  std::snprintf(name, sizeof name, "/var/db/isp-sim/work/item-%06d.%s", id, suffix);
  auto bytes = files::readFile(files::devicePath(name));
  std::vector<platform::Data> out;
  if (!bytes.ok()) return out;
  std::size_t at = 2008;
  for (std::size_t size : sizes) {
    if (at + size > bytes->size()) return {};
    out.emplace_back(bytes->begin() + static_cast<long>(at), bytes->begin() + static_cast<long>(at + size));
    at += size;
  }
  return out;
}

double f64(const platform::Data& data, std::size_t at) {
  double v;
  std::memcpy(&v, data.data() + at, 8);
  return v;
}

TEST_F(VarstindWorkItemsTest, PhaseDetectFramesOfTheThreeLayoutsCompleteWithTheExpectedResults) {
  std::map<std::string, std::string> expected;
  std::ifstream in(std::string(TEST_DATA_DIR) + "/pdaf-expected.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') expected[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
  for (int layout = 0; layout < 3; ++layout) {
    const std::string line = post("post-pdaf --layout " + std::to_string(layout));
    EXPECT_NE(line.find("completed 1 time; statuses 0;"), std::string::npos) << line;
    EXPECT_NE(line.find("correlation confidence"), std::string::npos) << line;
    const ispsim::PdafFrame frame = ispsim::pdafFrame(layout);
    std::vector<std::size_t> sizes;
    for (const auto& buffer : frame.buffers) sizes.push_back(buffer.size());
    const auto back = itemBuffers(layout + 1, "done", sizes);
    ASSERT_EQ(back.size(), sizes.size()) << layout;
    for (std::size_t k = frame.firstContext; k < back.size(); ++k) {
      std::uint64_t h = 1469598103934665603ull;
      for (std::size_t i = 490332; i < 569064; ++i) h = (h ^ back[k][i]) * 1099511628211ull;
      char digest[32];
      std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
      const std::string key = "layout " + std::to_string(layout) + " context " + std::to_string(k - frame.firstContext);
      EXPECT_EQ(digest, expected[key]) << key;
    }
    // The inputs come back as they were sent.
    for (std::size_t k = 0; k < frame.firstContext; ++k) EXPECT_EQ(back[k], frame.buffers[k]) << layout << " buffer " << k;
  }
}

TEST_F(VarstindWorkItemsTest, AnOffCalibrationIsCorrectedWrittenBackReportedAndSaved) {
  auto metrics = [] { return readText(platform::metrics::recordsFile()); };
  // 3 mrad and 0.5 % off; the truth's angles are (2, −1, 1.5) mrad.
  std::string line = post("post-gmc --spots 2000 --rotation-off 3 --focal-off 0.5 --seed 3");
  EXPECT_NE(line.find("completed 1 time; statuses 0"), std::string::npos) << line;
  EXPECT_NE(line.find("check status 0"), std::string::npos) << line;
  const std::vector<std::size_t> sizes{64 + 8 * 2000, 13128, 820};
  const auto sent = itemBuffers(1, "bin", sizes), back = itemBuffers(1, "done", sizes);
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(back.size(), 3u);
  // Only the current rotation, the translation and the operational EFL changed.
  for (std::size_t i = 0; i < 13128; ++i) {
    const bool estimate = (i >= 13008 && i < 13104) || (i >= 8752 && i < 8760);
    if (!estimate) {
      ASSERT_EQ(sent[1][i], back[1][i]) << "byte " << i;
    }
  }
  const double truth[9] = {0.999998375001, -0.00150199643359, -0.000996996711462, 0.0014999986875, 0.999996872003,
                           -0.00200149641286, 0.000999999833333, 0.00199999766667, 0.999997500002};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(f64(back[1], 13008 + 8 * i), truth[i], 3e-4) << "rotation " << i;
  EXPECT_NEAR(f64(back[1], 8752), 1.4 * 1.005, 1.4e-3) << "the operational EFL within 0.1 % of the truth";
  EXPECT_EQ(f64(back[1], 13080), 25.0);
  // Saved as the cache, and reported once with its angles in µrad.
  EXPECT_EQ(readText(J58ISP::PCECalibration::cachePath()), std::string(back[1].begin(), back[1].end()));
  ASSERT_TRUE(eventually([&] { return count(metrics(), "OWDImageSignalProcessorGMC") == 1; })) << metrics();
  EXPECT_NE(metrics().find("\"errorCode\":0,"), std::string::npos) << metrics();
  EXPECT_NE(metrics().find("\"rotationAngleX\":1"), std::string::npos) << metrics();
  EXPECT_EQ(count(received(), "work item 1 completed"), 1u);

  // Too few spots: −2 in the work record, no metric, no save.
  const std::string saved = readText(J58ISP::PCECalibration::cachePath());
  line = post("post-gmc --spots 249 --seed 4");
  EXPECT_NE(line.find("check status -2"), std::string::npos) << line;
  EXPECT_EQ(count(metrics(), "OWDImageSignalProcessorGMC"), 1u);
  EXPECT_EQ(readText(J58ISP::PCECalibration::cachePath()), saved);

  // The six-buffer form with the write-back refused: checked and reported, nothing written.
  line = post("post-gmc --form 6 --seed 5 --no-writeback");
  EXPECT_NE(line.find("check status 0"), std::string::npos) << line;
  EXPECT_EQ(line.find("buffer 0.1 written back"), std::string::npos) << line;
  EXPECT_EQ(readText(J58ISP::PCECalibration::cachePath()), saved);
  ASSERT_TRUE(eventually([&] { return count(metrics(), "OWDImageSignalProcessorGMC") == 2; }));

  // A grid that is not a number fails the check; nothing is saved and the next item is served.
  line = post("post-gmc --nan --seed 6");
  EXPECT_NE(line.find("statuses 0"), std::string::npos) << line;
  EXPECT_NE(line.find("check status -1"), std::string::npos) << line;
  EXPECT_EQ(readText(J58ISP::PCECalibration::cachePath()), saved);
  line = post("post-file write after.txt --data served");
  EXPECT_NE(line.find("statuses 0"), std::string::npos) << line;
}

TEST_F(VarstindWorkItemsTest, AKillMidSaveOfACheckLeavesTheCacheWholeAndTheItemIsDeliveredAgain) {
  // The first save of the cache: the record the next kill must leave whole.
  std::string line = post("post-gmc --seed 3");
  ASSERT_NE(line.find("check status 0"), std::string::npos) << line;
  const std::string first = readText(J58ISP::PCECalibration::cachePath());
  ASSERT_EQ(first.size(), 13128u);
  ::kill(daemon_.pid(), SIGTERM);
  daemon_.wait();

  // Killed halfway through the next save.
  ::setenv(files::testing::kKillPointVariable, "write:PCECalib.bin:wrote-half", 1);
  startDaemon();
  ::unsetenv(files::testing::kKillPointVariable);
  const std::string posted = run(std::string(ISP_SIM_PATH) + " ctl post-gmc --seed 2 --form 6");
  ASSERT_NE(posted.find("posted work item 2"), std::string::npos) << posted;
  EXPECT_EQ(daemon_.wait(), -1) << "killed at the kill point";
  EXPECT_EQ(readText(J58ISP::PCECalibration::cachePath()), first) << "the old cache, whole";
  ASSERT_TRUE(eventually([] { return received().find("work item 2 was not completed") != std::string::npos; }));

  // After the restart the item comes again, completes once, and the cache is the new one whole.
  startDaemon();
  ASSERT_TRUE(eventually([] { return statusOf("2").find("completed") != std::string::npos; }));
  EXPECT_NE(statusOf("2").find("completed 1 time; statuses 0"), std::string::npos) << statusOf("2");
  const std::string second = readText(J58ISP::PCECalibration::cachePath());
  EXPECT_EQ(second.size(), 13128u);
  EXPECT_NE(second, first);
  EXPECT_EQ(count(received(), "work item 2 completed"), 1u);
}

}  // namespace
}  // namespace varstind_work_items

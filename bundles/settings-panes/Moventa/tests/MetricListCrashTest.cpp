// A process that dies by SIGKILL in the middle of changing a workout's metric list leaves
// the list as it was before that change or as it is after it, whole: the pane's store
// writes the domain file atomically. The writer is this program itself, started again
// with the case that edits the list for ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/health/FIWorkoutSettings.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"

extern char** environ;

namespace metric_list_crash {
namespace {

namespace ps = platform::settings;
namespace health = platform::health;
using platform::Value;

constexpr const char* kWriterPairing = "METRIC_LIST_WRITER_PAIRING";
const health::FIWorkoutActivityType kOutdoorRun{37, 0, false};

std::filesystem::path pairingFolder(const std::string& pairing) {
  return platform::files::deviceRoot() / "pairings" / pairing;
}

void useActiveDevice(const std::string& pairing) {
  const auto id = platform::Uuid::parse(pairing);
  ps::ZPSSetActiveDeviceProvider([id, folder = pairingFolder(pairing).string()]() -> std::optional<ps::ZPSDevice> {
    return ps::ZPSDevice{*id, folder};
  });
}

// The child (never run on its own): heart rate off and on again, one line on stdout after
// each change stored.
TEST(MetricListCrashTest, DISABLED_WriterChild) {
  const char* pairing = std::getenv(kWriterPairing);
  if (!pairing) GTEST_SKIP() << "run by the crash case only";
  platform::notify::useInProcess();
  useActiveDevice(pairing);
  health::FIWorkoutSettingsManager manager(kOutdoorRun);
  for (bool on = false;; on = !on) {
    if (manager.setMetricEnabled(5, on)) {
      std::printf("stored\n");
      std::fflush(stdout);
    }
  }
}

TEST(MetricListCrashTest, AWriterKilledMidChangeLeavesTheListOldOrNewWhole) {
  platform::testing::TemporaryDeviceRoot root("metric-list-crash");
  const std::string pairing = platform::Uuid::random().string();
  std::filesystem::create_directories(pairingFolder(pairing));
  const auto defaults = health::FIWorkoutSettingsManager::defaultMetrics(kOutdoorRun);
  std::vector<std::int64_t> without;
  for (std::int64_t m : defaults)
    if (m != 5) without.push_back(m);
  ASSERT_NE(without.size(), defaults.size()) << "heart rate is not among the defaults";
  // Turned on again, heart rate comes last.
  std::vector<std::int64_t> back = without;
  back.push_back(5);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  setenv(kWriterPairing, pairing.c_str(), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string filter = "--gtest_filter=MetricListCrashTest.DISABLED_WriterChild";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    // The writer's sync requests stay in its own journal: it gets no bus.
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) variables.emplace_back(*e);
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self, &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Killed once it is well into its changes: somewhere inside one of them.
    FILE* lines = ::fdopen(out[0], "r");
    char line[64];
    int stored = 0;
    while (stored < 25 + 10 * round && std::fgets(line, sizeof line, lines)) {
      if (std::string(line) == "stored\n") ++stored;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::fclose(lines);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own: " << status;
    ASSERT_GE(stored, 25) << "the writer stored too few changes";

    const auto file = pairingFolder(pairing) / "SyncedPrefs" / (std::string(health::kFIKestrowDomain) + ".plist");
    auto bytes = platform::files::readFile(file);
    ASSERT_TRUE(bytes.ok()) << file;
    auto decoded = platform::plist::decode(*bytes);
    ASSERT_TRUE(decoded.ok() && decoded->asDictionary()) << "the domain file does not read";
    useActiveDevice(pairing);
    health::FIWorkoutSettingsManager manager(kOutdoorRun);
    const auto enabled = manager.enabledMetrics();
    EXPECT_TRUE(enabled == defaults || enabled == without || enabled == back) << ::testing::PrintToString(enabled);
    EXPECT_TRUE(decoded->asDictionary()->get(manager.storageKey()).asArray()) << "the list is not stored";
    ps::ZPSSetActiveDeviceProvider({});
  }
  unsetenv(kWriterPairing);
}

}  // namespace
}  // namespace metric_list_crash

#include "platform/ipc/Entitlements.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/testing/WaitUntil.h"

namespace platform::ipc {
namespace {

TEST(EntitlementsTest, LooksUpByExecutableAndGrantsNothingToOthers) {
  auto manifest = EntitlementsManifest::parse(R"({
    "/opt/a/bin/daemon": {"com.example.pair": true, "com.example.level": 2, "com.example.name": "x"},
    "/opt/a/bin/other": {}
  })");
  ASSERT_TRUE(manifest.ok());
  Dictionary granted = manifest->entitlementsForExecutable("/opt/a/bin/daemon");
  EXPECT_EQ(granted.get("com.example.pair"), Value(true));
  EXPECT_EQ(granted.get("com.example.level").type(), ValueType::Int);
  EXPECT_TRUE(granted.get("com.example.absent").isNull());
  EXPECT_TRUE(manifest->entitlementsForExecutable("/opt/a/bin/unlisted").empty());
  EXPECT_TRUE(manifest->entitlementsForExecutable("").empty());
}

TEST(EntitlementsTest, PathsMatchThroughSymbolicLinks) {
  auto dir = std::filesystem::temp_directory_path() / ("ent-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "real");
  std::ofstream(dir / "real" / "exe") << "";
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto manifest = EntitlementsManifest::parse("{\"" + (dir / "link" / "exe").string() + "\": {\"k\": true}}");
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->entitlementsForExecutable((dir / "real" / "exe").string()).get("k"), Value(true));
  std::filesystem::remove_all(dir);
}

// The grant follows the file, not its name: a hard link is the same file, a copy is not.
TEST(EntitlementsTest, IdentityLookupFindsTheListedFileItself) {
  auto dir = std::filesystem::temp_directory_path() / ("ent-id-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "exe") << "image";
  std::filesystem::create_hard_link(dir / "exe", dir / "link");
  std::filesystem::copy_file(dir / "exe", dir / "copy");
  auto manifest = EntitlementsManifest::parse("{\"" + (dir / "exe").string() + "\": {\"k\": true}}");
  ASSERT_TRUE(manifest.ok());
  auto identity = [&](const char* name) { return *ExecutableIdentity::ofFile((dir / name).string()); };
  EXPECT_EQ(manifest->entitlementsForIdentity(identity("exe")).get("k"), Value(true));
  EXPECT_EQ(manifest->entitlementsForIdentity(identity("link")).get("k"), Value(true));
  EXPECT_TRUE(manifest->entitlementsForIdentity(identity("copy")).empty());
  EXPECT_EQ(ExecutableIdentity::ofProcess(getpid()), ExecutableIdentity::ofFile("/proc/self/exe"));
  EXPECT_FALSE(ExecutableIdentity::ofProcess(0).has_value());
  std::filesystem::remove_all(dir);
}

TEST(EntitlementsTest, OnlyABooleanTrueIsAGrant) {
  EXPECT_TRUE(isGranted(Value(true)));
  for (const Value& v : {Value(false), Value(1), Value("true"), Value()}) EXPECT_FALSE(isGranted(v)) << v.description();
}

TEST(EntitlementsTest, MalformedManifestsAreRefused) {
  for (const char* text : {"", "[]", "{\"/bin/x\": true}", "{\"/bin/x\": {\"k\": 1}", "not json"}) {
    EXPECT_FALSE(EntitlementsManifest::parse(text).ok()) << text;
  }
  EXPECT_FALSE(EntitlementsManifest::load("/nonexistent/entitlements.json").ok());
}

// The build's manifest and activation files, as cmake/Services.cmake wrote them.
TEST(EntitlementsTest, BuildWritesManifestAndActivationFiles) {
  auto manifest = EntitlementsManifest::load(testing::PrivateBus::manifestPath());
  ASSERT_TRUE(manifest.ok()) << manifest.error().description();
  Dictionary mine = manifest->entitlementsForExecutable(std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(mine.get("platform.ipc.test.guarded"), Value(true));
  EXPECT_EQ(mine.get("platform.ipc.test.level"), Value(3));
  EXPECT_TRUE(manifest->entitlementsForExecutable(IPC_TEST_CLIENT_PATH).empty());

  std::ifstream service(std::string(IPC_TEST_SERVICES_DIR) + "/platform.ipc.test.Server.service");
  std::stringstream text;
  text << service.rdbuf();
  EXPECT_EQ(text.str(), "[D-BUS Service]\nName=platform.ipc.test.Server\nExec=" + std::string(IPC_TEST_SERVER_PATH) + "\n");
}

}  // namespace
}  // namespace platform::ipc

namespace platform::ipc {
namespace {

// One rule for every server: only a boolean true grants.
TEST(EntitlementsTest, OnlyABooleanTrueGrants) {
  Dictionary entitlements{{"yes", Value(true)},     {"no", Value(false)},   {"one", Value(std::int64_t{1})},
                          {"text", Value("true")}, {"list", Value(Array{Value(true)})}};
  EXPECT_TRUE(isGranted(entitlements, "yes"));
  for (const char* key : {"no", "one", "text", "list", "absent"}) EXPECT_FALSE(isGranted(entitlements, key)) << key;
}

// The loader's variables that add code count when they say something; others, and
// names that merely begin the same, do not.
TEST(EntitlementsTest, LoaderVariablesThatAddCodeAreFoundInAnEnvironmentBlock) {
  using namespace std::string_view_literals;
  auto block = "HOME=/home/x\0LD_PRELOAD=/tmp/a.so\0LD_LIBRARY_PATH=\0LD_PRELOADED=1\0GCONV_PATH=/g\0"
               "LD_BIND_NOW=1\0LD_AUDIT=/tmp/b.so"sv;
  EXPECT_EQ(codeInjectingLoaderVariables(block), (std::vector<std::string>{"LD_PRELOAD", "GCONV_PATH", "LD_AUDIT"}));
  EXPECT_TRUE(codeInjectingLoaderVariables(""sv).empty());
}

// A run of a program is its process, its file and its layout: read twice it is the same.
TEST(EntitlementsTest, AProcessImageIsOneRunOfTheProgram) {
  auto self = ProcessImage::ofProcess(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(ProcessImage::ofProcess(getpid()), self);
  EXPECT_EQ(self->executable, ExecutableIdentity::ofProcess(getpid()));
  EXPECT_FALSE(ProcessImage::ofProcess(0));
}

// A child that runs the entitled test program (paused) once a byte comes on `go`, the
// pipe's end this process keeps; -1 when it cannot be made.
pid_t childThatExecsTheEntitledProgramOnAByte(int& go) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    char byte;
    if (read(ends[0], &byte, 1) != 1) _exit(3);
    char pause[] = "pause";
    char* argv[] = {const_cast<char*>(IPC_TEST_ENTITLED_PATH), pause, nullptr};
    execv(IPC_TEST_ENTITLED_PATH, argv);
    _exit(127);
  }
  close(ends[0]);
  go = ends[1];
  return child;
}

// A watch of a process held open from when it is first seen: it sees the process run
// another image, be held stopped, and end, which it reports even though the process's
// number may be taken again.
TEST(EntitlementsTest, AWatchedProcessIsSeenToExecToBeStoppedAndToEnd) {
  int go;
  const pid_t child = childThatExecsTheEntitledProgramOnAByte(go);
  ASSERT_GE(child, 0);
  ProcessWatch watch(child);
  const auto first = watch.image();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, ProcessImage::ofProcess(child));
  EXPECT_EQ(watch.image(), first);
  EXPECT_FALSE(watch.held());

  ASSERT_EQ(write(go, "g", 1), 1);
  const auto entitled = ExecutableIdentity::ofFile(IPC_TEST_ENTITLED_PATH);
  platform::testing::waitUntil([&] { return ExecutableIdentity::ofProcess(child) == entitled; }, 10);
  auto now = watch.image();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->executable, entitled);
  EXPECT_NE(now, first);

  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(watch.held());
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(go);
  EXPECT_FALSE(watch.image());
  EXPECT_FALSE(watch.held());
}

// The state letter of the process's first thread, as its stat line gives it.
char firstThreadState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A process has ended once no thread of it is left, a zombie or reaped: a look at it that
// fails then is a peer that went away, not one that changed. One that runs, one held
// stopped and one whose first thread exited while another runs on have not ended.
TEST(EntitlementsTest, AWatchedProcessHasEndedOnlyOnceNoThreadOfItIsLeft) {
  int go;
  const pid_t child = childThatExecsTheEntitledProgramOnAByte(go);
  ASSERT_GE(child, 0);
  ProcessWatch watch(child);
  ASSERT_TRUE(watch.image());
  EXPECT_FALSE(watch.ended()) << "running";
  int status = 0;
  kill(child, SIGSTOP);
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_FALSE(watch.ended()) << "held stopped";
  kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(watch.image());
  EXPECT_TRUE(watch.ended()) << "a zombie";
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(go);
  EXPECT_TRUE(watch.ended()) << "reaped";
  EXPECT_TRUE(ProcessWatch(child).ended()) << "gone when first looked for";

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t leaderless = fork();
  ASSERT_GE(leaderless, 0);
  if (leaderless == 0) {
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    close(ends[1]);
    char mode[] = "leaderless";
    char* argv[] = {const_cast<char*>(IPC_TEST_ENTITLED_PATH), mode, nullptr};
    execv(IPC_TEST_ENTITLED_PATH, argv);
    _exit(127);
  }
  close(ends[0]);
  ProcessWatch first(leaderless);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return firstThreadState(leaderless) == 'Z'; }, 10));
  EXPECT_FALSE(first.ended()) << "its first thread exited while another runs";
  close(ends[1]);
  ASSERT_EQ(waitpid(leaderless, &status, 0), leaderless);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(first.ended()) << "its last thread exited too";
}

// The look before each request (stillRuns) says what the image and the hold say together,
// in every state a watched process can be found in: as first seen, held stopped, traced,
// let go again, after it runs another image, and once it has ended.
TEST(EntitlementsTest, TheLookBeforeEachRequestAgreesWithTheImageAndTheHold) {
  int go;
  const pid_t child = childThatExecsTheEntitledProgramOnAByte(go);
  ASSERT_GE(child, 0);
  ProcessWatch watch(child);
  const auto first = watch.image();
  ASSERT_TRUE(first);
  int status = 0;
  auto expectLook = [&](const char* stage, bool runs) {
    EXPECT_EQ(watch.stillRuns(*first), runs) << stage;
    EXPECT_EQ(watch.stillRuns(*first), watch.image() == first && !watch.held()) << stage;
  };
  expectLook("as first seen", true);

  kill(child, SIGSTOP);
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  expectLook("held stopped", false);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
  expectLook("continued", true);

  ASSERT_EQ(ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0);
  expectLook("traced while it runs", false);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  expectLook("stopped by its tracer", false);
  ASSERT_EQ(ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);
  expectLook("let go by its tracer", true);

  ASSERT_EQ(write(go, "g", 1), 1);
  const auto entitled = ExecutableIdentity::ofFile(IPC_TEST_ENTITLED_PATH);
  platform::testing::waitUntil([&] { return ExecutableIdentity::ofProcess(child) == entitled; }, 10);
  ASSERT_EQ(ExecutableIdentity::ofProcess(child), entitled);
  expectLook("running another image", false);
  // Nor does the new run pass for the first when it is taken as the first.
  const auto second = watch.image();
  ASSERT_TRUE(second);
  EXPECT_TRUE(watch.stillRuns(*second));

  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(go);
  expectLook("ended", false);
  EXPECT_FALSE(watch.stillRuns(*second));
}

// Each part of the run the process was first seen with counts: a run that differs from
// the present one in any of them, or is another process's, is not the one it still runs.
TEST(EntitlementsTest, ARunThatDiffersInAnyPartIsNotTheOneStillRunning) {
  ProcessWatch watch(getpid());
  const auto now = watch.image();
  ASSERT_TRUE(now);
  ASSERT_TRUE(watch.stillRuns(*now));
  std::vector<std::pair<std::string, ProcessImage>> changed;
  auto change = [&](std::string part, auto edit) {
    ProcessImage image = *now;
    edit(image);
    changed.emplace_back(std::move(part), image);
  };
  change("process", [](ProcessImage& i) { i.pid += 1; });
  change("start time", [](ProcessImage& i) { i.startTime += 1; });
  change("device", [](ProcessImage& i) { i.executable.device += 1; });
  change("inode", [](ProcessImage& i) { i.executable.inode += 1; });
  for (std::size_t k = 0; k < now->layout.size(); ++k) {
    change("layout " + std::to_string(k), [k](ProcessImage& i) { i.layout[k] += 4096; });
  }
  for (const auto& [part, image] : changed) EXPECT_FALSE(watch.stillRuns(image)) << part;
  EXPECT_FALSE(ProcessWatch(0).stillRuns(*now));
}

}  // namespace
}  // namespace platform::ipc

// The recording view served across processes: Recordel runs by its runner, recording, on a
// private bus; the lock screen's shell (lockscreen-host, signed as the lock screen) embeds
// its view, sees the recording and pauses it there; this test's process, signed as
// another program, asks for the same view and is told only that there is nothing to show.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/voicememos/RCCurrentRecordingViewService.h"

namespace {

namespace ipc = platform::ipc;
namespace vm = platform::voicememos;
using View = vm::RCCurrentRecordingViewInterface;
using Host = vm::RCCurrentRecordingViewHostInterface;

// A program's output, read as it comes, with a wait for a line.
struct Output {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;
  int status = -1;
  bool waitFor(const std::string& what, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return text.find(what) != std::string::npos || ended; }) &&
           text.find(what) != std::string::npos;
  }
};

std::thread RunInBackground(const std::string& command, Output& out) {
  return std::thread([command, &out] {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::lock_guard lock(out.mutex);
      out.text += buffer;
      out.changed.notify_all();
    }
    const int status = ::pclose(pipe);
    std::lock_guard lock(out.mutex);
    out.status = status;
    out.ended = true;
    out.changed.notify_all();
  });
}

std::string RunToEnd(const std::string& command, int& status) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  status = ::pclose(pipe);
  return text;
}

TEST(RecordelLockHostProgramTest, TheLockScreensShellSeesAndPausesTheRecordingAndAnotherProgramIsShownNothing) {
  ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const std::string root = bus.deviceRoot();
  const std::string done = root + "/hosts-done";
  {
    std::ofstream(root + "/script.txt") << "shortcut com.orvek.Recordel.NewRecording\nwait 1\nbackground\nawaitfile " << done
                                        << " 60\nforeground\ntap id:done\nfinish\n"
                                        << "type id:memo-name \"Lantern Notes\"\ntap id:save-memo\nfinish\n";
  }
  Output recordel;
  auto running = RunInBackground(std::string("'") + RECORDEL_APP_PATH + "' '" + root + "' --script '" + root + "/script.txt' 2>&1", recordel);
  struct Release {
    std::string done;
    std::thread& thread;
    ~Release() {
      std::ofstream{done};
      if (thread.joinable()) thread.join();
    }
  } release{done, running};
  // The view is served from launch; the recording runs once the app is in the background.
  ASSERT_TRUE(recordel.waitFor("background", std::chrono::seconds(60))) << recordel.text;

  // The lock screen's shell: the recording, then paused by its button.
  int status = -1;
  const std::string shell = RunToEnd(std::string("'") + LOCKSCREEN_HOST_PATH + "' --tap lock-record 2>&1", status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell;
  const auto paused = shell.find("state: paused");
  EXPECT_LT(shell.find("state: recording"), paused) << shell;
  EXPECT_NE(paused, std::string::npos) << shell;
  EXPECT_NE(shell.find("shows: "), std::string::npos) << shell;
  EXPECT_NE(shell.find("New Recording"), std::string::npos) << shell;

  // This process is signed as another program: it hears that there is nothing to show,
  // and gets no view, no picture and no state.
  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false, state = false;
  };
  auto heard = std::make_shared<Heard>();
  auto connection = ipc::Connection::create(vm::kRCCurrentRecordingViewServiceName);
  ipc::Client<View> view(connection);
  auto host = std::make_shared<ipc::Service<Host>>();
  host->on(Host::kCurrentRecordingDidEnd, [heard] {
    std::lock_guard lock(heard->mutex);
    heard->ended = true;
    heard->changed.notify_all();
  });
  host->on(Host::kCurrentRecordingAVStateDidChange, [heard](std::int64_t, std::int64_t) {
    std::lock_guard lock(heard->mutex);
    heard->state = true;
  });
  host->on(Host::kViewDidChange, [] {});
  ipc::Service<Host>::exportOn(*connection, host);
  connection->resume();
  EXPECT_FALSE(view.call(View::kPresent, 375.0, 667.0).ok());
  EXPECT_FALSE(view.call(View::kPresentLockscreenInterface, std::vector<double>(12, 0.5)).ok());
  EXPECT_FALSE(view.call(View::kLoadCaptureState).ok());
  EXPECT_FALSE(view.call(View::kSnapshot).ok());
  EXPECT_FALSE(view.call(View::kDescribe).ok());
  {
    std::unique_lock lock(heard->mutex);
    EXPECT_TRUE(heard->changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard->ended; }));
    EXPECT_FALSE(heard->state);
  }
  connection->invalidate();

  // Back in the app, the memo the shell paused is saved.
  std::ofstream{done};
  running.join();
  EXPECT_TRUE(WIFEXITED(recordel.status) && WEXITSTATUS(recordel.status) == 0) << recordel.text;
  EXPECT_NE(recordel.text.find("saved: Lantern Notes"), std::string::npos) << recordel.text;
}

}  // namespace

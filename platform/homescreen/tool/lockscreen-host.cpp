// lockscreen-host: the lock screen's shell as a process of its own, showing the recorder's
// current-recording view as the locked phone does, on the caller's bus:
//
//   lockscreen-host [--snapshot FILE] [--tap TEXT]
//
// It embeds the view at the screen's size (375 × 667 points), asks it for the recording
// interface in the lock screen's colours, and prints what it heard and saw, a line each:
//   "state: recording|paused|not recording"   the recording's audio state
//   "shows: TEXT | TEXT ..."                   the view's texts, top to bottom
//   "ended"                                    the recorder had no recording to show
// With --tap it activates the element that shows TEXT (the record button, say) and prints
// the state and texts again; with --snapshot it writes the view's picture as a PNG.
// Exit status 0 once it has shown the recording, 3 when the recorder said it ended, 1
// when the recorder could not be reached or refused.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"
#include "platform/voicememos/RCCurrentRecordingViewService.h"

namespace {

namespace ipc = platform::ipc;
namespace vm = platform::voicememos;
using View = vm::RCCurrentRecordingViewInterface;
using Host = vm::RCCurrentRecordingViewHostInterface;

// What the recorder told this host, one way.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::optional<vm::RCAVState> state;
};

const char* StateName(const vm::RCAVState& s) {
  return s.isCaptureActive() ? "recording" : s.isCapturePaused() ? "paused" : "not recording";
}

int Fail(const std::string& what, const platform::Error& error) {
  std::fprintf(stderr, "lockscreen-host: %s: %s\n", what.c_str(), error.description().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string snapshot, tap;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--snapshot" && i + 1 < argc) snapshot = argv[++i];
    else if (a == "--tap" && i + 1 < argc) tap = argv[++i];
    else {
      std::fprintf(stderr, "usage: lockscreen-host [--snapshot FILE] [--tap TEXT]\n");
      return 2;
    }
  }
  auto heard = std::make_shared<Heard>();
  auto connection = ipc::Connection::create(vm::kRCCurrentRecordingViewServiceName);
  ipc::Client<View> view(connection);
  auto host = std::make_shared<ipc::Service<Host>>();
  host->on(Host::kCurrentRecordingDidEnd, [heard] {
    std::lock_guard lock(heard->mutex);
    heard->ended = true;
    heard->changed.notify_all();
  });
  host->on(Host::kCurrentRecordingAVStateDidChange, [heard](std::int64_t capture, std::int64_t preview) {
    std::lock_guard lock(heard->mutex);
    heard->state = vm::RCAVState{static_cast<int>(capture), static_cast<int>(preview)};
    heard->changed.notify_all();
  });
  host->on(Host::kViewDidChange, [] {});
  ipc::Service<Host>::exportOn(*connection, host);
  connection->resume();

  // The lock screen's own colours: black, a white waveform on a near-black band.
  const std::vector<double> colours{0, 0, 0, 1, 1, 1, 1, 1, 0.08, 0.08, 0.08, 1};
  if (auto shown = view.call(View::kPresent, 375.0, 667.0); !shown.ok()) {
    std::unique_lock lock(heard->mutex);
    heard->changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard->ended; });
    if (heard->ended) {
      std::printf("ended\n");
      return 3;
    }
    return Fail("the recorder did not show its view", shown.error());
  }
  if (auto presented = view.call(View::kPresentLockscreenInterface, colours); !presented.ok())
    return Fail("the recording interface was refused", presented.error());
  auto report = [&]() -> int {
    // The state as the view reports it, and as the host asks for it: the same.
    auto state = view.call(View::kLoadCaptureState);
    if (!state.ok()) return Fail("the capture state", state.error());
    {
      std::unique_lock lock(heard->mutex);
      if (heard->changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard->ended || heard->state; }) && heard->ended) {
        std::printf("ended\n");
        return 3;
      }
    }
    const vm::RCAVState s{static_cast<int>(std::get<0>(*state)), static_cast<int>(std::get<1>(*state))};
    std::printf("state: %s\n", StateName(s));
    auto texts = view.call(View::kDescribe);
    if (!texts.ok()) return Fail("the view's texts", texts.error());
    std::string line;
    for (const auto& t : *texts) line += (line.empty() ? "" : " | ") + t;
    std::printf("shows: %s\n", line.c_str());
    return 0;
  };
  if (int status = report()) return status;
  if (!tap.empty()) {
    std::optional<vm::RCAVState> before;
    {
      std::lock_guard lock(heard->mutex);
      before = heard->state;
    }
    if (auto tapped = view.call(View::kActivate, tap); !tapped.ok()) return Fail("the tap on " + tap, tapped.error());
    {
      // The tap changes the recording's state; the view says so one way, maybe before the
      // tap's own answer.
      std::unique_lock lock(heard->mutex);
      heard->changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard->ended || heard->state != before; });
    }
    if (int status = report()) return status;
  }
  if (!snapshot.empty()) {
    auto png = view.call(View::kSnapshot);
    if (!png.ok()) return Fail("the view's picture", png.error());
    std::ofstream(snapshot, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  (void)view.call(View::kDismissLockscreenInterface);
  (void)view.call(View::kDismiss);
  connection->invalidate();
  return 0;
}

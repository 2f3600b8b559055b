// The passcode pane's and the phone's side of the main job's find-and-unlock step:
//
//   find-phone pair-unlock            reads the passcode from the first line of standard input
//                                     (never a command line, which other users can read), sets
//                                     it as the phone's when it has none, then pairs the phone
//                                     with its watch for unlock through morrind, as the passcode
//                                     pane does; prints "paired" or why not
//   find-phone lock-screen            locks the phone's screen (the torch flashes only then)
//   find-phone timeline               the sound and torch events recorded so far, one a line
//
// Exit status 0 on success.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device/ProfileConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/media/Media.h"
#include "platform/pairedunlock/PUConnection.h"

namespace {

namespace pu = platform::pairedunlock;

class PairResult : public pu::PUConnectionDelegate {
 public:
  void didPairForUnlock(bool success, const pu::ErrorOrNone& error) override {
    std::lock_guard lock(mutex_);
    result_ = success ? std::string("paired") : "not paired: " + (error ? error->description() : std::string("failed"));
    cv_.notify_all();
  }
  std::optional<std::string> wait(double seconds) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> result_;
};

int usage() {
  std::fprintf(stderr, "usage: find-phone pair-unlock < PASSCODE-FILE | lock-screen | timeline\n");
  return 2;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "lock-screen" && argc == 2) {
    platform::homescreen::setScreenLocked(true);
    return 0;
  }
  if (command == "timeline" && argc == 2) {
    for (const auto& event : platform::media::readTimelineFile()) std::printf("%s\n", event.c_str());
    return 0;
  }
  if (command == "pair-unlock" && argc == 2) {
    std::string passcode;
    if (!std::getline(std::cin, passcode) || passcode.empty()) {
      std::printf("not paired: no passcode on standard input\n");
      return 1;
    }
    auto& profile = platform::device::ProfileConnection::sharedConnection();
    if (!profile.isPasscodeSet()) {
      auto set = profile.changePasscodeFrom("", passcode);
      if (!set.ok()) {
        std::printf("not paired: the passcode cannot be set (%s)\n", set.error().description().c_str());
        return 1;
      }
    }
    auto result = std::make_shared<PairResult>();
    auto connection = pu::PUConnection::create(result);
    connection->pairForUnlockWithPasscode(passcode);
    const auto outcome = result->wait(30.0);
    std::printf("%s\n", outcome.value_or("not paired: morrind did not answer").c_str());
    return outcome && *outcome == "paired" ? 0 : 1;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}

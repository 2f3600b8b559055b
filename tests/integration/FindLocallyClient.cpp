// A phone application that asks locarnd to ring the wrist device ("sound" or "light") and
// prints what it heard back: "ready played=1|0", or "ready played=none" when no answer came
// within the seconds given (default 20).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pairingsupport/ZSKFindLocallyConnection.h"

namespace {

class Heard : public platform::pairingsupport::ZSKFindLocallyDelegate {
 public:
  void playedSound(bool didPlay) override { set(didPlay); }
  void playedSoundAndLED(bool didPlay) override { set(didPlay); }
  std::optional<bool> wait(double seconds) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void set(bool didPlay) {
    std::lock_guard lock(mutex_);
    answer_ = didPlay;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> answer_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "sound";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
  auto heard = std::make_shared<Heard>();
  auto connection = platform::pairingsupport::ZSKFindLocallyConnection::create("com.example.finder", heard);
  if (what == "light") {
    connection->playSoundAndFlashRemotely();
  } else {
    connection->playSoundRemotely();
  }
  auto answer = heard->wait(seconds);
  std::printf("ready played=%s\n", answer ? (*answer ? "1" : "0") : "none");
  std::fflush(stdout);
  return 0;
}

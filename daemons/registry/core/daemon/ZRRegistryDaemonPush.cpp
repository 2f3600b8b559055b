// The registry daemon's set-up push and ping of the active wrist device.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/bluetooth/Radio.h"

namespace quellind {

using platform::Uuid;
namespace bt = platform::bluetooth;

namespace {

// The air of a daemon that was given no Bluetooth of its own: nobody else is on it and
// the stack reports itself switched off, so the pusher's writer never scans and its pipe
// never registers, and nothing reaches the process's own radio. Every command is
// answered once, on the host's queue.
class ZRSwitchedOffTransport final : public bt::RadioTransport {
 public:
  void start(std::shared_ptr<platform::dispatch::Queue> queue, EventHandler, std::function<void()>) override {
    queue_ = std::move(queue);
  }
  void command(const std::string& method, platform::Array, Reply reply) override {
    if (!reply || !queue_) return;
    platform::Result<platform::Array> result =
        method == "attach"
            ? platform::Result<platform::Array>(platform::Array{
                  platform::Value(identifier_), platform::Value(static_cast<std::int64_t>(bt::SJManagerState::PoweredOff))})
            : platform::Result<platform::Array>(
                  platform::Error::withDescription("quellind.push", 1, "Bluetooth is switched off"));
    queue_->async([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  }
  void close() override {}

 private:
  const Uuid identifier_ = Uuid::random();
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

class ZRSwitchedOffRadio final : public bt::Radio {
 public:
  std::unique_ptr<bt::RadioTransport> openTransport() override { return std::make_unique<ZRSwitchedOffTransport>(); }
};

}  // namespace

void ZRRegistryDaemon::makePush() {
  if (context_->watchPusher) return;
  ZRWatchSetupPusherEnvironment environment;
  environment.queue = env_.queue;
  environment.delayPairingRequestQueue = env_.delayPairingRequestQueue;
  if (context_->seams.bluetooth->hasRadio()) {
    // Before its bring-up the central knows its device only as its default, the
    // process's own, which is what an empty host means here too.
    environment.host = context_->seams.bluetooth->host();
  } else {
    // No radio: requests are counted and answered, nothing is written.
    environment.host = bt::Host::create(std::make_shared<ZRSwitchedOffRadio>(), "phone");
  }
  context_->watchPusher = ZRWatchSetupPusher::create(std::move(environment), context_);
  context_->watchPusher->registerRequests(services_);
}

bool ZRRegistryDaemon::shouldCollectPairingPerfStackshots() const {
  return context_->watchPusher && context_->watchPusher->shouldCollectPairingPerfStackshots();
}

}  // namespace quellind

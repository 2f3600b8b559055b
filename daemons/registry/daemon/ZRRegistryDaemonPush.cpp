// The registry daemon's set-up push and ping of the active wrist device.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/push/ZRSwitchedOffRadio.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "platform/bluetooth/Radio.h"

namespace quellind {

namespace bt = platform::bluetooth;

void ZRRegistryDaemon::makePush() {
  if (components_.watchPusher) return;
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
  components_.watchPusher = ZRWatchSetupPusher::create(std::move(environment), context_);
  components_.watchPusher->registerRequests(services_);
}

bool ZRRegistryDaemon::shouldCollectPairingPerfStackshots() const {
  return components_.watchPusher && components_.watchPusher->shouldCollectPairingPerfStackshots();
}

}  // namespace quellind

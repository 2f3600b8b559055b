// A connection to the media-sync service, which copies the key bag to the paired wrist
// device among other things; the daemons only ever ask it for that copy.
//
//   platform::mediasync::FKConnection::create()->requestKeybagSyncToPairedDevice();
//
// Contract:
// - The service is not on this machine: a request is not sent anywhere. It is counted (per
//   process) and logged at notice level as "Requested a key-bag sync to the paired
//   device", so that tests see that it was asked for.
// - A request is fire-and-forget: nothing waits for it and it never fails.
// - Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::mediasync {

class FKConnection {
 public:
  static std::shared_ptr<FKConnection> create();

  void requestKeybagSyncToPairedDevice();

  // The requests made in this process so far.
  static std::uint64_t requestCount();
};

}  // namespace platform::mediasync

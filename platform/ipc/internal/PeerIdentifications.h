// How many peers the listeners of this process have set out to identify (the peer's
// process, image and entitlements read): once for each peer, never for a request. Read by
// the tests that hold a listener to that.
#pragma once

#include <cstdint>

namespace platform::ipc::internal {

std::uint64_t peerIdentifications();
// How many looks they have taken at accepted peers' processes before handing their requests
// on: one for the requests read together, so fewer than the requests in a burst. Read by
// the benchmarks that show it.
std::uint64_t peerLooks();

}  // namespace platform::ipc::internal

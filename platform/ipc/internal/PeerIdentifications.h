// How many peers the listeners of this process have set out to identify (the peer's
// process, image and entitlements read): once for each peer, never for a request. Read by
// the tests that hold a listener to that.
#pragma once

#include <cstdint>

namespace platform::ipc::internal {

std::uint64_t peerIdentifications();

}  // namespace platform::ipc::internal

// The root helper's service as its client sees it: the shared contract
// (ZRRootHelperContract.h) and the errors the client answers with.
#pragma once

#include <cstdint>

#include "daemons/pairing-helpers/protocol/ZRRootHelperContract.h"

namespace quellind {

inline constexpr const char* kZRPairingErrorDomain = "com.orvek.veskregistry.pairingerror";
// The helper could not be reached; also what the helper answers when its launch-directory
// call fails.
inline constexpr std::int64_t kZRPairingErrorRootHelper = 5;

}  // namespace quellind

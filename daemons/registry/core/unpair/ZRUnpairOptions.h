// The flags of a client's unpair request, from its options dictionary and entitlements.
//
// The default is destructive on purpose: a request with no options (none, not a
// dictionary, or empty) erases the wrist device, and so does one whose
// ZRUnpairOptionObliterate is present but not a number or boolean. A client that wants
// to keep the wrist device's data must say obliterate = false. Brick and eSIM
// preservation are granted only to a client holding their entitlement; asking without it
// is logged and the flag stays off.
#pragma once

#include <string>

#include "platform/base/Value.h"

namespace quellind {

struct ZRUnpairFlags {
  bool obliterate = true;
  bool brick = false;
  bool preserveESim = false;
  bool operator==(const ZRUnpairFlags&) const = default;
};

struct ZRUnpairEntitlements {
  bool brick = false;
  bool preserveESim = false;
};

ZRUnpairFlags ZRUnpairFlagsFromOptions(const platform::Value& options, const ZRUnpairEntitlements& entitlements,
                                       const std::string& clientPath);

}  // namespace quellind

// The migration key and clock both the envelope target and its seed writer use, so the
// seeds open (the key is made up for the fuzz target).
#pragma once

#include "platform/base/Value.h"

namespace envelope_key {

inline const platform::Data& migrationKey() {
  static const platform::Data key(32, 0x3C);
  return key;
}

inline platform::Date sealedAt() { return platform::Date::fromUnixTime(1.8e9); }

}  // namespace envelope_key

#pragma once

// The pairing code the wrist device's pattern carries: one short text of fields joined by
// "|", in the order the phone reads them (code version, pairing version, advertised name,
// out-of-band key in hexadecimal, enclosure material, size, system version). A "|" or "\"
// inside a field is escaped with "\", so a name holding either still splits back into the
// same fields on the phone.

#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "tools/wrist-sim/pattern/PatternEncoder.h"

namespace wrist_sim::pattern {

struct PairingCode {
  std::string advertisedName;
  platform::Data oobKey;
  std::string systemVersion;
  // The simulated device's case.
  int material = 1;
  int size = 44;
  // A device the phone must update before it pairs shows pairing version 0.
  bool needsUpdate = false;
};

std::string PairingCodeText(const PairingCode& code);

// The payload the pattern shows: the text, then zero bytes. Empty when the text does not
// fit the payload's 110 bytes.
std::optional<Payload> PairingPayload(const std::string& text);

}  // namespace wrist_sim::pattern

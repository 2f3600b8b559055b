// The phone's side of the demo on the simulated radio: find the wrist device by the
// pairing service, connect to it and read what it says about itself.
#pragma once

#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace demo {

struct RadioMeeting {
  platform::Uuid identifier;  // the wrist device's identifier on the radio
  std::string localName;      // what it advertises
  std::string info;           // its info characteristic
  std::optional<platform::Error> error;
};

// Scans on a host named "phone", connects to the first device advertising the pairing
// service, reads its info characteristic and disconnects. `progress` gets one line per
// step.
RadioMeeting meetOverTheRadio(double timeoutSeconds, const std::function<void(const std::string&)>& progress);

}  // namespace demo

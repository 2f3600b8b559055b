// The air of a daemon that was given no Bluetooth of its own: nobody else is on it and the
// stack reports itself switched off, so the set-up pusher's writer never scans and its pipe
// never registers, and nothing reaches the process's own radio.
//
// Contract:
// - Every command of a transport is answered exactly once, asynchronously, on the queue its
//   host started it with: "attach" with the transport's identifier and the powered-off
//   state, any other command with an error. A command sent before start() is not answered.
#pragma once

#include <memory>

#include "platform/bluetooth/Radio.h"

namespace quellind {

class ZRSwitchedOffRadio final : public platform::bluetooth::Radio {
 public:
  std::unique_ptr<platform::bluetooth::RadioTransport> openTransport() override;
};

}  // namespace quellind

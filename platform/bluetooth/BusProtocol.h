// The radio service's protocol on the bus. A client sends every command as
// command(method, arguments) and gets [true, results] or [false, error]; the service
// sends the air's events to the client as event(name, arguments), one way.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "platform/base/Value.h"
#include "platform/ipc/Service.h"

namespace platform::bluetooth::bus {

struct RadioService {
  static constexpr const char* kInterfaceName = "platform.bluetooth.Radio";
  // (method, arguments) -> (succeeded, the results array or the error's dictionary)
  static constexpr ipc::Method<ipc::Returns<bool, Value>, std::string, Array> kCommand{"command"};
  static constexpr auto kMethods = std::tuple(kCommand);
};

struct RadioClient {
  static constexpr const char* kInterfaceName = "platform.bluetooth.RadioClient";
  // (name, arguments), one way
  static constexpr ipc::Method<ipc::OneWay, std::string, Array> kEvent{"event"};
  static constexpr auto kMethods = std::tuple(kEvent);
};

// What a client serves the radio service: the air's events, to `events`.
std::shared_ptr<ipc::Service<RadioClient>> makeClientEvents(std::function<void(const std::string&, Array)> events);

}  // namespace platform::bluetooth::bus

// The radio service's protocol on the bus. A client sends every command as
// command(method, arguments) and gets [true, results] or [false, error]; the service
// sends the air's events to the client as event(name, arguments), one way.
#pragma once

#include "platform/ipc/Interface.h"

namespace platform::bluetooth::bus {

inline ipc::Interface serviceInterface() {
  ipc::Interface interface("platform.bluetooth.Radio");
  interface.addMethod("command", {{ValueType::String}, {ValueType::Array}}, std::vector<ipc::ArgumentSpec>{
                                                                                 {ValueType::Bool},
                                                                                 ipc::ArgumentSpec::any(),
                                                                             });
  return interface;
}

inline ipc::Interface clientInterface() {
  ipc::Interface interface("platform.bluetooth.RadioClient");
  interface.addOneWayMethod("event", {{ValueType::String}, {ValueType::Array}});
  return interface;
}

}  // namespace platform::bluetooth::bus

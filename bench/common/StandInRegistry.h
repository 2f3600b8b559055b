// The registry as the daemons under a benchmark see it on a phone: one active, paired wrist
// device with the properties a benchmark gives it, and the update counter published at that
// collection's index, as the registry daemon does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ipc/Listener.h"

namespace bench {

class StandInRegistry : public platform::ipc::ListenerDelegate {
 public:
  using Properties = std::vector<std::pair<std::string, platform::Value>>;

  // Listens on the registry's public service name; null when the counter or the listener did
  // not come up. `properties` come beside paired and active.
  static std::shared_ptr<StandInRegistry> start(std::uint64_t index, platform::Uuid device, Properties properties);
  void stop();

  bool shouldAcceptNewConnection(platform::ipc::Listener&,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  StandInRegistry(std::uint64_t index, platform::Uuid device, Properties properties)
      : index_(index), device_(device), properties_(std::move(properties)) {}

  std::uint64_t index_;
  platform::Uuid device_;
  Properties properties_;
  std::shared_ptr<platform::ipc::Listener> listener_;
};

}  // namespace bench

// Where the calendar sync finds the active pairing: its identifier and its data store.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace calendarsync {

struct ZCQPairing {
  std::string pairingID;
  std::filesystem::path store;
};
using ZCQPairingSource = std::function<std::optional<ZCQPairing>()>;

}  // namespace calendarsync

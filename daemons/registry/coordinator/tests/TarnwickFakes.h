// What only the registry daemon holds for the coordinator, and the unpair flows, both
// recording what they are asked. Everything else the coordinator reaches is the pairing
// world's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/pairing/tests/PairingWorld.h"

namespace quellind::testing {

// The daemon's recovery start, counted, and its Bluetooth map.
class FakeDaemonDelegate final : public ZRStateMachineDelegate {
 public:
  std::vector<std::string> journal;
  int recoveries = 0;

  void setPairingID(const platform::Uuid&, const platform::Uuid&) override { journal.push_back("setPairingID"); }
  void startRecovery() override {
    journal.push_back("startRecovery");
    ++recoveries;
  }
};

// The unpair flows: the devices given to unpair later.
class LaterUnpairs final : public ZRLeastUnpairFlows {
 public:
  void unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t, bool later) override {
    if (later) unpaired.insert(unpaired.end(), ids.begin(), ids.end());
  }
  std::vector<platform::Uuid> unpaired;
};

}  // namespace quellind::testing

// One event delivered to the pairing state machine, with the record written as the daemon
// writes it, beside a bare atomic write of the same bytes to the same file. The event
// leaves the paired compatibility-update state and enters it again, so each delivery runs
// a whole switch (exit, entry, notices, the power log) and one write.
//
//   build/release/bench/pairing/bench_pairing_state_machine
#include <benchmark/benchmark.h>

#include <memory>

#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/pairing/ZRStateMachine.h"
#include "daemons/registry/pairing/ZRStateMachineSlotStore.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/Log.h"

namespace {

using quellind::pairing::ZRStateMachine;
using quellind::ZRActiveMachine;
using quellind::ZRStateMachinePuppetDelegate;

class Mirror final : public ZRStateMachinePuppetDelegate {
 public:
  void stateMachineDidReceiveEvent(ZRActiveMachine&, const std::string&) override {}
  std::string className() const override { return "Mirror"; }
};

struct Phone {
  Phone() {
    (void)platform::files::createDirectory(quellind::ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                           platform::files::Intermediates::Create);
    machine = ZRStateMachine::init();
    machine->resume();
    auto mirror = std::make_shared<Mirror>();
    machine->setPuppetState("pairedCompatibilityUpdateState", mirror);
    machine->exitPuppetModeWithEvent("bluetoothOn");
    auto& record = *machine->record();
    record.setDeviceID(platform::Uuid::random());
    record.setAdvertisedName("Wrist 3");
    record.setRemoteDeviceBuild("21Q55");
    record.setIsPairingVersionMismatched(true);
    record.setRemotePairingVersion(5);
    machine->setArchiver(&quellind::pairing::ZRArchiveActiveStateMachine);
  }
  platform::testing::TemporaryDeviceRoot root{"pairing-bench"};
  std::shared_ptr<ZRStateMachine> machine;
};

void BM_EventWithPersistedRecord(benchmark::State& state) {
  Phone phone;
  for (auto _ : state) phone.machine->processEvent("bluetoothOff");
  if (phone.machine->stateName() != "pairedCompatibilityUpdateState") state.SkipWithError("the event did not switch");
}
BENCHMARK(BM_EventWithPersistedRecord)->Unit(benchmark::kMicrosecond);

void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
  Phone phone;
  auto bytes = platform::archive::KeyedArchiver::archivedData(*phone.machine);
  if (!bytes.ok()) {
    state.SkipWithError("the machine could not be archived");
    return;
  }
  const auto path = quellind::ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(std::nullopt);
  for (auto _ : state) {
    auto written = platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None);
    benchmark::DoNotOptimize(written);
  }
  state.counters["bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The daemon's lines are formatted as in the daemon, but not printed to the terminal.
  platform::log::setStderrEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

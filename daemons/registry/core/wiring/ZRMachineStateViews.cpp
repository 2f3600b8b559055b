#include "daemons/registry/core/wiring/ZRMachineStateViews.h"

namespace quellind {

namespace {

class View {
 public:
  explicit View(std::shared_ptr<ZRActiveMachine> machine) : machine_(std::move(machine)) {}

 protected:
  ZRStateMachineState& state() const { return *machine_->state(); }
  std::shared_ptr<ZRActiveMachine> machine_;
};

class ReadinessView final : public ZRReadinessMachine, View {
 public:
  using View::View;
  std::int64_t remotePairingVersion() const override { return state().remotePairingVersion(); }
  void setRemotePairingVersion(std::int64_t v) override { state().setRemotePairingVersion(v); }
  bool isPairingVersionMismatched() const override { return state().isPairingVersionMismatched(); }
  void setIsPairingVersionMismatched(bool m) override { state().setIsPairingVersionMismatched(m); }
  bool RVXAccountAndDevicePresent() const override { return state().RVXAccountAndDevicePresent(); }
  void setRVXAccountAndDevicePresent(bool p) override { state().setRVXAccountAndDevicePresent(p); }
  std::int64_t rvxDisconnectCounter() const override { return state().rvxDisconnectCounter(); }
  void setRvxDisconnectCounter(std::int64_t c) override { state().setRvxDisconnectCounter(c); }
  void processEvent(const std::string& event) override { machine_->processEvent(event); }
};

template <typename V, typename I>
std::shared_ptr<I> viewOf(const std::shared_ptr<ZRActiveMachine>& machine) {
  if (!machine || !machine->state()) return nullptr;
  return std::make_shared<V>(machine);
}

}  // namespace

std::shared_ptr<ZRReadinessMachine> ZRReadinessViewOf(const std::shared_ptr<ZRActiveMachine>& m) {
  return viewOf<ReadinessView, ZRReadinessMachine>(m);
}

}  // namespace quellind

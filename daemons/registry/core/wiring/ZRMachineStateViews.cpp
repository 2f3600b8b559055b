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

class PeerPairingView final : public ZRPeerPairingState, View {
 public:
  using View::View;
  bool isPaired() const override { return state().isPaired(); }
  std::optional<std::string> advertisedName() const override { return state().advertisedName(); }
  bool hasPairingError() const override { return state().pairingError().has_value(); }
  void setPairingError(const platform::Error& error) override { state().setPairingError(error); }
  void setPairingReportErrorForRemoteError(std::int64_t code, const std::optional<std::string>& reason) override {
    state().setPairingReportErrorForRemoteError(code, reason);
  }
  void setRemoteDeviceBuild(const std::string& build) override { state().setRemoteDeviceBuild(build); }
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
std::shared_ptr<ZRPeerPairingState> ZRPeerPairingViewOf(const std::shared_ptr<ZRActiveMachine>& m) {
  return viewOf<PeerPairingView, ZRPeerPairingState>(m);
}

}  // namespace quellind

#include "platform/pairedunlock/PURemoteDeviceClient.h"

#include <mutex>

#include "platform/dispatch/Queue.h"

namespace platform::pairedunlock {
namespace {

// The service's client. The state query waits for morrind's answer, so it runs on a
// queue of its own rather than on the caller's.
class ServiceClient final : public PURemoteDeviceClient {
 public:
  explicit ServiceClient(std::weak_ptr<PUConnectionDelegate> delegate)
      : connection_(PUConnection::create(std::move(delegate))),
        queries_(dispatch::Queue::serial("com.orvek.paired-unlock.state-query")) {}
  void queryRemoteDeviceState(StateHandler done) override {
    queries_->async([connection = connection_, done = std::move(done)] {
      auto answer = connection->queryRemoteDeviceState();
      if (!answer) {
        done(std::nullopt, answer.error());
        return;
      }
      auto [state, error] = *answer;
      if (!state && !error) error = Error::withDescription(kPUErrorDomain, kPUErrorFailed, "No state came back");
      done(state, error);
    });
  }
  void requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType) override {
    connection_->requestRemoteDeviceRemoteAction(action, passcodeType);
  }
  void requestRemoteDeviceRemoveLockout() override { connection_->requestRemoteDeviceRemoveLockout(); }
  void unpairForUnlock() override { connection_->unpairForUnlock(); }

 private:
  std::shared_ptr<PUConnection> connection_;
  std::shared_ptr<dispatch::Queue> queries_;
};

std::mutex makerMutex;
PURemoteDeviceClient::Maker& makerSlot() {
  static PURemoteDeviceClient::Maker maker;
  return maker;
}

}  // namespace

std::string PURemoteActionToString(std::int64_t action) {
  switch (action) {
    case kPURemoteActionCancel: return "cancel";
    case kPURemoteActionCreatePasscode: return "create passcode";
    case kPURemoteActionChangePasscode: return "change passcode";
    case kPURemoteActionRemovePasscode: return "remove passcode";
    case kPURemoteActionEnableUnlock: return "enable unlock";
    case kPURemoteActionDisableWristDetection: return "disable wrist detection";
    case kPURemoteActionEnableWristDetection: return "enable wrist detection";
    default: return "unknown (" + std::to_string(action) + ")";
  }
}

std::shared_ptr<PURemoteDeviceClient> PURemoteDeviceClient::make(std::weak_ptr<PUConnectionDelegate> delegate) {
  Maker maker;
  {
    std::lock_guard lock(makerMutex);
    maker = makerSlot();
  }
  if (maker) return maker(std::move(delegate));
  return std::make_shared<ServiceClient>(std::move(delegate));
}

void PURemoteDeviceClient::setMaker(Maker maker) {
  std::lock_guard lock(makerMutex);
  makerSlot() = std::move(maker);
}

}  // namespace platform::pairedunlock

// The health service in process, for the app's tests on the fake registry: the emergency-call
// pane asks it for the Medical ID, whose contacts it lists. It answers no record until a test
// gives it one, and refuses every other request, which no screen makes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/Value.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/testing/FakeService.h"

namespace vazuda::testing {

class FakeHealthService {
 public:
  FakeHealthService() {
    using platform::health::SMHealthServiceInterface;
    service_.on(SMHealthServiceInterface::kMedicalID,
                [state = state_](platform::ipc::RequestFor<SMHealthServiceInterface::kMedicalID> request) {
                  std::lock_guard lock(state->mutex);
                  // None is the service's "no Medical ID".
                  request.reply(state->medicalID);
                });
  }

  platform::ipc::Client<platform::health::SMHealthServiceInterface> client() const { return service_.client(); }

  // The Medical ID the service answers from now on.
  void setMedicalID(platform::health::SMMedicalIDData record) {
    std::lock_guard lock(state_->mutex);
    state_->medicalID = std::move(record);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<platform::health::SMMedicalIDData> medicalID;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::ipc::testing::FakeService<platform::health::SMHealthServiceInterface> service_;
};

}  // namespace vazuda::testing

// The install service as the app's screen tests play it: the apps it answers, the installs
// and removals asked of it with their answers, and reports sent as the daemon would. It
// answers on a queue of its own, in the order asked, as the daemon's client does.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "apps/Vazuda/registry/TRVInstallService.h"
#include "platform/dispatch/Queue.h"

namespace vazuda::testing {

class FakeInstallService : public TRVInstallService {
 public:
  ~FakeInstallService() override { queue_->sync([] {}); }
  // wrist-app ID -> {name, container, server status}
  void setApps(platform::Dictionary apps) {
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
  }
  static platform::Dictionary app(const std::string& id, const std::string& name, std::int64_t status, bool beta = false) {
    using platform::Value;
    return {{kBXLContainerAppBundleIdKey, Value(id + ".phone")}, {kBXLApplicationBundleIdentiferKey, Value(id)},
            {kBXLApplicationNameKey, Value(name)}, {kBXLServerStatusKey, Value(status)}, {kBXLBetaAppKey, Value(beta)},
            {kBXLTivolenVersion, Value("2")}};
  }
  void setError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  void setAnswer(std::int64_t answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  std::size_t fetches() {
    std::lock_guard lock(mutex_);
    return fetches_;
  }
  // "install ID" and "remove ID", in order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void fetchInstalledCompatibleApplications(const ZRDevice&, AppsCompletion completion) override {
    std::lock_guard lock(mutex_);
    ++fetches_;
    later([apps = apps_, error = error_, completion = std::move(completion)] { completion(apps, error); });
  }
  void installApplication(const std::string& appID, const ZRDevice&, StateCompletion completion) override {
    answerRequest("install " + appID, std::move(completion));
  }
  void removeApplication(const std::string& appID, const ZRDevice&, StateCompletion completion) override {
    answerRequest("remove " + appID, std::move(completion));
  }
  void sendState(const std::string& appID, std::int64_t state) { reportState(appID, state); }
  void sendProgress(const std::string& appID, double percent, std::int64_t phase) { reportProgress(appID, percent, phase); }

 private:
  void answerRequest(std::string request, StateCompletion completion) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (completion) later([answer = answer_, completion = std::move(completion)] { completion(answer); });
  }
  void later(std::function<void()> block) { queue_->async(std::move(block)); }

  std::mutex mutex_;
  platform::Dictionary apps_;
  std::optional<std::string> error_;
  std::int64_t answer_ = 1;
  std::size_t fetches_ = 0;
  std::vector<std::string> requests_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("fake.install-service");
};

}  // namespace vazuda::testing

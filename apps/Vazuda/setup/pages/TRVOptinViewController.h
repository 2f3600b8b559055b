// The two page bases of the set-up pages after the exchange: an opt-in page on the
// companion host's opt-in base, and a plain set-up page on its page base. Both are set-up
// pages of the engine (TRVGuidrelController) and name their root view
// "page.<class name>" so a script can wait for the page to show.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"

namespace vazuda {

class TRVSetupController;

class TRVOptinViewController : public platform::settings::BPSSetupOptinViewController, public TRVGuidrelController {
 public:
  void loadView() override;
  void reportDone();
  void reportDone(const std::string& nextControllerClass);
  // The engine, when it is the set-up engine.
  std::shared_ptr<TRVSetupController> flow() const;
  std::vector<std::string> guidrelSuperclassNames() const override { return {"TRVOptinViewController"}; }
};

class TRVSetupPageViewController : public platform::settings::BPSSetupPageViewController, public TRVGuidrelController {
 public:
  void loadView() override;
  void reportDone();
  void reportDone(const std::string& nextControllerClass);
  std::shared_ptr<TRVSetupController> flow() const;
  std::vector<std::string> guidrelSuperclassNames() const override { return {"TRVSetupPageViewController"}; }
};

// Runs `step` on the main queue with the page, unless the page is gone by then.
template <class Page>
void TRVOnMainQueue(const std::weak_ptr<platform::ui::UIViewController>& weak, std::function<void(Page&)> step) {
  platform::dispatch::Queue::main()->async([weak, step = std::move(step)] {
    if (auto page = std::dynamic_pointer_cast<Page>(weak.lock())) step(*page);
  });
}

// The registry's active watch (a page asks its services' registry) has the paired-device
// capability (a UUID string); no watch: no.
bool TRVActiveWatchSupportsCapability(const std::shared_ptr<ZRAppRegistryInterface>& registry, const char* uuid);
// The version test of the registry's active watch: its system version is at least
// `minimum` and, with a maximum, below it (major versions).
bool TRVActiveWatchIsCompatibleWithVersions(const std::shared_ptr<ZRAppRegistryInterface>& registry, int minimum,
                                            int maximum = 0);

}  // namespace vazuda

/*
 * Gives both page bases the same behaviour, naming the root view and passing "done" to the
 * delegate, and answers capability and version questions about the active watch.
 */
#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"

#include <cstdlib>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "platform/registry/RegistryNames.h"

namespace vazuda {

void TRVOptinViewController::loadView() {
  // The base goes first because the identifier is set on the view it loads. className() is
  // virtual, so each page gets its own name.
  BPSSetupOptinViewController::loadView();
  view()->setAccessibilityIdentifier("page." + className());
}

void TRVOptinViewController::reportDone() {
  // The local pointer keeps the engine alive during the call; with no engine, nothing is reported.
  if (auto engine = delegate()) engine->guidrelControllerDone(*this);
}

void TRVOptinViewController::reportDone(const std::string& nextControllerClass) {
  if (auto engine = delegate()) engine->guidrelControllerDone(*this, nextControllerClass);
}

std::shared_ptr<TRVSetupController> TRVOptinViewController::flow() const {
  // Null when there is no delegate or it is another kind of engine, so callers must check.
  return std::dynamic_pointer_cast<TRVSetupController>(delegate());
}

void TRVSetupPageViewController::loadView() {
  BPSSetupPageViewController::loadView();
  view()->setAccessibilityIdentifier("page." + className());
}

void TRVSetupPageViewController::reportDone() {
  if (auto engine = delegate()) engine->guidrelControllerDone(*this);
}

void TRVSetupPageViewController::reportDone(const std::string& nextControllerClass) {
  if (auto engine = delegate()) engine->guidrelControllerDone(*this, nextControllerClass);
}

std::shared_ptr<TRVSetupController> TRVSetupPageViewController::flow() const {
  return std::dynamic_pointer_cast<TRVSetupController>(delegate());
}

bool TRVActiveWatchSupportsCapability(const std::shared_ptr<ZRAppRegistryInterface>& registry, const char* uuid) {
  auto id = platform::Uuid::parse(uuid);
  auto watch = TRVActivePairedDevice(registry);
  return id && watch && watch->supportsCapability(*id);
}

bool TRVActiveWatchIsCompatibleWithVersions(const std::shared_ptr<ZRAppRegistryInterface>& registry, int minimum,
                                            int maximum) {
  auto watch = TRVActivePairedDevice(registry);
  if (!watch) return false;
  const std::string version =
      watch->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull().stringValue();
  if (version.empty()) return false;
  // atoi stops at the first non-digit: "10.1" gives 10, compared as a number. Text without leading
  // digits gives 0. A maximum of 0 means no upper bound.
  const int major = std::atoi(version.c_str());
  return major >= minimum && (maximum == 0 || major < maximum);
}

}  // namespace vazuda

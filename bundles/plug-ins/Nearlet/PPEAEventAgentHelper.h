// Nearlet's agent in the pairing-proximity host: while the companion app is removed, it
// watches the main display's layout, and when the user unlocks the phone to the home
// screen it has the nearby-watch notifier look for a wrist device for a few seconds; any
// other layout cancels that look.
//
// Contract:
// - Every observer callback only queues its work on the agent's serial queue
//   "com.orvek.Nearlet"; all state changes and every call of the notifier happen there, so
//   the flags need no lock. The accessors are for that queue too (tests read them after
//   draining it).
// - Installs are observed for the agent's life; layouts only while the notifier's
//   should-scan query allows it: from the start when it does, from each removal of the
//   companion app, until the companion app is installed again.
// - A discovery starts only on the layout change from the lock screen to the home screen
//   alone: 5 seconds in low-power mode, else 10, at -55 dBm.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/homescreen/DMSDisplayLayoutMonitor.h"

namespace nearlet {

inline constexpr double kPPEADiscoverySeconds = 10;
inline constexpr double kPPEALowPowerDiscoverySeconds = 5;
inline constexpr std::int64_t kPPEADiscoverySignalLimit = -55;

class PPEAEventAgentHelper : public platform::homescreen::DMSDisplayLayoutObserver,
                             public platform::appcatalog::LSApplicationWorkspaceObserver,
                             public std::enable_shared_from_this<PPEAEventAgentHelper> {
 public:
  // Made and started: the first state is read on the queue.
  static std::shared_ptr<PPEAEventAgentHelper> create();
  ~PPEAEventAgentHelper() override;

  void applicationsDidInstall(const std::vector<platform::appcatalog::LSApplicationProxy>& applications) override;
  void applicationsDidUninstall(const std::vector<platform::appcatalog::LSApplicationProxy>& applications) override;
  void layoutMonitorDidUpdateDisplayLayout(platform::homescreen::DMSDisplayLayoutMonitor& monitor,
                                           const platform::homescreen::DMSDisplayLayout& layout,
                                           const platform::homescreen::DMSDisplayLayoutTransitionContext& context) override;

  bool vazudaIsRemoved() const { return vazudaIsRemoved_; }
  bool wasUnlockedToHomeScreen() const { return wasUnlockedToHomeScreen_; }
  bool wasLocked() const { return wasLocked_; }
  void* provider() const { return provider_; }
  void setProvider(void* provider) { provider_ = provider; }
  std::uint64_t token() const { return token_; }
  void setToken(std::uint64_t token) { token_ = token; }
  bool observesInstalls() const { return workspace_ != nullptr; }
  const std::shared_ptr<platform::homescreen::DMSDisplayLayoutMonitor>& layoutMonitor() const { return layoutMonitor_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  struct Private {};
  explicit PPEAEventAgentHelper(Private);

 private:
  void start();
  void beginObservingAppInstallChangesIfNeeded();
  void stopObservingAppInstallChanges();
  void beginObservingUnlockChangesIfNeeded();
  void stopObservingUnlockChanges();
  void installsChanged(const std::vector<platform::appcatalog::LSApplicationProxy>& applications, bool installed);
  void layoutChanged(const platform::homescreen::DMSDisplayLayout& layout);

  bool vazudaIsRemoved_ = false;
  bool wasUnlockedToHomeScreen_ = false;
  bool wasLocked_ = false;
  void* provider_ = nullptr;
  std::uint64_t token_ = 0;
  platform::appcatalog::LSApplicationWorkspace* workspace_ = nullptr;
  std::shared_ptr<platform::homescreen::DMSDisplayLayoutMonitor> layoutMonitor_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// The one agent of the process, as init_proximity_module left it (nullptr: none).
std::shared_ptr<PPEAEventAgentHelper> PPEASharedEventAgent();

}  // namespace nearlet

// The host's entry point: makes the process's agent on hardware that pairs with wrist
// devices ("watch-companion"), else logs why not and makes none.
extern "C" void init_proximity_module();

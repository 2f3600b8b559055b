// The wrist-app install service as the settings host uses it: the wrist apps of a paired
// device with their states, installs and removals, and the service's state and progress
// reports to observers.
//
// Contract:
// - App descriptions are keyed by the wrist app's bundle identifier and carry the keys
//   below; the server status is 1 waiting to install (or installing), 2 installed, 4
//   removal under way (still installed), 5 not installed, 0 any other state.
// - Install and removal answers are the row states of the host: an install is accepted
//   with 1 or 2, a removal with 4 or 5; any other answer is the state the app is left in.
// - Completions and observer calls may come on any queue. Observers are held weakly.
// - The app makes one and hands it to its screens (TRVAppClients, TRVAppServices): the
//   install daemon's client (TRVMakeInstallDaemonService) unless it was handed another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/base/Value.h"

namespace vazuda {

inline constexpr const char* kBXLContainerAppBundleIdKey = "BXLContainerAppBundleIdKey";
inline constexpr const char* kBXLApplicationBundleIdentiferKey = "BXLApplicationBundleIdentiferKey";
inline constexpr const char* kBXLApplicationNameKey = "BXLApplicationNameKey";
inline constexpr const char* kBXLServerStatusKey = "BXLServerStatusKey";
inline constexpr const char* kBXLBetaAppKey = "BXLBetaAppKey";
inline constexpr const char* kBXLTivolenVersion = "BXLTivolenVersion";
inline constexpr const char* kBXLApplicationTeamID = "BXLApplicationTeamID";
inline constexpr const char* kBXLAppShipsWithOS = "BXLAppShipsWithOS";

class TRVInstallServiceObserver {
 public:
  virtual ~TRVInstallServiceObserver() = default;
  virtual void updateInstallStateForApplication(const std::string& /*appID*/, std::int64_t /*state*/) {}
  // Percent of the phase; phase 1 the transfer, 2 the install on the watch.
  virtual void updateInstallProgressForApplication(const std::string& /*appID*/, double /*percent*/, std::int64_t /*phase*/) {}
};

class TRVInstallService {
 public:
  using AppsCompletion = std::function<void(platform::Dictionary apps, std::optional<std::string> error)>;
  using StateCompletion = std::function<void(std::int64_t state)>;
  virtual ~TRVInstallService() = default;

  virtual void fetchInstalledCompatibleApplications(const ZRDevice& device, AppsCompletion completion) = 0;
  virtual void installApplication(const std::string& appID, const ZRDevice& device, StateCompletion completion) = 0;
  virtual void removeApplication(const std::string& appID, const ZRDevice& device, StateCompletion completion) = 0;

  void addObserver(const std::shared_ptr<TRVInstallServiceObserver>& observer);
  void removeObserver(const TRVInstallServiceObserver* observer);

 protected:
  void reportState(const std::string& appID, std::int64_t state);
  void reportProgress(const std::string& appID, double percent, std::int64_t phase);

 private:
  std::vector<std::shared_ptr<TRVInstallServiceObserver>> liveObservers();

  std::mutex mutex_;
  std::vector<std::weak_ptr<TRVInstallServiceObserver>> observers_;
};

// The install daemon's client. It connects on its first request and keeps that connection
// for its life: the daemon serves the next request after a restart through the same one.
std::shared_ptr<TRVInstallService> TRVMakeInstallDaemonService();

// The install daemon's states in the host's terms (see the contract above).
std::int64_t TRVServerStatusForInstallStatus(std::uint64_t status);
// Its description of one wrist app in the host's form.
platform::Dictionary TRVAppDescriptionFromInstallDaemon(const std::string& appID, const platform::Dictionary& entry);

}  // namespace vazuda

/*
 * Talks to the install daemon on behalf of the settings screens and translates its answers into
 * the host's row states. A request goes through client(), which makes the connection on first use,
 * and its reply is reduced to a state number or a dictionary of app descriptions before the
 * completion runs. The daemon's unasked reports come back over the same connection and reach
 * observers through reportState() and reportProgress(). Two separate mutexes are used: one for
 * making the connection, one for the observer list.
 */
#include "apps/Vazuda/registry/TRVInstallService.h"

#include <algorithm>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "daemons/app-install/client/BXLDeviceConnectionService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"

namespace vazuda {

using braxil::BXLDeviceConnectionDelegate;
using braxil::BXLDeviceConnectionService;
using platform::Dictionary;
using platform::Value;

namespace {

// A null device, or one without a pairing identifier, gives an empty string, and the request is
// still sent with it.
std::string installPairingIDOf(const ZRDevice& device) {
  return device && device->pairingID() ? device->pairingID()->string() : std::string();
}

// The install daemon's client; its connection is made on the first request and kept.
class TRVBraxilInstallService : public TRVInstallService, public std::enable_shared_from_this<TRVBraxilInstallService> {
 public:
  // The completion has to be callable, since both outcomes call it without a check; the install
  // and removal completions may be empty. It runs once for each answer, with either apps or an
  // error text.
  void fetchInstalledCompatibleApplications(const ZRDevice& device, AppsCompletion completion) override {
    client().call(BXLDeviceConnectionService::kFetchInstalledApplications, installPairingIDOf(device),
                  [completion = std::move(completion)](platform::Result<Dictionary> answer) {
                    if (!answer) {
                      // A failed fetch hands over an empty dictionary along with the error, so a
                      // caller has to look at the error before reading the result as "no apps".
                      completion({}, answer.error().description());
                      return;
                    }
                    Dictionary apps;
                    for (const auto& [appID, entry] : *answer) {
                      // An entry that is not a dictionary is left out, and the other apps are
                      // still delivered.
                      if (const Dictionary* e = entry.asDictionary()) apps.set(appID, Value(TRVAppDescriptionFromInstallDaemon(appID, *e)));
                    }
                    completion(std::move(apps), std::nullopt);
                  });
  }

  // The state starts at 0, so a refusal, an unknown code and a lost reply all end there: an answer
  // of 1 gives 2, 10 gives 5, and 7 gives 0. Only a missing answer is logged.
  void installApplication(const std::string& appID, const ZRDevice& device, StateCompletion completion) override {
    client().call(BXLDeviceConnectionService::kInstallApplication, appID, Dictionary{}, installPairingIDOf(device),
                  [appID, completion = std::move(completion)](platform::Result<std::uint64_t> answer) {
                    // 1 done, 10 called off, anything else (or no answer) a failure.
                    std::int64_t state = 0;
                    if (answer && *answer == 1) state = 2;
                    if (answer && *answer == 10) state = 5;
                    if (!answer) mgb_vazuda_log().error("Install of %@ failed: %@", appID, answer.error().description());
                    if (completion) completion(state);
                  });
  }

  // The fallback here is 2 and not 0, because an app whose removal did not start is still on the
  // watch: an answer of 4 gives 4, 10 gives 5, and an error or any other code gives 2.
  void removeApplication(const std::string& appID, const ZRDevice& device, StateCompletion completion) override {
    client().call(BXLDeviceConnectionService::kRemoveApplication, appID, installPairingIDOf(device),
                  [appID, completion = std::move(completion)](platform::Result<std::uint64_t> answer) {
                    // 4 under way, 10 its install called off; a failed removal leaves it installed.
                    std::int64_t state = 2;
                    if (answer && *answer == 4) state = 4;
                    if (answer && *answer == 10) state = 5;
                    if (!answer) mgb_vazuda_log().error("Removal of %@ failed: %@", appID, answer.error().description());
                    if (completion) completion(state);
                  });
  }

 private:
  // Makes the connection once, under the lock, so that two first requests on different threads
  // share it. The reference is used after the lock is released, which works because client_ is not
  // assigned again once connection_ is set.
  platform::ipc::Client<BXLDeviceConnectionService>& client() {
    std::lock_guard lock(connectionMutex_);
    if (!connection_) {
      connection_ = platform::ipc::Connection::create(braxil::kBXLDeviceConnectionServiceName);
      connection_->setQueue(platform::dispatch::Queue::serial("com.orvek.Vazuda.install-service"));
      auto observer = std::make_shared<platform::ipc::Service<BXLDeviceConnectionDelegate>>();
      // Held weakly because the exported observer lives with the connection this object owns; a
      // strong capture would keep both alive. weak_from_this() needs the object to be owned by a
      // shared_ptr, as TRVMakeInstallDaemonService() makes it.
      std::weak_ptr<TRVBraxilInstallService> weak = weak_from_this();
      observer->on(BXLDeviceConnectionDelegate::kUpdatedInstallState, [weak](Dictionary info) {
        auto self = weak.lock();
        if (!self) return;
        // One message can carry several apps, and each is reported to the observers separately.
        for (const auto& [appID, state] : info) {
          self->reportState(appID, TRVServerStatusForInstallStatus(state.uint64Value(0) == 3 ? 2 : state.uint64Value(0)));
        }
      });
      observer->on(BXLDeviceConnectionDelegate::kUpdateInstallProgress,
                   [weak](std::string appID, double fraction, std::uint64_t phase) {
                     // The daemon's fraction becomes a percentage here, so 0.25 is reported as 25.
                     if (auto self = weak.lock()) self->reportProgress(appID, fraction * 100.0, static_cast<std::int64_t>(phase));
                   });
      // The observer is exported before the connection is resumed, so that no report can arrive
      // without a handler. The daemon is asked for reports last, once messages can flow.
      platform::ipc::Service<BXLDeviceConnectionDelegate>::exportOn(*connection_, observer);
      client_ = platform::ipc::Client<BXLDeviceConnectionService>(connection_);
      connection_->resume();
      client_.send(BXLDeviceConnectionService::kEnableObservers);
    }
    return client_;
  }

  std::mutex connectionMutex_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  platform::ipc::Client<BXLDeviceConnectionService> client_;
};

}  // namespace

std::shared_ptr<TRVInstallService> TRVMakeInstallDaemonService() { return std::make_shared<TRVBraxilInstallService>(); }

// Adding the same observer twice keeps one entry, so it hears each report once. Entries whose
// observer is gone stay in the list until the next removal.
void TRVInstallService::addObserver(const std::shared_ptr<TRVInstallServiceObserver>& observer) {
  std::lock_guard lock(mutex_);
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void TRVInstallService::removeObserver(const TRVInstallServiceObserver* observer) {
  std::lock_guard lock(mutex_);
  // Sweeps out dead entries along with the one asked for. The raw pointer serves for comparison
  // alone and is not dereferenced.
  std::erase_if(observers_, [&](const std::weak_ptr<TRVInstallServiceObserver>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == observer;
  });
}

// Returns strong references taken under the lock. The report methods call observers after it is
// released, so an observer may add or remove itself from its callback without deadlocking on the
// mutex. One removed while a report is going round can still receive that report.
std::vector<std::shared_ptr<TRVInstallServiceObserver>> TRVInstallService::liveObservers() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<TRVInstallServiceObserver>> out;
  for (const auto& weak : observers_) {
    if (auto locked = weak.lock()) out.push_back(std::move(locked));
  }
  return out;
}

void TRVInstallService::reportState(const std::string& appID, std::int64_t state) {
  for (const auto& observer : liveObservers()) observer->updateInstallStateForApplication(appID, state);
}

void TRVInstallService::reportProgress(const std::string& appID, double percent, std::int64_t phase) {
  for (const auto& observer : liveObservers()) observer->updateInstallProgressForApplication(appID, percent, phase);
}

// Several daemon states fold into one: both installed kinds give 2 and both not-installed kinds
// give 5. A status this switch does not list gives 0.
std::int64_t TRVServerStatusForInstallStatus(std::uint64_t status) {
  switch (status) {
    case braxil::kBXLInstallStatusInstallPending:
      return 1;
    case braxil::kBXLInstallStatusInstalled:
    case braxil::kBXLInstallStatusAlwaysInstalled:
      return 2;
    case braxil::kBXLInstallStatusRemovalPending:
      return 4;
    case braxil::kBXLInstallStatusNotInstalled:
    case braxil::kBXLInstallStatusNotInstalledOlderFormat:
      return 5;
    default:
      return 0;
  }
}

Dictionary TRVAppDescriptionFromInstallDaemon(const std::string& appID, const Dictionary& entry) {
  // The container identifier has two possible keys, and the second is read when the first is
  // missing or empty. With neither, the description carries an empty string.
  std::string container = entry["MNContainerAppBundleId"].stringValue();
  if (container.empty()) container = entry[braxil::kBXLCompanionAppKey].stringValue();
  std::string name = entry["n"].stringValue();
  // An app without a name is shown by its identifier, so a row has some text.
  if (name.empty()) name = appID;
  Dictionary out{{kBXLContainerAppBundleIdKey, Value(container)},
                 {kBXLApplicationBundleIdentiferKey, Value(appID)},
                 {kBXLApplicationNameKey, Value(name)},
                 {kBXLServerStatusKey, Value(TRVServerStatusForInstallStatus(entry[braxil::kBXLInstallStatusKey].uint64Value(0)))},
                 {kBXLBetaAppKey, Value(entry["beta"].boolValue(false))},
                 {kBXLTivolenVersion, Value(entry["TVTivolenVersion"].stringValue())},
                 {kBXLApplicationTeamID, Value(entry["team"].stringValue())},
                 {kBXLAppShipsWithOS, Value(entry["AppShipsWithOS"].boolValue(false))}};
  return out;
}

}  // namespace vazuda

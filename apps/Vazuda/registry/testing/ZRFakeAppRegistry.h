// The app's registry in process, for the app's screen tests: no daemon, no bus.
//
// ZRFakeRegistry stands where the registry daemon stands: it holds the device collection
// a test sets up (records added, paired, made active, unpaired, removed, or any diff the
// daemon's apply-diff takes), answers the app's requests, and can fail them. Each
// ZRFakeAppRegistry is a client of it, as each ZRAppRegistry is a client of the daemon,
// and keeps ZRAppRegistryInterface's contract the same way:
// - a request is answered while the call runs and its completion runs on the main queue
//   after the call returns;
// - a change of the collection is announced to every client and taken in on the main
//   queue, asynchronously, as the daemon's change notification is, through the
//   interface's own comparison (so the notifications and their order are the ones the
//   daemon's changes bring);
// - a refresh reads the collection at once; it fails while the registry is unreachable,
//   and the status then goes to 0 as it does when the daemon is gone.
// What the daemon does in its own time after it takes a request (a pairing that ends, an
// unpair that ends, a record discovery finds) the test does here when it wants it to
// happen; only the switch of the active device, which the daemon answers once it has
// ended, changes the collection by itself.
//
// Everything is called on the main queue.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistryInterface.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"

namespace vazuda::testing {

class ZRFakeAppRegistry;

// The app's requests, one for each request of ZRAppRegistryInterface.
enum class ZRFakeRequest {
  CompanionOOBPair,
  Unpair,
  CompanionPasscodePair,
  NotifyPasscode,
  BeginDiscovery,
  EndDiscovery,
  SwitchActiveDevice,
  AbortPairing,
  PairingShouldContinue,
  EnterCompatibilityState,
  PairingClientDidEnterPhase,
  // number: 1 to suspend the watching of the pairing client, 0 to resume it.
  SetPairingClientCrashMonitoringSuspended,
  RetriggerUnpairInfoDialog,
  StartWatchSetupPush,
  StopWatchSetupPush,
  SetMigrationConsented,
  // text: the request type; number: the code; options "duration": the seconds.
  SubmitServerRequestReport,
};

class ZRFakeRegistry : public std::enable_shared_from_this<ZRFakeRegistry> {
 public:
  // A request as the registry took it: its device (by pairing identifier), its text (a
  // name, a reason or a phase), its number (a passcode or a compatibility state), its key
  // and its options, as far as the request has them.
  struct Call {
    ZRFakeRequest request;
    std::optional<platform::Uuid> device = std::nullopt;
    std::string text = {};
    std::int64_t number = 0;
    platform::Data key = {};
    platform::Dictionary options = {};
  };

  static std::shared_ptr<ZRFakeRegistry> create();

  // A new client of this registry, started: what a test hands the app (TRVAppClients) or
  // a screen (TRVAppServices). Each client hears every change, so a test hands one client
  // to everything that should hear a change once.
  std::shared_ptr<ZRAppRegistryInterface> client();

  // The collection, changed as the daemon's workflows would leave it; every change is
  // announced to the clients.
  void applyDiff(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff);
  // A record discovery would make: unpaired, inactive, named.
  void addDevice(const platform::Uuid& pairingID, const std::string& name);
  // Marks the record paired at `pairedAt` (seconds since 1970).
  void pair(const platform::Uuid& pairingID, double pairedAt = 1'700'000'000);
  // Makes the record active and every other one inactive.
  void makeActive(const platform::Uuid& pairingID);
  // Marks the record unpaired and inactive, as an unpair that ended leaves it.
  void unpair(const platform::Uuid& pairingID);
  void removeDevice(const platform::Uuid& pairingID);
  // A copy of the collection as it stands.
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection() const;

  // The status the registry reports (ready unless set), announced to the clients.
  void setStatus(std::int64_t status);
  std::int64_t status() const { return status_; }
  // While unreachable every request and every read fails as it does when the daemon is
  // gone, and nothing is announced.
  void setReachable(bool reachable);
  bool reachable() const { return reachable_; }
  // Every later request of this kind is refused with `error` (none: answered again).
  void failRequests(ZRFakeRequest request, std::optional<platform::Error> error);
  // The registry's call for a passcode pairing's code, as the daemon makes it.
  void askForPasscode(const std::optional<platform::Uuid>& pairingID);

  // The consent the daemon records on an archived record (nothing on any other).
  void recordMigrationConsent(const platform::Uuid& pairingID, bool consented);

  // The requests taken, in order (a refused one too; one made while unreachable not).
  const std::vector<Call>& calls() const { return calls_; }
  std::size_t count(ZRFakeRequest request) const;
  // The last request of this kind, or none.
  std::optional<Call> last(ZRFakeRequest request) const;

  // A client's side (ZRFakeAppRegistry).
  void connect(const std::shared_ptr<ZRFakeAppRegistry>& client);
  // The answer to a request: none, the refusal set for it, or the error of an unreachable
  // registry.
  std::optional<platform::Error> take(Call call);
  // The collection for a client's read, or the error of an unreachable registry.
  platform::Result<std::shared_ptr<platform::registry::ZRMutableDeviceCollection>> read() const;

 private:
  ZRFakeRegistry();
  void change(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff);
  void announce();

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection_;
  std::vector<std::weak_ptr<ZRFakeAppRegistry>> clients_;
  std::vector<Call> calls_;
  std::vector<std::pair<ZRFakeRequest, platform::Error>> refusals_;
  bool reachable_ = true;
  std::int64_t status_ = ZRRegistryStatusReady;
};

class ZRFakeAppRegistry final : public ZRAppRegistryInterface, public std::enable_shared_from_this<ZRFakeAppRegistry> {
 public:
  explicit ZRFakeAppRegistry(std::shared_ptr<ZRFakeRegistry> registry);

  void start() override;
  void refresh() override;

  void companionOOBDiscoverAndPairWithName(const std::string& name, const platform::Data& key,
                                           const platform::Dictionary& options, ZRCompletion begun) override;
  void unpairWithDevice(const ZRDevice& device, const platform::Dictionary& options, ZRCompletion begun) override;
  void companionPasscodePairWithDevice(const ZRDevice& device, const platform::Dictionary& options,
                                       ZRCompletion begun) override;
  void notifyPasscode(std::int64_t passcode, const ZRDevice& device) override;
  void beginDiscovery() override;
  void endDiscovery() override;
  void setActivePairedDevice(const ZRDevice& device, ZRCompletion completed) override;
  void abortPairingWithReason(const std::string& reason) override;
  void notifyPairingShouldContinue() override;
  void enterCompatibilityStateForDevice(std::uint16_t state, const platform::Uuid& pairingID) override;
  void setPairingClientCrashMonitoringSuspended(bool suspended) override;
  void pairingClientDidEnterPhase(const std::string& phase) override;
  void retriggerUnpairInfoDialog() override;
  void startWatchSetupPush() override;
  void stopWatchSetupPush() override;
  void setMigrationConsented(bool consented, const platform::Uuid& pairingID, ZRCompletion completed) override;
  void submitServerRequestReport(const std::string& requestType, double durationSeconds, std::uint32_t code) override;

  // The registry announced a change: taken in on the main queue.
  void registryDidChange();
  // The registry asks for a passcode: posted on the main queue.
  void registryNeedsPasscode(const std::optional<platform::Uuid>& pairingID);

 private:
  std::optional<platform::Error> request(ZRFakeRegistry::Call call);

  std::shared_ptr<ZRFakeRegistry> registry_;
  bool observing_ = false;
};

}  // namespace vazuda::testing

// The registry daemon as the coordinator reaches it, and the messaging service's local
// pairing, both recording what they are asked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "daemons/registry/core/seams/ZRDaemonContext.h"
#include "daemons/registry/core/seams/ZRLeastSeams.h"

namespace quellind::testing {

class RecordingRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override {
    if (step) steps.push_back(step->className());
  }
  std::vector<std::string> steps;
};

// One client of the registry's public service, entitled to the pairing notices.
class NoticeClient final : public ZRDiscoveryClient {
 public:
  bool hasConnection() const override { return true; }
  std::set<std::string> entitlements() const override { return {kZRPairingNoticeEntitlement}; }
  void setScanning(bool) override {}
  void hlnDeviceIDNeedsPasscode(const platform::Uuid&, const std::optional<std::int64_t>& passcode) override {
    passcodes.push_back(passcode);
  }
  void hlnHasNewOOBKey(const std::optional<platform::Data>&) override {}
  std::vector<std::optional<std::int64_t>> passcodes;
};

class FakeDaemon final : public ZRStateMachineDelegate, public ZRDiscoveryDelegate {
 public:
  std::vector<std::string> journal;
  std::shared_ptr<RecordingRecoveryManager> recovery = std::make_shared<RecordingRecoveryManager>();
  platform::Uuid newPairingID = *platform::Uuid::parse("0A0B0C0D-1111-4222-8333-444455556666");
  bool storeCreated = true;
  std::vector<platform::Uuid> activated;
  int recoveries = 0;
  std::shared_ptr<NoticeClient> client = std::make_shared<NoticeClient>();

  // ---- ZRDiscoveryDelegate: the registry's one client ----
  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override { return {client}; }
  bool cachedIsDeviceUnlocked() override { return true; }
  void resetRssiValue() override {}

  bool createLocalPairingStore(const platform::Uuid&, bool) override {
    journal.push_back("createLocalPairingStore");
    return storeCreated;
  }
  std::optional<platform::Uuid> createDeviceFromCompanionOOBPairingRequest(const std::string&) override {
    journal.push_back("createDeviceFromCompanionOOBPairingRequest");
    return newPairingID;
  }
  void setPairingID(const platform::Uuid&, const platform::Uuid&) override { journal.push_back("setPairingID"); }
  void activateDevice(const platform::Uuid& id) override {
    journal.push_back("activateDevice");
    activated.push_back(id);
  }
  void startRecovery() override {
    journal.push_back("startRecovery");
    ++recoveries;
  }

  void enableDaemons() override { journal.push_back("enableDaemons"); }
  void setIsPaired(bool, const platform::Uuid&) override { journal.push_back("setIsPaired"); }
  void RVXLocalPairingSetupCompletedWithBlock(std::function<void(bool)>) override { journal.push_back("RVXLocalPairingSetupCompletedWithBlock"); }
  void sendHLNBTPairRequestMessage(const platform::Uuid&) override { journal.push_back("sendHLNBTPairRequestMessage"); }
  void connectRVXDuringPairing() override { journal.push_back("connectRVXDuringPairing"); }
  void deleteUnexpectedRVXPairedDevices() override { journal.push_back("deleteUnexpectedRVXPairedDevices"); }
  std::optional<platform::Uuid> updateZRMutableDeviceFromKXDevice(const ZRKXDevice&, const std::optional<platform::Uuid>&) override { journal.push_back("updateZRMutableDeviceFromKXDevice"); return {}; }
};

// The unpair flows: the devices given to unpair later.
class LaterUnpairs final : public ZRLeastUnpairFlows {
 public:
  void unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t, bool later) override {
    if (later) unpaired.insert(unpaired.end(), ids.begin(), ids.end());
  }
  std::vector<platform::Uuid> unpaired;
};

// Adds and connects answer with `addError` and `connectError`, on the given queue.
class FakeLocalPairing final : public ZRRVXLocalPairingService {
 public:
  std::vector<std::string> calls;
  std::optional<platform::Error> addError;
  std::optional<platform::Error> connectError;

  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion,
                                                          QueuePtr) override {}
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion,
                                                           QueuePtr) override {}
  void RVXLocalPairingDeletePairedDevice(const platform::Uuid&, platform::messaging::RVXCompletion,
                                         QueuePtr) override {}
  void RVXLocalPairingAddPairedDevice(const platform::Uuid&, platform::messaging::RVXCompletion completion,
                                      QueuePtr queue) override {
    calls.push_back("add");
    queue->async([completion, e = addError] { completion(e); });
  }
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<platform::Uuid>&,
                                                    platform::messaging::RVXCompletion, QueuePtr) override {}
  void RVXLocalPairingConnectPairedDevice(const std::optional<platform::Uuid>&,
                                          platform::messaging::RVXCompletion completion, QueuePtr queue) override {
    calls.push_back("connect");
    queue->async([completion, e = connectError] { completion(e); });
  }
  void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion, QueuePtr) override {}
};

}  // namespace quellind::testing

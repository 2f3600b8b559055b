// The daemon's context as the pairing states and the pairing coordinator reach it, on the
// registry queue: the discovery world's history and device records, the real messaging
// upkeep and readiness, and below them fakes of what those talk to (the messaging
// service's local pairing, the root helper, the messaging links) and of the active
// recovery manager. What the fakes are asked goes into one journal, in order.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemons/registry/core/discovery/tests/DiscoveryFakes.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/readiness/tests/QuietReadiness.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/seams/ZRLeastSeams.h"

namespace quellind::testing {

using Journal = std::vector<std::string>;

// The messaging service's local pairing. It lists as paired what was added to it (and
// `paired`, which a test may fill); adds and connects answer `addError` and
// `connectError` at once, on the queue given. The set-up completion is held until the
// test answers it, as the service takes its time.
class FakeLocalPairing final : public ZRRVXLocalPairingService {
 public:
  explicit FakeLocalPairing(Journal& journal) : journal_(journal) {}

  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                          QueuePtr queue) override {
    queue->async([completion, devices = paired] { completion(devices, std::nullopt); });
  }
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                           QueuePtr queue) override {
    queue->async([completion] { completion({}, std::nullopt); });
  }
  void RVXLocalPairingDeletePairedDevice(const platform::Uuid& device, platform::messaging::RVXCompletion completion,
                                         QueuePtr queue) override {
    journal_.push_back("delete " + device.string());
    std::erase(paired, device);
    queue->async([completion] { completion(std::nullopt); });
  }
  void RVXLocalPairingAddPairedDevice(const platform::Uuid& device, platform::messaging::RVXCompletion completion,
                                      QueuePtr queue) override {
    journal_.push_back("add");
    if (!addError && std::find(paired.begin(), paired.end(), device) == paired.end()) paired.push_back(device);
    queue->async([completion, e = addError] { completion(e); });
  }
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<platform::Uuid>& device,
                                                    platform::messaging::RVXCompletion completion,
                                                    QueuePtr queue) override {
    journal_.push_back("setupCompleted " + (device ? device->string() : std::string("none")));
    heldSetup_ = [completion, queue](std::optional<platform::Error> error) {
      queue->async([completion, error] { completion(error); });
    };
  }
  void RVXLocalPairingConnectPairedDevice(const std::optional<platform::Uuid>&,
                                          platform::messaging::RVXCompletion completion, QueuePtr queue) override {
    journal_.push_back("connect");
    queue->async([completion, e = connectError] { completion(e); });
  }
  void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion completion,
                                              QueuePtr queue) override {
    queue->async([completion] { completion({}, std::nullopt); });
  }

  // Answers the set-up completion held, on the queue it came with; false when none is.
  bool answerSetup(std::optional<platform::Error> error = std::nullopt) {
    if (!heldSetup_) return false;
    auto answer = std::exchange(heldSetup_, nullptr);
    answer(std::move(error));
    return true;
  }

  std::vector<platform::Uuid> paired;
  std::optional<platform::Error> addError;
  std::optional<platform::Error> connectError;

 private:
  Journal& journal_;
  std::function<void(std::optional<platform::Error>)> heldSetup_;
};

// The root helper: a request to enable the daemons is journalled and answered only when
// the test says.
class HeldRootCommander final : public ZRLeastRootCommander {
 public:
  explicit HeldRootCommander(Journal& journal) : journal_(journal) {}
  void enableVeskDaemonsWithBool(bool enable,
                                 std::function<void(const std::optional<platform::Error>&)> completion) override {
    journal_.push_back(enable ? "daemons on" : "daemons off");
    held_ = std::move(completion);
  }
  bool answer(std::optional<platform::Error> error = std::nullopt) {
    if (!held_) return false;
    std::exchange(held_, nullptr)(error);
    return true;
  }

 private:
  Journal& journal_;
  std::function<void(const std::optional<platform::Error>&)> held_;
};

// The class-D link, which remembers whether readiness connected it; it starts
// disconnected.
class ConnectableClassDLink final : public ZRRVXClassDLink {
 public:
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return nullptr; }
  void setDisconnected(bool disconnected) override { connected = !disconnected; }
  void invalidate() override {}
  const void* identity() const override { return this; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses>) override {}
  void sendPairingModeRequest(ZRCompatibilityState, const platform::Uuid&) override {}
  void sendPingRequestType(std::int32_t, std::int64_t, std::uint64_t, double, const platform::Uuid&,
                           ZRRemoteObjectClassD::PingResponseBlock) override {}
  bool connected = false;
};

// The active slot's recovery manager: the class names of the steps added, in order.
class StepRecordingRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override {
    if (step) steps.push_back(step->className());
  }
  bool isRecoveryRequested() const override { return requested; }
  void setRecoveryRequested(bool value) override { requested = value; }

  std::vector<std::string> steps;
  bool requested = false;
};

// Made before the discovery world, which takes the local pairing.
struct PairingFakes {
  Journal journal;
  std::shared_ptr<FakeLocalPairing> localPairing = std::make_shared<FakeLocalPairing>(journal);
  std::shared_ptr<HeldRootCommander> root = std::make_shared<HeldRootCommander>(journal);
  std::shared_ptr<ConnectableClassDLink> classD = std::make_shared<ConnectableClassDLink>();
  std::shared_ptr<StepRecordingRecoveryManager> recovery = std::make_shared<StepRecordingRecoveryManager>();
};

struct PairingWorld : PairingFakes, DiscoveryWorld {
  explicit PairingWorld(std::shared_ptr<platform::dispatch::Queue> queue)
      : DiscoveryWorld(std::move(queue), localPairing) {
    context->seams.rootCommander = root;
    context->seams.activeRecoveryManager = recovery;
    // The phone was unlocked since boot, as it is for nearly every pairing.
    daemon->cachedUnlocked = true;
    readiness = makeQuietReadiness(context->queue, classD, context);
    // The links are stored when the test next runs the queues.
    context->queue->async([readiness = readiness] { readiness->initRVXAsyncWithBlock(nullptr); });
  }

  // What a bound machine calls, as the daemon hands it over.
  ZRMachinePeers machinePeers() const { return {discovery, deviceRecords, rvxUpkeep, {}, readiness, stateDirectory}; }
  std::shared_ptr<ZRRVXReadiness> readiness;
  std::shared_ptr<ZRDiscovery> discovery;  // made by the test that needs it
  std::filesystem::path stateDirectory;

  std::shared_ptr<const reg::ZRMutableDevice> record(const std::optional<Uuid>& id) {
    return id ? (*history->deviceCollection())[*id] : nullptr;
  }
};

}  // namespace quellind::testing

/*
 * An in-process registry keeps one device collection, and its clients reach it through request()
 * and take() for requests and through read() for the state. Collection edits go through change(),
 * which applies a diff and then announces it; each client answers by queuing a fresh read on the
 * main queue. The registry holds its clients weakly while each client holds the registry strongly,
 * so neither keeps the other alive in a cycle. A client has to be connected to hear announcements
 * and started to act on them, and client() does both.
 */
#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"

#include <algorithm>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Errors.h"
#include "platform/registry/Device.h"
#include "platform/registry/RegistryNames.h"
#include "platform/ui/Notifications.h"

namespace vazuda::testing {

namespace reg = platform::registry;
using platform::Value;

namespace {

std::shared_ptr<const reg::ZRDeviceCollectionDiff> deviceDiff(const platform::Uuid& pairingID,
                                                              reg::ZRDevicePropertyDiffs properties,
                                                              reg::ZRChangeType change = reg::ZRChangeTypeUpdate) {
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(std::move(properties), change)}});
}

// What a client hears when the daemon is not there to answer.
platform::Error unreachableError() {
  return platform::ipc::makeError(platform::ipc::ErrorCode::ConnectionInvalid, "the registry is not reachable");
}

// A null device becomes no identifier, so the request is still taken and recorded, just without a
// device. A switch to a null device therefore leaves the active record as it is.
std::optional<platform::Uuid> idOf(const ZRDevice& device) { return device ? device->pairingID() : std::nullopt; }

}  // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new. Going
// through a shared_ptr also matters because client() calls shared_from_this().
std::shared_ptr<ZRFakeRegistry> ZRFakeRegistry::create() { return std::shared_ptr<ZRFakeRegistry>(new ZRFakeRegistry()); }

ZRFakeRegistry::ZRFakeRegistry() : collection_(reg::ZRMutableDeviceCollection::create()) {}

std::shared_ptr<ZRAppRegistryInterface> ZRFakeRegistry::client() {
  auto client = std::make_shared<ZRFakeAppRegistry>(shared_from_this());
  connect(client);
  client->start();
  return client;
}

void ZRFakeRegistry::applyDiff(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) { change(diff); }

void ZRFakeRegistry::addDevice(const platform::Uuid& pairingID, const std::string& name) {
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(pairingID));
  properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value(name));
  // Sent as a set, not as the default update, because the record is new and this diff carries its
  // first properties.
  change(deviceDiff(pairingID, std::move(properties), reg::ZRChangeTypeSet));
}

void ZRFakeRegistry::pair(const platform::Uuid& pairingID, double pairedAt) {
  change(deviceDiff(pairingID, reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(pairedAt))));
}

// Builds one diff for the whole switch, so clients never read a state with two active records or
// with the old one already off and the new one not yet on. With A active and B and C inactive,
// makeActive(B) yields entries for A (off) and B (on), and C is skipped. An identifier that is not
// in the collection leaves every record inactive.
void ZRFakeRegistry::makeActive(const platform::Uuid& pairingID) {
  reg::ZRDeviceDiffs devices;
  const auto now = platform::Date::now();
  for (const auto& id : *collection_) {
    const bool active = id == pairingID;
    if ((*collection_)[id]->isActive() == active) continue;
    devices[id] = reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(active, now), reg::ZRChangeTypeUpdate);
  }
  // Applied after the loop, so the collection does not change while it is being iterated. The diff
  // is announced even when it is empty.
  change(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
}

void ZRFakeRegistry::unpair(const platform::Uuid& pairingID) {
  const auto now = platform::Date::now();
  auto properties = reg::ZRMutableDevice::diffsToPair(false, now);
  // Both sets of properties go into one diff with the same time, so the record turns unpaired and
  // inactive in a single announced change. Where both name the same key, the activation value
  // wins.
  for (auto& [key, value] : reg::ZRMutableDevice::diffsToActivate(false, now)) properties[key] = value;
  change(deviceDiff(pairingID, std::move(properties)));
}

void ZRFakeRegistry::removeDevice(const platform::Uuid& pairingID) {
  change(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{pairingID, reg::ZRDeviceDiffType::remove()}}));
}

std::shared_ptr<reg::ZRMutableDeviceCollection> ZRFakeRegistry::collection() const { return collection_->copy(); }

// Nothing is announced in either direction: clients keep the collection and status they have until
// their next refresh or, once reachable again, the next announced change.
void ZRFakeRegistry::setReachable(bool reachable) { reachable_ = reachable; }

void ZRFakeRegistry::setStatus(std::int64_t status) {
  status_ = status;
  announce();
}

// Withdrawn consent removes the property instead of storing false, so a reader has to treat a
// missing value as no consent.
void ZRFakeRegistry::recordMigrationConsent(const platform::Uuid& pairingID, bool consented) {
  auto record = (*collection_)[pairingID];
  if (!record || !record->isArchived()) return;
  change(deviceDiff(pairingID, {{reg::ZRDevicePropertyMigrationConsent,
                                 consented ? reg::ZRDevicePropertyDiffType::set(platform::Value(true))
                                           : reg::ZRDevicePropertyDiffType::remove()}}));
}

void ZRFakeRegistry::failRequests(ZRFakeRequest request, std::optional<platform::Error> error) {
  // Dropping the earlier entry keeps at most one refusal per kind, so the first match in take() is
  // the only one. Passing no error stops here and leaves the request answered again.
  std::erase_if(refusals_, [request](const auto& refusal) { return refusal.first == request; });
  if (error) refusals_.emplace_back(request, std::move(*error));
}

void ZRFakeRegistry::askForPasscode(const std::optional<platform::Uuid>& pairingID) {
  if (!reachable_) return;
  for (const auto& weak : clients_) {
    if (auto client = weak.lock()) client->registryNeedsPasscode(pairingID);
  }
}

std::size_t ZRFakeRegistry::count(ZRFakeRequest request) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [request](const Call& call) { return call.request == request; }));
}

// Searches from the newest call backwards and returns a copy, which stays valid when later
// requests make calls_ grow.
std::optional<ZRFakeRegistry::Call> ZRFakeRegistry::last(ZRFakeRequest request) const {
  for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
    if (call->request == request) return *call;
  }
  return std::nullopt;
}

void ZRFakeRegistry::connect(const std::shared_ptr<ZRFakeAppRegistry>& client) {
  // Clients that have gone are cleared out only here; the loops over clients_ skip them by failing
  // to lock.
  std::erase_if(clients_, [](const auto& weak) { return weak.expired(); });
  clients_.push_back(client);
}

// Checks run in a fixed order: reachability, recording, refusal, effect. With a refusal set for
// SwitchActiveDevice, a switch raises count() by one and returns that error, but makeActive() is
// not reached and the collection stays the same.
std::optional<platform::Error> ZRFakeRegistry::take(Call call) {
  if (!reachable_) return unreachableError();
  const auto request = call.request;
  calls_.push_back(std::move(call));
  for (const auto& [refused, error] : refusals_) {
    if (refused == request) return error;
  }
  // The switch answers once it has ended, as the daemon's does.
  if (request == ZRFakeRequest::SwitchActiveDevice && calls_.back().device) makeActive(*calls_.back().device);
  return std::nullopt;
}

platform::Result<std::shared_ptr<reg::ZRMutableDeviceCollection>> ZRFakeRegistry::read() const {
  if (!reachable_) return unreachableError();
  return collection_->copy();
}

// The diff is applied even while the registry is unreachable; only the announcement is dropped.
// Clients then find the change at their next successful read.
void ZRFakeRegistry::change(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) {
  collection_->applyDiff(diff);
  announce();
}

void ZRFakeRegistry::announce() {
  if (!reachable_) return;
  for (const auto& weak : clients_) {
    if (auto client = weak.lock()) client->registryDidChange();
  }
}

ZRFakeAppRegistry::ZRFakeAppRegistry(std::shared_ptr<ZRFakeRegistry> registry) : registry_(std::move(registry)) {}

void ZRFakeAppRegistry::start() {
  observing_ = true;
  refresh();
  // Runs whether or not the read succeeded, so a client started against an unreachable registry
  // still gets past its first read, with an invalid status.
  firstReadLanded();
}

// Works synchronously, unlike registryDidChange(). A failed read changes only the status; the
// collection taken in earlier stays.
void ZRFakeAppRegistry::refresh() {
  auto read = registry_->read();
  if (!read.ok()) {
    mgb_vazuda_log().error("Registry did not answer: %@", read.error());
    setStatus(ZRRegistryStatusInvalid);
    return;
  }
  // The collection goes in before the status, so whatever the status change sets off already finds
  // the new records.
  takeCollection(read.value());
  setStatus(registry_->status());
}

void ZRFakeAppRegistry::registryDidChange() {
  if (!observing_) return;
  // Read when the main queue comes to it, as the daemon's client reads its copy then.
  std::weak_ptr<ZRFakeAppRegistry> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Reads the state as it is now, not as it was when announced. If addDevice() and pair() run
    // back to back, two blocks are queued and the first already sees the paired record.
    auto read = self->registry_->read();
    // If the registry became unreachable in between, the client keeps its status too; only
    // refresh() turns it invalid.
    if (!read.ok()) return;
    self->takeCollection(read.value());
    self->setStatus(self->registry_->status());
  });
}

// Each connected client posts its own notification, so with two clients one askForPasscode() is
// heard twice. The block does not use the client, and without an identifier the info stays empty.
void ZRFakeAppRegistry::registryNeedsPasscode(const std::optional<platform::Uuid>& pairingID) {
  platform::dispatch::Queue::main()->async([pairingID] {
    platform::Dictionary info;
    if (pairingID) info.set(kZRPairedDeviceRegistryDevice, Value(*pairingID));
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kZRPairedDeviceRegistryDeviceNeedsPasscode,
                                                                              nullptr, std::move(info));
  });
}

std::optional<platform::Error> ZRFakeAppRegistry::request(ZRFakeRegistry::Call call) {
  return registry_->take(std::move(call));
}

void ZRFakeAppRegistry::companionOOBDiscoverAndPairWithName(const std::string& name, const platform::Data& key,
                                                            const platform::Dictionary& options, ZRCompletion begun) {
  complete(std::move(begun), request({.request = ZRFakeRequest::CompanionOOBPair, .text = name, .key = key, .options = options}));
}

void ZRFakeAppRegistry::unpairWithDevice(const ZRDevice& device, const platform::Dictionary& options, ZRCompletion begun) {
  complete(std::move(begun), request({.request = ZRFakeRequest::Unpair, .device = idOf(device), .options = options}));
}

void ZRFakeAppRegistry::companionPasscodePairWithDevice(const ZRDevice& device, const platform::Dictionary& options,
                                                        ZRCompletion begun) {
  auto id = idOf(device);
  auto error = request({.request = ZRFakeRequest::CompanionPasscodePair, .device = id, .options = options});
  // Remembered only once the request is accepted; a refused one leaves the earlier target in
  // place.
  if (!error) passcodeTarget_ = id;
  complete(std::move(begun), error);
}

void ZRFakeAppRegistry::notifyPasscode(std::int64_t passcode, const ZRDevice& device) {
  (void)request({.request = ZRFakeRequest::NotifyPasscode, .device = idOf(device), .number = passcode});
}

// There is no completion to carry a refusal back to the caller, so it ends up in the log.
void ZRFakeAppRegistry::beginDiscovery() {
  if (auto error = request({.request = ZRFakeRequest::BeginDiscovery})) {
    mgb_vazuda_log().error("Begin discovery failed: %@", *error);
  }
}

void ZRFakeAppRegistry::endDiscovery() {
  if (auto error = request({.request = ZRFakeRequest::EndDiscovery})) {
    mgb_vazuda_log().error("End discovery failed: %@", *error);
  }
}

void ZRFakeAppRegistry::setActivePairedDevice(const ZRDevice& device, ZRCompletion completed) {
  auto error = request({.request = ZRFakeRequest::SwitchActiveDevice, .device = idOf(device)});
  // take() has already switched the record, but the announced read is still queued. Refreshing
  // here lets the completion find the new active device.
  refresh();
  complete(std::move(completed), error);
}

void ZRFakeAppRegistry::abortPairingWithReason(const std::string& reason) {
  if (auto error = request({.request = ZRFakeRequest::AbortPairing, .text = reason})) {
    mgb_vazuda_log().error("Abort pairing failed: %@", *error);
  }
}

void ZRFakeAppRegistry::notifyPairingShouldContinue() { (void)request({.request = ZRFakeRequest::PairingShouldContinue}); }

void ZRFakeAppRegistry::enterCompatibilityStateForDevice(std::uint16_t state, const platform::Uuid& pairingID) {
  (void)request({.request = ZRFakeRequest::EnterCompatibilityState, .device = pairingID, .number = state});
}

void ZRFakeAppRegistry::setPairingClientCrashMonitoringSuspended(bool suspended) {
  (void)request({.request = ZRFakeRequest::SetPairingClientCrashMonitoringSuspended, .number = suspended ? 1 : 0});
}

void ZRFakeAppRegistry::pairingClientDidEnterPhase(const std::string& phase) {
  if (auto error = request({.request = ZRFakeRequest::PairingClientDidEnterPhase, .text = phase})) {
    mgb_vazuda_log().error("Pairing client phase %@ not taken: %@", phase, *error);
  }
}

void ZRFakeAppRegistry::retriggerUnpairInfoDialog() {
  if (auto error = request({.request = ZRFakeRequest::RetriggerUnpairInfoDialog})) {
    mgb_vazuda_log().error("Retrigger of the unpair-info dialog failed: %@", *error);
  }
}

void ZRFakeAppRegistry::startWatchSetupPush() {
  if (auto error = request({.request = ZRFakeRequest::StartWatchSetupPush})) {
    mgb_vazuda_log().error("Start of the watch set-up push failed: %@", *error);
  }
}

void ZRFakeAppRegistry::stopWatchSetupPush() {
  if (auto error = request({.request = ZRFakeRequest::StopWatchSetupPush})) {
    mgb_vazuda_log().error("Stop of the watch set-up push failed: %@", *error);
  }
}

void ZRFakeAppRegistry::setMigrationConsented(bool consented, const platform::Uuid& pairingID, ZRCompletion completed) {
  auto error = request({.request = ZRFakeRequest::SetMigrationConsented, .device = pairingID, .number = consented ? 1 : 0});
  // take() only answers this request, so the consent is written separately and only when it was
  // accepted. The refresh that follows brings it into this client before the completion is handed
  // on.
  if (!error) registry_->recordMigrationConsent(pairingID, consented);
  refresh();
  complete(std::move(completed), error);
}

// The code is widened to 64 bits, so even 4294967295 is recorded as a positive number. The answer
// is dropped, and a refused report leaves no log line.
void ZRFakeAppRegistry::submitServerRequestReport(const std::string& requestType, double durationSeconds,
                                                  std::uint32_t code) {
  (void)request({.request = ZRFakeRequest::SubmitServerRequestReport,
                 .text = requestType,
                 .number = static_cast<std::int64_t>(code),
                 .options = {{"duration", platform::Value(durationSeconds)}}});
}

}  // namespace vazuda::testing

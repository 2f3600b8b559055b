#include "daemons/registry/core/properties/ZRPropertyExchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "daemons/registry/core/properties/ZRPeerPropertyKeys.h"
#include "platform/dispatch/Clock.h"
#include "platform/launch/Transaction.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

namespace {

platform::log::Logger& log() { return reg::ZRDaemonLog(); }

// Keys only: property values may be secrets the registry keeps out of its records.
std::string keyList(const ZRPropertyDictionary& properties) {
  std::string keys;
  for (const auto& [key, value] : properties) {
    (void)value;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

// The journal's bytes; every pairing ID gives the same length, so the reserve can take any.
std::optional<platform::Data> journalData(const Uuid& pairingID) {
  auto data = platform::plist::encode(Value(platform::Dictionary{{"pairingID", Value(pairingID.string())}}),
                                      platform::plist::Format::Xml);
  if (!data.ok()) return std::nullopt;
  return data.value();
}

std::filesystem::path reservePath(const std::filesystem::path& journal) {
  return std::filesystem::path(journal.string() + ".reserve");
}

// Overwrites the reserve in place (its blocks are already the file's, so a full disk does
// not stop it) and renames it to the journal.
bool takeReserveAsJournal(const std::filesystem::path& journal, const platform::Data& data) {
  const auto reserve = reservePath(journal);
  int fd = ::open(reserve.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == data.size() &&
            ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(reserve.c_str(), journal.c_str()) != 0) return false;
  int directory = ::open(journal.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// About what the value costs in a record and in every save of the history.
std::size_t encodedSize(const Value& value) {
  if (const auto* text = value.asString()) return text->size();
  if (const auto* data = value.asData()) return data->size();
  std::size_t size = 8;
  if (const auto* array = value.asArray()) {
    for (const auto& item : *array) size += encodedSize(item);
  } else if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, item] : *dictionary) size += key.size() + encodedSize(item);
  }
  return size;
}

double secondsOf(const registry::protocol::ZRPropertyNumber& number) {
  if (number.isFloating()) return number.floatingValue();
  if (number.isSigned()) return static_cast<double>(number.signedValue());
  return static_cast<double>(number.unsignedValue());
}

}  // namespace

void ZRPostEventToActiveMachine(const std::weak_ptr<ZRDaemonContext>& context, const std::string& event) {
  auto strong = context.lock();
  if (!strong || !strong->queue) return;
  strong->queue->async([context, event] {
    auto current = context.lock();
    if (current && current->activeMachine()) current->activeMachine()->processEvent(event);
  });
}

std::shared_ptr<ZRPropertyExchange> ZRPropertyExchange::create(
    std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue, std::shared_ptr<ZRLocalPropertySource> localProperties,
    std::shared_ptr<ZRPropertyLink> link, const std::shared_ptr<ZRDaemonContext>& context,
    std::weak_ptr<ZRPropertyExchangeDelegate> delegate) {
  return std::make_shared<ZRPropertyExchange>(Private{}, std::move(firstUnlockQueue), std::move(localProperties),
                                              std::move(link), context, std::move(delegate));
}

ZRPropertyExchange::ZRPropertyExchange(Private, std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue,
                                       std::shared_ptr<ZRLocalPropertySource> localProperties,
                                       std::shared_ptr<ZRPropertyLink> link,
                                       const std::shared_ptr<ZRDaemonContext>& context,
                                       std::weak_ptr<ZRPropertyExchangeDelegate> delegate)
    : firstUnlockQueue_(std::move(firstUnlockQueue)),
      localProperties_(std::move(localProperties)),
      link_(std::move(link)),
      context_(context),
      delegate_(std::move(delegate)) {}

std::shared_ptr<reg::ZRMutableDeviceCollection> ZRPropertyExchange::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

bool ZRIsVersion4WorkaroundInForce(const std::shared_ptr<ZRActiveMachine>& machine) {
  auto* state = machine ? machine->state() : nullptr;
  if (!state || state->remotePairingVersion() != kZRVersion4RemotePairingVersion) return false;
  return machine->isAlmostPaired() || state->isPaired() || machine->shouldAllowConnectionDuringPairing();
}

void ZRPropertyExchange::refreshPropertyCache() {
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (!initRemoteProperties_) {
    log().log("Sending incremental property update to the active device");
    localProperties_->pollProperties();
    return;
  }
  const bool unlocked = delegate->isDeviceUnlocked();
  const bool connected = link_->hasConnectedDefaultPairedDevice();
  // During a switch the link can come up before its device is made the active one; the
  // full set waits for that, or it would be dropped with nobody left to send it again.
  const bool active = activeDeviceBluetoothIdentifier().has_value();
  if (!unlocked || !connected || !active) {
    log().log("Deferring the full property send: unlocked since boot %@, class-C device connected %@, active device %@",
              unlocked, connected, active);
    return;
  }
  initRemoteProperties_ = false;
  ensureJournalReserve();
  requestJournaledProperties();
  log().log("Sending all properties to the active device");
  localProperties_->registerForNotifications();
  localProperties_->refreshPropertyCache();
  deliverPendingName();
}

void ZRPropertyExchange::localMonitorPropertiesDidChange(const ZRPropertyDictionary& properties, bool thisIsAllOfThem) {
  if (initRemoteProperties_) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto context = context_.lock();
  if (context && ZRIsVersion4WorkaroundInForce(context->activeMachine())) {
    ZRPropertyDictionary patched = properties;
    patched[reg::ZRDevicePropertyPairingCompatibilityVersion] =
        registry::protocol::ZRPropertyNumber::int64(kZRVersion4WorkaroundPairingCompatibilityVersion);
    rvxSendProperties(patched, thisIsAllOfThem);
    return;
  }
  rvxSendProperties(properties, thisIsAllOfThem);
}

std::optional<Uuid> ZRPropertyExchange::activeDeviceBluetoothIdentifier() const {
  auto collection = deviceCollection();
  if (!collection) return std::nullopt;
  auto active = collection->activeDevice();
  if (!active) return std::nullopt;
  return active->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
}

void ZRPropertyExchange::rvxSendProperties(const ZRPropertyDictionary& properties, bool thisIsAllOfThem) {
  if (properties.empty()) return;
  log().log("Property update (all of them %@) with %zu keys: %{public}@", thisIsAllOfThem, properties.size(),
            keyList(properties));
  auto btUUID = activeDeviceBluetoothIdentifier();
  if (!btUUID) {
    log().error("Can't send property update because no active device");
    return;
  }
  std::weak_ptr<ZRPropertyExchange> weak = weak_from_this();
  const Uuid sentTo = *btUUID;
  link_->sendPropertyChanges(properties, thisIsAllOfThem, sentTo, [weak, thisIsAllOfThem, sentTo](bool sent) {
    auto self = weak.lock();
    if (!self) return;
    if (!thisIsAllOfThem) {
      if (!sent) log().error("Property update failed to send");
      return;
    }
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    if (self->activeDeviceBluetoothIdentifier() != sentTo) {
      log().log("The active device changed while its properties were sent; the outcome is not reported");
      return;
    }
    if (sent) {
      ZRPostEventToActiveMachine(self->context_, kZRInitialPropertiesSentEvent);
      if (auto context = self->context_.lock(); context && context->seams.migrationMessages) {
        context->seams.migrationMessages->propertiesSent();
      }
    } else {
      log().error("Full property update failed to send");
      ZRPostEventToActiveMachine(self->context_, kZRInitialPropertiesSendFailureEvent);
    }
  });
}

void ZRPropertyExchange::takeReceivedPropertiesReference() {
  if (!receivedPropertiesTransaction_) {
    receivedPropertiesTransaction_ = platform::launch::createTransaction(kZRReceivedPropertiesTransactionName);
  }
  ++receivedPropertiesTransactionRefCounter_;
}

void ZRPropertyExchange::dropReceivedPropertiesReference(bool keepJournal) {
  if (receivedPropertiesTransactionRefCounter_ <= 0) {
    log().fault("Received-properties count would go below zero");
    receivedPropertiesTransactionRefCounter_ = 0;
  } else {
    --receivedPropertiesTransactionRefCounter_;
  }
  if (receivedPropertiesTransactionRefCounter_ == 0) {
    // The writes are in the records, not yet on disk: the history is saved a moment later.
    // The journal goes only once they are saved, and only if no new change came meanwhile
    // (that one rewrote the journal and removes it in its turn). The transaction is held
    // until then, so a SIGTERM waits for the journal to go as it waits for the save.
    std::shared_ptr<void> transaction = std::move(receivedPropertiesTransaction_);
    journalWritten_ = false;
    if (keepJournal || journal_.empty()) return;
    const std::uint64_t generation = ++journalGeneration_;
    auto delegate = delegate_.lock();
    if (!delegate) return removeJournal();
    std::weak_ptr<ZRPropertyExchange> weak = weak_from_this();
    delegate->whenChangesSaved([weak, generation, transaction = std::move(transaction)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->firstUnlockQueue_->async([weak, generation, transaction = std::move(transaction)] {
        auto exchange = weak.lock();
        if (!exchange || exchange->journalGeneration_ != generation) return;
        if (exchange->receivedPropertiesTransactionRefCounter_ != 0 || exchange->journalWritten_) return;
        exchange->removeJournal();
      });
    });
  }
}

void ZRPropertyExchange::removeJournal() {
  if (journal_.empty() || !platform::files::fileExists(journal_)) return;
  auto removed = platform::files::removeItem(journal_);
  if (!removed.ok()) log().error("Could not remove the received properties journal: %@", removed.error());
  ensureJournalReserve();
}

void ZRPropertyExchange::ensureJournalReserve() {
  if (journal_.empty()) return;
  auto data = journalData(Uuid());
  if (!data) return;
  const auto reserve = reservePath(journal_);
  std::error_code error;
  if (std::filesystem::file_size(reserve, error) == data->size() && !error) return;
  auto written = platform::files::writeAtomically(reserve, *data, platform::files::DataProtection::None);
  if (!written.ok()) log().error("Could not set aside room for the received properties journal: %@", written.error());
}

void ZRPropertyExchange::writeJournal(const Uuid& pairingID) {
  if (journal_.empty() || journalWritten_) return;
  auto data = journalData(pairingID);
  if (!data) return;
  auto written = platform::files::writeAtomically(journal_, *data, platform::files::DataProtection::None);
  if (!written.ok()) {
    // A full disk has no room for a new file; the reserve has its room already.
    if (!takeReserveAsJournal(journal_, *data)) {
      log().error("Could not write the received properties journal: %@", written.error());
      return;
    }
    log().error("Wrote the received properties journal in the room set aside for it (%@)", written.error());
  }
  journalWritten_ = true;
}

std::optional<Uuid> ZRPropertyExchange::journaledPairingID() const {
  if (journal_.empty()) return std::nullopt;
  auto data = platform::files::readFile(journal_);
  if (!data.ok()) return std::nullopt;
  auto decoded = platform::plist::decode(data.value());
  if (!decoded.ok()) return std::nullopt;
  return Uuid::parse(decoded.value()["pairingID"].stringValue());
}

void ZRPropertyExchange::requestJournaledProperties() {
  auto pairingID = journaledPairingID();
  auto collection = deviceCollection();
  if (!pairingID && asksAgainAtEachRun_ && !askedAgainThisRun_ && collection && collection->activeDeviceID()) {
    // Nothing of this run waits for the answer, which is journaled and saved like any
    // change, so no stop waits for it either: a run stopped first asks again.
    askedAgainThisRun_ = true;
    const Uuid active = *collection->activeDeviceID();
    log().log("Asking %{public}@ for its properties again: a change handed over as the last run ended may not have "
              "reached it",
              active.string());
    std::weak_ptr<ZRPropertyExchange> weak = weak_from_this();
    sendPropertyRequestWithTimeout(kPropertyRerequestTimeoutSeconds, active, [weak](bool received) {
      auto self = weak.lock();
      if (!self || received) return;
      log().error("The properties asked for again did not come; asking at the next connection");
      self->askedAgainThisRun_ = false;
    });
    return;
  }
  if (!pairingID || receivedPropertiesTransactionRefCounter_ != 0) return;
  if (!collection || collection->activeDeviceID() != pairingID) return;
  log().error("Received properties of %{public}@ may not have been saved before the last stop; asking for them again",
              pairingID->string());
  // Held like a pending write, so the journal stays until the answer is written.
  takeReceivedPropertiesReference();
  journalWritten_ = true;
  std::weak_ptr<ZRPropertyExchange> weak = weak_from_this();
  sendPropertyRequestWithTimeout(kPropertyRerequestTimeoutSeconds, *pairingID, [weak](bool received) {
    auto self = weak.lock();
    if (!self) return;
    if (!received) log().error("The properties asked for again did not come; asking at the next connection");
    // Without an answer the journal must outlive this run: forget that it was written here.
    if (!received) self->journalWritten_ = false;
    self->dropReceivedPropertiesReference(!received);
  });
}

bool ZRPropertyExchange::takeWriteToken() {
  const std::int64_t now = platform::dispatch::nowNanoseconds();
  if (writeTokensAt_ != 0) {
    writeTokens_ = std::min(kZRReceivedPropertyWriteBurst,
                            writeTokens_ + static_cast<double>(now - writeTokensAt_) * 1e-9 *
                                               kZRReceivedPropertyWritesPerSecond);
  }
  writeTokensAt_ = now;
  if (writeTokens_ < 1) return false;
  writeTokens_ -= 1;
  return true;
}

void ZRPropertyExchange::writeHeldBack(const Uuid& pairingID) {
  auto held = heldBack_.find(pairingID);
  if (held == heldBack_.end()) return;
  HeldBack write = std::move(held->second);
  heldBack_.erase(held);
  writeTokens_ = std::max(0.0, writeTokens_ - 1);
  updateDeviceWithProperties(pairingID, write.properties);
  for (std::int64_t i = 1; i < write.counts; ++i) dropReceivedPropertiesReference();
  for (auto& afterWrite : write.afterWrites) {
    if (afterWrite) afterWrite();
  }
}

void ZRPropertyExchange::enqueueReceivedProperties(const Uuid& pairingID, ZRPropertyDictionary properties,
                                                   std::function<void()> afterWrite) {
  writeJournal(pairingID);
  platform::files::testing::killPoint("quellind:received-properties");
  takeReceivedPropertiesReference();
  if (auto held = heldBack_.find(pairingID); held != heldBack_.end()) {
    for (auto& [key, value] : properties) held->second.properties.insert_or_assign(key, std::move(value));
    held->second.afterWrites.push_back(std::move(afterWrite));
    ++held->second.counts;
    ++mergedReceivedUpdates_;
    return;
  }
  if (!takeWriteToken()) {
    log().error("Property updates of %{public}@ come faster than %.0f a second; merging them",
                pairingID.string(), kZRReceivedPropertyWritesPerSecond);
    HeldBack& held = heldBack_[pairingID];
    held.properties = std::move(properties);
    held.afterWrites.push_back(std::move(afterWrite));
    held.counts = 1;
    auto self = shared_from_this();
    firstUnlockQueue_->after(1.0 / kZRReceivedPropertyWritesPerSecond,
                             [self, pairingID] { self->writeHeldBack(pairingID); });
    return;
  }
  // The exchange is kept alive by the queued write so the count always comes back down.
  auto self = shared_from_this();
  firstUnlockQueue_->async(
      [self, pairingID, properties = std::move(properties), afterWrite = std::move(afterWrite)] {
        self->updateDeviceWithProperties(pairingID, properties);
        if (afterWrite) afterWrite();
      });
}

reg::ZRDevicePropertyDiffs ZRPropertyExchange::receivedPropertyDiffs(const ZRPropertyDictionary& properties) const {
  reg::ZRDevicePropertyDiffs diffs;
  std::vector<std::string> refused, unstorable, tooLarge;
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> store;
  if (auto context = context_.lock()) store = context->secureProperties;

  for (const auto& [key, received] : properties) {
    if (!ZRIsPeerSettableProperty(key)) {
      refused.push_back(key);
      continue;
    }
    if (received.isNull()) {
      diffs[key] = reg::ZRDevicePropertyDiffType::remove();
      continue;
    }
    Value value;
    if (key == reg::ZRDevicePropertyPairedDate && received.asNumber()) {
      value = platform::Date{secondsOf(*received.asNumber())};
    } else {
      auto converted = received.toValue();
      if (!converted.ok()) {
        unstorable.push_back(key);
        continue;
      }
      value = std::move(converted).value();
    }
    if (encodedSize(value) > kZRMaxReceivedPropertyValueBytes) {
      tooLarge.push_back(key);
      continue;
    }
    if (!reg::ZRIsInsecureProperty(key)) {
      // Never in clear: without a store to hold it, the value is not kept at all.
      std::optional<reg::ZRSecureDevicePropertyID> id;
      if (store) id = store->storeSecureProperty(std::move(value));
      if (!id) {
        unstorable.push_back(key);
        continue;
      }
      value = id->value();
    }
    diffs[key] = reg::ZRDevicePropertyDiffType::set(std::move(value));
  }
  if (!refused.empty()) {
    log().error("Ignoring received properties the wrist device may not set: %{public}@", joined(refused));
  }
  if (!unstorable.empty()) {
    log().error("Could not store received properties: %{public}@", joined(unstorable));
  }
  if (!tooLarge.empty()) {
    log().error("Dropping received properties larger than %zu bytes: %{public}@", kZRMaxReceivedPropertyValueBytes,
                joined(tooLarge));
  }
  return diffs;
}

void ZRPropertyExchange::updateDeviceWithProperties(const Uuid& pairingID,
                                                    const std::optional<ZRPropertyDictionary>& received) {
  std::optional<ZRPropertyDictionary> properties = received;
  if (properties) reconcileReceivedName(pairingID, *properties);
  if (properties && !properties->empty()) {
    auto diffs = receivedPropertyDiffs(*properties);
    auto collection = deviceCollection();
    auto record = collection ? (*collection)[pairingID] : nullptr;
    if (!record) {
      log().error("No record %{public}@ for received properties; they are dropped", pairingID.string());
    } else if (!diffs.empty()) {
      log().log("Writing %zu received properties into %{public}@", diffs.size(), pairingID.string());
      record->applyDiff(reg::ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(diffs)));
    }
  }
  dropReceivedPropertiesReference();
}

void ZRPropertyExchange::sendPropertyRequestWithTimeout(std::optional<double> timeout, const Uuid& pairingID,
                                                        std::function<void(bool received)> completion) {
  std::optional<Uuid> btUUID;
  if (auto collection = deviceCollection()) {
    if (auto record = (*collection)[pairingID]) {
      btUUID = record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
    }
  }
  log().log("Requesting the properties of %{public}@", pairingID.string());
  if (!btUUID) {
    log().error("property request failed");
    if (completion) completion(false);
    return;
  }
  std::weak_ptr<ZRPropertyExchange> weak = weak_from_this();
  link_->sendPropertyRequestWithTimeout(
      timeout, *btUUID,
      [weak, pairingID, completion = std::move(completion)](const std::optional<ZRPropertyDictionary>& properties) {
        auto self = weak.lock();
        if (!self || !properties) {
          log().error("property request failed");
          if (completion) completion(false);
          return;
        }
        self->enqueueReceivedProperties(pairingID, *properties, [completion] {
          if (completion) completion(true);
        });
      });
}

bool ZRPropertyExchange::loadPendingNames() {
  if (pendingNamesLoaded_) return true;
  if (pendingNamesFile_.empty() || !platform::files::fileExists(pendingNamesFile_)) {
    pendingNamesLoaded_ = true;
    return true;
  }
  auto data = platform::files::readFile(pendingNamesFile_);
  if (!data.ok()) {
    log().error("Could not read the pending names: %@", data.error());
    return false;
  }
  auto decoded = platform::plist::decode(data.value());
  const platform::Dictionary* names = decoded.ok() ? decoded.value()["names"].asDictionary() : nullptr;
  if (!names) {
    // Damaged: set aside for a look, not read as empty in place. The names themselves are in
    // the records; only their delivery to the devices is lost.
    log().error("The pending names file does not read; setting it aside");
    std::error_code ignored;
    std::filesystem::rename(pendingNamesFile_, pendingNamesFile_.string() + ".damaged", ignored);
    pendingNamesLoaded_ = true;
    return true;
  }
  for (const auto& [pairingID, name] : *names) {
    if (const auto* text = name.asString()) pendingNames_[pairingID] = *text;
  }
  pendingNamesLoaded_ = true;
  return true;
}

std::optional<platform::Error> ZRPropertyExchange::savePendingNames(const std::map<std::string, std::string>& names) {
  if (names.empty()) {
    if (!platform::files::fileExists(pendingNamesFile_)) return std::nullopt;
    auto removed = platform::files::removeItem(pendingNamesFile_);
    if (!removed.ok()) return removed.error();
    return std::nullopt;
  }
  platform::Dictionary entries;
  for (const auto& [pairingID, name] : names) entries.set(pairingID, Value(name));
  auto data = platform::plist::encode(Value(platform::Dictionary{{"names", Value(std::move(entries))}}),
                                      platform::plist::Format::Xml);
  if (!data.ok()) return data.error();
  auto written = platform::files::writeAtomically(pendingNamesFile_, data.value(), platform::files::DataProtection::None);
  if (!written.ok()) return written.error();
  return std::nullopt;
}

std::optional<platform::Error> ZRPropertyExchange::notePhoneSideNames(const reg::ZRDeviceCollectionDiff& diff) {
  if (pendingNamesFile_.empty()) return std::nullopt;
  auto collection = deviceCollection();
  if (!collection) return std::nullopt;
  std::map<std::string, std::string> renamed;
  // Only a rename of a record paired already: a pairing's own name is the device's.
  reg::ZRMutableDeviceCollection::parseDiff(diff, reg::ZRDevicePropertyName,
                                            [&](const Uuid& pairingID, const std::optional<Value>& value) {
                                              auto record = (*collection)[pairingID];
                                              const std::string* name = value ? value->asString() : nullptr;
                                              if (record && record->isPaired() && name) renamed[pairingID.string()] = *name;
                                            });
  if (renamed.empty()) return std::nullopt;
  if (!loadPendingNames()) {
    return platform::Error::withDescription(platform::files::kErrorDomain, platform::files::kErrorIO,
                                            "The names still to be given to the wrist devices cannot be read");
  }
  auto names = pendingNames_;
  for (auto& [pairingID, name] : renamed) names[pairingID] = name;
  if (auto failed = savePendingNames(names)) {
    log().error("Could not keep the new names for the wrist devices: %@", *failed);
    return failed;
  }
  pendingNames_ = std::move(names);
  for (const auto& [pairingID, name] : renamed) {
    (void)name;
    log().log("The name of %{public}@ was changed on the phone; it is the device's once the device has it",
              pairingID);
  }
  return std::nullopt;
}

std::optional<std::string> ZRPropertyExchange::pendingName(const Uuid& pairingID) {
  if (!loadPendingNames()) return std::nullopt;
  auto found = pendingNames_.find(pairingID.string());
  if (found == pendingNames_.end()) return std::nullopt;
  return found->second;
}

void ZRPropertyExchange::reconcileReceivedName(const Uuid& pairingID, ZRPropertyDictionary& properties) {
  auto received = properties.find(reg::ZRDevicePropertyName);
  if (received == properties.end()) return;
  auto pending = pendingName(pairingID);
  if (!pending) return;
  const std::string* name = received->second.asString();
  if (!name || *name != *pending) {
    log().log("Keeping the name given on the phone to %{public}@ over the one the device reported", pairingID.string());
    properties.erase(received);
    return;
  }
  auto names = pendingNames_;
  names.erase(pairingID.string());
  if (auto failed = savePendingNames(names)) {
    // Still pending on disk: the next report of the same name ends it again.
    log().error("Could not note that %{public}@ has its new name: %@", pairingID.string(), *failed);
    return;
  }
  pendingNames_ = std::move(names);
  log().log("%{public}@ has the name given on the phone", pairingID.string());
}

void ZRPropertyExchange::deliverPendingName() {
  if (!namer_ || initRemoteProperties_) return;
  auto collection = deviceCollection();
  auto active = collection ? collection->activeDeviceID() : std::nullopt;
  if (!active) return;
  auto name = pendingName(*active);
  if (!name) return;
  log().log("Giving %{public}@ the name chosen on the phone", active->string());
  const Uuid pairingID = *active;
  namer_->rename(*name, [pairingID](bool renamed) {
    // The device reports its new name as a property change, which ends the pending entry;
    // one that did not take it is given it again at the next full send.
    if (!renamed) log().error("%{public}@ did not take the name chosen on the phone", pairingID.string());
  });
}

platform::Date ZRPropertyExchange::sunriseDate() {
  static const platform::Date sunrise = [] {
    std::tm midnight{};
    midnight.tm_year = 2014 - 1900;
    midnight.tm_mon = 8;
    midnight.tm_mday = 1;
    midnight.tm_isdst = -1;
    return platform::Date::fromUnixTime(static_cast<double>(std::mktime(&midnight)));
  }();
  return sunrise;
}

}  // namespace quellind

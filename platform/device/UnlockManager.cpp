/*
 * Keeps the unlock state in a JSON file that is loaded into a Record for each call and written
 * back whole after a change. The three calls that take a completion run as blocks on one serial
 * queue, so they follow each other in the order they were queued, and report their result through
 * the completion. The other calls do their work directly on the caller's thread. Enabling depends
 * on the profile connection for the passcode check, and a stash bag on an earlier enable and on
 * the key bag's lock state.
 */
#include "platform/device/UnlockManager.h"

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/device/ProfileConnection.h"

namespace platform::device {
namespace {

std::filesystem::path unlockStatePath() { return files::devicePath(kUnlockStatePhonePath); }

// Falls back field by field: {"enabled": true, "enableCount": "3"} gives enabled with a count of
// 0. A missing or unreadable file gives the default record, in which unlock is off.
UnlockManager::Record loadUnlockRecord() {
  UnlockManager::Record record;
  auto bytes = files::readFile(unlockStatePath());
  if (!bytes) return record;
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!json.is_object()) return record;
  // contains() has to come first, because operator[] on a const object requires the key to exist.
  auto flag = [&](const char* key) { return json.contains(key) && json[key].is_boolean() && json[key].get<bool>(); };
  auto number = [&](const char* key) {
    return json.contains(key) && json[key].is_number_integer() ? json[key].get<std::int64_t>() : std::int64_t{0};
  };
  record.enabled = flag("enabled");
  record.device = json.contains("device") && json["device"].is_string() ? json["device"].get<std::string>() : "";
  record.refuseEnable = flag("refuseEnable");
  record.failQuery = flag("failQuery");
  record.refuseStashBag = flag("refuseStashBag");
  record.enableCount = number("enableCount");
  record.disableCount = number("disableCount");
  record.stashBagCount = number("stashBagCount");
  return record;
}

Status saveUnlockRecord(const UnlockManager::Record& record) {
  nlohmann::json json = {{"enabled", record.enabled},
                         {"device", record.device},
                         {"refuseEnable", record.refuseEnable},
                         {"failQuery", record.failQuery},
                         {"refuseStashBag", record.refuseStashBag},
                         {"enableCount", record.enableCount},
                         {"disableCount", record.disableCount},
                         {"stashBagCount", record.stashBagCount}};
  if (auto made = files::createDirectory(unlockStatePath().parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(unlockStatePath(), dataFromString(json.dump() + "\n"), files::DataProtection::None);
}

// The stored device and the asked one name the same device: as UUIDs when either is one,
// else as the same non-empty text.
bool sameDevice(const std::string& stored, const std::string& asked) {
  // An empty name matches nothing, not even another empty one, so a record whose device was
  // cleared fits no query.
  if (stored.empty() || asked.empty()) return false;
  const auto storedUuid = Uuid::parse(stored);
  const auto askedUuid = Uuid::parse(asked);
  // Two spellings of one UUID compare equal here. If only one text parses, an empty optional is
  // compared with a filled one, which gives false.
  if (storedUuid || askedUuid) return storedUuid == askedUuid;
  return stored == asked;
}

Error unlockError(UnlockErrorCode code, std::string description) {
  return Error::withDescription(kUnlockErrorDomain, code, std::move(description));
}

}  // namespace

std::string unlockDeviceFromBluetoothIdentifier(const Value& identifier) {
  std::optional<Uuid> uuid = identifier.asUuid();
  if (!uuid && identifier.isString()) uuid = Uuid::parse(*identifier.asString());
  // A null UUID is treated like no identifier, and enabling with the resulting empty text ends in
  // kUnlockErrorNoDevice.
  return uuid && !uuid->isNull() ? uuid->string() : std::string();
}

UnlockManager::UnlockManager() : queue_(dispatch::Queue::serial("com.orvek.unlockmanager")) {}

UnlockManager& UnlockManager::sharedInstance() {
  static UnlockManager manager;
  return manager;
}

void UnlockManager::enableUnlockWithDevice(const std::string& device, const std::string& passcode, Completion completion) {
  // The block runs after the caller may have returned, so it owns copies of the texts and the
  // completion. It does not capture the manager.
  queue_->async([device, passcode, completion = std::move(completion)] {
    Record record = loadUnlockRecord();
    // Counted before the checks and saved below whatever the outcome, so refused attempts count
    // too; enabled and device keep their earlier values on a failure.
    ++record.enableCount;
    std::optional<Error> error;
    if (record.refuseEnable) {
      error = unlockError(kUnlockErrorRefused, "Unlock with the paired device was refused");
    } else if (device.empty()) {
      error = unlockError(kUnlockErrorNoDevice, "There is no paired device to unlock with");
    } else if (!ProfileConnection::sharedConnection().unlockDeviceWithPasscode(passcode)) {
      error = unlockError(kUnlockErrorWrongPasscode, "The passcode does not unlock this device");
    } else {
      record.enabled = true;
      record.device = device;
    }
    // A failed save is reported only when nothing failed earlier, so the first cause reaches the
    // caller.
    if (auto saved = saveUnlockRecord(record); !saved && !error) error = unlockError(kUnlockErrorIO, saved.error().description());
    // Calling an empty std::function would throw, so a caller may pass none.
    if (completion) completion(!error, error);
  });
}

void UnlockManager::disableUnlockWithDevice() {
  Record record = loadUnlockRecord();
  record.enabled = false;
  // Cleared together with the flag, so that the record names a device only while unlock is on.
  record.device.clear();
  ++record.disableCount;
  (void)saveUnlockRecord(record);
}

void UnlockManager::isUnlockingEnabledWithDevice(const std::string& device, Completion completion) {
  queue_->async([device, completion = std::move(completion)] {
    const Record record = loadUnlockRecord();
    if (!completion) return;
    if (record.failQuery) {
      completion(false, unlockError(kUnlockErrorRefused, "Whether unlock is enabled could not be told"));
      return;
    }
    // Another device than the stored one is an ordinary "no": false without an error.
    completion(record.enabled && sameDevice(record.device, device), std::nullopt);
  });
}

void UnlockManager::establishStashBag(const std::string& device, Completion completion) {
  queue_->async([device, completion = std::move(completion)] {
    Record record = loadUnlockRecord();
    std::optional<Error> error;
    if (record.refuseStashBag) {
      error = unlockError(kUnlockErrorRefused, "No stash bag could be established");
    } else if (!record.enabled || !sameDevice(record.device, device)) {
      // Any lock state other than Unlocked ends here, so a phone in the no-passcode state also
      // gets kUnlockErrorLocked.
      error = unlockError(kUnlockErrorNotEnabled, "Unlock is not enabled with the paired device");
    } else if (keybag::state().lockState != keybag::LockState::Unlocked) {
      error = unlockError(kUnlockErrorLocked, "A stash bag needs the phone unlocked");
    } else {
      // Unlike enableCount, this counts successful checks only, and the file is written in this
      // branch alone.
      ++record.stashBagCount;
      if (auto saved = saveUnlockRecord(record); !saved) error = unlockError(kUnlockErrorIO, saved.error().description());
    }
    if (completion) completion(!error, error);
  });
}

bool UnlockManager::isUnlockingEnabled() const { return loadUnlockRecord().enabled; }

UnlockManager::Record UnlockManager::record() { return loadUnlockRecord(); }

Status UnlockManager::setRefuseEnable(bool refuse) {
  // The whole record is loaded first because saving writes every field; starting from an empty
  // Record would switch unlock off and reset the counts.
  Record record = loadUnlockRecord();
  record.refuseEnable = refuse;
  return saveUnlockRecord(record);
}

Status UnlockManager::setFailQuery(bool fail) {
  Record record = loadUnlockRecord();
  record.failQuery = fail;
  return saveUnlockRecord(record);
}

Status UnlockManager::setRefuseStashBag(bool refuse) {
  Record record = loadUnlockRecord();
  record.refuseStashBag = refuse;
  return saveUnlockRecord(record);
}

}  // namespace platform::device

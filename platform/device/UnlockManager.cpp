#include "platform/device/UnlockManager.h"

#include <nlohmann/json.hpp>

#include "platform/base/Files.h"
#include "platform/device/ProfileConnection.h"

namespace platform::device {
namespace {

std::filesystem::path path() { return files::devicePath(kUnlockStatePhonePath); }

UnlockManager::Record load() {
  UnlockManager::Record record;
  auto bytes = files::readFile(path());
  if (!bytes) return record;
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!json.is_object()) return record;
  auto flag = [&](const char* key) { return json.contains(key) && json[key].is_boolean() && json[key].get<bool>(); };
  auto number = [&](const char* key) {
    return json.contains(key) && json[key].is_number_integer() ? json[key].get<std::int64_t>() : std::int64_t{0};
  };
  record.enabled = flag("enabled");
  record.refuseEnable = flag("refuseEnable");
  record.enableCount = number("enableCount");
  record.disableCount = number("disableCount");
  return record;
}

Status save(const UnlockManager::Record& record) {
  nlohmann::json json = {{"enabled", record.enabled},
                         {"refuseEnable", record.refuseEnable},
                         {"enableCount", record.enableCount},
                         {"disableCount", record.disableCount}};
  if (auto made = files::createDirectory(path().parent_path(), files::Intermediates::Create); !made) return made;
  return files::writeAtomically(path(), dataFromString(json.dump() + "\n"), files::DataProtection::None);
}

}  // namespace

UnlockManager::UnlockManager() : queue_(dispatch::Queue::serial("com.orvek.unlockmanager")) {}

UnlockManager& UnlockManager::sharedInstance() {
  static UnlockManager manager;
  return manager;
}

void UnlockManager::enableUnlockWithDevice(const std::string& passcode, Completion completion) {
  queue_->async([passcode, completion = std::move(completion)] {
    Record record = load();
    ++record.enableCount;
    std::optional<Error> error;
    if (record.refuseEnable) {
      error = Error::withDescription(kUnlockErrorDomain, kUnlockErrorRefused, "Unlock with the paired device was refused");
    } else if (!ProfileConnection::sharedConnection().unlockDeviceWithPasscode(passcode)) {
      error = Error::withDescription(kUnlockErrorDomain, kUnlockErrorWrongPasscode, "The passcode does not unlock this device");
    } else {
      record.enabled = true;
    }
    if (auto saved = save(record); !saved && !error) {
      error = Error::withDescription(kUnlockErrorDomain, kUnlockErrorIO, saved.error().description());
    }
    if (completion) completion(!error, error);
  });
}

void UnlockManager::disableUnlockWithDevice() {
  Record record = load();
  record.enabled = false;
  ++record.disableCount;
  (void)save(record);
}

bool UnlockManager::isUnlockingEnabled() const { return load().enabled; }

UnlockManager::Record UnlockManager::record() { return load(); }

Status UnlockManager::setRefuseEnable(bool refuse) {
  Record record = load();
  record.refuseEnable = refuse;
  return save(record);
}

}  // namespace platform::device

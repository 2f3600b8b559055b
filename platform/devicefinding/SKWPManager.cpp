/*
 * Plays the device-finding service out of a settings domain: stored flags decide the answers, and
 * requested actions are appended to lists in the same domain. Queries and device actions pass
 * through answerLater(), which runs them on one serial queue, and their flags and lists are read
 * there, when the answer is due. Enabling skips that path and finishes inside the call.
 */
#include "platform/devicefinding/SKWPManager.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace platform::devicefinding {

namespace {

platform::UserDefaults& settings() { return platform::UserDefaults::shared(); }

bool flag(const char* key) { return settings().getAppBooleanValue(key, kSKWPSettingsDomain); }

// Runs `answer` on the service's queue after the configured delay; never when silent.
void answerLater(std::function<void()> answer) {
  // Silence and delay are read when the request is made, not when its answer is due. A silent
  // request drops `answer` without running it.
  if (flag("Silent")) return;
  // A missing or non-numeric delay counts as 0, and a negative one is raised to 0 below.
  const double delay = settings().copyAppValue("AnswerDelay", kSKWPSettingsDomain).asDouble().value_or(0);
  // One queue for all requests. Being serial, it keeps two device actions from interleaving in
  // record(), which reads a list and writes it back.
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.Seekwell.answers");
  queue->after(delay > 0 ? delay : 0, std::move(answer));
}

// An unset key or a value that is not an array gives an empty list; items that are not strings are
// skipped.
std::vector<std::string> recorded(const char* key) {
  std::vector<std::string> ids;
  const Value value = settings().copyAppValue(key, kSKWPSettingsDomain);
  if (const auto* array = value.asArray()) {
    for (const auto& item : *array) {
      if (const auto* text = item.asString()) ids.push_back(*text);
    }
  }
  return ids;
}

// Rewrites the whole list with `udid` at the end. Duplicates stay: marking a device twice lists it
// twice.
std::optional<Error> record(const char* key, const std::string& udid) {
  Array ids;
  for (auto& id : recorded(key)) ids.push_back(Value(id));
  ids.push_back(Value(udid));
  if (auto set = settings().setAppValue(key, Value(std::move(ids)), kSKWPSettingsDomain); !set.ok()) return set.error();
  if (auto saved = settings().synchronize(kSKWPSettingsDomain); !saved.ok()) return saved.error();
  return std::nullopt;
}

// `key` is captured as a bare pointer and used after the call has returned, so it must be a string
// literal or live as long. The token is checked before the device, so with both empty the error is
// code 1.
void deviceAction(const char* key, const std::string& udid, const std::string& token,
                  std::function<void(const std::optional<Error>&)> completion) {
  answerLater([key, udid, token, completion = std::move(completion)] {
    std::optional<Error> error;
    if (token.empty()) {
      error = Error::withDescription(kSKWPErrorDomain, 1, "no account token");
    } else if (udid.empty()) {
      error = Error::withDescription(kSKWPErrorDomain, 2, "no device");
    } else {
      error = record(key, udid);
    }
    // The action is carried out even when nobody wants the answer.
    if (completion) completion(error);
  });
}

}  // namespace

SKWPManager& SKWPManager::sharedInstance() {
  static SKWPManager manager;
  return manager;
}

void SKWPManager::stateWithCompletion(std::function<void(std::int64_t, const std::optional<Error>&)> completion) {
  answerLater([completion = std::move(completion)] {
    // The flag is read at answer time, so a change made during the delay still counts.
    if (completion) completion(flag("DeviceLocatorEnabled") ? SKWPStateEnabled : SKWPStateDisabled, std::nullopt);
  });
}

void SKWPManager::markAsMissingSupportedForPairedDeviceWithUDID(
    const std::string& udid, std::function<void(bool, const std::optional<Error>&)> completion) {
  answerLater([udid, completion = std::move(completion)] {
    if (!completion) return;
    if (udid.empty()) {
      completion(false, Error::withDescription(kSKWPErrorDomain, 2, "no device"));
      return;
    }
    completion(flag("MarkAsMissingAllowed"), std::nullopt);
  });
}

std::optional<Error> SKWPManager::enableInContext(std::int64_t context) {
  // Checked before anything is written, so a configured failure leaves the stored state as it was.
  if (flag("EnableFails")) return Error::withDescription(kSKWPErrorDomain, 3, "device finding cannot be turned on");
  auto& d = settings();
  if (auto set = d.setAppValue("DeviceLocatorEnabled", Value(true), kSKWPSettingsDomain); !set.ok()) return set.error();
  if (auto set = d.setAppValue("EnabledInContext", Value(context), kSKWPSettingsDomain); !set.ok()) return set.error();
  // One synchronize covers both values set above.
  if (auto saved = d.synchronize(kSKWPSettingsDomain); !saved.ok()) return saved.error();
  return std::nullopt;
}

void SKWPManager::markPairedDeviceAsMissing(const std::string& udid, const std::string& token,
                                            std::function<void(const std::optional<Error>&)> completion) {
  deviceAction("MissingDevices", udid, token, std::move(completion));
}

void SKWPManager::disableActivationLockForPairedDevice(const std::string& udid, const std::string& token,
                                                       std::function<void(const std::optional<Error>&)> completion) {
  deviceAction("LockReleasedDevices", udid, token, std::move(completion));
}

std::vector<std::string> SKWPManager::missingDevices() { return recorded("MissingDevices"); }
std::vector<std::string> SKWPManager::lockReleasedDevices() { return recorded("LockReleasedDevices"); }

}  // namespace platform::devicefinding

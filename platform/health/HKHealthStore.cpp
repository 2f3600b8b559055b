/*
 * Serves health data from device settings that hold both the stored values and the switches making
 * an operation fail, wait or stay silent. The asynchronous operations all pass through answer(),
 * which reads the switches during the call and queues the remaining work on one serial queue.
 * Stored data is read or written only in that queued step, so a lookup sees the settings as they
 * are when the answer is due. characteristics() and moveGoal() bypass the queue and read at once,
 * so a save still waiting there is not yet visible to them.
 */
#include "platform/health/HKHealthStore.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace platform::health {

namespace {

log::Logger& healthLog() { return log::Logger::get("com.orvek.healthd", "store"); }

Value setting(const std::string& key) { return UserDefaults::shared().copyAppValue(key, kHKSettingsDomain); }

Dictionary toDictionary(const HKCharacteristics& c) {
  return Dictionary{{"biologicalSex", Value(static_cast<std::int64_t>(c.biologicalSex))},
                    {"weight", Value(c.weightKilograms)},
                    {"leanBodyMass", Value(c.leanBodyMassKilograms)},
                    {"height", Value(c.heightCentimetres)},
                    {"birthYear", Value(static_cast<std::int64_t>(c.birthYear))},
                    {"wheelchairUse", Value(static_cast<std::int64_t>(c.wheelchairUse))}};
}

// The integer reading is the fallback for a value that gives no double, so a weight stored as the
// integer 70 still comes out as 70.0.
double number(const Value& value) {
  if (auto d = value.asDouble()) return *d;
  return static_cast<double>(value.int64Value());
}

}  // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new.
std::shared_ptr<HKHealthStore> HKHealthStore::create() { return std::shared_ptr<HKHealthStore>(new HKHealthStore()); }

HKHealthStore::HKHealthStore() : queue_(dispatch::Queue::serial("com.orvek.healthd.store")) {}

void HKHealthStore::answer(const std::string& op, std::function<void(const std::optional<Error>&)> answer) {
  // The callback is dropped here, so a caller that must go on regardless needs a time limit of its
  // own.
  if (setting(op + "Silent").boolValue()) {
    healthLog().log("%{public}@ left without an answer (device setting)", op);
    return;
  }
  std::optional<Error> error;
  const Value failure = setting(op + "Error");
  // A failure setting that is empty or not text counts as no failure.
  if (failure.isString() && !failure.stringValue().empty()) {
    error = Error::withDescription(kHKErrorDomain, 1, failure.stringValue());
  }
  const double delay = number(setting(op + "Delay"));
  // A negative delay such as -3 becomes 0, and even then the answer goes through the queue. The
  // error is captured by value, so later changes to the switch do not affect this answer.
  queue_->after(delay > 0 ? delay : 0, [answer = std::move(answer), error] { answer(error); });
}

void HKHealthStore::fetchHasExistingMoveGoal(
    std::function<void(bool hasGoal, const std::optional<Error>& error)> completion) {
  answer("Lookup", [completion = std::move(completion)](const std::optional<Error>& error) {
    // A failed lookup also reports false, so false means "no goal" only when the error is empty.
    const bool has = !error && !setting("MoveGoal").isNull();
    if (completion) completion(has, error);
  });
}

HKCharacteristics HKHealthStore::characteristics() const {
  const Value stored = setting("Characteristics");
  HKCharacteristics c;
  c.biologicalSex = static_cast<int>(stored["biologicalSex"].int64Value());
  c.weightKilograms = number(stored["weight"]);
  c.leanBodyMassKilograms = number(stored["leanBodyMass"]);
  c.heightCentimetres = number(stored["height"]);
  c.birthYear = static_cast<int>(stored["birthYear"].int64Value());
  c.wheelchairUse = static_cast<int>(stored["wheelchairUse"].int64Value());
  return c;
}

void HKHealthStore::commitCharacteristics(const HKCharacteristics& characteristics, Done completion) {
  answer("Commit", [characteristics, completion = std::move(completion)](const std::optional<Error>& error) {
    std::optional<Error> result = error;
    if (!result) {
      // One value: the profile is stored whole or not at all.
      auto written = UserDefaults::shared().setAppValue("Characteristics", Value(toDictionary(characteristics)),
                                                        kHKSettingsDomain);
      if (!written.ok()) result = written.error();
    }
    if (completion) completion(result);
  });
}

void HKHealthStore::saveMoveGoal(double kilocalories, Done completion) {
  answer("GoalSave", [kilocalories, completion = std::move(completion)](const std::optional<Error>& error) {
    std::optional<Error> result = error;
    if (!result) {
      auto written = UserDefaults::shared().setAppValue("MoveGoal", Value(kilocalories), kHKSettingsDomain);
      if (!written.ok()) result = written.error();
    }
    if (completion) completion(result);
  });
}

std::optional<double> HKHealthStore::moveGoal() const {
  const Value goal = setting("MoveGoal");
  // No stored goal is kept apart from a stored goal of 0, which comes back as 0.
  if (goal.isNull()) return std::nullopt;
  return number(goal);
}

}  // namespace platform::health

// The phone's health-data store, as the set-up's health pages use it.
//
// Contract:
// - Every asynchronous answer comes once, on the store's own serial queue, never inside
//   the call; the caller moves it where it needs it.
// - Kept in the device settings of the domain kHKSettingsDomain: "Characteristics" (a
//   dictionary: the HKCharacteristics fields by name) and "MoveGoal" (the daily move goal
//   in kilocalories). Each is written as one value, so a goal or a profile is stored whole
//   or not at all.
// - Device settings that make the store misbehave, each per operation, where OP is
//   "Lookup" (the existing move-goal lookup), "Commit" (the characteristics) or "GoalSave":
//   "<OP>Error" (a text: the operation fails with it, nothing is written),
//   "<OP>Delay" (seconds before the answer; the write happens then),
//   "<OP>Silent" (yes: the answer never comes and nothing is written).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"

namespace platform::health {

inline constexpr const char* kHKSettingsDomain = "com.orvek.healthd";
inline constexpr const char* kHKErrorDomain = "com.orvek.healthd";

// Biological sex 0 not set, 1 female, 2 male, 3 other; wheelchair use 0 not set, 1 no, 2 yes.
struct HKCharacteristics {
  int biologicalSex = 0;
  double weightKilograms = 0;
  double leanBodyMassKilograms = 0;
  double heightCentimetres = 0;
  int birthYear = 0;
  int wheelchairUse = 0;
  bool operator==(const HKCharacteristics&) const = default;
};

class HKHealthStore {
 public:
  using Done = std::function<void(const std::optional<Error>& error)>;
  static std::shared_ptr<HKHealthStore> create();

  // Whether the user already has a move goal.
  void fetchHasExistingMoveGoal(std::function<void(bool hasGoal, const std::optional<Error>& error)> completion);
  HKCharacteristics characteristics() const;
  void commitCharacteristics(const HKCharacteristics& characteristics, Done completion);
  void saveMoveGoal(double kilocalories, Done completion);
  std::optional<double> moveGoal() const;

 private:
  HKHealthStore();
  // Runs `answer` as the settings for OP say: nothing (silent), after the delay, or at once
  // with the configured failure.
  void answer(const std::string& op, std::function<void(const std::optional<Error>&)> answer);
  std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::health

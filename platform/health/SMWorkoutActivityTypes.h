// The kinds of workout the store knows, by code, with the distance type each one counts
// (none for the kinds that cover no distance, such as yoga).
//
// Contract:
// - Codes are the store's and never change meaning; 3000 is "Other", kept last by the
//   screens that list them.
// - A distance type is a quantity type measured in metres ("m").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::health {

inline constexpr std::int64_t kSMWorkoutActivityTypeOther = 3000;
inline constexpr std::int64_t kSMWorkoutActivityTypeRunning = 37;
inline constexpr const char* kSMWorkoutActivityTypeKey = "WorkoutActivityType";

struct SMWorkoutActivityType {
  std::int64_t code = 0;
  std::string name;
  std::optional<std::string> distanceType;
  bool deprecated = false;
};

// Every kind, in code order.
const std::vector<SMWorkoutActivityType>& SMWorkoutActivityTypes();
std::optional<SMWorkoutActivityType> SMWorkoutActivityTypeForCode(std::int64_t code);

}  // namespace platform::health

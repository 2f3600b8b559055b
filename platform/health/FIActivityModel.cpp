/*
 * Estimates a profile's daily energy use, derives the proposed move goals from it, and keeps the
 * ring explanation flag in the fitness defaults domain.
 */
#include "platform/health/FIActivityModel.h"

#include <algorithm>
#include <cmath>

#include "platform/base/UserDefaults.h"

namespace platform::health {

namespace {
constexpr const char* kFitnessDomain = "com.orvek.fitness";
}

double FIBasalMetabolicRate(const HKCharacteristics& profile, int currentYear) {
  const double weight = profile.weightKilograms > 0 ? profile.weightKilograms : 70;
  const double height = profile.heightCentimetres > 0 ? profile.heightCentimetres : 170;
  // A birth year later than currentYear counts as missing, so the age is never negative.
  const int age = profile.birthYear > 0 && profile.birthYear <= currentYear ? currentYear - profile.birthYear : 35;
  // A weight-height-age estimate; the sexes differ by a constant, "not set" and "other"
  // take the middle.
  const double offset = profile.biologicalSex == 2 ? 5 : profile.biologicalSex == 1 ? -161 : -78;
  // With every default and no sex set this gives 700 + 1062.5 - 175 - 78 = 1509.5. The floor of
  // 500 holds for very small or very old profiles.
  return std::max(500.0, 10 * weight + 6.25 * height - 5 * age + offset);
}

std::vector<double> FIActivityMoveGoals(double basalMetabolicRate) {
  std::vector<double> goals;
  for (double share : {0.2, 0.3, 0.4}) {
    // From 1509.5 the goals are 301.9, 452.85 and 603.8, not rounded here.
    goals.push_back(std::clamp(basalMetabolicRate * share, kFIMinimumMoveGoal, kFIMaximumMoveGoal));
  }
  return goals;
}

void FISetNeedsActivityRingExplanation(bool needs) {
  (void)UserDefaults::shared().setAppValue("NeedsActivityRingExplanation", Value(needs), kFitnessDomain);
}

bool FINeedsActivityRingExplanation() {
  return UserDefaults::shared().getAppBooleanValue("NeedsActivityRingExplanation", kFitnessDomain);
}

}  // namespace platform::health

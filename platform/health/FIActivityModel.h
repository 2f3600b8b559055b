// The fitness model the set-up's move-goal page uses: the basal metabolic rate of a
// profile, the move goals proposed for three activity levels (lightly, moderately,
// highly active), the bounds and step of a goal, all in kilocalories.
#pragma once

#include <vector>

#include "platform/health/HKHealthStore.h"

namespace platform::health {

inline constexpr double kFIMinimumMoveGoal = 10;
inline constexpr double kFIMaximumMoveGoal = 9990;
inline constexpr double kFIMoveGoalIncrement = 10;

// Kilocalories a day; a profile with no weight, height or birth year takes typical values.
double FIBasalMetabolicRate(const HKCharacteristics& profile, int currentYear);
// One goal per activity level, in order; never below kFIMinimumMoveGoal.
std::vector<double> FIActivityMoveGoals(double basalMetabolicRate);
// The flag that the wrist device explains the activity rings at first use.
void FISetNeedsActivityRingExplanation(bool needs);
bool FINeedsActivityRingExplanation();

}  // namespace platform::health

// The activity app's shared vocabulary: layout numbers, tab icon names, quick-action
// identifiers and in-process notification names, used by every screen and cache.
#pragma once

#include "platform/health/SMHealthTypes.h"

namespace fitness {

inline constexpr double kMonthDayNavigationAnimationDuration = 0.91;
inline constexpr double kLeftMonthViewMargin = 5.0;
inline constexpr double kFitWeekLeftMarginSmall = 3.5;
inline constexpr double kFitWeekLeftMarginLarge = 19.0;
inline constexpr double kLargeRingsDiameter = 40.0;
inline constexpr double kSmallRingsDiameter = 30.0;
inline constexpr double kTransitionLoadingScreenTime = 0.5;
inline constexpr double kWeekDefaultHeight = 65.0;
inline constexpr double kSpacingForDateTitle = 50.0;
inline constexpr double kRingSpacingFromPaletteTop = 1.0;
inline constexpr double kMarginInDayViewPlatter = 16.0;
inline constexpr double kSmallRingInterspacing = 1.5;
inline constexpr int kRingsPerGroup = 3;
inline constexpr double kDayLabelDiameter = 25.0;
inline constexpr double kFitWeekMinimizedLeftMarginSmall = 78.0;
inline constexpr double kFitWeekMinimizedLeftMarginLarge = 88.0;
inline constexpr double kLeftMinimizedMonthViewOffset = 10.0;
inline constexpr double kSnapBackAnimationTime = 0.4;

inline constexpr const char* kHistoryIconName = "history-icon";
inline constexpr const char* kWorkoutsIconName = "workouts-icon";
inline constexpr const char* kAchievementsIconName = "achievements-icon";
inline constexpr const char* kSharingIconName = "sharing-icon";

inline constexpr const char* kFWMonthViewShortcutItem = "com.orvek.Fitness.openmonthviewshortcut";
inline constexpr const char* kFWWorkoutListShortcutItem = "com.orvek.Fitness.openworkoutlistshortcut";
inline constexpr const char* kFWAchievementsShortcutItem = "com.orvek.Fitness.openachievementsshortcut";
inline constexpr const char* kFWSharingShortcutItem = "com.orvek.Fitness.opensocialshortcut";
inline constexpr const char* kFWShareTodayActivityShortcutItem = "com.orvek.Fitness.sharetodayactivityshortcut";

inline constexpr const char* FitnessCurrentDateChangedNotification = "FitnessCurrentDateChangedNotification";
inline constexpr const char* FitnessActivitySummaryCacheChangedNotification = "FitnessActivitySummaryCacheChangedNotification";
inline constexpr const char* kNotificationKeyActivitySummaryRange = "range";
inline constexpr const char* FitnessWorkoutsCacheChangedNotification = "FitnessActivityWorkoutsChangedNotification";
inline constexpr const char* FitnessBadgesChangedNotification = "FitnessBadgesChangedNotification";
// Posted by the day pager (as object) once a page change it was asked for elsewhere has settled.
inline constexpr const char* kDayPagingViewControllerDayDidSettleNotification = "DayPagingViewControllerDayDidSettleNotification";

// The application's URL schemes.
inline constexpr const char* kActivityTodayScheme = "activitytoday";
inline constexpr const char* kASActivitySharingScheme = "activitysharing";

// Where a share picture waits for the share sheet, under the device root.
inline constexpr const char* kFitnessShareFolder = "/var/mobile/Containers/Data/Fitness/tmp";

// The application's standard defaults: set once a move goal has been seen.
inline constexpr const char* kFitnessDefaultsDomain = "com.orvek.Fitness";
// Set once a paired watch that counts flights climbed was seen; never cleared.
inline constexpr const char* kFlightsClimbedDevicePairedKey = "FlightsClimbedDevicePairedKey";
// The registry's capability of a watch that counts flights climbed (its altimeter).
inline constexpr const char* kFWElevationCapability = "D1DBCF21-D875-4EA8-B63E-8182578C0B0C";
inline constexpr const char* kFitnessShouldSkipSplashScreenKey = "FitnessShouldSkipSplashScreen";
// The first day of the fitness week is the health store's (platform/health/SMHealthTypes.h).
inline constexpr const char* kFirstDayOfFitnessWeekKey = platform::health::kSMFirstDayOfFitnessWeekKey;
inline constexpr const char* kSMFirstDayOfFitnessWeekDidChangeNotification =
    platform::health::kSMFirstDayOfFitnessWeekDidChangeNotification;

}  // namespace fitness

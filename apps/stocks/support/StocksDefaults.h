// The app's own names: its defaults' domain and keys, its notices, its news refresh and the
// parts of its timed launch.
#pragma once

#include <cstdint>

namespace stocks {

inline constexpr const char* kAppDefaultsDomain = "com.orvek.stocks";
inline constexpr const char* kScrollPointKey = "scrollPoint";
inline constexpr const char* kSavedDetailViewTypeKey = "SASavedDetailViewType";
inline constexpr const char* kSyncPreferencesMessageKey = "TXVarnholtMessageSyncPreferences";
inline constexpr const char* kDidFlipNotification = "DidFlipWidget_PPT";
inline constexpr double kNewsRefreshInterval = 300.0;
// The parts of the performance runner's extended launch, each told once it has shown.
enum ExtendedLaunchTask : std::int32_t {
  kLaunchTaskKeyFigures = 1,
  kLaunchTaskNews = 2,
  kLaunchTaskChart = 4,
  kLaunchTasksComplete = 7
};

}  // namespace stocks

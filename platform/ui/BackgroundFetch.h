// The background fetch: the system wakes an application in the background now and then to
// fetch new content, and the application reports once how it went. An application
// delegate that takes part also adopts UIBackgroundFetchDelegate.
#pragma once

#include <functional>

namespace platform::ui {

class UIApplication;

enum class UIBackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };

// "newData", "noData", "failed".
inline const char* backgroundFetchResultName(UIBackgroundFetchResult result) {
  switch (result) {
    case UIBackgroundFetchResult::NewData: return "newData";
    case UIBackgroundFetchResult::NoData: return "noData";
    default: return "failed";
  }
}

inline constexpr double UIApplicationBackgroundFetchIntervalMinimum = 0;

class UIBackgroundFetchDelegate {
 public:
  virtual ~UIBackgroundFetchDelegate() = default;
  virtual void applicationPerformFetchWithCompletionHandler(UIApplication& application,
                                                            std::function<void(UIBackgroundFetchResult)> completion) = 0;
};

}  // namespace platform::ui

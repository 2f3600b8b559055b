// The service container handed to every screen of Viduva: the health store, the user
// defaults in the store, the notification manager, the favourites, the sample-type
// update and date-range controllers and the user activity manager. Made once at launch.
#pragma once

#include <memory>

#include "apps/Viduva/app/QMServices.h"
#include "apps/Viduva/app/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"

namespace viduva {

class QMProfile {
 public:
  QMProfile();
  const std::shared_ptr<SMHealthStore>& healthStore() const { return healthStore_; }
  QMUserDefaults& userDefaults() { return *userDefaults_; }
  QMNotificationManager& notificationManager() { return *notificationManager_; }
  QMFavoriteDisplayTypesController& favoritesController() { return *favorites_; }
  QMSampleTypeUpdateController& sampleTypeUpdateController() { return *updateController_; }
  QMSampleTypeDateRangeController& sampleTypeDateRangeController() { return *dateRangeController_; }
  QMUserActivityManager& userActivityManager() { return userActivityManager_; }

 private:
  std::shared_ptr<SMHealthStore> healthStore_;
  std::shared_ptr<QMUserDefaults> userDefaults_;
  std::shared_ptr<QMNotificationManager> notificationManager_;
  std::unique_ptr<QMFavoriteDisplayTypesController> favorites_;
  std::shared_ptr<QMSampleTypeUpdateController> updateController_;
  std::shared_ptr<QMSampleTypeDateRangeController> dateRangeController_;
  QMUserActivityManager userActivityManager_;
};

}  // namespace viduva

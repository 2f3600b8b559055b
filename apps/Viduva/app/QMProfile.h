// The service container handed to every screen of Viduva: the health store, the user
// defaults in the store, the notification manager, the favourites, the sample-type
// update and date-range controllers, the user activity manager, and what the charts use:
// the date cache, the unit controller, the chart data cache and the selected time scope.
// Made once at launch.
#pragma once

#include <memory>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/app/QMAppClients.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"

namespace viduva {

class QMProfile : public QMScreenServices {
 public:
  explicit QMProfile(const QMAppClients& clients = {});
  const std::shared_ptr<SMHealthStore>& healthStore() const override { return healthStore_; }
  QMUserDefaults& userDefaults() override { return *userDefaults_; }
  QMNotificationManager& notificationManager() override { return *notificationManager_; }
  QMFavoriteDisplayTypesController& favoritesController() override { return *favorites_; }
  QMSampleTypeUpdateController& sampleTypeUpdateController() override { return *updateController_; }
  QMSampleTypeDateRangeController& sampleTypeDateRangeController() override { return *dateRangeController_; }
  QMSampleTypeDateRangeController* sampleTypeDateRangeControllerIfAny() override { return dateRangeController_.get(); }
  QMUserActivityManager& userActivityManager() override { return userActivityManager_; }
  platform::healthui::SMDateCache& dateCache() override { return dateCache_; }
  platform::healthui::SMUnitPreferenceController& unitController() override { return unitController_; }
  QMChartDataCacheController& dataCacheController() override { return *dataCache_; }
  QMSelectedTimeScopeController& selectedTimeScopeController() override { return selectedTimeScope_; }
  std::shared_ptr<platform::ui::UIViewController> accessViewControllerForSample(
      const platform::health::SMSample& sample) override;
  // The user's order of the sources of each type (made on first use).
  QMSourceOrderController& sourceOrderController() override;
  // The one the application object started for this launch (the demo's, made on first use).
  QMStoreDataProvider& storeDataProvider() override;

 private:
  std::shared_ptr<SMHealthStore> healthStore_;
  std::shared_ptr<QMUserDefaults> userDefaults_;
  std::shared_ptr<QMNotificationManager> notificationManager_;
  std::unique_ptr<QMFavoriteDisplayTypesController> favorites_;
  std::shared_ptr<QMSampleTypeUpdateController> updateController_;
  std::shared_ptr<QMSampleTypeDateRangeController> dateRangeController_;
  QMUserActivityManager userActivityManager_;
  platform::healthui::SMDateCache dateCache_;
  platform::healthui::SMUnitPreferenceController unitController_;
  std::shared_ptr<QMChartDataCacheController> dataCache_;
  QMSelectedTimeScopeController selectedTimeScope_;
  std::shared_ptr<void> dayChanges_;
  std::shared_ptr<QMSourceOrderController> sourceOrder_;
};

}  // namespace viduva

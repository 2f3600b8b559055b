// What the data providers and the chart data cache reach through the service container:
// the health store, the per-sample-type update controller, the date cache, the unit
// controller, the chart data cache and the selected time scope. QMProfile (app/) is one.
// A screen is handed the wider QMScreenServices, which the app's QMProfile implements.
#pragma once

#include <memory>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace platform::ui {
class UIViewController;
}

namespace viduva {

class QMChartDataCacheController;
class QMSelectedTimeScopeController;
class QMSourceOrderController;
class QMStoreDataProvider;
class QMUserActivityManager;

class QMProfileServices {
 public:
  virtual ~QMProfileServices() = default;
  virtual const std::shared_ptr<SMHealthStore>& healthStore() const = 0;
  virtual QMSampleTypeUpdateController& sampleTypeUpdateController() = 0;
  virtual platform::healthui::SMDateCache& dateCache() = 0;
  virtual platform::healthui::SMUnitPreferenceController& unitController() = 0;
  virtual QMChartDataCacheController& dataCacheController() = 0;
  virtual QMSelectedTimeScopeController& selectedTimeScopeController() = 0;
  // The stored data's date ranges, where the container keeps them.
  virtual QMSampleTypeDateRangeController* sampleTypeDateRangeControllerIfAny() { return nullptr; }
  // The screen of the apps that may read or write a sample's type, where the container
  // has one (the lists below the app cannot make it themselves).
  virtual std::shared_ptr<platform::ui::UIViewController> accessViewControllerForSample(
      const platform::health::SMSample& /*sample*/) {
    return nullptr;
  }
};

// What a screen reaches of the app's service container, beside what the providers do: the
// user defaults in the store, the notification manager, the favourites, the stored data's
// date ranges, the restoration breadcrumbs, the user's order of each type's sources and the
// store's recommended apps for a type or category.
class QMScreenServices : public QMProfileServices {
 public:
  virtual QMUserDefaults& userDefaults() = 0;
  virtual QMNotificationManager& notificationManager() = 0;
  virtual QMFavoriteDisplayTypesController& favoritesController() = 0;
  virtual QMSampleTypeDateRangeController& sampleTypeDateRangeController() = 0;
  virtual QMUserActivityManager& userActivityManager() = 0;
  // Made on first use.
  virtual QMSourceOrderController& sourceOrderController() = 0;
  // The launch's own: a screen never reaches for a process-wide one.
  virtual QMStoreDataProvider& storeDataProvider() = 0;
};

}  // namespace viduva

// What the data providers and the chart data cache reach through the service container:
// the health store, the per-sample-type update controller, the date cache, the unit
// controller, the chart data cache and the selected time scope. QMProfile (app/) is one.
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

}  // namespace viduva

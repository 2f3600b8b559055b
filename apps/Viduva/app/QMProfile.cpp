/*
 * Builds the services that Viduva's screens share and wires them to one health store. The
 * constructor makes the store first and hands it to the controllers, then starts the date ranges,
 * lets the chart cache follow the store's changes and registers the factories that charts and
 * summary cells use later. The source order waits for its first use, and the store data provider
 * is a shared instance that this container does not own.
 */
#include "apps/Viduva/app/QMProfile.h"

#include "apps/Viduva/Models/Categories/QMInteractiveChartDataSources.h"
#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "apps/Viduva/Models/Data/QMStoreDataProvider.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"
#include "apps/Viduva/Models/QMActivitySummaryProvider.h"
#include "apps/Viduva/app/QMTabBarController.h"
#include "platform/dispatch/DayChange.h"
#include "platform/dispatch/Queue.h"

namespace viduva {

// Members are initialised in the header's order, not this list's, so healthStore_ must stay
// declared before everything built from it, and updateController_ before dataCache_.
QMProfile::QMProfile(const QMAppClients& clients)
    : healthStore_(clients.health ? SMHealthStore::create(*clients.health, clients.healthPushes) : SMHealthStore::create()),
      userDefaults_(std::make_shared<QMUserDefaults>(healthStore_)),
      notificationManager_(std::make_shared<QMNotificationManager>(healthStore_)),
      favorites_(std::make_unique<QMFavoriteDisplayTypesController>(userDefaults_)),
      updateController_(std::make_shared<QMSampleTypeUpdateController>(healthStore_)),
      dateRangeController_(std::make_shared<QMSampleTypeDateRangeController>(healthStore_)),
      dataCache_(std::make_shared<QMChartDataCacheController>(updateController_)) {
  dateRangeController_->start();
  // The summary cells' activity provider, one per container, which the chart data cache
  // makes on a cell's first ask.
  if (auto& make = QMDisplayTypeConstructors::shared().activitySummaryCellProvider; !make)
    make = [](std::shared_ptr<QMProfileServices> services) -> std::shared_ptr<QMActivitySummaryCellProvider> {
      // Services that are not a full QMScreenServices give no provider, so a null result is
      // possible.
      auto app = std::dynamic_pointer_cast<QMScreenServices>(services);
      return app ? QMActivitySummaryProvider::create(app) : nullptr;
    };
  userActivityManager_.levelBreadcrumbs = [](const std::vector<std::int64_t>& locators) {
    return QMTabBarController::activitiesForLevelLocators(locators, 0);
  };
  dataCache_->followChanges(healthStore_);
  // The factory keeps the store alive but holds unitController_ by plain pointer, so it must not
  // be called after this profile is gone.
  dataCache_->setInteractiveDataSourceFactory([store = healthStore_, units = &unitController_](
                                                  const platform::healthui::SMDisplayType& type, std::int64_t scope) {
    return std::static_pointer_cast<platform::healthui::SMChartDataSource>(
        QMInteractiveChartDataSources::qm_interactiveChartsDataSourceForTimeScope(type, scope, store, units));
  });
  // The charts' rolling periods move on with the day.
  dayChanges_ = platform::dispatch::observeCalendarDayChanges(platform::dispatch::Queue::main(),
                                                              [this] { dateCache_.dayDidChange(); });
  platform::ui::UNUserNotificationCenter::current().setDelegate(notificationManager_);
}

QMSourceOrderController& QMProfile::sourceOrderController() {
  // Later calls return the same controller; the reference lasts as long as the profile.
  if (!sourceOrder_) sourceOrder_ = std::make_shared<QMSourceOrderController>(healthStore_);
  return *sourceOrder_;
}

QMStoreDataProvider& QMProfile::storeDataProvider() { return QMStoreDataProvider::sharedInstance(); }

std::shared_ptr<platform::ui::UIViewController> QMProfile::accessViewControllerForSample(
    const platform::health::SMSample& sample) {
  return std::make_shared<QMAppAccessListViewController>(sample, healthStore_);
}

}  // namespace viduva

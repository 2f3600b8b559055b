#include "apps/Viduva/app/QMProfile.h"

namespace viduva {

QMProfile::QMProfile()
    : healthStore_(SMHealthStore::create()),
      userDefaults_(std::make_shared<QMUserDefaults>(healthStore_)),
      notificationManager_(std::make_shared<QMNotificationManager>(healthStore_)),
      favorites_(std::make_unique<QMFavoriteDisplayTypesController>(userDefaults_)),
      updateController_(std::make_shared<QMSampleTypeUpdateController>(healthStore_)),
      dateRangeController_(std::make_shared<QMSampleTypeDateRangeController>(healthStore_)) {
  dateRangeController_->start();
  platform::ui::UNUserNotificationCenter::current().setDelegate(notificationManager_);
}

}  // namespace viduva

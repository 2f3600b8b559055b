// Storlane's page in General > Storage: the host's rows of the health data, and a button
// that erases every health sample once the user confirmed it in an action sheet.
//
// Contract:
// - The erase is logged ("User requested Viduva data obliteration") and asked of the
//   health store off the main queue; a failure is logged and shown in an alert, never
//   passed over; the button's footer then says how it ended. Either way the size is asked again, and once it came the opening row's
//   app record and its "TOTAL_SIZE" hold it and the parent list and this page reload.
#pragma once

#include <memory>
#include <string>

#include "platform/storageusage/PSUsageBundleDetailController.h"
#include "platform/ui/Controllers.h"

namespace storlane {

inline constexpr const char* kQMWellnessDetailControllerClass = "QMWellnessUsageDetailController";
inline constexpr const char* kQMWellnessDeleteButtonID = "DELETE_HEALTH_DATA";
inline constexpr const char* kQMWellnessTotalSizeKey = "TOTAL_SIZE";

// The page's controller, by name, in the class registry.
void QMWellnessRegisterClasses();
// The model-specific form of a text's key ("<KEY>_PHONE", "<KEY>_PAD") for this device.
std::string QMModelSpecificLocalizedStringKeyForKey(const std::string& key);

class QMWellnessUsageDetailController : public platform::storageusage::PSUsageBundleDetailController {
 public:
  std::string className() const override { return kQMWellnessDetailControllerClass; }
  platform::settings::PSSpecifierArray loadSpecifiers() override;

  void showDeleteDataConfirmationAlert();
  void deleteRaveruRata();
  void updateUsage();

 private:
  bool erasing_ = false;
  std::string outcome_;  // how the last erase ended, under the button
};

}  // namespace storlane

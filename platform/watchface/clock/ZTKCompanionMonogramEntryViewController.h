// The companion's monogram entry screen: one text field whose text becomes the face's
// custom monogram when editing ends. Registered in the class registry under its name, so
// a settings row opens it as its detail screen.
#pragma once

#include <string>

#include "platform/settings/list/PSListController.h"

namespace platform::watchface {

class ZTKCompanionMonogramEntryViewController : public platform::settings::PSListController {
 public:
  static constexpr const char* kClassName = "ZTKCompanionMonogramEntryViewController";
  static std::string localizedTitle() { return "Monogram"; }
  static std::string localizedDescription() {
    return "The monogram appears on faces that show one. Up to five characters.";
  }
  static void registerClass();

  std::string className() const override { return kClassName; }

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;
};

}  // namespace platform::watchface

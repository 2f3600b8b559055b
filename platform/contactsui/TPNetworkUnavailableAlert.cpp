#include "platform/contactsui/TPNetworkUnavailableAlert.h"

namespace platform::contactsui {

std::shared_ptr<ui::UIAlertController> TPNetworkUnavailableAlertController(const std::string& providerIdentifier, int dialType) {
  if (providerIdentifier.empty()) return nullptr;
  const std::string what = dialType == 2 ? "call voicemail" : dialType == 1 ? "make an emergency call" : "make a call";
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      std::string("Airplane Mode"), "Turn off Airplane Mode or connect to Wi-Fi to " + what + ".", ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
  return alert;
}

}  // namespace platform::contactsui

/*
 * Builds the alert for a call that has no network to use and leaves presenting it to the caller,
 * who must expect null for an empty provider identifier. The provider chooses the title and
 * advice; the dial type only completes the sentence.
 */
#include "platform/contactsui/TPNetworkUnavailableAlert.h"

namespace platform::contactsui {

std::shared_ptr<ui::UIAlertController> TPNetworkUnavailableAlertController(const std::string& providerIdentifier, int dialType) {
  if (providerIdentifier.empty()) return nullptr;
  // Any value other than 1 or 2 reads as a normal call. With 2, the telephone network's message
  // ends "connect to Wi-Fi to call voicemail."
  const std::string what = dialType == 2 ? "call voicemail" : dialType == 1 ? "make an emergency call" : "make a call";
  // Another provider's call needs a data network, whatever the radio.
  if (providerIdentifier != "com.orvek.telephony" && providerIdentifier != "com.orvek.telephony.voicemail") {
    auto alert = ui::UIAlertController::alertControllerWithTitle(
        std::string("No Network Connection"), "Connect to Wi-Fi or a cellular data network to " + what + ".", ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
    return alert;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      std::string("Airplane Mode"), "Turn off Airplane Mode or connect to Wi-Fi to " + what + ".", ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default));
  return alert;
}

}  // namespace platform::contactsui

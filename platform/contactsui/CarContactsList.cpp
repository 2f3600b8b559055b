/*
 * Dials the first number of a chosen contact, darkens the list once its view is loaded, and
 * registers the controller so that it can be made by name.
 */
#include "platform/contactsui/CarContactsList.h"

#include <cstdio>

#include "platform/ui/Application.h"
#include "platform/ui/CarScreen.h"

namespace platform::contactsui {

CNBrennockContactsListViewController::CNBrennockContactsListViewController() {
  setTitle("Contacts");
  onSelectContact = [](const contacts::CNContact& contact) {
    if (contact.phoneNumbers.empty()) return;
    std::string digits;
    // Only characters that can be dialled are kept: "+1 (555) 010-0101" becomes "+15550100101". A
    // value with none of them places no call.
    for (char c : contact.phoneNumbers.front().value) {
      if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#') digits += c;
    }
    if (digits.empty()) return;
    ui::UIApplication::sharedApplication().openURL("tel:" + digits, {}, [](bool placed) {
      std::printf("car: contact call %s\n", placed ? "placed" : "refused");
      std::fflush(stdout);
    });
  };
}

void CNBrennockContactsListViewController::loadView() {
  // The base class loads its view first; the color is then set on its table.
  CNContactListViewController::loadView();
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.11));
}

void registerCarContactsListClass() {
  ui::registerViewControllerClass(kCNBrennockContactsListClass, [] { return std::make_shared<CNBrennockContactsListViewController>(); });
}

}  // namespace platform::contactsui

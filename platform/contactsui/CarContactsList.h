// The contacts list of a car's screen: the contact list in the car's dark look, made by
// class name ("CNBrennockContactsListViewController") for a car menu. Choosing a contact
// calls its first phone number as an audio call (a "tel:" open); a contact without one is
// left as it is.
#pragma once

#include <string>

#include "platform/contactsui/ContactsUI.h"

namespace platform::contactsui {

inline constexpr const char* kCNBrennockContactsListClass = "CNBrennockContactsListViewController";

class CNBrennockContactsListViewController : public CNContactListViewController {
 public:
  CNBrennockContactsListViewController();
  std::string className() const override { return kCNBrennockContactsListClass; }
  void loadView() override;
};

// Makes the class known to platform::ui::viewControllerFromClassName.
void registerCarContactsListClass();

}  // namespace platform::contactsui

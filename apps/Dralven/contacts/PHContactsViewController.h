// The contacts tab: the contact navigation of the contacts' screens, with the banner of the
// phone's own number above the list, the contact last shown brought back at the next
// launch, and the cards that "search:" URLs name.
//
// Contract:
// - The banner shows "My Number" and the own number that telephonyd's network status
//   gives, formatted, asked off the main queue and applied on it; any value stored under
//   "HideMyNumber" hides it. While the banner is wanted the number is asked again when
//   telephonyd tells that the number became known (its first registration, which may come
//   after the first answer) or changed, when it tells that the SIM was taken out (the
//   banner goes with the number), and at each change of the user's locale.
// - With "ContactsController.SaveAndLoadState" true, each card shown stores its contact's
//   identifier under "ContactsController.SavedDQUID", and a new tab shows that card again;
//   a saved contact that is gone shows the list.
// - "search:ID" shows the card of the contact whose record identifier ID is, a positive
//   decimal integer; any other ID, or one no contact has, is logged and shows nothing new.
// - Numbers and identifiers go to the log as private values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/Dralven/common/DVAppServices.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kDVContactsClass = "PHContactsViewController";
inline constexpr const char* kPHHideMyNumberKey = "HideMyNumber";
inline constexpr const char* kPHContactsSaveAndLoadStateKey = "ContactsController.SaveAndLoadState";
inline constexpr const char* kPHContactsSavedDQUIDKey = "ContactsController.SavedDQUID";

class PHContactsViewController : public platform::contactsui::CNContactNavigationController {
 public:
  // The own number's banner is wanted: a number's tap places a telephony call and
  // "HideMyNumber" holds nothing.
  bool shouldFetchTelephoneNumber() const;
  static constexpr std::int32_t kTabViewType = 3;
  static std::shared_ptr<PHContactsViewController> create(DVAppServices services);
  explicit PHContactsViewController(DVAppServices services);
  ~PHContactsViewController() override;
  std::string className() const override { return kDVContactsClass; }
  void viewWillAppear(bool animated) override;

  void fetchTelephoneNumber();
  const std::string& telephoneNumber() const { return telephoneNumber_; }
  // "search:ID"; true when a card was shown.
  bool handleURL(const std::string& url);
  // The positive record identifier of a "search:" URL, or nothing.
  static std::optional<std::int64_t> searchResultIdentifier(const std::string& url);

 private:
  void applyBanner();
  void restoreSavedContact();
  DVAppServices services_;
  std::string telephoneNumber_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::ui::NSNotificationCenter::Token preferencesObserver_ = 0, localeObserver_ = 0;
  int numberToken_ = -1, availableToken_ = -1, simToken_ = -1;
};

}  // namespace dralven

// The contacts' screens other applications embed: the contact list with its search and the
// banner of the phone's own number, the contact card (of a contact or of an unknown
// number) with the lines a caller puts above its numbers, the contact navigation that
// holds both, and the favorites entry picker.
//
// Contract:
// - Names are shown as CNSafeDisplayName makes them: direction overrides and isolates
//   are dropped and a name is cut at 200 characters, so no contact's text can turn or
//   swamp the screen around it.
// - The list reads the contacts store when it loads and again at reloadContacts(); a store
//   that cannot be read shows no rows and its error, never another list.
// - Contacts linked as one show as one row: the member preferred for the name (else the
//   first), holding every member's numbers and email addresses once.
// - The search keeps the contacts whose shown name holds the text (ignoring case) or
//   whose numbers hold its digits.
// - The banner shows "LABEL VALUE" above the rows while setShouldDisplayMeContactBanner
//   is on and a value is set.
// - The entry picker offers, for each number of the contact, a call, a video call and a
//   message, and for each email address a mail; picking one hands its favorites entry to
//   the picker's handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/contacts/Contact.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

namespace platform::contactsui {

inline constexpr std::size_t kCNMaximumShownNameLength = 200;

std::string CNSafeDisplayName(const std::string& name);
std::string CNDisplayNameOfContact(const contacts::CNContact& contact);
// "_$!<Mobile>!$_" as "mobile"; any other label as it is.
std::string CNLocalizedLabel(const std::string& label);

class CNContactListViewController : public ui::UITableViewController {
 public:
  CNContactListViewController();
  std::string className() const override { return "CNContactListViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;

  void reloadContacts();
  bool isSearching() const { return searching_; }
  void startSearching();
  void setSearchText(const std::string& text);
  const std::vector<contacts::CNContact>& shownContacts() const { return shown_; }

  void setMeContactBannerFootnoteLabel(std::optional<std::string> label);
  void setMeContactBannerFootnoteValue(std::optional<std::string> value);
  void setShouldDisplayMeContactBanner(bool shown);
  std::string bannerText() const;

  std::function<void(const contacts::CNContact&)> onSelectContact;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return static_cast<long>(shown_.size()); }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;

 private:
  void applyFilter();
  void layoutHeader();
  std::vector<contacts::CNContact> all_, shown_;
  std::string search_;
  bool searching_ = false;
  std::optional<std::string> bannerLabel_, bannerValue_;
  bool bannerShown_ = false;
  std::shared_ptr<ui::UIView> header_;
  std::shared_ptr<ui::UITextField> searchField_;
  std::shared_ptr<ui::UILabel> banner_, errorLabel_;
};

class CNContactViewController : public ui::UITableViewController {
 public:
  static std::shared_ptr<CNContactViewController> viewControllerForContact(const contacts::CNContact& contact);
  static std::shared_ptr<CNContactViewController> viewControllerForUnknownContact(const std::string& number);
  CNContactViewController();
  std::string className() const override { return "CNContactViewController"; }
  void loadView() override;

  const std::optional<contacts::CNContact>& contact() const { return contact_; }
  // What the card is of, for subclasses made before they know it.
  void setContact(const contacts::CNContact& contact);
  void setUnknownNumber(const std::string& number);
  std::string shownName() const;
  // Lines shown above the numbers (a recent call's occurrences, say).
  void setHeaderLines(std::string title, std::vector<std::string> lines);
  // A controller whose view stands under the name (a recent call's list); the card's
  // header grows to the view's intrinsic height each time the card lays out.
  void setContactHeaderViewController(std::shared_ptr<ui::UIViewController> header);
  const std::shared_ptr<ui::UIViewController>& contactHeaderViewController() const { return contactHeader_; }
  // A line under the name (where the number is from, say).
  void setMessage(std::optional<std::string> message);
  const std::optional<std::string>& message() const { return message_; }
  // The name shown when the card has no contact and no number.
  void setAlternateName(std::optional<std::string> name);
  static constexpr unsigned kCNContactActionCallBack = 0x80;
  unsigned actions = 0;
  bool allowsActions = true;
  bool allowsEditing = true;
  // Marks the number (by its labelled value's identifier) the card is about; an important
  // one shows in red.
  void highlightPropertyWithKey(const std::string& key, const std::string& identifier, bool important);
  struct Highlight {
    std::string key, identifier;
    bool important = false;
  };
  const std::optional<Highlight>& highlight() const { return highlight_; }
  void viewWillLayoutSubviews() override;
  std::function<void(const std::string& number)> onSelectPhoneNumber;

  long numberOfSectionsInTableView(ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(ui::UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::UITableView&, long section) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;

 private:
  std::optional<contacts::CNContact> contact_;
  std::string unknownNumber_;
  std::string linesTitle_;
  std::vector<std::string> lines_;
  std::shared_ptr<ui::UIViewController> contactHeader_;
  std::optional<std::string> message_, alternateName_;
  std::optional<Highlight> highlight_;
  std::shared_ptr<ui::UILabel> nameLabel_, messageLabel_;
  double headerHeight_ = 0;
};

// The preview of a contact's card a firm press shows over a list: the list (its delegate)
// says, for the point pressed, whether to show one (kPresent, after setting the contact,
// message, highlight view and source rectangle), that nothing is there (kNothingHere) or
// that the row has no contact to show (kNoContact).
class CNAvatarCardController;
class CNAvatarCardControllerDelegate {
 public:
  virtual ~CNAvatarCardControllerDelegate() = default;
  virtual long avatarCardControllerPresentationResultForLocation(CNAvatarCardController& controller, ui::CGPoint location) = 0;
  virtual ui::UIViewController* presentingViewControllerForAvatarCardController(CNAvatarCardController& controller) = 0;
};

class CNAvatarCardController {
 public:
  static constexpr long kPresent = 0, kNothingHere = 1, kNoContact = 2;
  CNAvatarCardControllerDelegate* delegate = nullptr;  // not owned
  ui::UIView* sourceView = nullptr;
  std::optional<contacts::CNContact> contact;
  std::optional<std::string> message;
  ui::UIView* highlightView = nullptr;
  ui::CGRect sourceRect{};
  // A firm press at a point of the source view: the delegate's answer; with kPresent the
  // card is shown over the presenting controller until dismiss().
  long pressAtLocation(ui::CGPoint location);
  void dismiss();
  const std::shared_ptr<CNContactViewController>& shownCard() const { return shown_; }

 private:
  std::shared_ptr<CNContactViewController> shown_;
};

// The maps service's card of a place: its name, category and address, with controllers
// others add above or below its own rows.
struct MKPlace {
  std::string name, category, address, phoneNumber;
};

class MKPlaceViewController : public ui::UIViewController {
 public:
  explicit MKPlaceViewController(MKPlace place);
  std::string className() const override { return "_MKPlaceViewController"; }
  void loadView() override;
  void viewWillLayoutSubviews() override;
  const MKPlace& place() const { return place_; }
  // Position 0 is the top.
  void addAdditionalViewController(std::shared_ptr<ui::UIViewController> controller, std::size_t position);
  const std::vector<std::shared_ptr<ui::UIViewController>>& additionalViewControllers() const { return additional_; }

 private:
  MKPlace place_;
  std::vector<std::shared_ptr<ui::UIViewController>> additional_;
  std::vector<std::shared_ptr<ui::UILabel>> labels_;
};

class CNContactNavigationController : public ui::UINavigationController {
 public:
  // Made through create(): the list is set once the controller is owned.
  static std::shared_ptr<CNContactNavigationController> create();
  CNContactNavigationController();
  std::string className() const override { return "CNContactNavigationController"; }
  // Sets the list as the root (create() and subclasses' makers call it once).
  void installList();
  std::shared_ptr<CNContactListViewController> contactListViewController() const { return list_; }
  void showCardForContact(const contacts::CNContact& contact, bool animated);
  // Called with each card shown.
  std::function<void(const contacts::CNContact&)> onShowCard;

 private:
  std::shared_ptr<CNContactListViewController> list_;
};

class CNFavoritesEntryPickerViewController : public ui::UITableViewController {
 public:
  explicit CNFavoritesEntryPickerViewController(const contacts::CNContact& contact);
  std::string className() const override { return "CNFavoritesEntryPickerViewController"; }
  const std::vector<contacts::TPFavoritesEntry>& entries() const { return entries_; }
  std::function<void(const contacts::TPFavoritesEntry&)> onPickEntry;

  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return static_cast<long>(entries_.size()); }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) override;

 private:
  std::vector<contacts::TPFavoritesEntry> entries_;
};

}  // namespace platform::contactsui

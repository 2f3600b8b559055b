// The add-friend screen: the recipient field, the suggestions (the recent mail and message
// recipients that either service reaches, one per person, by name) while the field is
// empty, the contacts' autocomplete while text is typed, the contact picker behind the add
// button, and the send through the invitation sending.
//
// Contract:
// - Only the first search ("*") builds the suggestions; typing during it keeps its results,
//   and the table's mode always follows the field's text.
// - Results of a search that is no longer the current one are dropped.
// - A typed address becomes a recipient only when, trimmed, it is an e-mail address or a
//   phone number with at least one digit; anything else stays as text.
// - A suggestion leaves the list once its destination is entered, compared sanitised (and
//   by the raw number when the number cannot be formatted).
// - More recipients than the list may still take: the friend-limit alert, and the one over
//   it is removed again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/sharing/FWInvitationSending.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/messageui/MessageUI.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"

namespace fitness {

// The display form of a phone number in the home country's format, or nothing when it does
// not parse as one.
std::optional<std::string> FWFormattedPhoneNumber(const std::optional<std::string>& number);
// Trimmed: an e-mail address (something@host.tld) or a phone number (dialling characters
// with at least one digit).
bool FWIsEmailDestination(const std::string& address);
bool FWIsPhoneNumberDestination(const std::string& address);
// 0 e-mail, 1 phone number, 5 anything else.
int FWGuessedKindForString(const std::string& address);

struct FWContactWithReachableDestination {
  std::optional<platform::contacts::CNContact> contact;
  std::string name;  // the person's full name as the search gave it
  std::optional<std::string> reachablePhoneNumber, reachableEmailAddress;
  std::string serviceIdentifier;
  std::string personKey() const;
  bool operator==(const FWContactWithReachableDestination&) const = default;
};

class FWAddFriendViewController;
class FWAddFriendViewControllerDelegate {
 public:
  virtual ~FWAddFriendViewControllerDelegate() = default;
  virtual void addFriendViewControllerDidDismiss(FWAddFriendViewController&) {}
};

// (addresses, started): sends the invitations; `started` runs once they are on their way.
using FWInvitationSender = std::function<void(const std::vector<std::string>&, std::function<void()>)>;

class FWAddFriendViewController : public platform::ui::UIViewController,
                                  public platform::messageui::MFComposeRecipientTextViewDelegate,
                                  public platform::messageui::MFContactsSearchConsumer {
 public:
  FWAddFriendViewController(std::shared_ptr<platform::activitysharing::ASFriendListSectionManager> manager,
                            FWInvitationSources sources, FWInvitationSender sender);
  std::string className() const override { return "FWAddFriendViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  std::weak_ptr<FWAddFriendViewControllerDelegate> delegate;

  platform::messageui::MFComposeRecipientTextView& recipientView() { return *recipientView_; }
  bool showsSuggestions() const { return showSuggestions_; }
  const std::vector<FWContactWithReachableDestination>& unselectedShownContacts() const { return unselected_; }
  const std::vector<platform::messageui::MFComposeRecipient>& searchResults() const { return searchResults_; }
  // A row as the user taps it (suggestion or search result).
  void selectRow(std::size_t row);
  void contactPickerDidSelectContact(const platform::contacts::CNContact& contact);
  void doneButtonTapped();
  void cancelButtonTapped();
  // Mode, rows and recipients, one entry each.
  std::vector<std::string> description() const;

  // The recipient field's delegate.
  void composeRecipientViewRequestAddRecipient(platform::messageui::MFComposeRecipientTextView&) override;
  void composeRecipientViewTextDidChange(platform::messageui::MFComposeRecipientTextView&, const std::string& text) override;
  void composeRecipientViewDidAddRecipient(platform::messageui::MFComposeRecipientTextView&,
                                           const platform::messageui::MFComposeRecipient& recipient) override;
  void composeRecipientViewDidRemoveRecipient(platform::messageui::MFComposeRecipientTextView&,
                                              const platform::messageui::MFComposeRecipient&) override;
  void composeRecipientViewDidFinishEnteringAddress(platform::messageui::MFComposeRecipientTextView&, const std::string& address) override;
  // The search's consumer.
  void consumeAutocompleteSearchResults(const std::vector<platform::messageui::MFComposeRecipient>& results, std::uint64_t taskID) override;
  void finishedSearchingForAutocompleteResults(std::uint64_t taskID) override;

 private:
  void searchForRecipientWithText(const std::string& text);
  void populateSuggestedContactsWithReachability();
  void setShowSuggestions(bool show);
  void setShownContacts(const std::vector<FWContactWithReachableDestination>& contacts);
  void refilterShownContacts();
  void mergeRecipient(const platform::messageui::MFComposeRecipient& recipient);
  void checkReachable(const std::string& address);
  void dismissAndNotifyDelegate();
  void reloadTable();

  std::shared_ptr<platform::activitysharing::ASFriendListSectionManager> manager_;
  FWInvitationSources sources_;
  FWInvitationSender sender_;
  std::shared_ptr<platform::messageui::MFComposeRecipientTextView> recipientView_;
  std::shared_ptr<platform::ui::UIScrollView> table_;
  std::vector<std::shared_ptr<platform::ui::UIView>> rows_;
  platform::messageui::MFContactsSearchManager searchManager_;
  platform::contacts::CNAutocompleteFetchContext context_;
  std::vector<std::string> currentFriendDestinations_, currentAccountAddresses_;
  std::uint64_t currentSearchTaskID_ = 0;
  std::uint64_t firstSearchTaskID_ = 0;
  std::vector<platform::messageui::MFComposeRecipient> pendingSearchResults_, searchResults_;
  std::vector<FWContactWithReachableDestination> reachableSuggestedContacts_, shownContacts_, unselected_;
  bool showSuggestions_ = false;
  bool finishedPopulatingSuggestions_ = false;
};

}  // namespace fitness

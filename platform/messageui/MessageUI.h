// The recipient entry other applications embed: the recipient field with its atoms, and the
// search manager that runs the contacts' autocomplete for it.
//
// Contract:
// - The field holds recipients (shown as atoms, which can be dimmed) and the text being
//   typed. Typing tells the delegate the new text; finishing the text tells it the address
//   typed; adding and removing recipients tell it too. Code that sets the text or clears it
//   tells nobody.
// - A device whose settings say it sends no text messages answers so to the can-send test.
// - A search runs off the main queue against the contacts store and the recents, and hands
//   its results to the consumer on the main queue, with the search's task identifier, then
//   says it has finished. A cancelled search hands over nothing more. A store or recents
//   file that cannot be read is logged and searched as having nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/contacts/CNAutocomplete.h"
#include "platform/contacts/Contact.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace platform::messageui {

// Message compose's can-send test: the device sends text messages unless its
// "com.orvek.Telephony" settings say "MessagesCanSendText" is "no".
struct MFMessageComposeViewController {
  static bool canSendText();
};

struct MFComposeRecipient {
  std::optional<contacts::CNContact> contact;
  std::string address;
  int kind = contacts::kCNAutocompleteOther;  // 0 e-mail, 1 phone number, 5 anything else
  std::string displayName;
  bool operator==(const MFComposeRecipient& o) const {
    return address == o.address && kind == o.kind && (contact ? contact->identifier : "") == (o.contact ? o.contact->identifier : "");
  }
};

class MFComposeRecipientTextView;

class MFComposeRecipientTextViewDelegate {
 public:
  virtual ~MFComposeRecipientTextViewDelegate() = default;
  virtual void composeRecipientViewRequestAddRecipient(MFComposeRecipientTextView&) {}
  virtual void composeRecipientViewTextDidChange(MFComposeRecipientTextView&, const std::string&) {}
  virtual void composeRecipientViewDidAddRecipient(MFComposeRecipientTextView&, const MFComposeRecipient&) {}
  virtual void composeRecipientViewDidRemoveRecipient(MFComposeRecipientTextView&, const MFComposeRecipient&) {}
  virtual void composeRecipientViewDidFinishEnteringAddress(MFComposeRecipientTextView&, const std::string&) {}
};

class MFComposeRecipientTextView : public ui::UIView {
 public:
  MFComposeRecipientTextView();
  std::string className() const override { return "MFComposeRecipientTextView"; }
  static double preferredHeight() { return 44; }
  void setLabel(const std::string& label);
  void setDelegate(std::weak_ptr<MFComposeRecipientTextViewDelegate> d) { delegate_ = std::move(d); }

  const std::vector<MFComposeRecipient>& recipients() const { return recipients_; }
  std::vector<std::string> uncommentedAddresses() const;
  void addRecipient(const MFComposeRecipient& recipient);
  void removeRecipient(const MFComposeRecipient& recipient);
  void setAtomDimmed(const std::string& address, bool dimmed);
  bool isAtomDimmed(const std::string& address) const;

  const std::string& text() const { return text_; }
  // The user typing: the delegate hears of the new text.
  void typeText(const std::string& text);
  // The user ending the text (return or comma): the delegate hears of the address.
  void finishEnteringRecipient();
  void clearText() { text_.clear(); relayout(); }
  void tapAddButton();
  void layoutSubviews() override;

 private:
  void relayout();
  std::weak_ptr<MFComposeRecipientTextViewDelegate> delegate_;
  std::shared_ptr<ui::UILabel> label_, textLabel_;
  std::shared_ptr<ui::UIButton> addButton_;
  std::vector<MFComposeRecipient> recipients_;
  std::vector<std::string> dimmed_;
  std::vector<std::shared_ptr<ui::UILabel>> atoms_;
  std::string text_;
};

class MFContactsSearchConsumer {
 public:
  virtual ~MFContactsSearchConsumer() = default;
  virtual void consumeAutocompleteSearchResults(const std::vector<MFComposeRecipient>& results, std::uint64_t taskID) = 0;
  virtual void finishedSearchingForAutocompleteResults(std::uint64_t taskID) = 0;
};

class MFContactsSearchManager {
 public:
  MFContactsSearchManager();
  ~MFContactsSearchManager();
  // Task identifiers start at 1.
  std::uint64_t searchForText(const std::string& text, const contacts::CNAutocompleteFetchContext& context,
                              std::weak_ptr<MFContactsSearchConsumer> consumer);
  void cancelTaskWithID(std::uint64_t taskID);
  void setSearchTypes(int types) { searchTypes_ = types; }
  int searchTypes() const { return searchTypes_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  int searchTypes_ = 0;
};

}  // namespace platform::messageui

/*
 * Drives the screen on which friends are picked and invited: a first wildcard search becomes
 * suggestions through reachability queries, and later searches follow the typed text. Typed
 * addresses, suggestion taps and picked contacts meet in one merge step. The field's callbacks
 * then enforce the limit, dim the entry until a service reaches it and refilter the suggestions.
 * Two pieces of state steer the flow: the current task ID decides whose results count, and
 * finishedPopulatingSuggestions_ separates the first search from the rest. viewDidLoad must run
 * before the other steps, because it creates the field they read.
 */
#include "apps/Fitness/sharing/FWAddFriend.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/sharing/FWFriendScreens.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"

namespace fitness {

namespace ui = platform::ui;
namespace mf = platform::messageui;
namespace cn = platform::contacts;
namespace as = platform::activitysharing;

namespace {

platform::log::Logger& addFriendLog() { return platform::log::Logger::get("com.orvek.activitysharing", "default"); }

constexpr const char* kHomeCountry = "US";
// The suggestions are built from this many of the first search's results.
constexpr std::size_t kMaximumSuggestionResults = 25;
constexpr double kAddFriendRowHeight = 52, kNoSuggestionsRowHeight = 196;

// Text made only of whitespace ends with a equal to b and gives an empty string. The casts matter
// because std::isspace is undefined for negative char values, which bytes above 127 can be.
std::string addFriendTrimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}


// The comparison is exact, byte for byte, so two spellings that differ only in case do not match
// here.
bool contactHasEmailDestination(const cn::CNContact& c, const std::string& destination) {
  for (const auto& e : c.emailAddresses)
    if (e.value == destination) return true;
  return false;
}

std::string digitsOf(const std::string& s) {
  std::string d;
  for (unsigned char c : s)
    if (std::isdigit(c)) d += static_cast<char>(c);
  return d;
}

// Like numbers: the same number to the number library, or one's digits ending the other's
// (a national form against the international one), with at least seven of them.
bool phoneNumbersAreLike(const std::string& a, const std::string& b) {
  // The library's verdict comes first; the digit comparison below only runs when it finds no
  // match.
  if (platform::telephony::TUPhoneNumbersMatch(a, b, kHomeCountry)) return true;
  const std::string da = digitsOf(a), db = digitsOf(b);
  // With equal lengths the two choices still pick different strings (db here, da below), so the
  // suffix test then becomes a plain equality test.
  const std::string& shorter = da.size() < db.size() ? da : db;
  const std::string& longer = da.size() < db.size() ? db : da;
  // "+1 (415) 555-0123" gives 14155550123 and "415-555-0123" gives 4155550123, a suffix of ten
  // digits, so they are alike. "55-0123" has only six digits and matches nothing by this route.
  return shorter.size() >= 7 && longer.ends_with(shorter);
}

bool contactHasPhoneNumberDestination(const cn::CNContact& c, const std::string& destination) {
  // Without this guard the digits inside a mail address could pass for a number, since digitsOf
  // drops everything else before comparing.
  if (!FWIsPhoneNumberDestination(destination)) return false;
  for (const auto& p : c.phoneNumbers)
    if (phoneNumbersAreLike(p.value, destination)) return true;
  return false;
}

// The destination a suggestion is compared by: the mail address, else the formatted number,
// else the number as stored (a number that does not format must still be found entered).
std::string suggestionDestination(const FWContactWithReachableDestination& s) {
  if (s.reachableEmailAddress) return *s.reachableEmailAddress;
  return FWFormattedPhoneNumber(s.reachablePhoneNumber).value_or(s.reachablePhoneNumber.value_or(""));
}

// Unlike suggestionDestination, a number that cannot be formatted yields an empty string here, and
// reloadTable then draws the row with the name alone.
std::string suggestionDetail(const FWContactWithReachableDestination& s) {
  if (s.reachableEmailAddress) return *s.reachableEmailAddress;
  return FWFormattedPhoneNumber(s.reachablePhoneNumber).value_or("");
}

}  // namespace

// Each stage can end in nullopt: no number, characters that do not belong in one, a number invalid
// for the home country, or an empty formatting result. Callers therefore choose their own fallback
// with value_or.
std::optional<std::string> FWFormattedPhoneNumber(const std::optional<std::string>& number) {
  if (!number || !FWIsPhoneNumberDestination(*number)) return std::nullopt;
  const std::string dialable = platform::telephony::TUDialableCharacters(*number);
  if (!platform::telephony::TUPhoneNumberIsValid(dialable, kHomeCountry)) return std::nullopt;
  std::string formatted = platform::telephony::TUFormatPhoneNumber(dialable, kHomeCountry);
  if (formatted.empty()) return std::nullopt;
  return formatted;
}

bool FWIsEmailDestination(const std::string& address) {
  static const std::regex pattern(R"(^(mailto:)?[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)");
  const std::string t = addFriendTrimmed(address);
  // The length is tested first, so the regular expression, whose matching can recurse deeply on
  // long input, is given at most 254 bytes.
  return t.size() <= 254 && std::regex_match(t, pattern);
}

bool FWIsPhoneNumberDestination(const std::string& address) {
  std::string t = addFriendTrimmed(address);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. A bare "tel:" leaves an empty string and is refused on the next line.
  if (t.rfind("tel:", 0) == 0) t = t.substr(4);
  if (t.empty() || t.size() > 64) return false;
  bool digit = false;
  for (unsigned char c : t) {
    if (std::isdigit(c)) digit = true;
    else if (!std::strchr("+-() .*#,;", c)) return false;
  }
  // Punctuation alone is not enough: "+-()" is refused, "*67" is accepted.
  return digit;
}

int FWGuessedKindForString(const std::string& address) {
  if (address.find('@') != std::string::npos || address.find("mailto:") != std::string::npos) return cn::kCNAutocompleteEmail;
  if (address.find("tel:") != std::string::npos ||
      std::any_of(address.begin(), address.end(), [](unsigned char c) { return std::isdigit(c); }))
    return cn::kCNAutocompletePhone;
  return cn::kCNAutocompleteOther;
}

// The prefixes keep identifiers and names apart, so a name that happens to equal an identifier
// cannot collide with it. Entries without an identifier count as the same person when their names
// are equal.
std::string FWContactWithReachableDestination::personKey() const {
  if (contact && !contact->identifier.empty()) return "contact:" + contact->identifier;
  return "name:" + name;
}

FWAddFriendViewController::FWAddFriendViewController(std::shared_ptr<as::ASFriendListSectionManager> manager,
                                                     FWInvitationSources sources, FWInvitationSender sender)
    : manager_(std::move(manager)), sources_(std::move(sources)), sender_(std::move(sender)) {
  // Read through the member because the parameter has already been moved from. This is a snapshot:
  // friends added after construction are not in it.
  currentFriendDestinations_ = manager_->allDestinationsForActiveOrPendingFriends();
  setTitle("Share Activity");
}

void FWAddFriendViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  recipientView_ = std::make_shared<mf::MFComposeRecipientTextView>();
  recipientView_->setLabel("To:");
  recipientView_->setAccessibilityIdentifier("addfriend.recipients");
  // This pointer shares ownership with the controller but points at its delegate base.
  // shared_from_this needs the controller to be owned by a shared_ptr already, so the view must
  // not be loaded from the constructor.
  recipientView_->setDelegate(std::shared_ptr<mf::MFComposeRecipientTextViewDelegate>(
      shared_from_this(), static_cast<mf::MFComposeRecipientTextViewDelegate*>(this)));
  searchManager_.setSearchTypes(17);
  currentAccountAddresses_ = sources_.ownAddresses ? sources_.ownAddresses() : std::vector<std::string>{};
  table_ = std::make_shared<ui::UIScrollView>();
  table_->setAccessibilityIdentifier("addfriend.table");
  context_.bundleIdentifiers = {cn::kCRRecentsDomainMail, cn::kCRRecentsDomainMessages};
  context_.predictsBasedOnOutgoingInteraction = true;
  finishedPopulatingSuggestions_ = false;
  // The search reads the field, the own addresses and the context, so all three are set up above.
  // The flag is cleared first because it is what marks this search as the one that builds the
  // suggestions.
  searchForRecipientWithText("*");
  view()->addSubview(recipientView_);
  view()->addSubview(table_);
  // With showSuggestions_ still false and no results yet, this draws no rows, so "No Suggestions"
  // does not appear while the first search is running.
  reloadTable();
}

void FWAddFriendViewController::viewWillAppear(bool) {
  // The controller keeps the bar buttons through its navigation item, so a strong capture in their
  // handlers would form a cycle and keep it alive.
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>("Send", ui::UIBarButtonItemStyle::Done, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->doneButtonTapped();
  }));
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>("Cancel", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->cancelButtonTapped();
  }));
}

void FWAddFriendViewController::viewDidLayoutSubviews() {
  const auto b = view()->bounds();
  const double top = view()->safeAreaInsets().top;
  // Integer division adds 26 points for each full group of three recipients: two add nothing,
  // three add 26, seven add 52. The cap of 30 percent leaves the table room; in a view 800 high
  // the field stops at 240.
  const double height = std::min(mf::MFComposeRecipientTextView::preferredHeight() +
                                     26.0 * static_cast<double>(recipientView_->recipients().size() / 3),
                                 0.3 * b.height());
  recipientView_->setFrame({0, top, b.width(), height});
  table_->setFrame({0, top + height, b.width(), b.height() - top - height});
}

// ---- search

void FWAddFriendViewController::searchForRecipientWithText(const std::string& text) {
  if (currentSearchTaskID_ != 0) {
    // The first search builds the suggestions: it is never cut short, and its results stay.
    if (currentSearchTaskID_ != firstSearchTaskID_ || finishedPopulatingSuggestions_) {
      searchManager_.cancelTaskWithID(currentSearchTaskID_);
      currentSearchTaskID_ = 0;
      pendingSearchResults_.clear();
    } else {
      // Text typed now is not lost: finishedSearchingForAutocompleteResults reads the field again
      // and starts the search for it.
      return;
    }
  }
  std::vector<std::string> chosen = recipientView_->uncommentedAddresses();
  chosen.insert(chosen.end(), currentAccountAddresses_.begin(), currentAccountAddresses_.end());
  // Only the first search passes the friends as already chosen, which concerns the suggestions.
  // Searches for typed text pass just the entered recipients and the user's own addresses.
  if (!finishedPopulatingSuggestions_) chosen.insert(chosen.end(), currentFriendDestinations_.begin(), currentFriendDestinations_.end());
  context_.otherAddressesAlreadyChosen = chosen;
  currentSearchTaskID_ = searchManager_.searchForText(
      text, context_, std::shared_ptr<mf::MFContactsSearchConsumer>(shared_from_this(), static_cast<mf::MFContactsSearchConsumer*>(this)));
  // Remembered so that the check at the top can recognise this task and let it run to its end.
  if (!finishedPopulatingSuggestions_) firstSearchTaskID_ = currentSearchTaskID_;
}

void FWAddFriendViewController::consumeAutocompleteSearchResults(const std::vector<mf::MFComposeRecipient>& results, std::uint64_t taskID) {
  // A search that was replaced or cancelled: its late rows belong to no text on screen.
  if (taskID != currentSearchTaskID_) return;
  // Rows may arrive in several batches; they are gathered here and reach the table only when the
  // search finishes.
  pendingSearchResults_.insert(pendingSearchResults_.end(), results.begin(), results.end());
}

void FWAddFriendViewController::finishedSearchingForAutocompleteResults(std::uint64_t taskID) {
  if (taskID != currentSearchTaskID_) return;
  // Cleared before anything else, because the follow-up search started below would otherwise take
  // this finished task for a running one and try to cancel it.
  currentSearchTaskID_ = 0;
  const bool first = !finishedPopulatingSuggestions_;
  std::vector<mf::MFComposeRecipient> results = std::move(pendingSearchResults_);
  // A moved-from vector has an unspecified content, so it is emptied explicitly before the next
  // search appends to it.
  pendingSearchResults_.clear();
  if (first) {
    if (results.size() > kMaximumSuggestionResults) results.resize(kMaximumSuggestionResults);
    searchResults_ = results;
    populateSuggestedContactsWithReachability();
    // Text typed while the first search ran: its own search now, and the mode follows it.
    if (!recipientView_->text().empty()) {
      setShowSuggestions(false);
      // These are still the wildcard results the suggestions were built from; left in place they
      // would be listed as matches for the typed text.
      searchResults_.clear();
      searchForRecipientWithText(recipientView_->text());
    }
  } else {
    searchResults_ = std::move(results);
  }
  reloadTable();
}

void FWAddFriendViewController::populateSuggestedContactsWithReachability() {
  // Keyed by destination so that a service's answer, which names only the destination, leads back
  // to its search result. Where two results share a destination, the later one replaces the
  // earlier.
  std::map<std::string, mf::MFComposeRecipient> byEmail, byPhone;
  for (const auto& r : searchResults_) {
    if (r.kind == cn::kCNAutocompleteEmail) byEmail[r.address] = r;
    else if (r.kind == cn::kCNAutocompletePhone) byPhone[r.address] = r;
    // All of a contact's addresses are queried, not just the one the search matched, so a person
    // found by an unreachable address can still be suggested through another.
    if (r.contact) {
      for (const auto& e : r.contact->emailAddresses) byEmail[e.value] = r;
      for (const auto& p : r.contact->phoneNumbers) byPhone[p.value] = r;
    }
  }
  std::set<std::string> destinations;
  for (const auto& [d, _] : byEmail) destinations.insert(d);
  for (const auto& [d, _] : byPhone) destinations.insert(d);
  reachableSuggestedContacts_.clear();
  // Set before the early return below, so that even an empty first search ends the initial phase
  // and later searches can be cancelled and replaced.
  finishedPopulatingSuggestions_ = true;
  searchManager_.setSearchTypes(19);
  setShowSuggestions(recipientView_->text().empty());
  if (destinations.empty()) return;
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  FWQueryAllServices(
      sources_, destinations,
      [weak, byEmail, byPhone](const std::string& service, const std::string& destination) {
        // Answers can arrive after the screen has gone; the lambda owns copies of both maps and
        // simply stops when the controller no longer exists.
        auto self = weak.lock();
        if (!self) return;
        FWContactWithReachableDestination s;
        s.serviceIdentifier = service;
        const mf::MFComposeRecipient* from = nullptr;
        // Mail is looked up first, so exactly one of the two reachable fields is set for any
        // suggestion that is kept.
        if (auto it = byEmail.find(destination); it != byEmail.end()) {
          from = &it->second;
          s.reachableEmailAddress = destination;
        } else if (auto ph = byPhone.find(destination); ph != byPhone.end()) {
          from = &ph->second;
          s.reachablePhoneNumber = destination;
        }
        if (!from) return;
        s.contact = from->contact;
        s.name = from->contact ? from->contact->displayName() : (from->displayName.empty() ? destination : from->displayName);
        // The first reachable destination of a person wins.
        const std::string key = s.personKey();
        for (const auto& existing : self->reachableSuggestedContacts_)
          if (existing.personKey() == key) return;
        self->reachableSuggestedContacts_.push_back(s);
        // While text is being typed, answers are only collected; setShowSuggestions(true) brings
        // them into the table once the field is empty again.
        if (self->showSuggestions_) self->setShownContacts(self->reachableSuggestedContacts_);
      },
      {});
}

void FWAddFriendViewController::setShowSuggestions(bool show) {
  showSuggestions_ = show;
  setShownContacts(show ? reachableSuggestedContacts_ : std::vector<FWContactWithReachableDestination>{});
  // Needed although refilterShownContacts reloads too: setShownContacts returns early when the
  // list is unchanged, yet the mode may have switched.
  reloadTable();
}

void FWAddFriendViewController::setShownContacts(const std::vector<FWContactWithReachableDestination>& contacts) {
  // This shortcut looks only at the contacts. A change in the entered recipients has to call
  // refilterShownContacts directly, as the add and remove callbacks do.
  if (contacts == shownContacts_) return;
  shownContacts_ = contacts;
  refilterShownContacts();
}

void FWAddFriendViewController::refilterShownContacts() {
  std::set<std::string> entered;
  for (const auto& r : recipientView_->recipients()) entered.insert(ASContactSanitizedDestination(r.address));
  unselected_.clear();
  for (const auto& s : shownContacts_)
    if (!entered.count(ASContactSanitizedDestination(suggestionDestination(s)))) unselected_.push_back(s);
  // Names compare byte by byte, so "Zed" sorts before "adam". Equal names keep the order in which
  // their answers arrived.
  std::stable_sort(unselected_.begin(), unselected_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  reloadTable();
}

// ---- the field

void FWAddFriendViewController::composeRecipientViewTextDidChange(mf::MFComposeRecipientTextView&, const std::string& text) {
  if (!text.empty()) {
    if (showSuggestions_) setShowSuggestions(false);
    searchForRecipientWithText(text);
    return;
  }
  setShowSuggestions(true);
  // During the first search the gathered rows must survive, since the suggestions are built from
  // them.
  if (finishedPopulatingSuggestions_) pendingSearchResults_.clear();
  searchResults_.clear();
  reloadTable();
}

void FWAddFriendViewController::composeRecipientViewDidFinishEnteringAddress(mf::MFComposeRecipientTextView& field,
                                                                             const std::string& address) {
  const std::string stripped = addFriendTrimmed(address);
  if (stripped.empty() || (!FWIsPhoneNumberDestination(stripped) && !FWIsEmailDestination(stripped))) {
    addFriendLog().log("A typed text that is no address stays as text (%{public}lu bytes)", address.size());
    return;
  }
  mergeRecipient({std::nullopt, stripped, FWGuessedKindForString(stripped), {}});
  field.clearText();
  composeRecipientViewTextDidChange(field, "");
}

void FWAddFriendViewController::composeRecipientViewDidAddRecipient(mf::MFComposeRecipientTextView& field,
                                                                    const mf::MFComposeRecipient& recipient) {
  // The field already holds the new recipient at this point: with three allowed, the fourth makes
  // 4 > 3 and is taken out before any query is made for it.
  if (field.recipients().size() > manager_->numberOfNewFriendsAllowed()) {
    field.removeRecipient(recipient);
    FWShowFriendLimitAlert(*this);
    return;
  }
  // Dimmed before the query starts, so that an answer, however quickly it comes, is what clears
  // the dimming. An address no service answers for stays dimmed.
  field.setAtomDimmed(recipient.address, true);
  checkReachable(recipient.address);
  refilterShownContacts();
  view()->setNeedsLayout();
}

void FWAddFriendViewController::composeRecipientViewDidRemoveRecipient(mf::MFComposeRecipientTextView&, const mf::MFComposeRecipient&) {
  refilterShownContacts();
}

void FWAddFriendViewController::checkReachable(const std::string& address) {
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  FWQueryAllServices(sources_, {address}, [weak](const std::string&, const std::string& destination) {
    if (auto self = weak.lock()) self->recipientView_->setAtomDimmed(destination, false);
  }, {});
}

void FWAddFriendViewController::mergeRecipient(const mf::MFComposeRecipient& n) {
  for (const auto& r : recipientView_->recipients()) {
    const bool match = r == n || r.address == n.address ||
                       (r.contact && (contactHasEmailDestination(*r.contact, n.address) || contactHasPhoneNumberDestination(*r.contact, n.address))) ||
                       (n.contact && (contactHasEmailDestination(*n.contact, r.address) || contactHasPhoneNumberDestination(*n.contact, r.address)));
    if (!match) continue;
    // A bare address adds nothing to the entry already there, so that one stays. A newcomer with a
    // contact replaces it instead, which gives the entry a name.
    if (!n.contact) return;
    // Copied because r may refer into the list that the removal changes; the break then leaves the
    // loop before it steps further through it.
    const mf::MFComposeRecipient old = r;
    recipientView_->removeRecipient(old);
    break;
  }
  recipientView_->addRecipient(n);
}

// ---- the table

void FWAddFriendViewController::selectRow(std::size_t row) {
  if (showSuggestions_) {
    if (row >= unselected_.size()) return;  // the no-suggestions row
    // The fields are copied into r before merging, because adding the recipient refilters
    // unselected_ and would leave s dangling.
    const auto& s = unselected_[row];
    mf::MFComposeRecipient r;
    r.contact = s.contact;
    r.displayName = s.name;
    r.address = s.reachableEmailAddress ? *s.reachableEmailAddress : s.reachablePhoneNumber.value_or("");
    r.kind = s.reachableEmailAddress ? cn::kCNAutocompleteEmail : cn::kCNAutocompletePhone;
    mergeRecipient(r);
    return;
  }
  if (row >= searchResults_.size()) return;
  // Taken by value, since searchResults_ is emptied by the text-change callback as well as below.
  const auto result = searchResults_[row];
  recipientView_->clearText();
  recipientView_->addRecipient(result);
  setShowSuggestions(true);
  searchResults_.clear();
  reloadTable();
}

void FWAddFriendViewController::reloadTable() {
  if (!table_) return;
  // Rows are rebuilt from nothing each time, so the index held by each tap handler fits the list
  // it was drawn from; selectRow still checks the range.
  for (auto& r : rows_) r->removeFromSuperview();
  rows_.clear();
  const double width = view()->bounds().width();
  double y = 0;
  auto addRow = [&](const std::string& text, const std::string& detail, double height, std::function<void()> tapped) {
    auto row = std::make_shared<ui::UIView>(ui::CGRect{0, y, width, height});
    auto l = std::make_shared<ui::UILabel>();
    l->setText(text.substr(0, 200));
    l->setFont(ui::UIFont::systemFontOfSize(16));
    l->setTextColor(tapped ? ui::UIColor::systemBlueColor() : ui::UIColor::darkGrayColor());
    if (!tapped) l->setTextAlignment(ui::NSTextAlignment::Center);
    // A lone label is centred vertically: 15 from the top in a row of 52, 87 in the one of 196.
    // With a detail line it moves up to 6.
    l->setFrame({16, detail.empty() ? (height - 22) / 2 : 6, width - 32, 22});
    row->addSubview(l);
    if (!detail.empty()) {
      auto d = std::make_shared<ui::UILabel>();
      d->setText(detail.substr(0, 200));
      d->setFont(ui::UIFont::systemFontOfSize(13));
      d->setTextColor(ui::UIColor::systemBlueColor());
      d->setFrame({16, 28, width - 32, 18});
      row->addSubview(d);
    }
    if (tapped) row->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([tapped](ui::UIGestureRecognizer&) { tapped(); }));
    table_->addSubview(row);
    rows_.push_back(row);
    y += height;
  };
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  auto tap = [weak](std::size_t i) {
    return [weak, i] {
      if (auto self = weak.lock()) self->selectRow(i);
    };
  };
  if (showSuggestions_) {
    auto header = std::make_shared<ui::UILabel>();
    header->setText("SUGGESTED");
    header->setFont(ui::UIFont::systemFontOfSize(12));
    header->setTextColor(ui::UIColor::systemGrayColor());
    header->setFrame({16, 8, width - 32, 18});
    table_->addSubview(header);
    // Kept among the rows so that the next reload removes the header with them.
    rows_.push_back(header);
    y = 32;
    if (unselected_.empty()) addRow("No Suggestions", {}, kNoSuggestionsRowHeight, {});
    for (std::size_t i = 0; i < unselected_.size(); ++i) addRow(unselected_[i].name, suggestionDetail(unselected_[i]), kAddFriendRowHeight, tap(i));
  } else {
    for (std::size_t i = 0; i < searchResults_.size(); ++i) {
      const auto& r = searchResults_[i];
      addRow(r.displayName.empty() ? r.address : r.displayName, r.address, kAddFriendRowHeight, tap(i));
    }
  }
  // After the loops y is the total height: three suggestions give 32 + 3 * 52 = 188, an empty list
  // 32 + 196 = 228.
  table_->setContentSize({width, y});
}

// ---- the picker and leaving

void FWAddFriendViewController::composeRecipientViewRequestAddRecipient(mf::MFComposeRecipientTextView& field) {
  field.clearText();
  auto picker = std::make_shared<platform::contactsui::CNContactListViewController>();
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  picker->onSelectContact = [weak](const cn::CNContact& contact) {
    if (auto self = weak.lock()) self->contactPickerDidSelectContact(contact);
  };
  auto nav = std::make_shared<ui::UINavigationController>(picker);
  nav->modalPresentationStyle = ui::UIModalPresentationStyle::CurrentContext;
  if (auto parent = parentViewController()) parent->presentViewController(nav, true);
  else presentViewController(nav, true);
}

void FWAddFriendViewController::contactPickerDidSelectContact(const cn::CNContact& contact) {
  // Only a person with an address can be invited: the picker stays for another choice.
  if (contact.emailAddresses.empty() && contact.phoneNumbers.empty()) return;
  mf::MFComposeRecipient r;
  r.contact = contact;
  r.displayName = contact.displayName();
  if (!contact.emailAddresses.empty()) {
    r.address = contact.emailAddresses.front().value;
    r.kind = cn::kCNAutocompleteEmail;
  } else {
    r.address = contact.phoneNumbers.front().value;
    r.kind = cn::kCNAutocompletePhone;
  }
  // The picker is dismissed before merging, because adding the recipient can bring up the
  // friend-limit alert.
  if (auto parent = parentViewController(); parent && parent->presentedViewController()) parent->dismissViewControllerAnimated(true);
  mergeRecipient(r);
}

void FWAddFriendViewController::doneButtonTapped() {
  // A typed address not yet made a recipient is made one now, and counted once.
  if (!recipientView_->text().empty()) recipientView_->finishEnteringRecipient();
  std::vector<std::string> addresses = recipientView_->uncommentedAddresses();
  // An accepted address has been cleared from the field by now, so what remains was not recognised
  // as one. It is handed to the sender as typed.
  if (!recipientView_->text().empty()) addresses.push_back(recipientView_->text());
  // A refused send leaves the screen for another try; the alert says why.
  std::weak_ptr<FWAddFriendViewController> weak = FWWeakSelf(this);
  sender_(addresses, [weak] {
    if (auto self = weak.lock()) self->dismissAndNotifyDelegate();
  });
}

void FWAddFriendViewController::cancelButtonTapped() { dismissAndNotifyDelegate(); }

void FWAddFriendViewController::dismissAndNotifyDelegate() {
  if (auto parent = parentViewController()) parent->dismissViewControllerAnimated(true);
  else dismissViewControllerAnimated(true);
  // The delegate is held weakly and may be gone; it is told after the dismissal has been
  // requested, whether the user cancelled or the invitations started.
  if (auto d = delegate.lock()) d->addFriendViewControllerDidDismiss(*this);
}

std::vector<std::string> FWAddFriendViewController::description() const {
  std::vector<std::string> out{showSuggestions_ ? "suggestions" : "search"};
  if (showSuggestions_) {
    if (unselected_.empty()) out.push_back("No Suggestions");
    for (const auto& s : unselected_) out.push_back("suggested " + s.name + " <" + suggestionDetail(s) + ">");
  } else {
    for (const auto& r : searchResults_) out.push_back("result " + (r.displayName.empty() ? r.address : r.displayName) + " <" + r.address + ">");
  }
  for (const auto& r : recipientView_->recipients())
    out.push_back("to " + r.address.substr(0, 64) + (recipientView_->isAtomDimmed(r.address) ? " (dimmed)" : " (reachable)"));
  if (!recipientView_->text().empty()) out.push_back("typed " + std::to_string(recipientView_->text().size()) + " bytes");
  return out;
}

}  // namespace fitness

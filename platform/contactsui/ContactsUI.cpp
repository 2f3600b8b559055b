/*
 * Turns what the contacts store holds into screens: a searchable list, a card for one contact or
 * number, a picker of favorites entries and a pressed preview, with a place card beside them. The
 * list keeps the people it read apart from the rows it shows, and each new search or reload
 * derives the rows again. Choices leave a screen through a handler its owner sets; the navigation
 * sets the list's handler so that a tap pushes a card. State is stored first and views are touched
 * only if they exist, so setters may run before loading and loadView builds from what was stored.
 */
#include "platform/contactsui/ContactsUI.h"

#include <algorithm>
#include <cctype>

#include "platform/contacts/ContactStore.h"
#include "platform/log/Log.h"

namespace platform::contactsui {

namespace {

log::Logger& uiLog() { return log::Logger::get("com.orvek.contactsui", "Default"); }

// Works byte by byte. The cast is needed because tolower is undefined for a negative char, which
// the bytes of UTF-8 text can be. In the default C locale only A to Z change, so "É" and "é" stay
// different.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives phone numbers a form that compares whatever their punctuation: "(555) 010-0199" and
// "555-010-0199" both become "5550100199". A country code is kept, so a number with one and the
// same number without it still differ.
std::string digitsOf(const std::string& s) {
  std::string d;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) d += c;
  }
  return d;
}

// One person of contacts linked as one: the member preferred for the name (else the first),
// with the numbers and addresses of the others it does not have already.
contacts::CNContact unifiedRow(const contacts::UnifiedContact& unified) {
  const auto& members = unified.linkedContacts;
  auto named = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.isPreferredForName; });
  // front() needs at least one member; reloadContacts skips a person with none before it calls
  // this.
  contacts::CNContact row = named != members.end() ? *named : members.front();
  // Compares with the row as it grows, so a value two other members share is added once. The first
  // spelling met stays, with its label: a later "555-010-0199" is passed over when "(555)
  // 010-0199" is held.
  auto addMissing = [](auto& into, const auto& from, auto key) {
    for (const auto& value : from) {
      const bool known = std::any_of(into.begin(), into.end(), [&](const auto& held) { return key(held.value) == key(value.value); });
      if (!known) into.push_back(value);
    }
  };
  for (const auto& member : members) {
    if (member.identifier == row.identifier) continue;
    addMissing(row.phoneNumbers, member.phoneNumbers, digitsOf);
    addMissing(row.emailAddresses, member.emailAddresses, lower);
  }
  return row;
}

// A dequeued cell may still hold what an earlier row put in it; a new one is made only when the
// table has none to give back for this identifier.
std::shared_ptr<ui::UITableViewCell> subtitleCell(ui::UITableView& table, const std::string& reuse) {
  auto cell = table.dequeueReusableCellWithIdentifier(reuse);
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Subtitle, reuse);
  return cell;
}

}  // namespace

// Walks the name one UTF-8 sequence at a time and counts sequences, not bytes, so a cut never
// splits a character. What is dropped does not count towards the limit.
std::string CNSafeDisplayName(const std::string& name) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The high bits of the lead byte give the length: 0xE2 shifted right by 4 is 0xE, so three
    // bytes. A byte that fits no pattern is taken alone, so the length is never zero and the loop
    // always moves on.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > name.size()) break;  // a cut sequence at the end is dropped
    const std::string piece = name.substr(i, length);
    i += length;
    // U+202A..U+202E (embeddings and overrides) and U+2066..U+2069 (isolates).
    if (length == 3 && static_cast<unsigned char>(piece[0]) == 0xE2) {
      // Both ranges begin with 0xE2 in UTF-8: U+202E is E2 80 AE and U+2066 is E2 81 A6. The index
      // has already moved past the piece, so continue cannot loop on it.
      const auto b1 = static_cast<unsigned char>(piece[1]), b2 = static_cast<unsigned char>(piece[2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) continue;
    }
    // Control characters go without a space in their place: "A", newline, "B" becomes "AB". This
    // keeps a name on one line.
    if (length == 1 && lead < 0x20) continue;
    // Tested before adding, so a name of exactly 200 characters stays whole; only a 201st that
    // would be shown brings the ellipsis.
    if (characters == kCNMaximumShownNameLength) {
      out += "\xE2\x80\xA6";  // an ellipsis
      break;
    }
    out += piece;
    ++characters;
  }
  return out;
}

// Falls back in order: given and family name, organization, first phone number, and an empty
// string if there is none. The space goes in only between two parts, so a family name alone has
// none before it. Sorting and searching use this same text, so they agree with what the row shows.
std::string CNDisplayNameOfContact(const contacts::CNContact& c) {
  std::string name = c.givenName;
  if (!c.familyName.empty()) name += (name.empty() ? "" : " ") + c.familyName;
  if (name.empty()) name = c.organizationName;
  if (name.empty() && !c.phoneNumbers.empty()) name = c.phoneNumbers.front().value;
  return CNSafeDisplayName(name);
}

std::string CNLocalizedLabel(const std::string& label) {
  // Four bytes come off each end: "_$!<Mobile>!$_" has 14, so 6 are kept from position 4, giving
  // "mobile". The size test comes first because size() is unsigned and size() - 8 would wrap round
  // for a shorter label.
  if (label.rfind("_$!<", 0) == 0 && label.size() > 8) return lower(label.substr(4, label.size() - 8));
  return label;
}

// ---- The list ------------------------------------------------------------------------------

CNContactListViewController::CNContactListViewController() { setTitle("Contacts"); }

void CNContactListViewController::loadView() {
  UITableViewController::loadView();
  header_ = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {ui::UIScreen::mainScreen().bounds().size.width, 96}});
  searchField_ = std::make_shared<ui::UITextField>();
  searchField_->placeholder = "Search";
  searchField_->setAccessibilityIdentifier("contacts.search");
  searchField_->setBackgroundColor(ui::UIColor::colorWithWhite(0.93));
  // Each edit filters at once through setSearchText, so typing and a call from code take the same
  // path.
  searchField_->addTarget(this, [this](ui::UIControl&) { setSearchText(searchField_->text()); }, ui::UIControlEventEditingChanged);
  header_->addSubview(searchField_);
  banner_ = std::make_shared<ui::UILabel>();
  banner_->setAccessibilityIdentifier("contacts.banner");
  banner_->setFont(ui::UIFont::systemFontOfSize(15));
  banner_->setTextColor(ui::UIColor::colorWithWhite(0.35));
  header_->addSubview(banner_);
  errorLabel_ = std::make_shared<ui::UILabel>();
  errorLabel_->setAccessibilityIdentifier("contacts.error");
  errorLabel_->setHidden(true);
  header_->addSubview(errorLabel_);
  layoutHeader();
  tableView().setTableHeaderView(header_);
  // Comes last because a failed read writes to errorLabel_, which must exist by then for the
  // message to show.
  reloadContacts();
}

// Returns until loadView has made the header, so the banner setters can be called early; their
// values are read when loadView lays out. The header is handed to the table again after resizing
// so that the rows start below its new height.
void CNContactListViewController::layoutHeader() {
  if (!header_) return;
  const double width = header_->bounds().size.width;
  searchField_->setFrame({{12, 8}, {width - 24, 36}});
  const bool shown = !bannerText().empty();
  banner_->setText(bannerText());
  banner_->setHidden(!shown);
  banner_->setFrame({{16, 52}, {width - 32, 22}});
  errorLabel_->setFrame({{16, 74}, {width - 32, 20}});
  // 52 is the search field with a margin of 8 above and below (8 + 36 + 8). 96 leaves room for the
  // error label, which ends at 74 + 20 = 94.
  header_->setFrame({{0, 0}, {width, shown || !errorLabel_->isHidden() ? 96.0 : 52.0}});
  tableView().setTableHeaderView(header_);
}

void CNContactListViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // loadView lays out before its read decides whether the error label shows, so the height is
  // worked out again here.
  layoutHeader();
}

// Replaces every row with a fresh read. Opening, counting and fetching can each fail, and all
// three failures end in one Result, so a single branch below handles them.
void CNContactListViewController::reloadContacts() {
  auto store = contacts::ContactStore::openDefault();
  // Starts as a success holding an empty vector, so the loop below has something to push into.
  Result<std::vector<contacts::CNContact>> all = std::vector<contacts::CNContact>{};
  if (!store.ok()) {
    all = store.error();
  } else {
    auto count = (*store)->unifiedContactCountWithError();
    // A failed count is carried on as a failed fetch, so its error reaches the same check.
    auto unified = count.ok() ? (*store)->unifiedContactsInRange(0, *count)
                              : Result<std::vector<contacts::UnifiedContact>>(count.error());
    if (!unified.ok()) {
      all = unified.error();
    } else {
      for (const auto& person : *unified)
        if (!person.linkedContacts.empty()) all->push_back(unifiedRow(person));
    }
  }
  if (!all.ok()) {
    uiLog().error("The contacts do not read: %{public}@", all.error().description());
    // Without this the rows of an earlier read would stay under the error message.
    all_.clear();
    if (errorLabel_) {
      errorLabel_->setText("Contacts are unavailable");
      errorLabel_->setHidden(false);
    }
  } else {
    all_ = std::move(*all);
    // Stable, so people with the same shown name keep the order the store gave them. Case is
    // ignored, and the rest compares by byte value.
    std::stable_sort(all_.begin(), all_.end(), [](const auto& a, const auto& b) {
      return lower(CNDisplayNameOfContact(a)) < lower(CNDisplayNameOfContact(b));
    });
    if (errorLabel_) errorLabel_->setHidden(true);
  }
  // Runs on both paths: it applies the current search to the new people, or empties the shown rows
  // after a failure.
  applyFilter();
}

void CNContactListViewController::startSearching() {
  searching_ = true;
  if (isViewLoaded() && searchField_) searchField_->becomeFirstResponder();
}

void CNContactListViewController::setSearchText(const std::string& text) {
  search_ = text;
  // Text turns searching on, but emptying the field does not turn it off; it only brings all the
  // rows back.
  searching_ = !text.empty() || searching_;
  applyFilter();
}

// Rebuilds shown_ from all_ each time, so a shorter search text brings back rows a longer one
// removed. Order is kept, so no new sort is needed.
void CNContactListViewController::applyFilter() {
  shown_.clear();
  const std::string wanted = lower(search_), digits = digitsOf(search_);
  for (const auto& c : all_) {
    bool match = wanted.empty() || lower(CNDisplayNameOfContact(c)).find(wanted) != std::string::npos;
    // Without the check for digits, a search such as "ann" would match every contact with a
    // number, since an empty string is found in any string. A search for "0199" finds "(555)
    // 010-0199" because both sides are reduced to digits.
    if (!match && !digits.empty()) {
      for (const auto& p : c.phoneNumbers) match = match || digitsOf(p.value).find(digits) != std::string::npos;
    }
    if (match) shown_.push_back(c);
  }
  // The table takes its row count from shown_, so it must be told whenever that changes.
  if (isViewLoaded()) tableView().reloadData();
}

void CNContactListViewController::setMeContactBannerFootnoteLabel(std::optional<std::string> label) {
  bannerLabel_ = std::move(label);
  layoutHeader();
}
void CNContactListViewController::setMeContactBannerFootnoteValue(std::optional<std::string> value) {
  bannerValue_ = std::move(value);
  layoutHeader();
}
void CNContactListViewController::setShouldDisplayMeContactBanner(bool shown) {
  bannerShown_ = shown;
  layoutHeader();
}

std::string CNContactListViewController::bannerText() const {
  if (!bannerShown_ || !bannerValue_ || bannerValue_->empty()) return {};
  return (bannerLabel_ ? *bannerLabel_ + " " : std::string()) + *bannerValue_;
}

std::shared_ptr<ui::UITableViewCell> CNContactListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  auto cell = subtitleCell(table, "CNContactCell");
  if (p.row >= 0 && p.row < static_cast<long>(shown_.size())) {
    cell->textLabel()->setText(CNDisplayNameOfContact(shown_[static_cast<std::size_t>(p.row)]));
    cell->setAccessibilityIdentifier("contact." + std::to_string(p.row));
  }
  return cell;
}

void CNContactListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  if (p.row < 0 || p.row >= static_cast<long>(shown_.size())) return;
  // The handler gets a reference into shown_. A search or reload rebuilds that vector, so a
  // handler that causes one must copy the contact first.
  if (onSelectContact) onSelectContact(shown_[static_cast<std::size_t>(p.row)]);
}

// ---- The card ------------------------------------------------------------------------------

CNContactViewController::CNContactViewController() : UITableViewController(ui::UITableViewStyle::Grouped) {}

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForContact(const contacts::CNContact& contact) {
  auto card = std::make_shared<CNContactViewController>();
  card->setContact(contact);
  return card;
}

std::shared_ptr<CNContactViewController> CNContactViewController::viewControllerForUnknownContact(const std::string& number) {
  auto card = std::make_shared<CNContactViewController>();
  card->setUnknownNumber(number);
  return card;
}

// A card is of a contact or of a number, never both, so this and setUnknownNumber each clear the
// other's field. Neither redraws the name label or the rows, so call them before the view loads.
void CNContactViewController::setContact(const contacts::CNContact& contact) {
  contact_ = contact;
  unknownNumber_.clear();
  setTitle(CNDisplayNameOfContact(contact));
}

void CNContactViewController::setUnknownNumber(const std::string& number) {
  contact_.reset();
  unknownNumber_ = number;
  setTitle(number);
}

// The alternate name counts only when there is neither a contact nor a number; a contact wins even
// if its name comes out empty.
std::string CNContactViewController::shownName() const {
  if (contact_) return CNDisplayNameOfContact(*contact_);
  if (unknownNumber_.empty() && alternateName_) return CNSafeDisplayName(*alternateName_);
  return unknownNumber_;
}

void CNContactViewController::setHeaderLines(std::string title, std::vector<std::string> lines) {
  linesTitle_ = std::move(title);
  lines_ = std::move(lines);
  if (isViewLoaded()) tableView().reloadData();
}

void CNContactViewController::setContactHeaderViewController(std::shared_ptr<ui::UIViewController> header) {
  contactHeader_ = std::move(header);
  // The extra view is placed while the card's header is built, so a loaded card builds its header
  // anew.
  if (isViewLoaded()) loadView();
}

void CNContactViewController::setMessage(std::optional<std::string> message) {
  message_ = std::move(message);
  if (messageLabel_) messageLabel_->setText(message_ ? CNSafeDisplayName(*message_) : std::string());
}

void CNContactViewController::setAlternateName(std::optional<std::string> name) {
  alternateName_ = std::move(name);
  if (nameLabel_) nameLabel_->setText(shownName());
}

void CNContactViewController::highlightPropertyWithKey(const std::string& key, const std::string& identifier, bool important) {
  highlight_ = Highlight{key, identifier, important};
  if (isViewLoaded()) tableView().reloadData();
}

void CNContactViewController::loadView() {
  UITableViewController::loadView();
  const double width = ui::UIScreen::mainScreen().bounds().size.width;
  auto header = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {width, 110}});
  auto avatar = std::make_shared<ui::UILabel>();
  std::string initials;
  if (contact_) {
    if (!contact_->givenName.empty()) initials += contact_->givenName[0];
    if (!contact_->familyName.empty()) initials += contact_->familyName[0];
  }
  // A bare number, or a contact with only an organization, has no initials and shows "#".
  avatar->setText(initials.empty() ? "#" : initials);
  avatar->setTextAlignment(ui::NSTextAlignment::Center);
  avatar->setTextColor(ui::UIColor::whiteColor());
  avatar->setBackgroundColor(ui::UIColor::colorWithWhite(0.62));
  avatar->setFont(ui::UIFont::systemFontOfSize(24, ui::UIFontWeight::Semibold));
  avatar->setFrame({{(width - 56) / 2, 8}, {56, 56}});
  // Half of the 56 point side, which makes the square a circle.
  avatar->layer().cornerRadius = 28;
  header->addSubview(avatar);
  nameLabel_ = std::make_shared<ui::UILabel>();
  nameLabel_->setText(shownName());
  nameLabel_->setAccessibilityIdentifier("card.name");
  nameLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  nameLabel_->setFont(ui::UIFont::systemFontOfSize(24));
  nameLabel_->setFrame({{12, 70}, {width - 24, 32}});
  header->addSubview(nameLabel_);
  messageLabel_ = std::make_shared<ui::UILabel>();
  messageLabel_->setText(message_ ? CNSafeDisplayName(*message_) : std::string());
  messageLabel_->setAccessibilityIdentifier("card.message");
  messageLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  messageLabel_->setFont(ui::UIFont::systemFontOfSize(13));
  messageLabel_->setTextColor(ui::UIColor::colorWithWhite(0.45));
  messageLabel_->setFrame({{12, 102}, {width - 24, message_ ? 18.0 : 0.0}});
  header->addSubview(messageLabel_);
  if (contactHeader_) {
    contactHeader_->loadViewIfNeeded();
    header->addSubview(contactHeader_->view());
  }
  // No real height is negative, so the layout call below is sure to see a change and size the new
  // header, even if it comes out as tall as the old one.
  headerHeight_ = -1;
  tableView().setTableHeaderView(header);
  viewWillLayoutSubviews();
}

// Stacks the added controller's view under the name and message. Without a message and with a view
// 200 high, the view starts at 110 and the header becomes 310; with a message the start is 124.
void CNContactViewController::viewWillLayoutSubviews() {
  auto header = isViewLoaded() ? tableView().tableHeaderView() : nullptr;
  if (!header) return;
  const double width = header->bounds().size.width;
  double height = message_ ? 124 : 110;
  if (contactHeader_) {
    // The header's rows decide its height; it is read again at each layout, so rows built
    // after the card appeared are not cut off.
    auto& view = *contactHeader_->view();
    // An intrinsic height can be negative where a view has none to give, as UIKit's -1; it then
    // takes no room.
    const double wanted = std::max(0.0, view.intrinsicContentSize().height);
    view.setFrame({{0, height}, {width, wanted}});
    view.layoutSubviews();
    height += wanted;
  }
  // The header is set again only when its height differs, so repeated layouts with nothing new
  // leave the table alone.
  if (height != headerHeight_) {
    headerHeight_ = height;
    header->setFrame({{0, 0}, {width, height}});
    tableView().setTableHeaderView(header);
  }
}

// Section 0 holds the caller's lines and section 1 the numbers. An unknown number makes one row,
// and a card with neither contact nor number makes none.
long CNContactViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section == 0) return static_cast<long>(lines_.size());
  return contact_ ? static_cast<long>(contact_->phoneNumbers.size()) : (unknownNumber_.empty() ? 0 : 1);
}

std::optional<std::string> CNContactViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section == 0 && !lines_.empty()) return linesTitle_;
  return std::nullopt;
}

std::shared_ptr<ui::UITableViewCell> CNContactViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                         ui::NSIndexPath p) {
  auto cell = subtitleCell(table, "CNContactPropertyCell");
  // A negative row becomes a huge unsigned value, so the one comparison with the size refuses it
  // too.
  const auto row = static_cast<std::size_t>(p.row);
  if (p.section == 0 && row < lines_.size()) {
    cell->textLabel()->setText(lines_[row]);
    // A reused cell may still show a phone number here.
    cell->detailTextLabel()->setText("");
    cell->setAccessibilityIdentifier("card.line." + std::to_string(row));
    cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  } else if (p.section == 1) {
    // Guards each index into phoneNumbers below. When false, the row shows the unknown number
    // under the plain label "phone".
    const bool known = contact_ && row < contact_->phoneNumbers.size();
    cell->textLabel()->setText(known ? CNLocalizedLabel(contact_->phoneNumbers[row].label.value_or("phone")) : "phone");
    cell->detailTextLabel()->setText(known ? contact_->phoneNumbers[row].value : unknownNumber_);
    const bool marked = highlight_ && highlight_->key == "phoneNumbers" && known && contact_->phoneNumbers[row].identifier == highlight_->identifier;
    // Set to black as well as red, so a reused cell does not keep the red of a marked number.
    cell->detailTextLabel()->setTextColor(marked && highlight_->important ? ui::UIColor::systemRedColor() : ui::UIColor::blackColor());
    if (marked) cell->setAccessibilityIdentifier("card.number.highlighted");
    cell->setAccessibilityIdentifier("card.phone." + std::to_string(row));
  }
  return cell;
}

// Only numbers act: a tap on a line in section 0 just loses its selection, and allowsActions set
// to false makes the numbers inert too.
void CNContactViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  if (p.section != 1 || !onSelectPhoneNumber || !allowsActions) return;
  const auto row = static_cast<std::size_t>(p.row);
  if (contact_ && row < contact_->phoneNumbers.size()) onSelectPhoneNumber(contact_->phoneNumbers[row].value);
  else if (!contact_ && row == 0) onSelectPhoneNumber(unknownNumber_);
}

// ---- The navigation ------------------------------------------------------------------------

CNContactNavigationController::CNContactNavigationController()
    : list_(std::make_shared<CNContactListViewController>()) {}

std::shared_ptr<CNContactNavigationController> CNContactNavigationController::create() {
  auto nav = std::make_shared<CNContactNavigationController>();
  nav->installList();
  return nav;
}

void CNContactNavigationController::installList() {
  setViewControllers({list_});
  // The navigation owns the list and the list owns this handler, so a shared pointer captured here
  // would form a cycle and keep both alive. Setting another handler on the list stops taps from
  // pushing cards.
  list_->onSelectContact = [this](const contacts::CNContact& c) { showCardForContact(c, true); };
}

void CNContactNavigationController::showCardForContact(const contacts::CNContact& contact, bool animated) {
  // Drops any card already open, so the stack is the list and one card however many contacts are
  // shown in turn. It is not animated, so only the push is seen.
  popToRootViewControllerAnimated(false);
  pushViewController(CNContactViewController::viewControllerForContact(contact), animated);
  if (onShowCard) onShowCard(contact);
}

// ---- The entry picker ----------------------------------------------------------------------

CNFavoritesEntryPickerViewController::CNFavoritesEntryPickerViewController(const contacts::CNContact& contact) {
  setTitle("Add to Favorites");
  const std::string name = CNDisplayNameOfContact(contact);
  // Entries follow the contact's order, three for each number and then one for each address: two
  // numbers and one address give 2 * 3 + 1 = 7. A row index is an index into this vector.
  for (const auto& phone : contact.phoneNumbers) {
    for (const char* action : {"call", "video", "message"}) {
      contacts::TPFavoritesEntry e;
      e.contactLegacyIdentifier = contact.legacyIdentifier;
      e.property = 3;
      e.value = phone.value;
      e.name = name;
      e.label = phone.label.value_or("");
      e.actionType = action;
      entries_.push_back(std::move(e));
    }
  }
  for (const auto& mail : contact.emailAddresses) {
    contacts::TPFavoritesEntry e;
    e.contactLegacyIdentifier = contact.legacyIdentifier;
    e.property = 4;
    e.value = mail.value;
    e.name = name;
    e.label = mail.label.value_or("");
    e.actionType = "mail";
    entries_.push_back(std::move(e));
  }
}

std::shared_ptr<ui::UITableViewCell> CNFavoritesEntryPickerViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                      ui::NSIndexPath p) {
  auto cell = subtitleCell(table, "CNFavoritesEntryCell");
  const auto row = static_cast<std::size_t>(p.row);
  if (row < entries_.size()) {
    const auto& e = entries_[row];
    // Must keep step with the action strings the constructor writes; any string not named here
    // shows as "Mail".
    const std::string action = e.actionType == "call" ? "Call" : e.actionType == "video" ? "Video" : e.actionType == "message" ? "Message" : "Mail";
    cell->textLabel()->setText(action + " " + CNLocalizedLabel(e.label));
    cell->detailTextLabel()->setText(e.value);
    cell->setAccessibilityIdentifier("entry." + e.actionType + "." + std::to_string(row));
  }
  return cell;
}

void CNFavoritesEntryPickerViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  const auto row = static_cast<std::size_t>(p.row);
  if (row < entries_.size() && onPickEntry) onPickEntry(entries_[row]);
}

}  // namespace platform::contactsui

namespace platform::contactsui {

// ---- The place card ------------------------------------------------------------------------

MKPlaceViewController::MKPlaceViewController(MKPlace place) : place_(std::move(place)) { setTitle(CNSafeDisplayName(place_.name)); }

void MKPlaceViewController::addAdditionalViewController(std::shared_ptr<ui::UIViewController> controller, std::size_t position) {
  if (!controller) return;
  // A position past the end is brought back to it: 9 with two controllers held inserts at 2.
  // Inserting at a taken position moves the later ones down.
  additional_.insert(additional_.begin() + static_cast<std::ptrdiff_t>(std::min(position, additional_.size())), controller);
  addChildViewController(controller);
  // Before loading, keeping the controller is enough, since loadView adds the views of all held
  // controllers. Afterwards the view is added here and everything below it is laid out again.
  if (isViewLoaded()) {
    controller->loadViewIfNeeded();
    view()->addSubview(controller->view());
    viewWillLayoutSubviews();
  }
}

void MKPlaceViewController::loadView() {
  UIViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  // Layout picks labels by index, so labels left from an earlier load would take the places of the
  // new ones.
  labels_.clear();
  // The order matters: layout puts the first two above the added controllers and the rest below.
  // An empty text still gets a label and its space.
  const std::vector<std::pair<std::string, double>> texts = {
      {place_.name, 24}, {place_.category, 15}, {place_.address, 15}, {place_.phoneNumber, 15}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto label = std::make_shared<ui::UILabel>();
    label->setText(CNSafeDisplayName(texts[i].first));
    label->setFont(ui::UIFont::systemFontOfSize(texts[i].second, i == 0 ? ui::UIFontWeight::Bold : ui::UIFontWeight::Regular));
    label->setAccessibilityIdentifier("place." + std::to_string(i));
    view()->addSubview(label);
    labels_.push_back(label);
  }
  for (auto& c : additional_) {
    c->loadViewIfNeeded();
    view()->addSubview(c->view());
  }
  viewWillLayoutSubviews();
}

// Runs down the page with y. The name is at 80, the category at 114 and the controllers start at
// 140; with one 100 high, y reaches 240, so the address is at 248 and the number at 274.
void MKPlaceViewController::viewWillLayoutSubviews() {
  if (!isViewLoaded()) return;
  const double width = ui::UIScreen::mainScreen().bounds().size.width;
  double y = 80;
  // The place's name and kind first, then the added controllers (position 0 first), then
  // the address and number.
  for (std::size_t i = 0; i < 2 && i < labels_.size(); ++i) {
    labels_[i]->setFrame({{16, y}, {width - 32, i == 0 ? 32.0 : 22.0}});
    y += i == 0 ? 34 : 26;
  }
  for (auto& c : additional_) {
    auto& v = *c->view();
    const double h = std::max(0.0, v.intrinsicContentSize().height);
    v.setFrame({{0, y}, {width, h}});
    v.layoutSubviews();
    y += h;
  }
  for (std::size_t i = 2; i < labels_.size(); ++i) {
    labels_[i]->setFrame({{16, y + 8}, {width - 32, 22}});
    y += 26;
  }
}

}  // namespace platform::contactsui

namespace platform::contactsui {

// ---- The avatar card -----------------------------------------------------------------------

long CNAvatarCardController::pressAtLocation(ui::CGPoint location) {
  // The old card goes first, and the fields the delegate fills are cleared before it is asked, so
  // an answer that leaves one unset cannot show the last press's contact or message.
  dismiss();
  contact.reset();
  message.reset();
  highlightView = nullptr;
  if (!delegate) return kNothingHere;
  const long result = delegate->avatarCardControllerPresentationResultForLocation(*this, location);
  // kPresent without a contact shows nothing yet is still returned, so a caller that needs to know
  // whether a card was made should look at shownCard().
  if (result != kPresent || !contact) return result;
  shown_ = CNContactViewController::viewControllerForContact(*contact);
  shown_->setMessage(message);
  // With no presenter the card is made and held but not put on screen.
  if (auto* presenter = delegate->presentingViewControllerForAvatarCardController(*this)) presenter->presentViewController(shown_, true);
  return result;
}

// Asks the card for its presenter before letting go of it. Does nothing when no card is held, so
// calling it twice is harmless.
void CNAvatarCardController::dismiss() {
  if (!shown_) return;
  if (auto* presenter = shown_->presentingViewController()) presenter->dismissViewControllerAnimated(true);
  shown_.reset();
}

}  // namespace platform::contactsui

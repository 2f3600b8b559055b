/*
 * Draws a recipient field and runs the contact searches that can feed it. The field keeps its
 * recipients, dimmed addresses and typed text as plain data; a change to them rebuilds the atom
 * labels through relayout, and layoutSubviews places them later. The search manager works on its
 * own serial queue and delivers on the main queue, checking for cancellation before each call to
 * the consumer. Field and manager don't know each other: the delegate and consumer, both held
 * weakly, connect them.
 */
#include "platform/messageui/MessageUI.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace platform::messageui {

bool MFMessageComposeViewController::canSendText() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize("com.orvek.Telephony");
  // Only the exact string "no" turns sending off; "No" or "false" would still count as able to
  // send.
  return defaults.copyAppValue("MessagesCanSendText", "com.orvek.Telephony").stringValue() != "no";
}

namespace ui = platform::ui;

namespace {

log::Logger& searchLog() { return log::Logger::get("com.orvek.messageui", "autocomplete"); }

// An atom shows at most this much of its name: a pasted page is no recipient's name.
constexpr std::size_t kMaximumAtomText = 64;

std::string shortened(const std::string& s) {
  if (s.size() <= kMaximumAtomText) return s;
  // The cut is in bytes, so it backs up over UTF-8 continuation bytes to avoid splitting a
  // character. If a three-byte character starts at byte 63, byte 64 is a continuation, the cut
  // moves to 63 and the whole character is dropped.
  std::size_t cut = kMaximumAtomText;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "…";
}

}  // namespace

// ---- the recipient field

MFComposeRecipientTextView::MFComposeRecipientTextView() {
  label_ = std::make_shared<ui::UILabel>();
  label_->setFont(ui::UIFont::systemFontOfSize(15));
  label_->setTextColor(ui::UIColor::systemGrayColor());
  addSubview(label_);
  textLabel_ = std::make_shared<ui::UILabel>();
  textLabel_->setFont(ui::UIFont::systemFontOfSize(15));
  textLabel_->setAccessibilityIdentifier("recipients.text");
  addSubview(textLabel_);
  addButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::ContactAdd);
  addButton_->setAccessibilityLabel("Add Contact");
  // The handler captures a raw this, which relies on the button not outliving the view that owns
  // it.
  addButton_->addTarget(nullptr, [this](ui::UIControl&) { tapAddButton(); }, ui::UIControlEventTouchUpInside);
  addSubview(addButton_);
}

void MFComposeRecipientTextView::setLabel(const std::string& label) {
  label_->setText(label);
  setNeedsLayout();
}

std::vector<std::string> MFComposeRecipientTextView::uncommentedAddresses() const {
  std::vector<std::string> out;
  for (const auto& r : recipients_) out.push_back(r.address);
  return out;
}

// Duplicates are not filtered: adding the same recipient twice shows two atoms. The delegate is
// called last, so it finds the field already updated.
void MFComposeRecipientTextView::addRecipient(const MFComposeRecipient& recipient) {
  recipients_.push_back(recipient);
  relayout();
  if (auto d = delegate_.lock()) d->composeRecipientViewDidAddRecipient(*this, recipient);
}

void MFComposeRecipientTextView::removeRecipient(const MFComposeRecipient& recipient) {
  // Equality looks at address, kind and contact identifier, not the display name. Only the first
  // match goes, and without a match the delegate hears nothing.
  auto it = std::find(recipients_.begin(), recipients_.end(), recipient);
  if (it == recipients_.end()) return;
  // Copied before the erase, because the delegate still needs the value and the argument may
  // itself refer to an element of recipients_.
  const MFComposeRecipient removed = *it;
  recipients_.erase(it);
  std::erase(dimmed_, removed.address);
  relayout();
  if (auto d = delegate_.lock()) d->composeRecipientViewDidRemoveRecipient(*this, removed);
}

void MFComposeRecipientTextView::setAtomDimmed(const std::string& address, bool dimmed) {
  // Erasing first keeps at most one entry per address, however often it is dimmed. The address
  // need not belong to a recipient yet; one added later with it appears dimmed.
  std::erase(dimmed_, address);
  if (dimmed) dimmed_.push_back(address);
  relayout();
}

bool MFComposeRecipientTextView::isAtomDimmed(const std::string& address) const {
  return std::find(dimmed_.begin(), dimmed_.end(), address) != dimmed_.end();
}

void MFComposeRecipientTextView::typeText(const std::string& text) {
  text_ = text;
  relayout();
  if (auto d = delegate_.lock()) d->composeRecipientViewTextDidChange(*this, text_);
}

void MFComposeRecipientTextView::finishEnteringRecipient() {
  if (text_.empty()) return;
  // The delegate gets a copy, since it may call clearText while still using the address. The field
  // itself neither clears the text nor adds a recipient here.
  const std::string typed = text_;
  if (auto d = delegate_.lock()) d->composeRecipientViewDidFinishEnteringAddress(*this, typed);
}

void MFComposeRecipientTextView::tapAddButton() {
  if (auto d = delegate_.lock()) d->composeRecipientViewRequestAddRecipient(*this);
}

// Throws away all atom labels and builds them anew in the order of recipients_, so no label needs
// matching to its recipient. Frames are not set here; setNeedsLayout leaves that to
// layoutSubviews.
void MFComposeRecipientTextView::relayout() {
  for (auto& a : atoms_) a->removeFromSuperview();
  atoms_.clear();
  for (const auto& r : recipients_) {
    auto atom = std::make_shared<ui::UILabel>();
    atom->setText(shortened(r.displayName.empty() ? r.address : r.displayName));
    atom->setFont(ui::UIFont::systemFontOfSize(15));
    atom->setTextColor(isAtomDimmed(r.address) ? ui::UIColor::systemGrayColor() : ui::UIColor::systemBlueColor());
    atom->setAccessibilityIdentifier("recipients.atom");
    addSubview(atom);
    atoms_.push_back(atom);
  }
  textLabel_->setText(shortened(text_));
  setNeedsLayout();
}

void MFComposeRecipientTextView::layoutSubviews() {
  UIView::layoutSubviews();
  const double width = bounds().width();
  double x = 12;
  label_->setFrame({x, 12, 40, 20});
  x += 44;
  double y = 12;
  for (auto& atom : atoms_) {
    // The cap makes the widest atom just fit a wrapped row, which starts at 56 and ends 44 short
    // of the edge. At width 320 that is 220 wide, from 56 to 276.
    const double w = std::min(atom->sizeThatFits({0, 0}).width + 8, width - 100);
    if (x + w > width - 44) {
      x = 56;
      y += 26;
    }
    atom->setFrame({x, y, w, 20});
    x += w + 6;
  }
  textLabel_->setFrame({x, y, std::max(40.0, width - 44 - x), 20});
  addButton_->setFrame({width - 38, 8, 30, 30});
}

// ---- the search manager

struct MFContactsSearchManager::State {
  // Guards next and cancelled, which the caller's thread and the main queue both touch.
  std::mutex lock;
  std::uint64_t next = 0;
  std::set<std::uint64_t> cancelled;
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("com.orvek.messageui.autocomplete");
};

MFContactsSearchManager::MFContactsSearchManager() : state_(std::make_shared<State>()) {}

MFContactsSearchManager::~MFContactsSearchManager() {
  // Whatever is still running hands over nothing more.
  std::lock_guard guard(state_->lock);
  // Identifiers run from 1 to next without gaps, so this covers every search ever started.
  for (std::uint64_t id = 1; id <= state_->next; ++id) state_->cancelled.insert(id);
}

std::uint64_t MFContactsSearchManager::searchForText(const std::string& text, const contacts::CNAutocompleteFetchContext& context,
                                                     std::weak_ptr<MFContactsSearchConsumer> consumer) {
  std::uint64_t id;
  {
    std::lock_guard guard(state_->lock);
    id = ++state_->next;
  }
  // The block holds the state weakly, so a pending search doesn't keep it alive once the manager
  // is gone.
  std::weak_ptr<State> weakState = state_;
  state_->queue->async([weakState, id, text, context, consumer] {
    // Stays empty if the store fails to open or read, and the search goes on with the recents
    // alone; the recents below work the same way.
    std::vector<contacts::CNContact> all;
    if (auto store = contacts::ContactStore::openDefault(); !store.ok()) {
      searchLog().error("The contacts store does not open: %{public}@", store.error().description());
    } else if (auto read = (*store)->allContacts(); !read.ok()) {
      searchLog().error("The contacts do not read: %{public}@", read.error().description());
    } else {
      all = std::move(*read);
    }
    std::vector<contacts::CRRecentContact> recents;
    if (auto r = contacts::CRRecents::openDefault(); !r.ok()) {
      searchLog().error("The recents do not open: %{public}@", r.error().description());
    } else if (auto read = (*r)->recentsInDomains(context.bundleIdentifiers); !read.ok()) {
      searchLog().error("The recents do not read: %{public}@", read.error().description());
    } else {
      recents = std::move(*read);
    }
    std::vector<MFComposeRecipient> results;
    for (auto& found : contacts::CNAutocompleteSearch(text, context, all, recents))
      results.push_back({std::move(found.contact), std::move(found.address), found.kind, std::move(found.displayName)});
    // Releases the lock before returning, so the consumer can call cancelTaskWithID from inside a
    // callback without deadlock.
    auto live = [weakState, id] {
      auto s = weakState.lock();
      if (!s) return false;
      std::lock_guard guard(s->lock);
      return s->cancelled.count(id) == 0;
    };
    // The results come in two batches, as a search of several sources hands them over.
    const std::size_t half = results.size() / 2;
    // Five results split into two and three. A single one leaves the first batch empty, and empty
    // batches are skipped, so a search without results only reports that it finished.
    std::vector<MFComposeRecipient> first(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<MFComposeRecipient> second(results.begin() + static_cast<std::ptrdiff_t>(half), results.end());
    dispatch::Queue::main()->async([live, consumer, id, first = std::move(first), second = std::move(second)] {
      auto c = consumer.lock();
      if (!c || !live()) return;
      if (!first.empty()) c->consumeAutocompleteSearchResults(first, id);
      // Checked again because the consumer may have cancelled while handling the first batch.
      if (!live()) return;
      if (!second.empty()) c->consumeAutocompleteSearchResults(second, id);
      if (live()) c->finishedSearchingForAutocompleteResults(id);
    });
  });
  return id;
}

// Stops delivery, not work: a search already queued still reads the contacts and recents, but its
// results are dropped on the main queue.
void MFContactsSearchManager::cancelTaskWithID(std::uint64_t taskID) {
  std::lock_guard guard(state_->lock);
  state_->cancelled.insert(taskID);
}

}  // namespace platform::messageui

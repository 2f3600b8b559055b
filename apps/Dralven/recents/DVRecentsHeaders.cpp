/*
 * Builds what stands above the rows of a recents card and decides which value on a contact card is
 * marked for the call. In both headers loadView puts a details view inside a FollowingView, whose
 * closures are asked for height and frames at each layout. The contact header is also the details
 * view's delegate: it copies transcripts out of a freshly loaded provider into its own map and
 * answers taps from that map. It needs its call before loadView, since a later one reaches neither
 * the map nor the rows; the business header passes a later call on.
 */
#include "apps/Dralven/recents/DVRecentsHeaders.h"

#include "apps/Dralven/common/PHUIConfiguration.h"

#include "apps/Dralven/contacts/PHContactAdditions.h"

#include <cmath>

#include "apps/Dralven/recents/PHRecentsController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/base/UserDefaults.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
using platform::Value;

namespace {

// A header's view: as high as its content says at each layout.
class FollowingView : public ui::UIView {
 public:
  // Asked afresh each time the intrinsic size is read; while unset, the height is 0. Neither
  // closure may hold this view by shared_ptr: the view owns them, and the cycle would keep it
  // alive. That is why layout is handed the view as an argument.
  std::function<double()> height;
  std::function<void(FollowingView&)> layout;
  ui::CGSize intrinsicContentSize() const override { return {ui::UIViewNoIntrinsicMetric, height ? height() : 0}; }
  void layoutSubviews() override {
    if (layout) layout(*this);
  }
};

}  // namespace

// ---- The hearing-support service -----------------------------------------------------------

std::shared_ptr<PHTTYUtilityProvider> PHTTYUtilityProvider::load() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kPHHearingSettingsDomain);
  // Keep this value in a local: the dictionary and the arrays below are read through pointers got
  // from it.
  const Value all = defaults.copyAppValue(kPHTTYConversationsKey, kPHHearingSettingsDomain);
  const platform::Dictionary* calls = all.asDictionary();
  if (!calls) return nullptr;  // the service is not on this device
  auto provider = std::make_shared<PHTTYUtilityProvider>();
  // Malformed entries are dropped one by one, not the whole set. With {"A": ["hi", 3], "B":
  // "text", "": ["x"]} the result holds A alone, with the single line "hi". A list without strings
  // still gives a conversation, with no lines.
  for (const auto& [uid, lines] : *calls) {
    const platform::Array* list = lines.asArray();
    if (uid.empty() || !list) continue;
    PHTTYConversation c{uid, {}};
    for (const Value& line : *list)
      if (line.isString()) c.lines.push_back(platform::contactsui::CNSafeDisplayName(line.stringValue()));
    provider->conversations_[uid] = std::move(c);
  }
  // An empty dictionary still gives a provider, one that finds nothing; a null result means the
  // setting is absent or no dictionary.
  return provider;
}

// Gives a copy, so the conversation outlives the provider, which loadTTYConversations drops as
// soon as it has filled its map.
std::optional<PHTTYConversation> PHTTYUtilityProvider::conversationForCallUID(const std::string& uid) const {
  auto found = conversations_.find(uid);
  if (found == conversations_.end()) return std::nullopt;
  return found->second;
}

PHTTYConversationViewController::PHTTYConversationViewController(PHTTYConversation conversation)
    : conversation_(std::move(conversation)) {
  setTitle(DVLocalizedString("TTY_CONVERSATION_TITLE", "PHRecents", ""));
}

void PHTTYConversationViewController::loadView() {
  UITableViewController::loadView();
  // A turn of the conversation is read whole: its row is as tall as its wrapped lines.
  tableView().rowHeight = ui::UITableViewAutomaticDimension;
}

std::shared_ptr<ui::UITableViewCell> PHTTYConversationViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                   ui::NSIndexPath p) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "TTYLine");
  const auto row = static_cast<std::size_t>(p.row);
  // Zero lines means no limit, which together with word wrapping lets the automatic row height
  // grow with the text.
  cell->textLabel()->setNumberOfLines(0);
  cell->textLabel()->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  // A negative row turns into a huge unsigned number in the cast above, so this one comparison
  // rejects both ends of the range and leaves the label blank.
  if (row < conversation_.lines.size()) cell->textLabel()->setText(conversation_.lines[row]);
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  return cell;
}

// ---- The contact card of a row -------------------------------------------------------------

std::shared_ptr<PHContactViewController> PHContactViewController::forContact(const platform::contacts::CNContact& contact) {
  auto card = std::make_shared<PHContactViewController>();
  card->setContact(contact);
  return card;
}

std::shared_ptr<PHContactViewController> PHContactViewController::forUnknownContact(const std::string& number) {
  auto card = std::make_shared<PHContactViewController>();
  card->setUnknownNumber(number);
  return card;
}

// Without a call the card counts as a phone number's. With one, the kind of handle decides, and a
// social profile gives none here although setRecentCall can still highlight it.
std::optional<std::string> PHContactViewController::primaryPropertyKey() const {
  if (!recentCall_) return std::string("phoneNumbers");
  // The property the call's handle is of: a number's, an address's; a user name or a
  // withheld caller has none.
  switch (PHHandleTypeForCallerID(recentCall_->callerID())) {
    case 2: return std::string("phoneNumbers");
    case 3: return std::string("emailAddresses");
    default: return std::nullopt;
  }
}

void PHContactViewController::setRecentCall(const PHRecentCall& call) {
  // Calls are compared by the identifiers they group, so giving the card the same row again does
  // not highlight a second time.
  if (recentCall_ && recentCall_->uniqueIDs() == call.uniqueIDs()) return;
  recentCall_ = call;
  // The call is already stored at this point, so primaryPropertyKey answers from it even when
  // there is no contact whose values could be marked.
  if (call.callerID().empty() || !contact()) return;
  // The value the call used: of the values that match, the last.
  switch (PHHandleTypeForCallerID(call.callerID())) {
    case 1:
      if (const auto* profile = PHLabeledValueForSocialProfile(*contact(), call.callerID()))
        highlightPropertyWithKey("socialProfiles", profile->identifier, call.isMissed());
      break;
    case 2:
      if (const auto* number = PHLabeledValueForPhoneNumber(*contact(), call.callerID(), kPHRecentsCountry))
        highlightPropertyWithKey("phoneNumbers", number->identifier, call.isMissed());
      break;
    case 3:
      if (const auto* address = PHLabeledValueForEmailAddress(*contact(), call.callerID()))
        highlightPropertyWithKey("emailAddresses", address->identifier, call.isMissed());
      break;
    default: break;
  }
}

// ---- The contact header --------------------------------------------------------------------

void DVRecentsContactHeaderViewController::loadView() {
  auto view = std::make_shared<FollowingView>();
  setView(view);
  // The conversations are read and the delegate set before the rows are handed over at the end, so
  // a row that asks for its transcript while being built finds the map ready.
  loadTTYConversations();
  detailsView_ = std::make_shared<PHRecentCallDetailsView>();
  detailsView_->setDelegate(this);
  view->addSubview(detailsView_);
  std::weak_ptr<PHRecentCallDetailsView> weak = detailsView_;
  // The details view is held weakly: once it is gone the height is 0 and the layout closure does
  // nothing.
  view->height = [weak] {
    auto d = weak.lock();
    return d ? d->intrinsicContentHeight() : 0.0;
  };
  view->layout = [weak](FollowingView& v) {
    if (auto d = weak.lock()) d->setFrame({{0, 0}, {v.bounds().size.width, d->intrinsicContentHeight()}});
  };
  // A provisional frame as wide as the screen; the first layout replaces it with the header's real
  // width and the rows' height.
  detailsView_->setFrame({{0, 0}, {ui::UIScreen::mainScreen().bounds().size.width, 0}});
  detailsView_->setRecentCall(recentCall_.occurrences);
}

void DVRecentsContactHeaderViewController::loadTTYConversations() {
  // The empty optional stands for "not looked up, or no service"; a map without entries means the
  // service was asked and knew none of the calls. Resetting first keeps an early return from
  // leaving older conversations behind.
  ttyConversations_.reset();
  if (recentCall_.occurrences.empty()) return;
  // latest() is reached only after the check for an empty row. The kind of the latest call decides
  // for the whole row, so older text calls below a latest voice call are not looked up.
  const std::int64_t type = recentCall_.latest().ttyType;
  if (type != tel::kCHTTYTypeDirect && type != tel::kCHTTYTypeRelay) return;
  auto provider = PHTTYUtilityProvider::load();
  if (!provider) return;
  std::map<std::string, PHTTYConversation> found;
  for (const auto& c : recentCall_.occurrences) {
    if (c.uniqueID.empty()) continue;
    if (auto conversation = provider->conversationForCallUID(c.uniqueID)) found[c.uniqueID] = std::move(*conversation);
  }
  ttyConversations_ = std::move(found);
}

std::optional<PHTTYConversation> DVRecentsContactHeaderViewController::ttyConversationForUUID(const std::string& uuid) {
  if (!ttyConversations_) return std::nullopt;
  auto found = ttyConversations_->find(uuid);
  if (found == ttyConversations_->end()) return std::nullopt;
  return found->second;
}

void DVRecentsContactHeaderViewController::presentConversationForUUID(const std::string& uuid) {
  auto conversation = ttyConversationForUUID(uuid);
  // A tap on a call without a transcript, or before a navigation controller was set, does nothing.
  // The conversation is moved from only after the last check has passed.
  if (!conversation || !transcriptNav_) return;
  if (dynamic_cast<PHTTYConversationViewController*>(transcriptNav_->topViewController())) return;
  transcriptNav_->pushViewController(std::make_shared<PHTTYConversationViewController>(std::move(*conversation)), true);
}

std::int64_t DVRecentsContactHeaderViewController::recentCallTTYType() {
  return recentCall_.occurrences.empty() ? 0 : recentCall_.latest().ttyType;
}

// ---- The business header -------------------------------------------------------------------

void DVRecentsMapItemHeaderViewController::loadView() {
  auto view = std::make_shared<FollowingView>();
  setView(view);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setFont(PHPreferredTightLeadingFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  titleLabel_->setText(DVLocalizedString("RECENT_CALLS", "PHRecents", ""));
  titleLabel_->setTextColor(ui::UIColor::systemBlueColor());
  titleLabel_->setAccessibilityIdentifier("place.recents.title");
  view->addSubview(titleLabel_);
  // No delegate: a business's card offers no transcripts.
  detailsView_ = std::make_shared<PHRecentCallDetailsView>();
  view->addSubview(detailsView_);
  // The title's line height in whole points; both closures capture this one value, so height and
  // frames agree.
  const double lead = std::ceil(titleLabel_->font().lineHeight());
  std::weak_ptr<PHRecentCallDetailsView> weak = detailsView_;
  std::weak_ptr<ui::UILabel> title = titleLabel_;
  // Read at each layout: rows built after the header first appeared still fit.
  view->height = [weak, lead] {
    auto d = weak.lock();
    return lead + (d ? d->intrinsicContentHeight() : 0.0) + 16 - 4;
  };
  // With a lead of 20 and rows 100 high, the title covers y 16 to 36 and the rows y 20 to 120,
  // while the height closure asks for 20 + 100 + 16 - 4 = 132, leaving 12 below. The max calls
  // keep a width from going negative while the view is still narrower than its margins.
  view->layout = [weak, title, lead](FollowingView& v) {
    const double width = v.bounds().size.width;
    if (auto t = title.lock()) t->setFrame({{16, 16}, {std::max(0.0, width - 32), lead}});
    if (auto d = weak.lock()) d->setFrame({{16, 16 + lead - 16}, {std::max(0.0, width - 16), d->intrinsicContentHeight()}});
  };
  detailsView_->setFrame({{16, 0}, {ui::UIScreen::mainScreen().bounds().size.width - 16, 0}});
  if (recentCall_) detailsView_->setRecentCall(recentCall_->occurrences);
}

// Works on either side of loadView: before it the call is only stored and loadView hands it to the
// rows, after it the rows are replaced here.
void DVRecentsMapItemHeaderViewController::setRecentCall(PHRecentCall call) {
  if (recentCall_ && recentCall_->uniqueIDs() == call.uniqueIDs()) return;
  recentCall_ = std::move(call);
  if (detailsView_) detailsView_->setRecentCall(recentCall_->occurrences);
}

}  // namespace dralven

/*
 * Turns the manager's friend list into a sectioned table and the user's taps and swipes into
 * actions on that list. The manager holds the truth, while the controller keeps a snapshot, sorted
 * by section, from which its table answers are given. An action goes out through the manager and
 * leaves the snapshot alone; the list-changed notification then makes the controller read the
 * friends again, compare them with the old snapshot and animate the difference. Rows hold their
 * own copy of a friend, so a button press does not depend on the row's position. Replies may
 * arrive after the screen has gone, so callbacks hold controllers weakly and look them up when
 * they run.
 */
#include "apps/Fitness/sharing/FWFriendInbox.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/log/Log.h"
#include "platform/messageui/MessageUI.h"
#include "platform/ui/Application.h"

namespace fitness {

namespace ui = platform::ui;
namespace as = platform::activitysharing;

namespace {

platform::log::Logger& inboxLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

const char* headerFor(FWFriendInboxViewController::Section section) {
  switch (section) {
    case FWFriendInboxViewController::Section::Pending: return "Invitations";
    case FWFriendInboxViewController::Section::Active: return "Sharing";
    case FWFriendInboxViewController::Section::Hiding: return "Hiding My Activity";
    case FWFriendInboxViewController::Section::Hidden: return "Hiding Their Activity";
    case FWFriendInboxViewController::Section::Waiting: return "Invited";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // point out a section added later without a header.
  return "";
}

}  // namespace

namespace {

double pixelAligned(double v) {
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  return std::round(v * scale) / scale;
}

bool inboxRightToLeft() {
  return ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

// Mirrors the views' frames inside a superview `width` wide.
void mirror(std::initializer_list<ui::UIView*> views, double width) {
  for (ui::UIView* v : views) {
    if (!v) continue;
    ui::CGRect f = v->frame();
    // The gap on the left becomes the gap on the right. In a width of 320, a view at x 20 and 28
    // wide ends at 48 and moves to 320 - 48 = 272. Doing this twice would undo it, so the callers
    // first set their left-to-right frames again on each layout pass.
    f.origin.x = width - f.maxX();
    v->setFrame(f);
  }
}

void styleRow(ui::UITableViewCell& cell) {
  if (auto* text = cell.textLabel()) {
    text->setTextColor(ui::UIColor::whiteColor());
    text->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
    text->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  }
  cell.setBackgroundColor(ui::UIColor::colorWithWhite(26.0 / 255));
  auto selected = std::make_shared<ui::UIView>();
  selected->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.3));
  cell.setSelectedBackgroundView(selected);
}

// A swipe to the left on the row commits its delete, as the table's delete control would;
// the table's data source decides whether the row can be deleted at all.
void addSwipeToDelete(ui::UITableViewCell& cell) {
  // Made once the cell is owned, so that it can be held weakly.
  std::weak_ptr<ui::UIView> weak = cell.weak_from_this();
  // The cell owns the recognizer, so a strong reference to the cell in its handler would keep both
  // alive for ever.
  auto swipe = std::make_shared<ui::UISwipeGestureRecognizer>([weak](ui::UIGestureRecognizer& g) {
    if (g.state() != ui::UIGestureRecognizerState::Ended) return;
    auto view = weak.lock();
    auto* cell = dynamic_cast<ui::UITableViewCell*>(view.get());
    if (!cell) return;
    // The table and the path are looked up when the swipe ends, because a reused cell can stand at
    // another row by then. The walk stops at the nearest enclosing table, and a cell that has no
    // path there does nothing.
    for (ui::UIView* up = cell->superview(); up; up = up->superview())
      if (auto* table = dynamic_cast<ui::UITableView*>(up)) {
        if (auto path = table->indexPathForCell(*cell)) table->userCommitEditing(*path);
        return;
      }
  });
  swipe->direction = ui::UISwipeGestureRecognizerDirection::Left;
  cell.addGestureRecognizer(swipe);
}

std::shared_ptr<ui::UIButton> answerButton(const char* title, ui::UIColor color, std::function<void()> action) {
  auto b = FWActionButton(title, std::move(action));
  b->setTitleColor(color, ui::UIControlStateNormal);
  b->setTitleColor(color.colorWithAlphaComponent(0.3), ui::UIControlStateHighlighted);
  b->titleLabel().setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  return b;
}

// Held weakly, since callers keep it until a reply comes and must not prolong the root screen's
// life. It is empty when there is no key window.
std::weak_ptr<ui::UIViewController> inboxApplicationRoot() {
  auto* window = ui::UIApplication::sharedApplication().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

}  // namespace

std::string FWInvitedDurationString(double sent, double now) {
  // Calendar days where the user is, not days of 86400 seconds since 1970: an invitation sent
  // in the afternoon is today's all evening.
  const auto day = [](double t) {
    // Floor, not a plain cast, which would round times before 1970 towards zero: -0.5 must fall in
    // second -1, not in second 0.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(t));
    std::tm local{};
    localtime_r(&seconds, &local);
    // The C calendar counts years from 1900 and months from 0, hence the two corrections.
    return FitnessDateCache::indexOfCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  };
  // An invitation sent at 23:50 and looked at 00:10 the next day gives a difference of 1,
  // "Yesterday", although only twenty minutes have passed. A sending time later than now, as with
  // clocks that disagree, gives a negative difference and reads "Today".
  const long long days = static_cast<long long>(day(now) - day(sent));
  if (days <= 0) return "Today";
  if (days == 1) return "Yesterday";
  return std::to_string(days) + " days ago";
}

void FWAnswerInvitation(const std::shared_ptr<ASFriendListSectionManager>& manager, const std::string& identifier, bool accept,
                        std::weak_ptr<ui::UIViewController> fallback) {
  if (!manager) return;
  // The root is taken now, but whether it still exists is asked only when an alert is due. If it
  // has gone by then the fallback is tried, and if both have gone the failure passes without an
  // alert.
  const std::weak_ptr<ui::UIViewController> root = inboxApplicationRoot();
  const auto alertFrom = [root, fallback]() -> std::shared_ptr<ui::UIViewController> {
    if (auto r = root.lock()) return r;
    return fallback.lock();
  };
  // A full list takes no more friends: the acceptance never reaches friend-sim.
  if (accept && manager->hasReachedMaxNumberOfFriends()) {
    if (auto from = alertFrom()) FWShowFriendLimitAlert(*from);
    return;
  }
  manager->performAction(accept ? "accept" : "ignore", identifier, [alertFrom, accept](platform::Status status) {
    if (status.ok()) return;  // the list's change brings the new sections
    if (auto from = alertFrom())
      FWShowAlert(*from, accept ? "Cannot Accept Invitation" : "Cannot Ignore Invitation", "Your answer did not reach your friend. Try again later.");
  });
}

// ---- the rows

FWFriendInboxTableViewCell::FWFriendInboxTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  styleRow(*this);
  accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  // The 28-point square matches the ring group built in setFriend, whose centre is (14, 14) and
  // diameter 28. Change the two together, along with the frame in layoutSubviews.
  ringView_ = std::make_shared<platform::healthui::SMActivityRingsView>(ui::CGRect{0, 0, 28, 28});
  ringView_->setBackgroundColor(ui::UIColor::clearColor());
  ringView_->setOpaque(false);
  contentView().addSubview(ringView_);
}

double FWFriendInboxTableViewCell::ringLabelDistance() { return ui::UIScreen::mainScreen().bounds().width() <= 320 ? 18 : 28; }

void FWFriendInboxTableViewCell::setFriend(const ASFriend& f, bool) {
  friend_ = f;
  textLabel()->setText(f.name);
  setAccessibilityIdentifier("inbox.row." + f.identifier);
  platform::healthui::SMRingGroup g;
  g.centre = {14, 14};
  g.diameter = 28;
  g.thickness = 3.5;
  g.interspacing = 1;
  // A friend who hides their day has no values to draw: empty tracks. One who shares draws
  // today's, an empty day included.
  const auto part = [](double value, double goal) { return goal > 0 ? value / goal : 0; };
  if (f.hidesFromMe) g.empty = true;
  else
    g.fractions = {part(f.move, f.moveGoal), part(f.exerciseMinutes, f.exerciseGoal > 0 ? f.exerciseGoal : 30),
                   part(f.standHours, f.standGoal > 0 ? f.standGoal : 12)};
  ringView_->setGroups({g});
  ringView_->setNeedsDisplay();
  setNeedsLayout();
}

void FWFriendInboxTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const double h = bounds().height();
  const double width = contentView().bounds().width();
  // Starts 4 points after the separator. In a row of the preferred height of 50, the ring's top is
  // at (50 - 28) / 2 = 11.
  ringView_->setFrame({separatorInset.left + 4, pixelAligned((h - 28) / 2), 28, 28});
  ui::UILabel* text = textLabel();
  // With a separator inset of 16 the ring runs from 20 to 48, so the name starts at 66 on the
  // narrowest screens and at 76 on others. The width below is kept from going negative in a very
  // narrow row.
  const double x = ringView_->frame().maxX() + ringLabelDistance();
  text->setFrame({x, 0, std::max(0.0, width - x), h});
  if (inboxRightToLeft()) mirror({text, ringView_.get()}, width);
}

FWFriendInboxIncomingInviteTableViewCell::FWFriendInboxIncomingInviteTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  styleRow(*this);
  // The row itself does nothing when tapped; only its two buttons do.
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  // The buttons live in the cell's own content view: they never outlive it.
  ignore_ = answerButton("Ignore", platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor, [this] { ignorePressed(); });
  accept_ = answerButton("Accept", platform::fitnessui::FIUIMetricColors::keyColors().nonGradientTextColor, [this] { acceptPressed(); });
  contentView().addSubview(ignore_);
  contentView().addSubview(accept_);
}

void FWFriendInboxIncomingInviteTableViewCell::setFriend(const ASFriend& f, std::shared_ptr<ASFriendListSectionManager> manager, bool) {
  friend_ = f;
  // The row shares ownership of the manager, so its buttons can answer without going through the
  // inbox.
  manager_ = std::move(manager);
  // This waits until the first friend is set, because in the constructor no shared pointer owns
  // the cell yet and a weak reference taken there would be empty. The flag stops a reused cell
  // from collecting one more recognizer, and so one more delete per swipe, each time it is filled.
  if (!swipeAdded_) addSwipeToDelete(*this), swipeAdded_ = true;
  textLabel()->setText(f.name);
  setAccessibilityIdentifier("inbox.row." + f.identifier);
  setNeedsLayout();
}

void FWFriendInboxIncomingInviteTableViewCell::acceptPressed() {
  // Answers for the friend the row shows at the moment of the press. Before the first setFriend
  // there is none, and the press does nothing.
  if (friend_) FWAnswerInvitation(manager_, friend_->identifier, true, alertFallback);
}

void FWFriendInboxIncomingInviteTableViewCell::ignorePressed() {
  if (friend_) FWAnswerInvitation(manager_, friend_->identifier, false, alertFallback);
}

void FWFriendInboxIncomingInviteTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const double width = contentView().bounds().width(), h = bounds().height();
  const ui::CGSize acceptSize = accept_->sizeThatFits({width, h}), ignoreSize = ignore_->sizeThatFits({width, h});
  // Laid out from the right edge inwards, so the name takes what the buttons leave. With a width
  // of 320, an Accept 60 wide and an Ignore 50 wide, Accept starts at 240 and Ignore at 170; a
  // name starting at 15 gets 170 - 15 - 5 = 150 points.
  accept_->setFrame({width - acceptSize.width - 20, 0, acceptSize.width, h});
  ignore_->setFrame({accept_->frame().minX() - ignoreSize.width - 20, 0, ignoreSize.width, h});
  ui::UILabel* text = textLabel();
  // The base class has just placed the label; its left edge and height are kept and only the width
  // is cut to end before the buttons.
  const ui::CGRect f = text->frame();
  text->setFrame({f.minX(), f.minY(), std::max(0.0, ignore_->frame().minX() - f.minX() - 5), f.height()});
  if (inboxRightToLeft()) mirror({text, ignore_.get(), accept_.get()}, width);
}

FWFriendInboxOutgoingInviteTableViewCell::FWFriendInboxOutgoingInviteTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  styleRow(*this);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  date_ = std::make_shared<ui::UILabel>();
  date_->setTextColor(ui::UIColor::lightGrayColor());
  date_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  contentView().addSubview(date_);
}

void FWFriendInboxOutgoingInviteTableViewCell::setFriend(const ASFriend& f, bool) {
  friend_ = f;
  if (!swipeAdded_) addSwipeToDelete(*this), swipeAdded_ = true;
  textLabel()->setText(f.name);
  // An unknown sending time must clear the label, or a reused row would go on showing the previous
  // invitation's age. The text is worked out when the row is filled, not as time passes.
  date_->setText(f.relationshipStart ? FWInvitedDurationString(*f.relationshipStart, platform::Date::now().unixTime()) : std::string());
  setAccessibilityIdentifier("inbox.row." + f.identifier);
  setNeedsLayout();
}

void FWFriendInboxOutgoingInviteTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const double width = contentView().bounds().width(), h = bounds().height();
  const ui::CGSize size = date_->sizeThatFits({width, h});
  // The date keeps the width it asks for and the name is shortened instead. With a width of 320
  // and a date 90 wide, the date starts at 210 and a name starting at 15 gets 190 points.
  date_->setFrame({width - size.width - 20, 0, size.width, h});
  ui::UILabel* text = textLabel();
  const ui::CGRect f = text->frame();
  text->setFrame({f.minX(), f.minY(), std::max(0.0, date_->frame().minX() - f.minX() - 5), f.height()});
  if (inboxRightToLeft()) mirror({text, date_.get()}, width);
}

// ---- the inbox

FWFriendInboxViewController::FWFriendInboxViewController(std::shared_ptr<ASFriendListSectionManager> manager,
                                                         std::function<void(ui::UIViewController&)> inviteFriends,
                                                         std::shared_ptr<const FitnessServices> services)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), manager_(std::move(manager)), services_(std::move(services)),
      inviteFriends_(std::move(inviteFriends)) {
  setTitle("Sharing");
}

FWFriendInboxViewController::~FWFriendInboxViewController() {
  // The token is 0 until viewDidLoad has registered the observer, so a controller whose view was
  // never loaded has nothing to remove.
  if (token_) ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
}

std::map<FWFriendInboxViewController::Section, std::vector<ASFriend>> FWFriendInboxViewController::sectionsForFriends(
    const std::vector<ASFriend>& friends) {
  std::map<Section, std::vector<ASFriend>> sections;
  for (const auto& f : friends) {
    // The order of the tests decides, since several flags may be set at once. An invitation comes
    // before any hiding, and a friend whom the user hides from and who also hides from the user is
    // listed once, under Hiding.
    const Section section = f.invitedMe     ? Section::Pending
                            : f.invitedByMe ? Section::Waiting
                            : f.hidden      ? Section::Hiding
                            : f.hidesFromMe ? Section::Hidden
                                            : Section::Active;
    // Indexing creates a section only when a friend falls into it, so no empty one arises. The map
    // sorts by the enumeration's values, which makes those values the order of the sections on
    // screen.
    sections[section].push_back(f);
  }
  return sections;
}

void FWFriendInboxViewController::loadView() {
  ui::UITableViewController::loadView();
  ui::UITableView& table = tableView();
  // The names must be the same as those chosen in tableViewCellForRowAtIndexPath. "Cell" serves
  // the active, hiding and hidden sections alike.
  table.registerClass<FWFriendInboxTableViewCell>("Cell");
  table.registerClass<FWFriendInboxIncomingInviteTableViewCell>("InviteInboxCell");
  table.registerClass<FWFriendInboxOutgoingInviteTableViewCell>("InviteOutboxCell");
}

void FWFriendInboxViewController::viewDidLoad() {
  ui::UITableView& table = tableView();
  table.setBackgroundColor(ui::UIColor::blackColor());
  table.separatorStyle = ui::UITableViewCellSeparatorStyle::SingleLine;
  table.separatorColor = ui::UIColor::colorWithWhite(62.0 / 255);
  table.indicatorStyle = ui::UIScrollViewIndicatorStyle::White;
  table.setAccessibilityIdentifier("sharing.inbox");
  // The bar buttons and the observer are kept for as long as the controller or longer, so their
  // blocks hold it weakly; a strong hold would keep it from being destroyed, and its destructor
  // from removing the observer.
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  aboutLink_ = FWFriendsAboutLinkView::create();
  aboutLink_->setDelegate(weak);
  table.setTableFooterView(aboutLink_);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Done, [weak](ui::UIBarButtonItem&) {
    if (auto self = weak.lock()) self->dismiss();
  }));
  std::vector<std::shared_ptr<ui::UIBarButtonItem>> right{
      std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, [weak](ui::UIBarButtonItem&) {
        auto self = weak.lock();
        if (self && self->inviteFriends_) self->inviteFriends_(*self);
      })};
  // Asked once, as the screen comes.
  canMessage_ = platform::messageui::MFMessageComposeViewController::canSendText() && !groupRecipients().empty();
  // Whether the button exists is settled here and does not follow later changes of the list. The
  // recipients are gathered again at each tap, so the message goes to the friends of that moment.
  if (canMessage_)
    right.push_back(std::make_shared<ui::UIBarButtonItem>("Message", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
      if (auto self = weak.lock()) self->sendGroupMessage();
    }));
  navigationItem().setRightBarButtonItems(std::move(right));
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(as::kASFriendListChangedNotificationKey, nullptr,
                                                                        [weak](const ui::NSNotification&) {
                                                                          if (auto self = weak.lock()) self->reloadDataAnimated(true);
                                                                        });
  // The first fill. After this the sections change only inside reloadDataAnimated, together with
  // the table; changed anywhere else, their counts would no longer match what the table believes
  // it shows.
  updateSections();
}

void FWFriendInboxViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  tableView().flashScrollIndicators();
}

void FWFriendInboxViewController::updateSections() {
  // Replaces the whole snapshot, so pointers obtained from friendAt before this call are no longer
  // valid.
  sections_ = sectionsForFriends(manager_->friends());
}

// Translates a position on screen into a section type; the two differ whenever a section is
// missing. With only Active and Waiting present, index 1 is Waiting, whose own value is 4. An
// index out of range gives Pending, so callers check the friend or the range as well.
FWFriendInboxViewController::Section FWFriendInboxViewController::sectionTypeForSectionIndex(long index) const {
  if (index < 0 || index >= static_cast<long>(sections_.size())) return Section::Pending;
  return std::next(sections_.begin(), index)->first;
}

// The pointer leads into the snapshot and is good only until the next updateSections. It is null
// for a path outside the sections or rows.
const ASFriend* FWFriendInboxViewController::friendAt(ui::NSIndexPath p) const {
  if (p.section < 0 || p.section >= static_cast<long>(sections_.size())) return nullptr;
  const auto& rows = std::next(sections_.begin(), p.section)->second;
  return p.row >= 0 && p.row < static_cast<long>(rows.size()) ? &rows[static_cast<std::size_t>(p.row)] : nullptr;
}

// The one rule behind the can-edit answer, the editing style and the commit, so that the three
// agree. Rows of friends who already share are never editable here.
bool FWFriendInboxViewController::isIndexPathEditable(ui::NSIndexPath p) const {
  const ASFriend* f = friendAt(p);
  if (!f) return false;
  switch (sectionTypeForSectionIndex(p.section)) {
    case Section::Pending: return !f->invitedMe;
    case Section::Waiting: return true;
    default: return false;
  }
}

// Searches the snapshot, not the manager, so the path fits what the table was last told. Sections
// are counted in map order, as the table's own answers count them.
std::optional<ui::NSIndexPath> FWFriendInboxViewController::indexPathOfFriend(const std::string& identifier) const {
  long section = 0;
  for (const auto& [type, rows] : sections_) {
    for (std::size_t row = 0; row < rows.size(); ++row)
      if (rows[row].identifier == identifier) return ui::NSIndexPath::indexPathForRow(static_cast<long>(row), section);
    ++section;
  }
  return std::nullopt;
}

long FWFriendInboxViewController::numberOfSectionsInTableView(ui::UITableView&) { return static_cast<long>(sections_.size()); }

long FWFriendInboxViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(std::next(sections_.begin(), section)->second.size());
}

// Goes by the cell's actual class, not by section, so both the first fill and the refresh of
// visible rows can use it. A cell of some other class is left as it is.
void FWFriendInboxViewController::configure(ui::UITableViewCell& cell, const ASFriend& f, bool animated) {
  if (auto* incoming = dynamic_cast<FWFriendInboxIncomingInviteTableViewCell*>(&cell)) {
    incoming->setFriend(f, manager_, animated);
    incoming->delegate = std::static_pointer_cast<FWFriendInboxViewController>(FWWeakSelf(this).lock());
    incoming->alertFallback = FWWeakSelf(this);
  } else if (auto* friendRow = dynamic_cast<FWFriendInboxTableViewCell*>(&cell)) {
    friendRow->setFriend(f, animated);
  } else if (auto* outgoing = dynamic_cast<FWFriendInboxOutgoingInviteTableViewCell*>(&cell)) {
    outgoing->setFriend(f, animated);
  }
}

std::shared_ptr<ui::UITableViewCell> FWFriendInboxViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  const ASFriend* f = friendAt(p);
  const Section type = sectionTypeForSectionIndex(p.section);
  const char* identifier = type == Section::Pending ? "InviteInboxCell" : type == Section::Waiting ? "InviteOutboxCell" : "Cell";
  auto cell = table.dequeueReusableCellWithIdentifier(identifier, p);
  // Set on each use, since a cell may have been dequeued from earlier work.
  cell->selectionStyle = type == Section::Pending || type == Section::Waiting ? ui::UITableViewCellSelectionStyle::None
                                                                              : ui::UITableViewCellSelectionStyle::Default;
  if (f) configure(*cell, *f, false);
  return cell;
}

std::optional<std::string> FWFriendInboxViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return std::nullopt;
  return std::string(headerFor(sectionTypeForSectionIndex(section)));
}

bool FWFriendInboxViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) { return isIndexPathEditable(p); }

std::optional<ui::UITableViewCellEditingStyle> FWFriendInboxViewController::tableViewEditingStyleForRowAtIndexPath(ui::UITableView&,
                                                                                                               ui::NSIndexPath p) {
  return isIndexPathEditable(p) ? ui::UITableViewCellEditingStyle::Delete : ui::UITableViewCellEditingStyle::None;
}

void FWFriendInboxViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style, ui::NSIndexPath p) {
  if (style != ui::UITableViewCellEditingStyle::Delete || !isIndexPathEditable(p)) return;
  const ASFriend* f = friendAt(p);
  if (!f) return;
  // Copied before anything else happens, because the friend lies in the snapshot and a change of
  // the list replaces that. No row is removed here: it stays until the changed list comes back, so
  // a failed action leaves the table right.
  const std::string identifier = f->identifier;
  const Section type = sectionTypeForSectionIndex(p.section);
  table.setEditing(false, true);
  if (type == Section::Waiting) withdrawInvitation(identifier);
  else removeFriend(identifier);
}

void FWFriendInboxViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  const Section type = sectionTypeForSectionIndex(p.section);
  if (const ASFriend* f = friendAt(p); f && type != Section::Pending && type != Section::Waiting) openFriend(f->identifier);
  // Done for invitations too, though they open nothing, so no row stays highlighted.
  table.deselectRowAtIndexPath(p, true);
}

void FWFriendInboxViewController::reloadDataAnimated(bool animated) {
  // Without a view there is no table to keep in step, and viewDidLoad will read the friends
  // itself.
  if (!isViewLoaded()) return;
  ui::UITableView& table = tableView();
  if (!animated) {
    updateSections();
    table.reloadData();
  } else {
    // The table's counts are taken from the sections it shows now, before they change.
    (void)table.numberOfSections();
    // A full copy, since updateSections overwrites the snapshot the comparison below starts from.
    const auto old = sections_;
    updateSections();
    // The position of a type within one given snapshot. The table wants deletions numbered as
    // before the batch and insertions as after it. Going from Active and Waiting to Pending and
    // Active, Waiting is deleted at old index 1 and Pending inserted at new index 0, while Active
    // is section 0 for its deleted rows and 1 for its inserted ones.
    const auto indexOf = [](const std::map<Section, std::vector<ASFriend>>& sections, Section type) {
      return static_cast<long>(std::distance(sections.begin(), sections.find(type)));
    };
    std::vector<long> deletedSections, insertedSections;
    std::vector<ui::NSIndexPath> deletedRows, insertedRows;
    for (const auto& [type, rows] : old)
      if (!sections_.count(type)) deletedSections.push_back(indexOf(old, type));
    for (const auto& [type, rows] : sections_) {
      const auto before = old.find(type);
      if (before == old.end()) {
        // A new section brings its rows with it, so they must not be listed as inserted rows too.
        // Likewise a section that vanished is left out of the row deletions.
        insertedSections.push_back(indexOf(sections_, type));
        continue;
      }
      // A row whose friend changed in any way is a new row: the friend's own equality.
      const long oldSection = indexOf(old, type), newSection = indexOf(sections_, type);
      // If Active held A, B, C and now holds A, a changed B and D, old rows 1 and 2 are deleted
      // and new rows 1 and 2 inserted, while A stays put. A friend who changes section is deleted
      // from one and inserted in the other. A mere change of order produces neither; the refresh
      // after the batch puts the right friends into the visible rows.
      for (std::size_t r = 0; r < before->second.size(); ++r)
        if (std::find(rows.begin(), rows.end(), before->second[r]) == rows.end())
          deletedRows.push_back(ui::NSIndexPath::indexPathForRow(static_cast<long>(r), oldSection));
      for (std::size_t r = 0; r < rows.size(); ++r)
        if (std::find(before->second.begin(), before->second.end(), rows[r]) == before->second.end())
          insertedRows.push_back(ui::NSIndexPath::indexPathForRow(static_cast<long>(r), newSection));
    }
    // The snapshot is already the new one at this point. When the batch ends, the table asks for
    // its counts and expects the old ones, less the deletions and plus the insertions; a mismatch
    // is an error in a table view.
    table.beginUpdates();
    for (long s : deletedSections) table.deleteSections({s}, ui::UITableViewRowAnimation::Automatic);
    if (!deletedRows.empty()) table.deleteRowsAtIndexPaths(deletedRows, ui::UITableViewRowAnimation::Automatic);
    for (long s : insertedSections) table.insertSections({s}, ui::UITableViewRowAnimation::Automatic);
    if (!insertedRows.empty()) table.insertRowsAtIndexPaths(insertedRows, ui::UITableViewRowAnimation::Automatic);
    table.endUpdates();
    // The rows on screen show their friend as the list has them now.
    for (const auto& path : table.indexPathsForVisibleRows())
      if (auto cell = table.cellForRowAtIndexPath(path))
        if (const ASFriend* f = friendAt(path)) configure(*cell, *f, true);
  }
  // The rows may now take up another height, so the layout pass looks at the footer link again.
  view()->setNeedsLayout();
  // An open friend's day is told after the inbox is up to date, whichever way it was reloaded.
  if (auto d = detail_.lock()) d->friendListChanged();
}

std::optional<platform::healthui::SMRingGroup> FWFriendInboxViewController::ringsOfFriend(const std::string& identifier) const {
  const auto path = indexPathOfFriend(identifier);
  if (!path || !isViewLoaded()) return std::nullopt;
  auto& table = const_cast<FWFriendInboxViewController*>(this)->tableView();
  // Lays out any pending change first, so that the cell asked for below exists. A row scrolled off
  // screen has no cell and an invitation's row is of another class; both give no rings.
  table.layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<FWFriendInboxTableViewCell>(table.cellForRowAtIndexPath(*path));
  if (!cell || cell->ringView()->groups().empty()) return std::nullopt;
  return cell->ringView()->groups().front();
}

// The terms' link right under the last row, as the table's footer.
void FWFriendInboxViewController::viewDidLayoutSubviews() {
  ui::UITableViewController::viewDidLayoutSubviews();
  if (!aboutLink_) return;
  ui::UITableView& table = tableView();
  if (auto* tabs = tabBarController()) {
    ui::UIEdgeInsets inset = table.contentInset();
    // Keeps the last row and the link clear of the tab bar: a table 667 high with the bar starting
    // at 618 gets a bottom inset of 49.
    inset.bottom = table.bounds().height() - tabs->tabBar().frame().minY();
    table.setContentInset(inset);
  }
  const ui::CGSize size = aboutLink_->sizeThatFits(view()->bounds().size);
  // The footer is set again only when its size really differs. Setting it can cause another layout
  // pass, and without this tolerance tiny rounding differences could keep the passes going.
  if (std::abs(aboutLink_->frame().height() - size.height) > 0.25 || std::abs(aboutLink_->frame().width() - size.width) > 0.25) {
    aboutLink_->setFrame({0, aboutLink_->frame().minY(), size.width, size.height});
    // Set again, so that the table places it at its new height.
    table.setTableFooterView(aboutLink_);
  }
}

void FWFriendInboxViewController::answerInvitation(const std::string& identifier, bool accept) {
  FWAnswerInvitation(manager_, identifier, accept, FWWeakSelf(this));
}

void FWFriendInboxViewController::withdrawInvitation(const std::string& identifier) {
  // Asks the manager, not the snapshot, so the action fits the friend's present state. One no
  // longer listed as invited by the user, or not listed at all, is sent as "remove".
  const ASFriend* f = manager_->friendWithIdentifier(identifier);
  removeOrWithdraw(identifier, f && f->invitedByMe ? "withdraw" : "remove");
}

void FWFriendInboxViewController::removeFriend(const std::string& identifier) { removeOrWithdraw(identifier, "remove"); }

void FWFriendInboxViewController::removeOrWithdraw(const std::string& identifier, const char* action) {
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  const std::weak_ptr<ui::UIViewController> root = inboxApplicationRoot();
  manager_->performAction(action, identifier, [weak, root](platform::Status status) {
    if (status.ok()) return;
    auto r = root.lock();
    auto self = weak.lock();
    // Both locked pointers live to the end of this block, which keeps the plain pointer valid
    // while the alert is shown.
    ui::UIViewController* from = r ? r.get() : self.get();
    if (!from) return;
    auto alert = ui::UIAlertController::alertControllerWithTitle("Cannot Withdraw Invitation", "The invitation could not be withdrawn. Try again later.",
                                                                 ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default, [weak](ui::UIAlertAction&) {
      if (auto self = weak.lock()) self->reloadDataAnimated(false);
    }));
    FWShowAlert(*from, std::move(alert));
  });
}

bool FWFriendInboxViewController::openFriend(const std::string& identifier, bool animated) {
  auto nav = navigationController();
  const ASFriend* f = manager_->friendWithIdentifier(identifier);
  // Invitations have no day to show, and without a navigation controller there is nowhere to push
  // one. The caller learns from the result that nothing was opened.
  if (!nav || !f || f->invitedMe || f->invitedByMe) return false;
  auto detail = std::make_shared<FWFriendDetailViewController>(manager_, identifier, std::nullopt, services_);
  // Held weakly: the navigation stack owns the screen, so going back releases it and later list
  // changes find nobody to tell.
  detail_ = detail;
  nav->pushViewController(detail, animated);
  return true;
}

std::vector<std::string> FWFriendInboxViewController::groupRecipients() const {
  std::vector<std::string> recipients;
  // Only invitations and friends without a destination are left out, so friends in the two hiding
  // sections are addressed as well. Each friend contributes just the first destination, which
  // avoids addressing one person twice through several.
  for (const auto& f : manager_->friends())
    if (!f.invitedMe && !f.invitedByMe && !f.destinations.empty()) recipients.push_back(f.destinations.front());
  return recipients;
}

void FWFriendInboxViewController::sendGroupMessage() {
  inboxLog().log("Group message all tapped on the phone. Launching to messages app with all active friends.");
  if (auto url = as::ASLaunchToMessagesURLWithRecipients(groupRecipients())) ui::UIApplication::sharedApplication().openURL(*url);
}

void FWFriendInboxViewController::dismiss() { dismissViewControllerAnimated(true); }

void FWFriendInboxViewController::aboutLinkViewDidTapLink(FWFriendsAboutLinkView&) { FWPresentFriendsSetupTermsAndConditions(*this); }

std::vector<std::string> FWFriendInboxViewController::description() const {
  std::string bar = "buttons: Done, Add";
  if (canMessage_) bar += ", Message";
  std::vector<std::string> out{bar};
  // Reads the same snapshot as the table, so the text follows the order on screen: an active
  // friend named Sam gives "[Sharing]" and then "Sam >".
  for (const auto& [section, friends] : sections_) {
    out.push_back(std::string("[") + headerFor(section) + "]");
    for (const auto& f : friends)
      out.push_back(f.name + (section == Section::Pending ? " [Ignore] [Accept]" : section == Section::Waiting ? " [Withdraw]" : " >"));
  }
  if (aboutLink_) out.push_back("terms link");
  return out;
}

}  // namespace fitness

#include "apps/Fitness/sharing/FWFriendInbox.h"

#include <algorithm>
#include <cmath>

#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "platform/log/Log.h"
#include "platform/messageui/MessageUI.h"
#include "platform/ui/Application.h"

namespace fitness {

namespace ui = platform::ui;
namespace as = platform::activitysharing;

namespace {

platform::log::Logger& inboxLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

constexpr double kRowHeight = 50;

const char* headerFor(FWFriendInboxViewController::Section section) {
  switch (section) {
    case FWFriendInboxViewController::Section::Pending: return "Invitations";
    case FWFriendInboxViewController::Section::Active: return "Sharing";
    case FWFriendInboxViewController::Section::Hiding: return "Hiding My Activity";
    case FWFriendInboxViewController::Section::Hidden: return "Hiding Their Activity";
    case FWFriendInboxViewController::Section::Waiting: return "Invited";
  }
  return "";
}

}  // namespace

FWFriendInboxViewController::FWFriendInboxViewController(std::shared_ptr<ASFriendListSectionManager> manager,
                                                         std::function<void(ui::UIViewController&)> inviteFriends,
                                                         std::shared_ptr<const FitnessServices> services)
    : manager_(std::move(manager)), services_(std::move(services)), inviteFriends_(std::move(inviteFriends)) {
  setTitle("Sharing");
}

FWFriendInboxViewController::~FWFriendInboxViewController() {
  if (token_) ui::NSNotificationCenter::defaultCenter().removeObserver(token_);
}

std::map<FWFriendInboxViewController::Section, std::vector<ASFriend>> FWFriendInboxViewController::sectionsForFriends(
    const std::vector<ASFriend>& friends) {
  std::map<Section, std::vector<ASFriend>> sections;
  for (const auto& f : friends) {
    const Section section = f.invitedMe     ? Section::Pending
                            : f.invitedByMe ? Section::Waiting
                            : f.hidden      ? Section::Hiding
                            : f.hidesFromMe ? Section::Hidden
                                            : Section::Active;
    sections[section].push_back(f);
  }
  return sections;
}

void FWFriendInboxViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  scroll_ = std::make_shared<ui::UIScrollView>(view()->bounds());
  scroll_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  scroll_->indicatorStyle = ui::UIScrollViewIndicatorStyle::White;
  scroll_->setAccessibilityIdentifier("sharing.inbox");
  view()->addSubview(scroll_);
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  aboutLink_ = FWFriendsAboutLinkView::create();
  aboutLink_->setDelegate(weak);
  scroll_->addSubview(aboutLink_);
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
  if (canMessage_)
    right.push_back(std::make_shared<ui::UIBarButtonItem>("Message", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
      if (auto self = weak.lock()) self->sendGroupMessage();
    }));
  navigationItem().setRightBarButtonItems(std::move(right));
  token_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(as::kASFriendListChangedNotificationKey, nullptr,
                                                                        [weak](const ui::NSNotification&) {
                                                                          if (auto self = weak.lock()) self->reload();
                                                                        });
  reload();
}

void FWFriendInboxViewController::reload() {
  if (!scroll_) return;
  sections_ = sectionsForFriends(manager_->friends());
  for (auto& r : rows_) r->removeFromSuperview();
  rows_.clear();
  lines_.clear();
  rings_.clear();
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  const double width = view()->bounds().width();
  double y = 0;
  for (const auto& [section, friends] : sections_) {
    y += 24;
    auto header = std::make_shared<ui::UILabel>();
    header->setText(headerFor(section));
    header->setFont(ui::UIFont::systemFontOfSize(13));
    header->setTextColor(ui::UIColor::lightGrayColor());
    header->setFrame({16, y, width - 32, 20});
    scroll_->addSubview(header);
    rows_.push_back(header);
    lines_.push_back(std::string("[") + headerFor(section) + "]");
    y += 24;
    for (const auto& f : friends) {
      auto row = std::make_shared<ui::UIView>(ui::CGRect{0, y, width, kRowHeight});
      row->setAccessibilityIdentifier("inbox.row." + f.identifier);
      row->setBackgroundColor(ui::UIColor::colorWithWhite(26.0 / 255));
      auto name = std::make_shared<ui::UILabel>();
      name->setText(f.name);
      name->setTextColor(ui::UIColor::whiteColor());
      name->setFrame({20, 0, width - 200, kRowHeight});
      row->addSubview(name);
      const std::string id = f.identifier;
      std::string line = f.name;
      if (section == Section::Pending) {
        auto ignore = FWActionButton("Ignore", [weak, id] {
          if (auto self = weak.lock()) self->answerInvitation(id, false);
        });
        auto accept = FWActionButton("Accept", [weak, id] {
          if (auto self = weak.lock()) self->answerInvitation(id, true);
        });
        ignore->setFrame({width - 170, 0, 70, kRowHeight});
        accept->setFrame({width - 90, 0, 70, kRowHeight});
        row->addSubview(ignore);
        row->addSubview(accept);
        line += " [Ignore] [Accept]";
      } else if (section == Section::Waiting) {
        // The swipe's delete of a sent invitation.
        auto withdraw = FWActionButton("Withdraw", [weak, id] {
          if (auto self = weak.lock()) self->withdrawInvitation(id);
        });
        withdraw->setFrame({width - 110, 0, 90, kRowHeight});
        row->addSubview(withdraw);
        // A swipe to the left withdraws it as well.
        auto swipe = std::make_shared<ui::UISwipeGestureRecognizer>([weak, id](ui::UIGestureRecognizer& g) {
          if (g.state() != ui::UIGestureRecognizerState::Ended) return;
          if (auto self = weak.lock()) self->withdrawInvitation(id);
        });
        swipe->direction = ui::UISwipeGestureRecognizerDirection::Left;
        row->addGestureRecognizer(swipe);
        line += " [Withdraw]";
      } else {
        // The friend's rings of today before the name; empty tracks when their day is hidden.
        auto rings = std::make_shared<platform::healthui::SMActivityRingsView>(
            ui::CGRect{20, std::round((kRowHeight - 28) / 2), 28, 28});
        platform::healthui::SMRingGroup g;
        g.centre = {14, 14};
        g.diameter = 28;
        g.thickness = 3.5;
        g.interspacing = 1;
        auto part = [](double value, double goal) { return goal > 0 ? value / goal : 0; };
        if (f.hidesFromMe) g.empty = true;
        else
          g.fractions = {part(f.move, f.moveGoal), part(f.exerciseMinutes, f.exerciseGoal > 0 ? f.exerciseGoal : 30),
                         part(f.standHours, f.standGoal > 0 ? f.standGoal : 12)};
        rings->setGroups({g});
        row->addSubview(rings);
        rings_[id] = rings;
        const double textX = 20 + 28 + (ui::UIScreen::mainScreen().bounds().width() <= 320 ? 18 : 28);
        name->setFrame({textX, 0, width - textX - 40, kRowHeight});
        row->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([weak, id](ui::UIGestureRecognizer&) {
          if (auto self = weak.lock()) self->openFriend(id);
        }));
        line += " >";
      }
      scroll_->addSubview(row);
      rows_.push_back(row);
      lines_.push_back(line);
      y += kRowHeight + 1;
    }
  }
  lastRowBottom_ = y;
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  if (auto d = detail_.lock()) d->friendListChanged();
}

std::optional<platform::healthui::SMRingGroup> FWFriendInboxViewController::ringsOfFriend(const std::string& identifier) const {
  auto found = rings_.find(identifier);
  if (found == rings_.end() || found->second->groups().empty()) return std::nullopt;
  return found->second->groups().front();
}

// The terms' link right under the last row, as the table's footer.
void FWFriendInboxViewController::viewDidLayoutSubviews() {
  UIViewController::viewDidLayoutSubviews();
  if (!aboutLink_ || !scroll_) return;
  const ui::CGSize size = aboutLink_->sizeThatFits(view()->bounds().size);
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  const double top = std::round((lastRowBottom_ + 8) * scale) / scale;
  aboutLink_->setFrame({0, top, size.width, size.height});
  scroll_->setContentSize({view()->bounds().width(), top + size.height + 20});
}

void FWFriendInboxViewController::answerInvitation(const std::string& identifier, bool accept) {
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  const auto alertFrom = [weak]() -> std::shared_ptr<ui::UIViewController> {
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    if (auto root = window ? window->rootViewController() : nullptr) return root;
    return weak.lock();
  };
  // A full list takes no more friends: the acceptance never reaches friend-sim.
  if (accept && manager_->hasReachedMaxNumberOfFriends()) {
    if (auto from = alertFrom()) FWShowFriendLimitAlert(*from);
    return;
  }
  manager_->performAction(accept ? "accept" : "ignore", identifier, [alertFrom, accept](platform::Status status) {
    if (status.ok()) return;  // the list's change brings the new sections
    if (auto from = alertFrom())
      FWShowAlert(*from, accept ? "Cannot Accept Invitation" : "Cannot Ignore Invitation", "Your answer did not reach your friend. Try again later.");
  });
}

void FWFriendInboxViewController::withdrawInvitation(const std::string& identifier) {
  std::weak_ptr<FWFriendInboxViewController> weak = FWWeakSelf(this);
  manager_->performAction("withdraw", identifier, [weak](platform::Status status) {
    if (status.ok()) return;
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    auto self = weak.lock();
    ui::UIViewController* from = root ? root.get() : self.get();
    if (!from) return;
    auto alert = ui::UIAlertController::alertControllerWithTitle("Cannot Withdraw Invitation", "The invitation could not be withdrawn. Try again later.",
                                                                 ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default, [weak](ui::UIAlertAction&) {
      if (auto self = weak.lock()) self->reload();
    }));
    FWShowAlert(*from, std::move(alert));
  });
}

bool FWFriendInboxViewController::openFriend(const std::string& identifier, bool animated) {
  auto nav = navigationController();
  const ASFriend* f = manager_->friendWithIdentifier(identifier);
  if (!nav || !f || f->invitedMe || f->invitedByMe) return false;
  auto detail = std::make_shared<FWFriendDetailViewController>(manager_, identifier, std::nullopt, services_);
  detail_ = detail;
  nav->pushViewController(detail, animated);
  return true;
}

std::vector<std::string> FWFriendInboxViewController::groupRecipients() const {
  std::vector<std::string> recipients;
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
  out.insert(out.end(), lines_.begin(), lines_.end());
  if (aboutLink_) out.push_back("terms link");
  return out;
}

}  // namespace fitness

// The sharing tab's inbox, presented over the friend list: everybody the user shares with or
// has invited, by the state of the sharing: invitations awaiting the user's answer, friends
// who share fully, friends the user hides from, friends who hide from the user, and the
// user's invitations still waiting. The sharing terms' link sits under its last row.
//
// Contract:
// - The sections are read from the list's manager on load and on every change of the friend
//   list; a section without rows is not shown.
// - Accept, ignore, withdraw and remove reach friend-sim through the manager and change
//   nothing here until the list changes; a failure shows its alert from the topmost screen,
//   and the OK of a failed withdraw or remove reads the list again. A sent invitation is
//   withdrawn by the swipe's delete.
// - A change of the friend list moves only the sections and rows that changed, in one
//   animated batch of the table.
// - A friend's day is pushed on the inbox's own navigation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Fitness/sharing/FWFriendScreens.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"

namespace fitness {

// What an incoming invitation's row asks of the inbox.
class FWActivitySharingInboxViewControllerDelegate {
 public:
  virtual ~FWActivitySharingInboxViewControllerDelegate() = default;
  virtual void reloadDataAnimated(bool animated) = 0;
};

// Accepts or ignores the friend's invitation through the list's manager; a failure is shown
// from the application's topmost screen (else `fallback`'s). A full list never asks
// friend-sim to accept: the friend-limit alert comes instead.
void FWAnswerInvitation(const std::shared_ptr<ASFriendListSectionManager>& manager, const std::string& identifier, bool accept,
                        std::weak_ptr<platform::ui::UIViewController> fallback);

// A friend of the inbox with today's rings before the name: empty rings for a friend who
// hides their day from the user.
class FWFriendInboxTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit FWFriendInboxTableViewCell(platform::ui::UITableViewCellStyle style = platform::ui::UITableViewCellStyle::Default,
                                      std::string reuseIdentifier = "Cell");
  std::string className() const override { return "FWFriendInboxTableViewCell"; }
  static double preferredHeight() { return 50; }
  void setFriend(const ASFriend& f, bool animated);
  const std::optional<ASFriend>& shownFriend() const { return friend_; }
  const std::shared_ptr<platform::healthui::SMActivityRingsView>& ringView() const { return ringView_; }
  void layoutSubviews() override;

 private:
  // 18 points on the narrowest screens, else 28.
  static double ringLabelDistance();
  std::optional<ASFriend> friend_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> ringView_;
};

// An invitation awaiting the user's answer: the name, then Ignore and Accept at the right.
class FWFriendInboxIncomingInviteTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit FWFriendInboxIncomingInviteTableViewCell(platform::ui::UITableViewCellStyle style = platform::ui::UITableViewCellStyle::Default,
                                                    std::string reuseIdentifier = "InviteInboxCell");
  std::string className() const override { return "FWFriendInboxIncomingInviteTableViewCell"; }
  static double preferredHeight() { return 50; }
  void setFriend(const ASFriend& f, std::shared_ptr<ASFriendListSectionManager> manager, bool animated);
  const std::optional<ASFriend>& shownFriend() const { return friend_; }
  std::weak_ptr<FWActivitySharingInboxViewControllerDelegate> delegate;
  // The answers' alerts come from this screen when the application has no root.
  std::weak_ptr<platform::ui::UIViewController> alertFallback;
  void acceptPressed();
  void ignorePressed();
  void layoutSubviews() override;
  const platform::ui::UIButton& acceptButton() const { return *accept_; }
  const platform::ui::UIButton& ignoreButton() const { return *ignore_; }

 private:
  std::optional<ASFriend> friend_;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  std::shared_ptr<platform::ui::UIButton> ignore_, accept_;
  bool swipeAdded_ = false;
};

// The user's invitation still waiting: the name and, at the right, how long ago it went out
// where that is known.
class FWFriendInboxOutgoingInviteTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit FWFriendInboxOutgoingInviteTableViewCell(platform::ui::UITableViewCellStyle style = platform::ui::UITableViewCellStyle::Default,
                                                    std::string reuseIdentifier = "InviteOutboxCell");
  std::string className() const override { return "FWFriendInboxOutgoingInviteTableViewCell"; }
  static double preferredHeight() { return 50; }
  void setFriend(const ASFriend& f, bool animated);
  const std::optional<ASFriend>& shownFriend() const { return friend_; }
  const platform::ui::UILabel& dateLabel() const { return *date_; }
  void layoutSubviews() override;

 private:
  std::optional<ASFriend> friend_;
  std::shared_ptr<platform::ui::UILabel> date_;
  bool swipeAdded_ = false;
};

// How long ago an invitation sent at `sent` (seconds since 1970) went out, at `now`, in calendar
// days of the device's time zone: "Today", "Yesterday", "N days ago".
std::string FWInvitedDurationString(double sent, double now);

class FWFriendInboxViewController : public platform::ui::UITableViewController,
                                    public FWFriendsAboutLinkViewDelegate,
                                    public FWActivitySharingInboxViewControllerDelegate {
 public:
  enum class Section { Pending = 0, Active = 1, Hiding = 2, Hidden = 3, Waiting = 4 };
  // `inviteFriends` opens the add-friend screen, or the friend-limit alert, over the screen
  // it is given.
  // `services`: the app's, handed to the friends' days it opens (none: they report nothing).
  FWFriendInboxViewController(std::shared_ptr<ASFriendListSectionManager> manager,
                              std::function<void(platform::ui::UIViewController&)> inviteFriends,
                              std::shared_ptr<const FitnessServices> services = nullptr);
  ~FWFriendInboxViewController() override;
  // The friends by section, in the list's order; sections without rows are left out.
  static std::map<Section, std::vector<ASFriend>> sectionsForFriends(const std::vector<ASFriend>& friends);

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  // The sections read again; animated, only the sections and rows that changed move, in one
  // batch, and the rows on screen show their friend's values again.
  void reloadDataAnimated(bool animated) override;
  void reload() { reloadDataAnimated(false); }
  void answerInvitation(const std::string& identifier, bool accept);
  // The waiting invitation's delete.
  void withdrawInvitation(const std::string& identifier);
  // An invitation's row that is not awaiting the user's answer, deleted.
  void removeFriend(const std::string& identifier);
  // A friend of the active, hiding or hidden sections; others open nothing.
  bool openFriend(const std::string& identifier, bool animated = true);
  // The messaging application addressed to every friend who shares (shown only when the
  // device sends text messages and there is one to address).
  void sendGroupMessage();
  void dismiss();
  std::shared_ptr<FWFriendDetailViewController> openDetail() const { return detail_.lock(); }
  std::shared_ptr<FWFriendsAboutLinkView> aboutLinkView() const { return aboutLink_; }
  void aboutLinkViewDidTapLink(FWFriendsAboutLinkView& view) override;
  // The bar's buttons, then each section's header and rows.
  std::vector<std::string> description() const;
  // The rings of a friend's row on screen, when it has them: today's move, exercise and stand
  // as far as each goal was met, or empty tracks for a friend who hides their day.
  std::optional<platform::healthui::SMRingGroup> ringsOfFriend(const std::string& identifier) const;
  // Where the friend's row is, when the inbox lists them.
  std::optional<platform::ui::NSIndexPath> indexPathOfFriend(const std::string& identifier) const;

  // ---- the table
  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(platform::ui::UITableView&,
                                                                                                 platform::ui::NSIndexPath p) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return FWFriendInboxTableViewCell::preferredHeight();
  }

 private:
  Section sectionTypeForSectionIndex(long index) const;
  const ASFriend* friendAt(platform::ui::NSIndexPath p) const;
  bool isIndexPathEditable(platform::ui::NSIndexPath p) const;
  void updateSections();
  void removeOrWithdraw(const std::string& identifier, const char* action);
  void configure(platform::ui::UITableViewCell& cell, const ASFriend& f, bool animated);
  std::vector<std::string> groupRecipients() const;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  std::shared_ptr<const FitnessServices> services_;
  std::function<void(platform::ui::UIViewController&)> inviteFriends_;
  std::map<Section, std::vector<ASFriend>> sections_;
  bool canMessage_ = false;
  std::shared_ptr<FWFriendsAboutLinkView> aboutLink_;
  std::weak_ptr<FWFriendDetailViewController> detail_;
  platform::ui::NSNotificationCenter::Token token_ = 0;
};

}  // namespace fitness

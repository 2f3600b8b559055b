// The sharing tab's inbox, presented over the friend list: everybody the user shares with or
// has invited, by the state of the sharing: invitations awaiting the user's answer, friends
// who share fully, friends the user hides from, friends who hide from the user, and the
// user's invitations still waiting. The sharing terms' link sits under its last row.
//
// Contract:
// - The sections are read from the list's manager on load and on every change of the friend
//   list; a section without rows is not shown.
// - Accept, ignore and withdraw reach friend-sim through the manager and change nothing
//   here until the list changes; a failure shows its alert from the topmost screen, and the
//   OK of a failed withdraw reads the list again.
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

namespace fitness {

class FWFriendInboxViewController : public platform::ui::UIViewController, public FWFriendsAboutLinkViewDelegate {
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

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void reload();
  void answerInvitation(const std::string& identifier, bool accept);
  // The waiting invitation's delete.
  void withdrawInvitation(const std::string& identifier);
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
  // The rings of a friend's row, when it has them: today's move, exercise and stand as far as
  // each goal was met, or empty tracks for a friend who hides their day.
  std::optional<platform::healthui::SMRingGroup> ringsOfFriend(const std::string& identifier) const;

 private:
  std::vector<std::string> groupRecipients() const;
  std::shared_ptr<ASFriendListSectionManager> manager_;
  std::shared_ptr<const FitnessServices> services_;
  std::function<void(platform::ui::UIViewController&)> inviteFriends_;
  std::map<Section, std::vector<ASFriend>> sections_;
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::vector<std::shared_ptr<platform::ui::UIView>> rows_;
  std::vector<std::string> lines_;
  std::map<std::string, std::shared_ptr<platform::healthui::SMActivityRingsView>> rings_;
  double lastRowBottom_ = 0;
  bool canMessage_ = false;
  std::shared_ptr<FWFriendsAboutLinkView> aboutLink_;
  std::weak_ptr<FWFriendDetailViewController> detail_;
  platform::ui::NSNotificationCenter::Token token_ = 0;
};

}  // namespace fitness

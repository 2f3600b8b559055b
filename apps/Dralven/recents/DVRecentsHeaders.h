// What a recents row's card shows on top: for a caller that is or could be a contact, the
// contact header (the row's calls, with the transcripts of text-telephone calls); for a
// business the maps service knows, the place card's header ("Recent Calls" above the row's
// calls, never with transcripts). PHContactViewController is the contact card given the row,
// which marks the number, address or profile the call used (important for a missed call).
//
// Contract:
// - The hearing-support service is optional: it is there only when the device setting
//   "TTYConversations" (domain kPHHearingSettingsDomain) is, a dictionary of a call's
//   unique identifier to the lines of its conversation. Without it no row offers a
//   transcript and taps do nothing.
// - The contact header reads the conversations once, when its view loads, and only for a
//   row whose TTY kind is direct or relay; a voice call never asks the service.
// - A transcript opens on the recents tab's navigation, once: a tap while one is on top
//   pushes no second.
// - Both headers take the height of their rows each time they are laid out.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/recents/PHRecentCallDetailsView.h"
#include "apps/Dralven/recents/PHRecentsController.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/ui/Controllers.h"

namespace dralven {

inline constexpr const char* kPHTTYConversationsKey = "TTYConversations";

// The hearing-support service's conversations, or nothing when the service is absent.
class PHTTYUtilityProvider {
 public:
  // The conversations as the service keeps them now, read anew at each call; none when the
  // service is not on this device.
  static std::shared_ptr<PHTTYUtilityProvider> load();
  std::optional<PHTTYConversation> conversationForCallUID(const std::string& uid) const;

 private:
  std::map<std::string, PHTTYConversation> conversations_;
};

class PHTTYConversationViewController : public platform::ui::UITableViewController {
 public:
  explicit PHTTYConversationViewController(PHTTYConversation conversation);
  std::string className() const override { return "TTYConversationViewController"; }
  const PHTTYConversation& conversation() const { return conversation_; }
  void loadView() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override {
    return static_cast<long>(conversation_.lines.size());
  }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;

 private:
  PHTTYConversation conversation_;
};

class PHContactViewController : public platform::contactsui::CNContactViewController {
 public:
  std::string className() const override { return "PHContactViewController"; }
  // The property the card is about: "phoneNumbers", "emailAddresses", or none.
  std::optional<std::string> primaryPropertyKey() const;
  void setRecentCall(const PHRecentCall& call);
  const std::optional<PHRecentCall>& recentCall() const { return recentCall_; }
  static std::shared_ptr<PHContactViewController> forContact(const platform::contacts::CNContact& contact);
  static std::shared_ptr<PHContactViewController> forUnknownContact(const std::string& number);

 private:
  std::optional<PHRecentCall> recentCall_;
};

class DVRecentsContactHeaderViewController : public platform::ui::UIViewController, public PHRecentCallDetailsViewDelegate {
 public:
  std::string className() const override { return "DVRecentsContactHeaderViewController"; }
  void loadView() override;
  void setRecentCall(PHRecentCall call) { recentCall_ = std::move(call); }
  // Where transcripts open (the recents tab's navigation); not owned.
  void setTranscriptNavigationController(platform::ui::UINavigationController* nav) { transcriptNav_ = nav; }
  const std::shared_ptr<PHRecentCallDetailsView>& detailsView() const { return detailsView_; }
  const std::optional<std::map<std::string, PHTTYConversation>>& ttyConversations() const { return ttyConversations_; }

  std::optional<PHTTYConversation> ttyConversationForUUID(const std::string& uuid) override;
  void presentConversationForUUID(const std::string& uuid) override;
  std::int64_t recentCallTTYType() override;

 private:
  void loadTTYConversations();
  PHRecentCall recentCall_;
  platform::ui::UINavigationController* transcriptNav_ = nullptr;
  std::shared_ptr<PHRecentCallDetailsView> detailsView_;
  std::optional<std::map<std::string, PHTTYConversation>> ttyConversations_;
};

class DVRecentsMapItemHeaderViewController : public platform::ui::UIViewController {
 public:
  std::string className() const override { return "DVRecentsMapItemHeaderViewController"; }
  void loadView() override;
  void setRecentCall(PHRecentCall call);
  const std::shared_ptr<PHRecentCallDetailsView>& detailsView() const { return detailsView_; }
  const std::shared_ptr<platform::ui::UILabel>& titleLabel() const { return titleLabel_; }

 private:
  std::optional<PHRecentCall> recentCall_;
  std::shared_ptr<PHRecentCallDetailsView> detailsView_;
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
};

}  // namespace dralven

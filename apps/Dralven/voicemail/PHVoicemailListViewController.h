// The voicemail lists: the inbox (with "Deleted Messages" and "Blocked Messages" folder rows
// while those hold any), the deleted list and the list of messages from blocked numbers,
// which the inbox and its badge leave out. A tap expands a row in place into its transcript,
// player and actions, and plays it; one row at most is expanded.
//
// Contract:
// - Rows are the model's messages of the list's folder, newest first. A model change
//   is applied at once while no row is expanded and nothing plays, otherwise when the
//   row collapses.
// - Expanding an unread message starts it: at once on the speaker or a headset, 5 s
//   later on the receiver (the time to lift the phone to the ear). A new request replaces
//   a pending one, and a collapse cancels it: no sound follows.
// - Playback marks the message read once per playback, once more than 5 s or a third
//   has played.
// - The actions: call back (telephonyd dials the sender), share (the audio exported as
//   "voicemail-<identifier>.m4a" in the app's private temporary folder, offered to the
//   share sheet and removed when the sheet finishes; the decode and encode run on a work
//   queue while the row's share button gives way to a spinner, and the sheet opens when the
//   file is whole, if the list still shows; it offers Recordel's import beside the
//   system's activities (PHVoicemailVoiceMemoActivity.h)), the audio route (a toggle between
//   receiver and speaker when those are the only two routes, else the route sheet) and
//   delete, which moves an inbox message to the deleted list; in the deleted list the
//   action restores it, and a swipe deletes it for good; in the blocked list both delete
//   it for good.
// - The lists stand on the screens' table base: an empty list shows its placeholder as the
//   table's background, titled "No Voicemail" ("No Deleted Messages", "No Blocked
//   Messages"); a store that has not answered titles it "Voicemail Unavailable" instead,
//   never that the mailbox is empty. A list shows it, or takes it away, without a fade.
// - Editing (the inbox's Edit button, there while the mailbox holds any message): rows are
//   picked several at once, and the toolbar's "Mark as Read" (enabled while a picked message
//   is unread) and "Delete" (while any is picked) act on them; the rows go at once and the
//   store hears the trash after. Editing ends after either, or when no message is left.
// - The deleted and blocked lists offer "Clear All" ("Delete All"), each behind its
//   confirmation sheet, which deletes every message of the list for good.
// - While the voicemail service is offline the list shows the connection banner as its
//   table header, its "Call Voicemail" button there while the cellular radio is on (it
//   dials the voicemail service); back online, the banner goes.
// - A row is as tall as its content: closed, its text; open, down to its toolbar (a longer
//   transcript, a taller row). An open row taller than the table less 75 points stops there
//   and scrolls the rest inside itself; a drag on a row with nothing to scroll moves the table.
// - A list that goes to the background while shown collapses its open row.
// - Audio that is missing or does not decode shows the alert "Voicemail Unavailable";
//   a store action that fails shows "Voicemail Error" with what cubrand said.
// - Each listing prints "voicemail: <folder> N rows" then "voicemail: NAME | DATE |
//   LENGTH | unread/-" a row on stdout, for the runner's transcript.
// - The info button opens the sender's card once the contacts, read on a work queue, have
//   answered; the list never waits for them.
// - The expanded row's transcript shows as its confidence allows (VMTranscript.h); its
//   feedback links report the user's rating to the voicemail service, once a message, and
//   then ask whether the transcript may go for analysis: only "Send" sends it. A tap on
//   its text shows what the transcript holds.
// - A firm press on a closed row previews its sender's card (the contact the titles found,
//   else the number), never while a row is open, while editing or while the table moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/common/PHViewController.h"
#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/DVVoicemailTableHeaderView.h"
#include "apps/Dralven/voicemail/PHAudioRoutingAlertController.h"
#include "apps/Dralven/voicemail/message/VMDetailSlider.h"
#include "apps/Dralven/voicemail/message/VMPlayerTimelineSlider.h"
#include "apps/Dralven/voicemail/message/VMMessageToolbar.h"
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/Layout.h"

namespace dralven {

inline constexpr const char* kDVVoicemailTemporaryFolder = "/var/mobile/Library/Dralven/tmp";
inline constexpr double kPHVoicemailReceiverStartDelay = 5;

enum class PHVoicemailFolder { Inbox = 0, Deleted = 1, Blocked = 2 };

// The row's container: it scrolls an open row taller than the screen inside itself, and
// hands every touch that is not a drag on to the row, so a tap still reaches the row and
// the table.
class DVVoicemailMessageTableViewCellScrollView : public platform::ui::UIScrollView {
 public:
  std::string className() const override { return "DVVoicemailMessageTableViewCellScrollView"; }
  void touchesBegan(const platform::ui::UITouch& t) override;
  void touchesMoved(const platform::ui::UITouch& t) override;
  void touchesEnded(const platform::ui::UITouch& t) override;
  void touchesCancelled(const platform::ui::UITouch& t) override;

 private:
  // The touch under way scrolls this row rather than reaching the row and the table.
  bool scrolling_ = false;
};

// A message row. Everything sits in the container scroll view, placed by one set of
// constraints to its frame and content guides; closed and open differ only by priorities
// (999 the state's, 1 the other's), so the row's height is what its content needs in each
// state (the table asks its fitting size), bounded by maximumHeightConstraint, past which
// the open row scrolls inside itself.
class DVVoicemailMessageTableViewCell : public platform::ui::UITableViewCell {
 public:
  using Constraint = std::shared_ptr<platform::ui::NSLayoutConstraint>;
  DVVoicemailMessageTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  void setMessage(const DVVoicemail& message, const std::string& title, const std::string& subtitle, bool deletedList);
  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  void setElapsedTime(double elapsed, double duration);
  void setPlaying(bool playing);
  // A share's export under way: the share button gives way to the spinner.
  void setExporting(bool exporting);
  bool isExporting() const { return exportIndicator->isAnimating(); }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  // The row takes the touches of its views, but an open row taller than it shows lets its
  // container have them, which scrolls on a drag and passes everything else back up.
  platform::ui::UIView* hitTest(platform::ui::CGPoint p) override;
  // Entering editing closes the row; while the edit control shows (state 1) the info button
  // fades out and gives up its width, in 0.3 s.
  void setEditing(bool editing, bool animated = false) override;
  void willTransitionToState(unsigned state);
  static constexpr unsigned kStateShowingEditControl = 1;
  static constexpr double kStateAnimationDuration = 0.3;
  static constexpr double kMaximumHeight = 10000;
  // Set by the list from the voicemail setting; an open row shows its transcript only with
  // it on and a transcript of some confidence.
  bool showsTranscriptionView = true;
  bool shouldShowTranscriptView() const;
  // The gap from the line above to the timeline, grown with the text size.
  static double playerControlsViewTimelineSliderTopLayoutConstraintConstant();
  // Every constraint the row made, the maximum height first.
  std::vector<Constraint> layoutConstraints() const;

  std::shared_ptr<DVVoicemailMessageTableViewCellScrollView> containerScrollView;
  // The unread indicator; the list shows it for an unread message.
  std::shared_ptr<platform::ui::UIView> unreadDot;
  std::shared_ptr<platform::ui::UILabel> nameLabel, subtitleLabel, dateLabel, durationLabel;
  // The transcript with its title and feedback line; transcriptLabel is its text.
  std::shared_ptr<vm::VMMessageTranscriptView> transcriptView;
  std::shared_ptr<platform::ui::UILabel> transcriptLabel, elapsedLabel, remainingLabel;
  // The player's controls: the play button beside the timeline; timelineSlider is the
  // timeline's slider, elapsedLabel and remainingLabel its labels.
  std::shared_ptr<platform::ui::UIView> playerControlsView;
  std::shared_ptr<vm::VMPlayerTimelineSlider> timeline;
  std::shared_ptr<vm::VMDetailSlider> timelineSlider;
  std::shared_ptr<platform::ui::UIButton> playButton, audioRouteButton, callBackButton, shareButton, trashButton;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> exportIndicator;
  // The row's two bars: the toolbar's buttons are audioRouteButton, callBackButton and
  // trashButton; the activity buttons' action button is shareButton, beside the info button.
  std::shared_ptr<vm::VMMessageToolbar> toolbar;
  std::shared_ptr<vm::VMActivityButtonsView> activityButtons;
  // The row's text: nameLabel, subtitleLabel, dateLabel and durationLabel are its labels,
  // and activityButtons its buttons.
  std::shared_ptr<vm::VMMessageMetadataView> metadata;

  Constraint maximumHeightConstraint;
  Constraint containerTopLayoutConstraint, containerBottomLayoutConstraint, containerLeadingLayoutConstraint,
      containerTrailingLayoutConstraint, containerHeightLayoutConstraint;
  Constraint unreadIndicatorImageViewLeadingLayoutConstraint, unreadIndicatorImageViewWidthLayoutConstraint,
      unreadIndicatorImageViewTopLayoutConstraint, unreadIndicatorImageViewHeightLayoutConstraint;
  Constraint metadataViewLeadingLayoutConstraint, metadataViewTrailingLayoutConstraint, metadataViewTopLayoutConstraint,
      metadataViewBottomLayoutConstraint;
  Constraint transcriptViewLeadingLayoutConstraint, transcriptViewTrailingLayoutConstraint, transcriptViewTopLayoutConstraint,
      transcriptViewBottomLayoutConstraint;
  Constraint playerControlsViewLeftLayoutConstraint, playerControlsViewRightLayoutConstraint, playerControlsViewTopLayoutConstraint,
      playerControlsViewTimelineSliderTopLayoutConstraint;
  Constraint toolbarLeadingLayoutConstraint, toolbarTrailingLayoutConstraint, toolbarBottomLayoutConstraint, toolbarTopLayoutConstraint;

 private:
  void loadConstraints();
  void unloadConstraints();
  void updateConstraintsConstants();
  // The priorities of the state shown: closed, or open with or without the transcript.
  void applyExpandedPriorities();
  // The transcript's width in a row of this width: its height and last baseline follow.
  void prepareTranscriptForWidth(double width) const;
  bool expanded_ = false;
  std::int64_t shownIdentifier_ = 0;
  bool shownRated_ = false;
};

// What a transcript holds, for the details alert: confidence, rating, segments and text.
std::string VMTranscriptDebugDescription(const DVVoicemail& message);

class PHVoicemailListViewController : public PHTableViewController, public platform::contactsui::CNAvatarCardControllerDelegate {
 public:
  PHVoicemailListViewController(std::shared_ptr<DVVoicemailController> model, PHVoicemailFolder folder,
                                std::shared_ptr<vm::VMPlayerController> player, DVAppServices services);
  ~PHVoicemailListViewController() override;
  std::string className() const override { return "PHVoicemailListViewController"; }

  void loadView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  const std::vector<DVVoicemail>& voicemails() const { return voicemails_; }
  std::optional<platform::ui::NSIndexPath> detailIndexPath() const { return detailIndexPath_; }
  const std::optional<DVVoicemail>& selectedVoicemail() const { return selected_; }
  void expandRow(long row, bool animated);
  void collapseExpandedRow(bool animated);
  // 0 stop, 1 play, 2 pause.
  void requestPlaybackState(int state);
  bool playbackRequestPending() const { return pendingRequest_ != 0; }
  void playMessage(const DVVoicemail& message);
  void playMessageFromPlaybackQueue();
  void reloadDataIfNeeded() override;
  void setEditing(bool editing, bool animated) override;
  // The editing toolbar's buttons while editing, else nothing; the deleted and blocked
  // lists' "Clear All" / "Delete All" button.
  const std::shared_ptr<platform::ui::UIBarButtonItem>& readButton() const { return readButton_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& deleteButton() const { return deleteButton_; }
  const std::shared_ptr<platform::ui::UIBarButtonItem>& clearAllButton() const { return clearAllButton_; }
  // The banner shown while the service is offline, else nothing.
  const std::shared_ptr<DVVoicemailConnectionUnavailableView>& connectionUnavailableView() const { return connectionUnavailableView_; }
  // The banner for a phone that cannot transcribe voicemail offline; made on first read.
  const std::shared_ptr<DVVoicemailTranscriptionUnavailableView>& transcriptionUnavailableView();
  // Internal builds only, never in a launch for a test: transcription on and no offline model.
  bool shouldShowTranscriptionModelWarningHeaderViewForCount(std::size_t count) const;
  // How many looks for offline speech models have been answered.
  std::size_t transcriptionModelChecks() const { return transcriptionModelChecks_; }
  // Rows stay as they are under an open row or a playback, besides the base's reasons.
  bool tableViewCanPerformReloadData(platform::ui::UITableView& table) const override;
  void handleApplicationDidEnterBackground() override;
  // The last share's file, while its sheet is up.
  const std::filesystem::path& sharedFile() const { return sharedFile_; }
  // Exports and call-back dials not yet finished.
  static std::size_t pendingExports();
  // The messages whose export for a share is under way in this list.
  bool isExporting(std::int64_t identifier) const { return exporting_.count(identifier) > 0; }
  // A card look-up of the info button not yet answered.
  bool contactLookupPending() const { return contactLookups_ > 0; }
  // The open row's transcript: a feedback link (0 a problem, 1 not useful, 2 useful) sends
  // its rating and asks, in an alert, whether the transcript may go for analysis; a tap on
  // its text shows the transcript's details.
  void transcriptFeedback(unsigned feedback);
  void transcriptTapped();
  // The firm-press preview of a row's sender: never over an open row, while editing or while
  // the table moves; the sender's contact, else a card of the number alone, with the
  // number's region as its message; no card for a message without a number.
  platform::contactsui::CNAvatarCardController& avatarCardController();
  long avatarCardControllerPresentationResultForLocation(platform::contactsui::CNAvatarCardController& card, platform::ui::CGPoint location) override;
  platform::ui::UIViewController* presentingViewControllerForAvatarCardController(platform::contactsui::CNAvatarCardController&) override { return this; }
  // A card made from the sender's number (none without one).
  std::optional<platform::contacts::CNContact> unknownContactForMessage(const DVVoicemail& message) const;
  // Clears what an earlier run left in the private temporary folder.
  static void removeTemporaryFiles();

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void tableViewDidDeselectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForDeleteConfirmationButton(platform::ui::UITableView&, platform::ui::NSIndexPath) override;

 private:
  void reloadFromModel();
  std::optional<PHVoicemailFolder> folderOfRow(long row) const;
  bool isFolderRow(long row) const { return folderOfRow(row).has_value(); }
  std::shared_ptr<DVVoicemailMessageTableViewCell> expandedCell() const;
  void configureAudioButton();
  bool shouldSuppressAudioRouteAlertController() const;
  void audioRouteButtonTapped();
  // The route sheet (the voicemail style: no mute row); it keeps its rows current itself.
  void presentRouteSheet(bool animated);
  void audioRoutesChanged();
  void playerChanged(vm::VMPlayerController::Event event);
  void callBack(const DVVoicemail& message);
  // The info button: the sender's contact card, or the unknown number's.
  void showContact(const DVVoicemail& message);
  void share(const DVVoicemail& message);
  void exportFinished(const DVVoicemail& message, platform::Result<std::filesystem::path> file);
  void refreshExportingRows();
  void trashOrRestore(DVVoicemail message);
  void showAlert(const std::string& title, const std::string& message);
  void loadTableHeaderView();
  void layoutTableHeaderView();
  void showTranscriptionModelWarningHeaderIfNecessary();
  void updateToolbarButtons();
  bool selectionContainsUnreadVoicemail() const;
  std::vector<DVVoicemail> selectedMessages() const;
  void markSelectedAsRead();
  void deleteSelected();
  void clearAllTapped();
  // The rows of these messages go at once; then the store hears `action` on them. By
  // value: the list passed may be the rows themselves.
  void removeRows(std::vector<DVVoicemail> messages, const std::string& what,
                  void (DVVoicemailController::*action)(const std::vector<DVVoicemail>&, DVVoicemailController::Completion));
  void printRows() const;

  DVAppServices services_;
  std::shared_ptr<DVVoicemailController> model_;
  PHVoicemailFolder folder_;
  std::shared_ptr<vm::VMPlayerController> player_;
  std::vector<DVVoicemail> voicemails_;
  std::vector<PHVoicemailFolder> folderRows_;
  bool visible_ = false;
  std::optional<platform::ui::NSIndexPath> detailIndexPath_;
  std::optional<DVVoicemail> selected_;
  std::vector<DVVoicemail> playbackQueue_;
  std::uint64_t pendingRequest_ = 0, requests_ = 0;
  bool markedRead_ = false;
  std::filesystem::path sharedFile_;
  std::set<std::int64_t> exporting_;
  std::shared_ptr<platform::ui::UIBarButtonItem> readButton_, deleteButton_, clearAllButton_;
  std::shared_ptr<DVVoicemailConnectionUnavailableView> connectionUnavailableView_;
  std::shared_ptr<DVVoicemailTranscriptionUnavailableView> transcriptionUnavailableView_;
  std::size_t transcriptionModelChecks_ = 0;
  platform::ui::NSNotificationCenter::Token onlineObserver_ = 0, radioObserver_ = 0, transcriptionObserver_ = 0, sizeObserver_ = 0;
  int contactLookups_ = 0;
  std::shared_ptr<vm::VMMessageTranscriptViewDelegate> feedback_;
  int playerToken_ = 0;
  platform::ui::NSNotificationCenter::Token modelObserver_ = 0, routeObserver_ = 0, routesObserver_ = 0;
  std::weak_ptr<platform::ui::UIAlertController> routeSheet_;
  std::shared_ptr<PHAudioRoutingAlertDelegate> routeSheetDelegate_;
  std::unique_ptr<platform::contactsui::CNAvatarCardController> cardController_;
};

}  // namespace dralven

// One voicemail message on a screen of its own, outside the inbox: a header with the
// caller's name, the number's label and the date, the player controls, and (for a message
// with a transcript) a hairline and the transcript. The voicemail notification's screen is
// built on it; the application shows it for a message it is asked to show alone.
//
// Contract:
// - The message is given whole (VMMessage); the manager (not owned by the messages) finds
//   a message again by identifier and gives the caller's display name and label.
// - Setting the same message (same identifier and flags) again does nothing; setting
//   another loads its audio into the controls' player (nothing for no message). The view
//   shows a new message at reloadData().
// - A kVMVoicemailsChangedNotification whose kVMVoicemailFlagsChangedKey names the shown
//   message replaces it with the manager's fresh copy; when the manager has it no more (the
//   message was deleted), the screen clears: no texts, no transcript, nothing to play.
// - Contacts, text size, locale and time-zone changes show the message again.
// - Dates: "Today", "Yesterday", else "D Month YYYY" (UTC), against the virtual clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/common/PHViewController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "apps/Dralven/voicemail/message/VMPlayerTimelineSlider.h"
#include "platform/base/Result.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/View.h"

namespace dralven::vm {

inline constexpr const char* kVMVoicemailsChangedNotification = "VMVoicemailVoicemailsChangedNotification";
inline constexpr const char* kVMVoicemailFlagsChangedKey = "VMVoicemailVoicemailFlagsChangedKey";

struct VMMessage {
  std::int64_t identifier = 0;
  std::string sender;
  double date = 0;
  double duration = 0;
  std::int64_t flags = 0;
  std::string transcript;
  // The server's word on the transcript (VMVoicemailStore.h); a transcript without it is
  // trusted as it stands.
  double transcriptConfidence = 1;
  std::int64_t transcriptConfidenceRating = 0;
  std::vector<platform::telephony::VMTranscriptSegment> transcriptSegments;
  bool transcriptionRated = false;
  std::filesystem::path dataURL;
};

class VMVoicemailManager {
 public:
  virtual ~VMVoicemailManager() = default;
  virtual std::optional<VMMessage> voicemailWithIdentifier(std::int64_t identifier) = 0;
  virtual std::string displayName(const VMMessage& message) = 0;
  virtual std::string displayLabel(const VMMessage& message) = 0;
  // The store's read mark and the move to the trash (not an erasure); `done` hears the
  // store's answer. A manager that cannot change the store answers an error.
  using Done = std::function<void(platform::Status)>;
  virtual void markAsRead(const VMMessage& message, Done done);
  virtual void moveToTrash(const VMMessage& message, Done done);
};

std::string VMLongRelativeDateText(double date, double now);

class VMMessageHeaderView : public platform::ui::UIView {
 public:
  VMMessageHeaderView();
  std::string className() const override { return "VMMessageHeaderView"; }
  void layoutSubviews() override;
  double preferredHeight() const;
  // The lines' baseline spacings at the current text size, and the date's first baseline
  // (from the view's top), from which the message view hangs the player controls.
  double headlineBaselineConstant() const;
  double subheadlineBaselineConstant() const;
  double dateBaselineConstant() const;
  double dateFirstBaseline() const;
  std::shared_ptr<platform::ui::UILabel> headlineLabel, subheadlineLabel, dateLabel;
};

class VMPlayerControlsView : public platform::ui::UIView {
 public:
  enum State : int { kStopped = 0, kPlaying = 1, kPaused = 2 };
  VMPlayerControlsView();
  std::string className() const override { return "VMPlayerControlsView"; }
  void layoutSubviews() override;
  // Observable: each change is told to the observers (key path "state").
  State state() const { return state_; }
  void setState(State state);
  std::uint64_t addStateObserver(std::function<void(VMPlayerControlsView&)> observer);
  void removeStateObserver(std::uint64_t token);
  // Moves the timeline slider (and the elapsed text) to the time.
  void setElapsedTime(double seconds, bool animated);
  std::shared_ptr<platform::ui::UIButton> playPauseButton;
  // The timeline beside the button: timelineSlider is its slider, elapsedLabel and
  // remainingLabel its labels.
  std::shared_ptr<VMPlayerTimelineSlider> timeline;
  std::shared_ptr<VMDetailSlider> timelineSlider;
  std::shared_ptr<platform::ui::UILabel> elapsedLabel, remainingLabel;

 private:
  State state_ = kStopped;
  std::map<std::uint64_t, std::function<void(VMPlayerControlsView&)>> stateObservers_;
  std::uint64_t nextObserver_ = 1;
};

// The controls with their player: play and pause from the button, the slider and times
// following the player's ticks, and a drag of the slider seeking the player.
class VMPlayerControlsViewController : public VMPlayerTimelineSliderDelegate {
 public:
  VMPlayerControlsViewController();
  ~VMPlayerControlsViewController() override;
  void playerTimelineSliderDidChangeElapsedTime(VMPlayerTimelineSlider& slider, double seconds) override;
  const std::shared_ptr<VMPlayerControlsView>& playerControlsView() const { return view_; }
  const std::shared_ptr<VMPlayerController>& playerController() const { return player_; }
  // The message's audio; nothing (empty) stops and forgets it.
  void setURL(const std::filesystem::path& url);
  const std::filesystem::path& URL() const { return url_; }
  void playPause();
  void play();
  void pause();
  // Back to the start, not playing; the audio stays loaded for the next play.
  void stop();

 private:
  void update();
  std::shared_ptr<VMPlayerControlsView> view_;
  std::shared_ptr<VMPlayerController> player_;
  std::filesystem::path url_;
  bool loaded_ = false;
  int token_ = 0;
};

class VMMessageTranscriptViewModel;
class VMMessageTranscriptView;

class VMMessageTranscriptViewDelegate {
 public:
  virtual ~VMMessageTranscriptViewDelegate() = default;
  // A feedback link was used: 0 neutral (a problem report), 1 negative, 2 positive.
  virtual void messageTranscriptViewDidReportFeedback(VMMessageTranscriptView& view, unsigned feedback) = 0;
  // A tap on the transcript's text; the recogniser tells its state.
  virtual void messageTranscriptViewDidReceiveTapGesture(VMMessageTranscriptView&, platform::ui::UIGestureRecognizer&) {}
};

// The transcript: its title, the text and the feedback line with its rating links, all
// from the view model (VMTranscript.h). Used once, a feedback link reports to the delegate
// and the line becomes the thanks, without links, until the next view model. Hidden
// accessories leave the text alone, hanging from the top.
class VMMessageTranscriptView : public platform::ui::UIView {
 public:
  VMMessageTranscriptView();
  std::string className() const override { return "VMMessageTranscriptView"; }
  void setDelegate(std::weak_ptr<VMMessageTranscriptViewDelegate> delegate) { delegate_ = std::move(delegate); }
  // The same model again does nothing; another one puts its three texts in.
  void setViewModel(std::shared_ptr<VMMessageTranscriptViewModel> model);
  const std::shared_ptr<VMMessageTranscriptViewModel>& viewModel() const { return model_; }
  void setHideAccessoryViews(bool hide);
  bool hideAccessoryViews() const { return hideAccessories_; }
  // A tap on a link of the feedback line (what the line's tap recognizer finds there).
  void openFeedbackURL(const std::string& url);
  void layoutSubviews() override;
  double preferredHeight(double width) const;
  // For a host that places it by constraints: the width it is laid out at, which gives it
  // its height there (preferredHeight) and its last baseline, the feedback line's (or, with
  // no feedback line shown, its bottom). None (0), the default, leaves it sized by its frame.
  void setPreferredLayoutWidth(double width);
  double preferredLayoutWidth() const { return preferredLayoutWidth_; }
  platform::ui::CGSize intrinsicContentSize() const override;
  double lastBaselineFromTop() const override;
  std::shared_ptr<platform::ui::UILabel> titleLabel;
  std::shared_ptr<platform::ui::UILabel> textLabel;
  std::shared_ptr<platform::ui::UITextView> feedbackTextView;
  // On the text: a tap there goes to the delegate. A host that takes the touches of its
  // subviews (a table row) hands its own taps on the text to handleTextTap.
  std::shared_ptr<platform::ui::UITapGestureRecognizer> textTapGestureRecognizer;
  void handleTextTap(platform::ui::UIGestureRecognizer& recognizer);

 private:
  void applyTexts();
  std::weak_ptr<VMMessageTranscriptViewDelegate> delegate_;
  std::shared_ptr<VMMessageTranscriptViewModel> model_;
  std::shared_ptr<platform::ui::UITextViewDelegate> links_;
  bool hideAccessories_ = false;
  double preferredLayoutWidth_ = 0;
};

class VMMessageView : public platform::ui::UIView {
 public:
  VMMessageView();
  std::string className() const override { return "VMMessageView"; }
  void layoutSubviews() override;
  // The controls shown; another one replaces it in the stack.
  void setPlayerControlsView(std::shared_ptr<VMPlayerControlsView> view);
  const std::shared_ptr<VMPlayerControlsView>& playerControlsView() const { return controls_; }
  void setShouldDisplayTranscript(bool shown);
  bool shouldDisplayTranscript() const { return showsTranscript_; }
  std::shared_ptr<VMMessageHeaderView> headerView;
  std::shared_ptr<platform::ui::UIView> transcriptSeparatorView;
  std::shared_ptr<VMMessageTranscriptView> transcriptView;

 private:
  std::shared_ptr<VMPlayerControlsView> controls_;
  bool showsTranscript_ = false;
};

// The base of the voicemail screens: the plain screen base with the store's manager, given
// once at creation, and the play, pause and stop a screen with a player routes to it and its
// controls. A screen without one (the call-voicemail screen) answers none and plays nothing.
class VMViewController : public PHViewController {
 public:
  explicit VMViewController(std::shared_ptr<VMVoicemailManager> manager) : manager_(std::move(manager)) {}
  const std::shared_ptr<VMVoicemailManager>& manager() const { return manager_; }
  virtual const std::shared_ptr<VMPlayerController>& playerController() const;
  virtual const std::shared_ptr<VMPlayerControlsView>& playerControlsView() const;
  virtual void play() {}
  virtual void pause() {}
  virtual void stop() {}

 private:
  const std::shared_ptr<VMVoicemailManager> manager_;
};

class VMMessageViewController : public VMViewController {
 public:
  explicit VMMessageViewController(std::shared_ptr<VMVoicemailManager> manager);
  ~VMMessageViewController() override;
  std::string className() const override { return "VMMessageViewController"; }
  void loadView() override;
  void viewDidLoad() override;

  void setVoicemailMessage(std::optional<VMMessage> message);
  const std::optional<VMMessage>& voicemailMessage() const { return message_; }
  void reloadData();
  VMPlayerControlsViewController& playerControlsViewController() { return controls_; }
  const std::shared_ptr<VMPlayerController>& playerController() const override { return controls_.playerController(); }
  const std::shared_ptr<VMPlayerControlsView>& playerControlsView() const override { return controls_.playerControlsView(); }
  void play() override { controls_.play(); }
  void pause() override { controls_.pause(); }
  void stop() override { controls_.stop(); }
  const std::shared_ptr<VMMessageView>& messageView() const { return messageView_; }
  // How many times a message was taken (for tests: setting the same one again takes none).
  std::size_t messagesTaken() const { return taken_; }

 private:
  std::optional<VMMessage> message_;
  VMPlayerControlsViewController controls_;
  std::shared_ptr<VMMessageView> messageView_;
  std::vector<std::uint64_t> observers_;
  std::uint64_t voicemailsObserver_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace dralven::vm

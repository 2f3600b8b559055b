// The car's in-call screen: the call model that reads telephonyd's calls, the strip of call
// rows, the row of call buttons in the mode of the calls, and the in-call keypad that sends
// touch tones.
//
// Contract:
// - The model reads telephonyd's current calls every half second while it watches (from a
//   car dial, or telephonyd's call notice while a car is attached, until no call is left)
//   and posts kPHDrivaneCallModelChangedNotification on the main queue when the list changes.
// - The strip holds exactly one row per call (none for no call, one for the calls merged
//   into a conference); rows of calls that can be acted on are never dimmed.
// - Modes: no call, calling, active, held, two calls, a conference, incoming, a call waiting
//   beside another, failed; each has its button set. END ends the shown call (a conference
//   whole, and Split takes its last party back out to talk alone, the rest held); the
//   car's red key does the same, or declines a ringing call; its green key
//   answers one, holding the call in progress. A car call that fails or is busy while it is
//   placed stays shown as failed, with Call Back and Cancel.
// - Mute asks telephonyd to mute the microphone (or open it again); the button is lit
//   only by what telephonyd reports back. Add Call opens the car's keypad, and the call
//   placed there brings the in-call screen back. A ringing call can be declined with a
//   text to its caller (a number it can be sent to), and a call waiting beside another
//   sent to voicemail; telephonyd tells the network either way.
// - The in-call keypad is a dialer of type 2 (DialerController): each key touched on its
//   static pad goes to the display and as a tone to the shown call; the car's own digits
//   are shown only. While the car limits the soft keypad a banner covers the pad
//   and takes its touches, and the bar's Back and End stay usable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/drivane/PHDrivaneControls.h"
#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"
#include "apps/Dralven/drivane/PHDrivaneInCallButtons.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/ui/Layout.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace dralven {

inline constexpr const char* kPHDrivaneCallModelChangedNotification = "PHDrivaneCallModelChangedNotification";
// Posted when a car dial was placed: the model that observes the call service reads the calls.
inline constexpr const char* kPHDrivaneCallPlacedNotification = "PHDrivaneCallPlacedNotification";

struct PHDrivaneCall {
  std::int64_t callID = 0;
  std::string handle;
  std::int64_t status = 0;  // TUCallStatus
  double connected = 0;     // seconds since 1970 it was answered; 0 not yet
  std::int64_t disconnectReason = 0;
  std::int64_t conference = 0;  // the conference it was merged into; 0 alone
  bool muted = false;           // telephonyd's microphone mute, over every call
  bool blocked = false;         // an incoming call whose caller withheld the number
  std::string provider = {};
  bool operator==(const PHDrivaneCall&) const = default;
};

enum class PHDrivaneInCallButtonsMode { None, Calling, Active, Held, TwoCalls, Failed, Conference, Incoming, Waiting };
// The mode of a set of calls; a call that ended with a failure reason shows as failed.
PHDrivaneInCallButtonsMode PHDrivaneButtonsModeForCalls(const std::vector<PHDrivaneCall>& calls);
// The buttons of a mode, left to right; a call waiting beside a held and an active call
// offers to end the held one instead of holding the active one. A ringing call offers a
// declining text when one can be sent; a call waiting offers voicemail when its provider
// takes it there, else to ignore it.
struct PHDrivaneButtonsOptions {
  bool heldAndActive = false;
  bool canSendMessage = false;
  bool sendToVoicemail = false;
};
std::vector<std::string> PHDrivaneButtonsForMode(PHDrivaneInCallButtonsMode mode, PHDrivaneButtonsOptions options = {});
// The buttons view's numbered mode of the calls' mode (PHDrivaneInCallButtons.h): a call
// being placed shows the active call's set, its keypad left out; no call is no mode (-1).
std::int32_t PHDrivaneButtonsModeNumber(PHDrivaneInCallButtonsMode mode);
// What a button shows ("HoldAndAnswer": "Hold & Answer").
std::string PHDrivaneButtonTitle(const std::string& button);
// The kind of call the buttons act on, as the phone's bottom bar counts it: 1 over the
// internet, 2 over the phone line; with a call waiting beside a live one, 3 for a waiting
// internet call beside a phone-line one and 4 the other way round (1 and 2 when both are
// alike).
std::int64_t PHDrivaneCallKindForCalls(const std::vector<PHDrivaneCall>& calls);
// How a button looks for a kind of call: its icon by name, the flat colour the icon takes
// (none: as drawn) and its ring's fill (none: the ring is only stroked), or no ring at all.
struct PHDrivaneButtonLook {
  std::string icon;
  std::optional<platform::ui::UIColor> tint;
  std::optional<platform::ui::UIColor> ringFill;
  bool ring = true;
};
PHDrivaneButtonLook PHDrivaneButtonLookFor(const std::string& button, std::int64_t callKind);
// The blue of an internet call's answering ring.
inline const platform::ui::UIColor kPHDrivaneInternetCallBlue{52 / 255.0, 120 / 255.0, 246 / 255.0, 1};

// The calls of the car screen. The application object makes the one the car screen shows and
// hands it in the app's services; a car screen made without one makes its own, which has no
// call center: it reads no call and places none.
class PHDrivaneCallModel : public DVCarCallModel, public std::enable_shared_from_this<PHDrivaneCallModel> {
 public:
  explicit PHDrivaneCallModel(std::function<std::shared_ptr<platform::telephony::TUCallCenter>()> callCenterSource = nullptr);
  ~PHDrivaneCallModel() override;
  const std::vector<PHDrivaneCall>& calls() const { return calls_; }
  // Reads the calls until none is left (a car dial just placed, or a button's action).
  void watch();
  // Reads the calls once, and on until none is left when one is up: for a car window built
  // while telephonyd's notices went unheard (no car was attached to show them).
  void readForNewWindow();
  void setCalls(std::vector<PHDrivaneCall> calls);
  // The call the buttons and the keypad act on: the active one, else the first.
  const PHDrivaneCall* shownCall() const;
  // The ringing incoming call, if any.
  const PHDrivaneCall* ringingCall() const;
  void endShownCall();
  void sendTones(const std::string& digits);
  // A key's tone from the in-call keypad, into the shown call when it is one to take tones.
  void playDTMFToneForKey(char key) override;
  // Carries out an in-call button (Hold, Mute, Swap, Merge, Split, Answer, Decline,
  // DeclineWithMessage, Ignore, SendToVoicemail, HoldAndAnswer, EndAndAnswer,
  // EndHeldAndAnswer) through telephonyd.
  void perform(const std::string& button);
  // Whether what is shown is a call that failed or was busy while it was placed (kept,
  // after telephonyd let it go, until the driver calls back or cancels).
  bool showsFailure() const;
  // Whether the calls are one active and one held group, which swap and merge.
  bool canSwapOrMerge() const;
  // What telephonyd last reported of the microphone's mute.
  bool isMuted() const;
  // Whether the ringing call's caller can be sent a text (a number not withheld), and
  // whether its provider takes it to voicemail.
  bool canSendMessage() const;
  bool canSendToVoicemail() const;
  // Watches on the car's dials, and on telephonyd's call notice while a car screen is
  // attached (as carAttached says).
  void startObservingCallService(std::function<bool()> carAttached);
  // The digits of the shown active call's number that wait after a hard pause (";") for the
  // driver to send them, up to the next hard pause; empty when none wait.
  std::string waitingHardPauseDigits() const;
  // Sends the waiting digits as tones; the next group, if any, waits then.
  void sendHardPauseDigits();

 private:
  void poll();
  void pollAnswered(std::optional<std::vector<PHDrivaneCall>> calls);
  std::shared_ptr<platform::telephony::TUCallCenter> callCenter() const { return callCenterSource_ ? callCenterSource_() : nullptr; }
  std::optional<std::size_t> nextHardPauseGroup() const;
  std::function<std::shared_ptr<platform::telephony::TUCallCenter>()> callCenterSource_;
  std::function<bool()> carAttached_;
  std::int32_t callNotice_ = -1;  // telephonyd's call notice, while observed
  platform::ui::NSNotificationCenter::Token dialObserver_ = 0;
  std::vector<PHDrivaneCall> calls_;
  std::map<std::int64_t, std::size_t> hardPausesSent_;  // call identifier -> groups sent
  bool watching_ = false, seenCall_ = false, observing_ = false;
  int emptyPolls_ = 0;
};

// The car's call model of the services, or, for a car screen made without one, a model of
// its own that reads and places no call.
std::shared_ptr<PHDrivaneCallModel> PHDrivaneCallModelForServices(const DVAppServices& services);

class PHDrivanePhoneCallContainer;

class DVDrivanePhoneCallContainerDataSource {
 public:
  virtual ~DVDrivanePhoneCallContainerDataSource() = default;
  virtual std::size_t numberOfViewCellsForPhoneCallContainer(PHDrivanePhoneCallContainer& container) = 0;
  virtual std::optional<std::string> phoneCallContainerTitleForViewCellAtIndex(PHDrivanePhoneCallContainer& container, std::size_t index) = 0;
  virtual std::optional<std::string> phoneCallContainerSubtitleForViewCellAtIndex(PHDrivanePhoneCallContainer& container, std::size_t index) = 0;
  virtual bool phoneCallContainerCellIsDimmedAtIndex(PHDrivanePhoneCallContainer& container, std::size_t index) = 0;
  // The name the car's runner finds the row by; none by default.
  virtual std::string phoneCallContainerIdentifierForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t) { return ""; }
};

class DVDrivanePhoneCallContainerDelegate {
 public:
  virtual ~DVDrivanePhoneCallContainerDelegate() = default;
  virtual void phoneCallContainerPhoneCallViewTappedAtIndex(PHDrivanePhoneCallContainer& container, std::size_t index) = 0;
};

// One call row: a title over a subtitle, 62.5 points high; it never takes the knob's focus.
class PHDrivanePhoneCallViewCell : public platform::ui::UIControl {
 public:
  static constexpr double kHeight = 62.5;
  static constexpr float kAnimationDuration = 0.55f;
  explicit PHDrivanePhoneCallViewCell(platform::ui::CGRect frame);
  std::string className() const override { return "PHDrivanePhoneCallViewCell"; }
  void setDimmed(bool dimmed, bool animated);
  void setTitle(const std::string& title, const std::string& subtitle, bool animated);
  void setEnabled(bool enabled) override;
  bool canBecomeFocused() const { return false; }
  std::shared_ptr<platform::ui::UILabel> mainLabel, subtitleLabel;
  std::shared_ptr<platform::ui::NSLayoutConstraint> containerSpecificLeftConstraint, containerSpecificRightConstraint;
  std::size_t crossFades = 0;  // the dimming transitions run
};

// The strip of call rows: one per call from its data source, side by side; rows come and go
// at the right with a 0.55 s animation, or, with setNeedsMerge pending, slide into the first.
class PHDrivanePhoneCallContainer : public platform::ui::UIView {
 public:
  explicit PHDrivanePhoneCallContainer(platform::ui::CGRect frame);
  ~PHDrivanePhoneCallContainer() override;
  void setDataSource(DVDrivanePhoneCallContainerDataSource* dataSource);
  DVDrivanePhoneCallContainerDelegate* delegate = nullptr;
  void reloadData() { reloadDataAnimated(false); }
  // Queued: the reload runs on the main queue after the caller returns, in the order asked.
  void reloadDataAnimated(bool animated);
  void setNeedsMerge() { shouldMerge_ = true; }
  bool shouldMerge() const { return shouldMerge_; }
  bool isMerging() const { return merging_; }
  bool shouldReloadCellsWithNumberOfCells(std::size_t count) const { return count != 0; }
  const std::vector<std::shared_ptr<PHDrivanePhoneCallViewCell>>& visibleCells() const { return visibleCells_; }
  std::size_t rowCount() const { return visibleCells_.size(); }
  std::size_t layoutAnimations() const { return layoutAnimations_; }

 private:
  void reload(bool animated);
  void updateNumberOfCells(std::size_t count, bool animated);
  void updateCell(std::size_t cell, std::size_t index, bool animated);
  void createVisibleCells(std::size_t count);
  void removeVisibleCells(std::size_t count);
  void mergeVisibleCells();
  void updateLayoutAnimated(bool animated);
  void animateLayout(std::function<void(bool)> completion);
  void updateAllCellConstraints();
  void addConstraintsForNewCell(PHDrivanePhoneCallViewCell& cell);
  void removeAllConstraintsForCell(PHDrivanePhoneCallViewCell& cell);
  void cellTapped(PHDrivanePhoneCallViewCell& cell);

  DVDrivanePhoneCallContainerDataSource* dataSource_ = nullptr;
  std::vector<std::shared_ptr<PHDrivanePhoneCallViewCell>> visibleCells_;
  bool shouldMerge_ = false, merging_ = false;
  std::size_t layoutAnimations_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PHDrivaneInCallViewController : public PHDrivaneGenericViewController,
                                      public DVDrivanePhoneCallContainerDataSource,
                                      public DVDrivanePhoneCallContainerDelegate,
                                      public PHDrivaneInCallButtonsViewDelegate {
 public:
  explicit PHDrivaneInCallViewController(DVAppServices services = {});
  ~PHDrivaneInCallViewController() override;
  std::string className() const override { return "PHDrivaneInCallViewController"; }
  void loadView() override;
  void hardwareControlEventNotification(const platform::ui::NSNotification& n) override;
  void refresh();
  PHDrivaneInCallButtonsMode mode() const { return mode_; }
  std::shared_ptr<PHDrivanePhoneCallContainer> callContainer;
  std::shared_ptr<PHDrivaneInCallButtonsView> buttonsView;

  // The buttons' questions, answered from the calls.
  std::int64_t currentCallState() override { return callKind_; }
  bool isMuted() override;
  bool isKeypadAllowed() override;
  bool canSendMessage() override;
  bool isAddCallAllowed() override { return isKeypadAllowed(); }
  bool isMergeCallsAllowed() override;
  bool isSwapCallsAllowed() override { return isMergeCallsAllowed(); }
  bool isKeypadEnabled() override { return true; }
  bool isHoldEnabled() override { return mode_ == PHDrivaneInCallButtonsMode::Held; }
  bool shouldShowSendToVoicemail() override;
  bool hasHeldAndActiveCalls() override { return heldAndActive_; }
  bool isSplitAllowed() override { return mode_ == PHDrivaneInCallButtonsMode::Conference; }
  void inCallButtonWasTapped(PHDrivaneInCallButton& button) override;

  std::size_t numberOfViewCellsForPhoneCallContainer(PHDrivanePhoneCallContainer&) override { return rows_.size(); }
  std::optional<std::string> phoneCallContainerTitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) override;
  std::optional<std::string> phoneCallContainerSubtitleForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) override;
  bool phoneCallContainerCellIsDimmedAtIndex(PHDrivanePhoneCallContainer&, std::size_t) override { return false; }
  std::string phoneCallContainerIdentifierForViewCellAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) override;
  // A tap on a row is logged: the buttons act on the calls whichever row was touched.
  void phoneCallContainerPhoneCallViewTappedAtIndex(PHDrivanePhoneCallContainer&, std::size_t index) override;

 private:
  struct Row {
    std::string title, subtitle, identifier;
  };
  DVAppServices services_;
  std::shared_ptr<PHDrivaneCallModel> model_;
  std::vector<Row> rows_;
  void buttonTapped(const std::string& name);
  PHDrivaneInCallButtonsMode mode_ = PHDrivaneInCallButtonsMode::None;
  std::string shownRows_;
  bool heldAndActive_ = false, muted_ = false, canSendMessage_ = false, sendToVoicemail_ = false;
  std::int64_t callKind_ = 0;
  // The keypad Add Call opened, until the call placed there (more calls than then) is up.
  std::weak_ptr<platform::ui::UIViewController> addCallKeypad_;
  std::size_t callsAtAddCall_ = 0;
  std::uint64_t token_ = 0;
};

class PHDrivaneInCallHardPauseButton;

class PHDrivaneHardPauseButtonDelegate {
 public:
  virtual ~PHDrivaneHardPauseButtonDelegate() = default;
  virtual void hardPauseButtonDidChangeVisibility(PHDrivaneInCallHardPauseButton&) {}
  virtual void hardPauseButtonDidSendHardPauseDigits(PHDrivaneInCallHardPauseButton&) {}
};

// The small button that sends the digits waiting after a hard pause. Hiding it also
// disables it and tells the delegate, which is held weakly.
class PHDrivaneInCallHardPauseButton : public platform::ui::UIButton {
 public:
  PHDrivaneInCallHardPauseButton();
  std::string className() const override { return "PHDrivaneInCallHardPauseButton"; }
  void setHidden(bool hidden) override;
  void setHighlighted(bool highlighted) override;
  void setDelegate(std::weak_ptr<PHDrivaneHardPauseButtonDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::weak_ptr<PHDrivaneHardPauseButtonDelegate> delegate_;
};

class PHDrivaneInCallKeypadViewController : public PHDrivaneGenericViewController, public PHDrivaneHardPauseButtonDelegate {
 public:
  explicit PHDrivaneInCallKeypadViewController(DVAppServices services = {});
  ~PHDrivaneInCallKeypadViewController() override;
  std::string className() const override { return "PHDrivaneInCallKeypadViewController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void hardwareControlEventNotification(const platform::ui::NSNotification& n) override;
  void keyPressed(const std::string& key);
  void setLimitedSoftPhoneKeypad(bool limited);
  bool limitedSoftPhoneKeypad() const { return limited_; }
  // What the display shows: the keys touched and the car's digits, pauses and "+" left out.
  std::string text() const { return display ? display->text() : std::string(); }
  void hardPauseButtonDidSendHardPauseDigits(PHDrivaneInCallHardPauseButton& button) override;
  // Shows the digits that wait after a hard pause of the call, or hides the button.
  void updateHardPauseButton();

  // The keypad's dialer controller (dialer type 2) and its view's display and pad.
  std::shared_ptr<DialerController> dialerController;
  std::shared_ptr<PHDrivaneInCallDialerLCDView> display;
  std::shared_ptr<PHDrivaneInCallHardPauseButton> hardPauseButton;
  std::shared_ptr<platform::ui::UIView> fakeNavigationBar;
  std::shared_ptr<platform::ui::UIButton> backButton, endButton;
  std::shared_ptr<PHDrivaneNoContentBannerView> limitedBanner;

 private:
  DVAppServices services_;
  std::shared_ptr<PHDrivaneCallModel> model_;
  bool limited_ = false;
  std::shared_ptr<platform::ui::CarDevice> device_;
  std::uint64_t deviceToken_ = 0;
  platform::ui::NSNotificationCenter::Token callsToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dralven

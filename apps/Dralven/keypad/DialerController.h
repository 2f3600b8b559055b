// The keypad tab: the dialer view (display, twelve keys, call, delete and add-number
// buttons), the dialer controller behind it and the keypad's own controller, which names
// the typed number from the contacts and offers to add an unknown one.
//
// Contract:
// - The display shows the typed dialable characters formatted as they are typed for the
//   phone's country; a paste keeps only dialable characters (letters as their keys).
// - The name of a matching contact shows 0.2 s after the last key (at once for the first
//   character). Under the number stands nothing while the display is empty, the name once
//   one is found, and the add-number button for any number without one.
// - Call dials the display's number through the system (a "tel:" URL, which telephonyd
//   takes); on an empty display it first recalls the last number dialled, kept under
//   "DialerSavedNumber". Holding 1 alone dials voicemail. The field-test code opens the
//   field-test application instead of a call.
// - A SIM service code ("**04*...#" and the like) goes to telephonyd as a service code when
//   its "#" is typed: it is never dialled, saved for redial, shown again or logged.
// - Every display change prints "display: TEXT" and every name shown "name: TEXT" on
//   stdout, for the runner's transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/bottombar/PHBottomBarButton.h"
#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/keypad/PHDialerViews.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace dralven {

inline constexpr const char* kDialerCountry = "US";
inline constexpr const char* kFieldTestCode = "*7264#80917#*";
inline constexpr const char* kDVKeypadClass = "DVKeypadViewController";
// Posted by the car's dialer each time its delete button hides, the button as object.
inline constexpr const char* kPHDrivaneDeleteButtonHideNotification = "kPHDrivaneDeleteButtonHideNotification";

class PHHandsetDialerView : public PHAbstractDialerView {
 public:
  explicit PHHandsetDialerView(platform::ui::CGRect frame);
  std::string className() const override { return "PHHandsetDialerView"; }
  // The keypad's own display: the formatted number and the name under it.
  std::shared_ptr<platform::ui::UILabel> numberLabel, nameLabel;
  std::shared_ptr<platform::ui::UIView> cursorView;
  std::shared_ptr<platform::ui::UIButton> keys[12];
  std::shared_ptr<PHBottomBarButton> bottomBarCallButton;
  void layoutSubviews() override;
  static const char* keyCharacter(int index);
  // Inside the video-call application (the main bundle's identifier is
  // kTUBundleIdentifierLorviApplication) the pad dials numbers only: its "*" and "#" keys
  // are not shown and type nothing. Asked of the main bundle as each view is made.
  static bool dialerIsNumericOnly();
  bool isNumericOnly() const { return numericOnly_; }

  // In-call mode tightens the pad on the smaller screens; the same mode again does nothing.
  void setInCallMode(bool inCallMode) override;
  // The dialer spacing class the pad is laid out by: the screen's, unless set for another.
  std::uint32_t spacingClass;
  // The gap between the pad's rows: 3.5 on the smallest spacing class while an audio call
  // is up, else the pad's own 12.
  static double verticalPadding(std::uint32_t spacingClass, bool audioCallsUp);
  // The pad's offset from where it hangs and the gap from its last row to the call button,
  // by the dialer spacing class, in-call mode and the row gap.
  static double yOffsetForKeypadView(std::uint32_t spacingClass, bool inCallMode, double verticalPadding);
  static double keypadToCallButtonYSpacing(std::uint32_t spacingClass, bool inCallMode, double verticalPadding);
  // Where the pad's first row begins: below the display's bottom by the offset on the
  // compact and tall phones (spacing classes 0 and 5), at the offset from the view's top
  // on the others.
  static double padTop(std::uint32_t spacingClass, bool inCallMode, double verticalPadding, double displayBottom);

 private:
  bool numericOnly_ = false;
};

class DialerController : public platform::ui::UIViewController,
                         public DialerViewDelegate,
                         public platform::contactsui::TPDialerKeypadDelegate {
 public:
  // A dialer made without the app's services sends no service code and plays no tone; a
  // car's dialer made without them stands on the keypad tab's view and dials nothing.
  explicit DialerController(std::int32_t dialerType = kDialerTypeHandset, DVAppServices services = {});
  ~DialerController() override;
  std::string className() const override { return "DialerController"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The suspension image: taken only while the keypad presents nothing; it shows an empty
  // display once a number was called or while a call is up.
  bool shouldSnapshot() const { return !presentedViewController(); }
  void prepareForSnapshot() { clearDisplayIfNecessary(); }
  static constexpr const char* kDefaultPNGName = "DefaultNumericOnlyDialer";
  void clearDisplayIfNecessary();

  std::int32_t dialerType() const { return dialerType_; }
  // The dialable characters of the keypad tab; the display's text of the car's dialers.
  std::string text() const;
  PHAbstractDialerView* dialerView() const { return dialerView_.get(); }
  PHHandsetDialerView* handsetDialerView() const { return handsetView_.get(); }
  // Whether the call the keypad last asked for was placed (telephonyd took the dial), once
  // its answer came.
  static std::optional<bool> lastCallOutcome() { return lastCallOutcome_; }
  // Any tab's dial (a recents call back, a favorite) records its answer here too; nothing
  // while a dial waits for its answer.
  static void setLastCallOutcome(std::optional<bool> outcome) { lastCallOutcome_ = outcome; }

  // The dialling prefix of the phone's own number ("+1201"), with which a number typed
  // without its area code is looked up among the contacts: asked of telephonyd as the keypad
  // appears, at lookups while unknown and when telephonyd tells that the own number became
  // known; kept ("" for an own number without an area) until a SIM is put in, which drops it
  // (the new SIM's line may be of another area). None while it is not known: telephonyd did
  // not answer or knows no own number yet.
  const std::optional<std::string>& phoneNumberPrefixHint() const { return phoneNumberPrefixHint_; }
  void handleSIMInsertionOrRemoval();

  void appendString(const std::string& s);
  void deleteLastDigit();
  // A key of the keypad tab held: its alternative ("+", or the pause "," or wait ";") goes
  // in where the key would have typed; a pause never as the number's first character nor
  // at the end of a code that begins with "*" or "#", where the key types its own.
  void handsetKeyHeld(const std::string& key, const std::string& alternative);
  // The keypad tab's display as an editable field: the cursor stands between dialable
  // characters (the display's spaces, dashes and brackets are no places of their own), at
  // the end until the user puts it elsewhere. Keys go in at the cursor and delete takes
  // the character before it; at the end the display appends again.
  void setCursorAtDisplayedOffset(std::size_t offset);
  std::size_t cursorPosition() const { return cursor_ == std::string::npos ? text_.size() : cursor_; }
  // A tap on the keypad tab's display: on the number shown (or within a little of it) the
  // cursor goes to the gap between characters nearest the finger and the edit menu closes;
  // beside it, or on an empty display, the edit menu opens or closes.
  void handleDisplayTap(platform::ui::CGPoint pointInDisplay);
  // The insertion point shows in the display while the cursor stands inside the number.
  void updateCursorView();
  static constexpr double kDisplayTapSlop = 12;
  // The display's edit menu (held display): Cut and Copy with a number shown (the number as
  // shown), Paste while the pasteboard holds text.
  void showEditMenu();
  // The delete button held: one character goes 0.6 s after the touch went down, then one
  // every 0.04 s until the display is empty or the finger lifts or leaves the button;
  // lifting after the repeat began deletes nothing more, a plain tap deletes one.
  void deleteButtonDown();
  void deleteButtonClicked();
  void stopDeleteTimer();
  void performDeleteAction();
  bool isRepeatingDelete() const { return deleteRepeating_; }
  void paste(const std::string& s);
  void callButtonPressed();
  void dialVoicemail();
  void restoreLastDialedNumber();
  std::string lastDialedNumber();
  void setLastDialedNumber(const std::string& number);
  // A character added as a key would add it, with no tone (the car's own keys).
  void performCharacterAddAction(const std::string& s);
  // The delete button hides while the display is empty; on the car's dialer its hiding is
  // posted as kPHDrivaneDeleteButtonHideNotification (the button as object), once a hiding.
  void setShouldHideDeleteButtonWhenEmpty(bool hide);
  void showOrHideDeleteButton();
  bool digitsEntered() const { return !dialableText().empty(); }
  // What the keypad tab shows under the number.
  enum class UnderNumberState { Nothing, AddNumber, Name };
  UnderNumberState underNumberState() const;

  // The pad's keys. On the in-call keypad each appended key plays its tone into the call.
  void phonePadAppendString(platform::contactsui::TPPhonePad& pad, const std::string& s) override;
  void phonePadDeleteLastDigit(platform::contactsui::TPPhonePad* pad) override;
  void phonePadKeyUp(platform::contactsui::TPPhonePad& pad, char key) override;
  void phonePadReplaceLastDigitWithString(platform::contactsui::TPPhonePad& pad, const std::string& s) override;
  void phonePadDialerCharacterButtonWasHeld(platform::contactsui::TPPhonePad& pad, long keyIndex) override;
  void dialerViewTextDidChange(PHAbstractDialerView& view) override;
  void dialerViewStringWasPasted(PHAbstractDialerView& view, const std::string& pasted) override;

  // Plays the key's tone into the call shown, when there is one to take it.
  void playDTMFToneForKey(char key);
  static bool shouldStringAutoDial(const std::string& s, char lastCharacter);
  // Opens the radio's field-test application for its code (white space aside): true when
  // it was the code, and nothing is dialled.
  static bool launchFieldTestIfNeeded(const std::string& dialled);
  // The dial string of a paste: letters as the digits of their keys, full-width digits and
  // signs as their ASCII forms, everything else that is not dialable dropped; `letters`
  // tells whether a letter was turned into its digit.
  static std::string dialStringForPaste(const std::string& pasted, bool* letters = nullptr);

 protected:
  virtual void updateName() {}
  // Whether a name is shown for the number typed (the keypad tab's).
  virtual bool nameShown() const { return false; }
  virtual void addButtonClicked() {}
  virtual void callButtonHeld() {}
  // The name a paste of letters that no contact has shows: the text as pasted, quoted.
  virtual void showPastedName(const std::string&) {}
  void setText(const std::string& dialable);
  // Shows the keypad tab's area under the number in its state.
  void updateUnderNumberArea();
  void scheduleNameUpdate(bool now);
  void performCallAction(const std::string& provider = platform::telephony::kTUTelephonyProviderIdentifier, bool video = false);
  void appendString(const std::string& s, bool playTone);
  void autoDialIfNeeded(char key);
  // The number to dial: the keypad tab's characters, the dialable part of a car display's.
  std::string dialableText() const;
  // The car's displays (none on the keypad tab).
  DialerLCDFieldProtocol* carDisplay() const { return handsetView_ || !dialerView_ ? nullptr : dialerView_->lcdView(); }

  std::int32_t dialerType_;
  DVAppServices services_;
  std::shared_ptr<PHAbstractDialerView> dialerView_;
  std::shared_ptr<PHHandsetDialerView> handsetView_;
  std::string text_;  // the dialable characters
  std::size_t cursor_ = std::string::npos;  // npos: at the end
  std::uint64_t lookupGeneration_ = 0;
  std::uint64_t pasteGeneration_ = 0;
  bool calledNumber_ = false;
  std::optional<std::string> lastDialedCache_;
  bool wantsCallButtonAnimation_ = false;
  bool shouldHideDeleteButtonWhenEmpty_ = false;
  // The held delete: each touch down starts a generation; a stop moves it on, so the delayed
  // start and the repeats of an earlier one do nothing.
  std::uint64_t deleteGeneration_ = 0;
  bool deleteRepeating_ = false, didDeleteRepeat_ = false;
  void startDeleteTimer(std::uint64_t generation);
  void deleteRepeat(std::uint64_t generation);
  // Asks telephonyd for the own number when no prefix is kept and no answer is awaited;
  // once it came, the name is looked up again.
  void fetchPhoneNumberPrefixHintIfNeeded();
  std::optional<std::string> phoneNumberPrefixHint_;
  std::uint64_t prefixGeneration_ = 0;  // moved on by each drop, so a late answer is not kept
  bool prefixRequested_ = false, prefixAskedAgain_ = false;

 private:
  int simInsertionToken_ = -1, numberAvailableToken_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  static std::optional<bool> lastCallOutcome_;
};

// A call provider the keypad can dial with: the phone's own network, the video-call
// service, or another provider, which may offer video too.
struct DVCallProvider {
  std::string identifier;
  std::string localizedName;
  bool supportsAudioAndVideo = false;
  bool isTelephonyProvider() const { return identifier == platform::telephony::kTUTelephonyProviderIdentifier; }
  bool isLorviProvider() const { return identifier == platform::telephony::kTUVideoCallProviderIdentifier; }
};

// A row of the keypad's call-type menu. A row of another service than the network starts
// disabled; one naming a messaging service is enabled once that service answers that it
// is available.
struct DVCallTypeMenuRow {
  std::string title;
  std::string provider;
  bool video = false;
  bool enabled = true;
  std::string service;
};

class DVKeypadViewController : public DialerController {
 public:
  explicit DVKeypadViewController(DVAppServices services = {});
  std::string className() const override { return "DVKeypadViewController"; }
  // The providers the keypad dials with, in the menu's order: the video-call service, then
  // the phone's own network.
  static std::vector<DVCallProvider> callProviders();
  // The menu's rows for those providers, before its Cancel row: the video-call service's
  // audio and video rows as the device shows such calls, one "Voice Call" row for the
  // network, and for any other provider an audio row and, when it offers video, a video row.
  static std::vector<DVCallTypeMenuRow> callTypeMenuRows(const std::vector<DVCallProvider>& providers);
  static constexpr std::int32_t kTabViewType = 4;
  // The name shown for the typed number, once looked up ("" none).
  const std::string& shownName() const { return shownName_; }

 protected:
  void updateName() override;
  bool nameShown() const override { return !shownName_.empty(); }
  void addButtonClicked() override;
  void callButtonHeld() override;
  void showPastedName(const std::string& name) override;

 private:
  void showName(const std::string& name, const std::string& label, bool unknown);
  std::string shownName_;
};

}  // namespace dralven

// The keypad tab: the dialer view (display, twelve keys, call, delete and add-number
// buttons), the dialer controller behind it and the keypad's own controller, which names
// the typed number from the contacts and offers to add an unknown one.
//
// Contract:
// - The display shows the typed dialable characters formatted as they are typed for the
//   phone's country; a paste keeps only dialable characters (letters as their keys).
// - The name of a matching contact shows 0.2 s after the last key (at once for the first
//   character); an unknown number of four digits or more shows the add-number button.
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

#include "apps/Dralven/bottombar/PHBottomBarButton.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace dralven {

inline constexpr const char* kDialerCountry = "US";
inline constexpr const char* kFieldTestCode = "*7264#80917#*";
inline constexpr const char* kDVKeypadClass = "DVKeypadViewController";

class PHHandsetDialerView : public platform::ui::UIView {
 public:
  explicit PHHandsetDialerView(platform::ui::CGRect frame);
  std::shared_ptr<platform::ui::UILabel> lcdView, nameLabel;
  std::shared_ptr<platform::ui::UIButton> keys[12];
  std::shared_ptr<PHBottomBarButton> callButton;
  std::shared_ptr<platform::ui::UIButton> deleteButton, addContactButton;
  void layoutSubviews() override;
  static const char* keyCharacter(int index);
};

class DialerController : public platform::ui::UIViewController {
 public:
  DialerController();
  ~DialerController() override;
  void loadView() override;
  void viewWillDisappear(bool animated) override;

  std::string text() const { return text_; }
  PHHandsetDialerView* dialerView() const { return dialerView_.get(); }
  // Whether the call the keypad last asked for was placed (telephonyd took the dial), once
  // its answer came.
  static std::optional<bool> lastCallOutcome() { return lastCallOutcome_; }
  // Any tab's dial (a recents call back, a favorite) records its answer here too; nothing
  // while a dial waits for its answer.
  static void setLastCallOutcome(std::optional<bool> outcome) { lastCallOutcome_ = outcome; }

  void appendString(const std::string& s);
  void deleteLastDigit();
  void paste(const std::string& s);
  void callButtonPressed();
  void dialVoicemail();
  void restoreLastDialedNumber();
  std::string lastDialedNumber();
  void setLastDialedNumber(const std::string& number);

  static bool shouldStringAutoDial(const std::string& s, char lastCharacter);
  // Opens the radio's field-test application for its code (white space aside): true when
  // it was the code, and nothing is dialled.
  static bool launchFieldTestIfNeeded(const std::string& dialled);

 protected:
  virtual void updateName() {}
  virtual void addButtonClicked() {}
  virtual void callButtonHeld() {}
  void setText(const std::string& dialable);
  void scheduleNameUpdate(bool now);
  void performCallAction();

  std::shared_ptr<PHHandsetDialerView> dialerView_;
  std::string text_;  // the dialable characters
  std::uint64_t lookupGeneration_ = 0;
  bool calledNumber_ = false;
  std::optional<std::string> lastDialedCache_;
  bool wantsCallButtonAnimation_ = false;

 private:
  static std::optional<bool> lastCallOutcome_;
};

class DVKeypadViewController : public DialerController {
 public:
  DVKeypadViewController();
  static constexpr std::int32_t kTabViewType = 4;
  // The name shown for the typed number, once looked up ("" none).
  const std::string& shownName() const { return shownName_; }

 protected:
  void updateName() override;
  void addButtonClicked() override;
  void callButtonHeld() override;

 private:
  void showName(const std::string& name, const std::string& label, bool unknown);
  std::string shownName_;
};

}  // namespace dralven

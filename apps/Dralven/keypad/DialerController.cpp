/*
 * Keeps the number being dialled, shows it formatted, looks up whose it is and turns it into a
 * call, a service code or a voicemail request. On the handset the number lives in text_ and
 * setText draws it; a car's display holds its own text, which dialableText reads back. Edits lead
 * to scheduleNameUpdate, whose lookup runs on the contact-store queue and returns to the main
 * queue. Generation counters tell a late answer from a current one, so a change that outdates
 * pending work must bump its counter. loadView connects keys, buttons and gestures to these
 * methods; DVKeypadViewController adds the name lookup and the menu of call types.
 */
#include "apps/Dralven/keypad/DialerController.h"

#include "apps/Dralven/common/PHPhoneNumbers.h"
#include "apps/Dralven/common/PHUIConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <mutex>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contactsui/TPNetworkUnavailableAlert.h"
#include "platform/messaging/RVXIDQuery.h"
#include "platform/notify/Notify.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/CTTelephonyCenter.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Application.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIMenuController.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
using platform::Value;

namespace {

// Seconds of quiet after an edit before the contacts are searched, so that fast typing does not
// start a search for every key.
constexpr double kNameLookupDelay = 0.2;
// Row by row from the top left: key i stands in row i / 3 and column i % 3. loadView relies on the
// same order when it hangs gestures on key 0 ("1") and on keys 9, 10 and 11 ("*", "0" and "#").
const char* const kKeys[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
// Parallel to kKeys; an empty entry leaves the key with its character alone and no second line.
const char* const kLetters[12] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "+", ""};

// Prints one line on standard output and flushes it at once, since output to a pipe or file would
// otherwise wait in the buffer.
void transcript(const std::string& what, const std::string& text) {
  std::printf("%s: %s\n", what.c_str(), text.c_str());
  std::fflush(stdout);
}

// The contacts, read on the application's contact-store queue through its store.
std::shared_ptr<platform::dispatch::Queue> contactStoreQueue() { return PhoneApplication::contactStoreQueue(); }

// A contact's display name and the lower-cased label of the phone entry that matched; either may
// be empty.
struct Match {
  std::string name, label;
};

// `prefixHint`: the own number's dialling prefix, which completes a number typed without its
// area code.
std::optional<Match> contactForNumber(const std::string& number, const std::string& prefixHint = {}) {
  // Nobody is named when there is no store or when reading it fails, so a caller cannot tell those
  // cases from an unknown number.
  auto store = PhoneApplication::contactStore();
  if (!store) {
    PHDefaultLog().error("The contacts are not read: %{public}@", std::string("no contacts store"));
    return std::nullopt;
  }
  auto contacts = store->allContacts();
  if (!contacts.ok()) return std::nullopt;
  std::string completed;
  // The hint is tried only on a number without "+" that is not valid by itself and becomes valid
  // with the prefix. With a hint of 415, a typed 5550123 is also searched as 4155550123.
  const std::string dialable = tel::TUDialableCharacters(number);
  if (!prefixHint.empty() && !dialable.empty() && dialable[0] != '+' && !tel::TUPhoneNumberIsValid(dialable, kDialerCountry) &&
      tel::TUPhoneNumberIsValid(prefixHint + dialable, kDialerCountry))
    completed = prefixHint + dialable;
  // The first match in the store's order wins: contacts in turn, and within a contact its numbers
  // in turn. The typed form and the completed form are both tried on an entry before moving to the
  // next.
  for (const auto& c : *contacts) {
    for (const auto& phone : c.phoneNumbers) {
      if (!tel::TUPhoneNumbersMatch(phone.value, number, kDialerCountry) &&
          (completed.empty() || !tel::TUPhoneNumbersMatch(phone.value, completed, kDialerCountry)))
        continue;
      std::string name = c.givenName;
      // The space goes in only between two names: "Ann" and "Lee" give "Ann Lee", while a contact
      // with just a family name gives "Lee".
      if (!c.familyName.empty()) name += (name.empty() ? "" : " ") + c.familyName;
      std::string label = phone.label.value_or("");
      // Built-in labels come wrapped in four characters on either side: "_$!<Mobile>!$_" has 14,
      // so 6 are kept from index 4, "Mobile". The size test keeps the subtraction from wrapping
      // below zero on a label that is too short.
      if (label.rfind("_$!<", 0) == 0 && label.size() > 8) label = label.substr(4, label.size() - 8);
      // tolower needs a value in the unsigned char range; a negative char from a non-ASCII label
      // would be undefined behaviour.
      for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return Match{name, label};
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- The dialer view -----------------------------------------------------------------------

const char* PHHandsetDialerView::keyCharacter(int index) { return kKeys[index]; }

// The pad drops "*" and "#" when the process runs as one particular application, recognised by the
// identifier of its main bundle. Without a main bundle the full pad is shown.
bool PHHandsetDialerView::dialerIsNumericOnly() {
  auto main = platform::bundle::Bundle::mainBundle();
  return main && main->bundleIdentifier() == tel::kTUBundleIdentifierLorviApplication;
}

// Builds the subviews once and gives them no frames except the pad's; layoutSubviews places them.
// The order of the addSubview calls is the stacking order. The spacing class and the numbers-only
// choice are taken here and not looked up again by the methods below.
PHHandsetDialerView::PHHandsetDialerView(ui::CGRect frame)
    : PHAbstractDialerView(frame), spacingClass(PHUIConfiguration::metrics().handsetDialerSpacing), numericOnly_(dialerIsNumericOnly()) {
  setBackgroundColor(ui::UIColor::whiteColor());
  // The keys' pad first, under the display and the buttons.
  phonePadView = std::make_shared<ui::UIView>(bounds());
  phonePadView->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  addSubview(phonePadView);
  numberLabel = std::make_shared<ui::UILabel>();
  numberLabel->setFont(PHFontByAddingCaseSensitiveLayoutEnabledAttribute(ui::UIFont::systemFontOfSize(36)));
  // A long number shrinks the font, down to 25 points, before it would run out of the display.
  numberLabel->setAdjustsFontSizeToFitWidth(true);
  // The factor is relative to the 36-point font set above: 36 * 25 / 36 = 25 points at the
  // smallest.
  numberLabel->setMinimumScaleFactor(25.0 / 36.0);
  numberLabel->setTextAlignment(ui::NSTextAlignment::Center);
  numberLabel->setAccessibilityIdentifier("display");
  addSubview(numberLabel);
  nameLabel = std::make_shared<ui::UILabel>();
  nameLabel->setFont(ui::UIFont::systemFontOfSize(17));
  nameLabel->setTextAlignment(ui::NSTextAlignment::Center);
  nameLabel->setTextColor(ui::UIColor::colorWithWhite(0.35));
  nameLabel->setAccessibilityIdentifier("display.name");
  addSubview(nameLabel);
  for (int i = 0; i < 12; ++i) {
    auto key = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    const std::string letters = kLetters[i];
    // The letters, where there are some, form a second line of the title. The accessibility label
    // below is the bare character, so "2" is not read out together with "ABC".
    key->setTitle(std::string(kKeys[i]) + (letters.empty() ? "" : "\n" + letters), ui::UIControlStateNormal);
    key->setTitleColor(ui::UIColor::blackColor(), ui::UIControlStateNormal);
    key->setBackgroundColor(ui::UIColor::colorWithWhite(0.9));
    // Identifiers have the form "key.5".
    key->setAccessibilityIdentifier(std::string("key.") + kKeys[i]);
    key->setAccessibilityLabel(kKeys[i]);
    keys[i] = key;
    // The numbers-only pad keeps the digits in their places; "*" and "#" are not there.
    if (numericOnly_ && (kKeys[i][0] == '*' || kKeys[i][0] == '#')) {
      key->setHidden(true);
      key->setEnabled(false);
    }
    phonePadView->addSubview(key);
  }
  // The bottom bar's accept circle; on the keypad it shows only its glyph.
  bottomBarCallButton = std::make_shared<PHBottomBarButton>(*PHBottomBarButtonConfiguration::make(1));
  bottomBarCallButton->setTitle(std::nullopt, ui::UIControlStateNormal);
  bottomBarCallButton->setAccessibilityIdentifier("call");
  bottomBarCallButton->setAccessibilityLabel("Call");
  // One button under two names: loadView attaches the call actions through callButton, as for any
  // dialer view, while layoutSubviews needs the diameter of the bottom bar's own type.
  callButton = bottomBarCallButton;
  addSubview(callButton);
  deleteButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  deleteButton->setTitle("Delete", ui::UIControlStateNormal);
  deleteButton->setAccessibilityIdentifier("delete");
  addSubview(deleteButton);
  addContactButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  addContactButton->setTitle(DVLocalizedString("ADD_NUMBER", "Dialer", ""), ui::UIControlStateNormal);
  addContactButton->setAccessibilityIdentifier("add-number");
  // Stays hidden until updateUnderNumberArea finds a number on the display with no name under it.
  addContactButton->setHidden(true);
  addSubview(addContactButton);
  // The insertion point while the user edits inside the number.
  cursorView = std::make_shared<ui::UIView>();
  cursorView->setBackgroundColor(ui::UIColor::systemBlueColor());
  cursorView->setAccessibilityIdentifier("display.cursor");
  // Without this the caret would take touches meant for the number label beneath it, where a tap
  // moves the cursor.
  cursorView->setUserInteractionEnabled(false);
  cursorView->setHidden(true);
  addSubview(cursorView);
}

// Space between the rows of keys. Only class 0 tightens while calls are up, which gains 3 * 8.5 =
// 25.5 points over the three gaps.
double PHHandsetDialerView::verticalPadding(std::uint32_t spacingClass, bool audioCallsUp) {
  return spacingClass == 0 && audioCallsUp ? 3.5 : 12;
}

// The result has two meanings: for classes 0 and 5 it is a distance below the display, for the
// others a distance from the view's top. padTop knows which is which, so a new class must be
// settled in both places.
double PHHandsetDialerView::yOffsetForKeypadView(std::uint32_t spacingClass, bool inCallMode, double vp) {
  switch (spacingClass) {
    case 0: return 17 - vp;
    case 1: return inCallMode ? 69 : 84;
    case 2: return 141;
    case 3: return 188;
    case 5: return 81 - vp;
    default: return 87.5;
  }
}

// Gap between the last row of keys and the call button. For class 0 it equals the gap between
// rows, so the button closes up together with the keys while calls are up.
double PHHandsetDialerView::keypadToCallButtonYSpacing(std::uint32_t spacingClass, bool inCallMode, double vp) {
  switch (spacingClass) {
    case 0: return vp;
    case 1: return inCallMode ? 5.5 : 7;
    case 3: return 20.6;
    case 5: return 18 - vp;
    default: return 8.5;
  }
}

double PHHandsetDialerView::padTop(std::uint32_t spacingClass, bool inCallMode, double vp, double displayBottom) {
  // The smallest and the tall phones hang the pad from the display; the others from the
  // view's top, where the tablets' offsets assume a shorter display than this one: the pad
  // never rides up over the number or its name.
  const bool hangsFromDisplay = spacingClass == 0 || spacingClass == 5;
  // With the display ending at 132, class 3 puts the pad at 188, class 1 would ask for 84 and gets
  // 132, and class 0 with a padding of 12 gets 132 + 17 - 12 = 137.
  const double offset = yOffsetForKeypadView(spacingClass, inCallMode, vp);
  return hangsFromDisplay ? displayBottom + offset : std::max(offset, displayBottom);
}

void PHHandsetDialerView::setInCallMode(bool inCallMode) {
  // Setting the same mode again costs no layout. A real change is laid out before the call
  // returns, so whoever reads the frames next sees the new ones.
  if (inCallMode == this->inCallMode()) return;
  PHAbstractDialerView::setInCallMode(inCallMode);
  setNeedsLayout();
  layoutIfNeeded();
}

// Places everything from the view's width and the spacing class. The vertical positions form a
// chain (display, pad, call button, side buttons), so a change to one of them moves what comes
// after it.
void PHHandsetDialerView::layoutSubviews() {
  UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  const std::uint32_t spacing = spacingClass;
  // The padding asks the call center directly, whereas the offsets follow inCallMode(), which
  // viewWillAppear sets. A layout pass during a call therefore tightens class 0 even before the
  // mode has been updated.
  const double vp = verticalPadding(spacing, tel::CTCallCenter::sharedCenter().callsInProgress() > 0);
  const double keySize = 75, gap = 18;
  // Three keys and two gaps make 3 * 75 + 2 * 18 = 261 points; on a view 375 wide that leaves a
  // margin of 57 at each side.
  const double padWidth = 3 * keySize + 2 * gap;
  const double left = (b.size.width - padWidth) / 2;
  phonePadView->setFrame(b);
  numberLabel->setFrame({{10, 60}, {b.size.width - 20, 48}});
  nameLabel->setFrame({{10, 108}, {b.size.width - 20, 24}});
  // The name label's lower edge, 108 + 24 = 132, is what the pad hangs from or may not rise above,
  // so the label must have its frame by now.
  const double top = padTop(spacing, inCallMode(), vp, nameLabel->frame().maxY());
  for (int i = 0; i < 12; ++i) {
    const int row = i / 3, column = i % 3;
    // A key advances 75 + 18 = 93 points across and 75 + vp down. Half the side as corner radius
    // makes it a circle.
    keys[i]->setFrame({{left + column * (keySize + gap), top + row * (keySize + vp)}, {keySize, keySize}});
    keys[i]->layer().cornerRadius = keySize / 2;
  }
  // Three steps down and one more key. For class 0 with the pad at 137 and a padding of 12 this
  // gives 137 + 261 + 75 = 473, and the call button then starts at 485.
  const double padBottom = top + 3 * (keySize + vp) + keySize;
  const double bottom = padBottom + keypadToCallButtonYSpacing(spacing, inCallMode(), vp);
  const double callSide = bottomBarCallButton->diameter();
  callButton->setFrame({{(b.size.width - callSide) / 2, bottom}, {callSide, callSide}});
  // The delete and add-number buttons ride level with the call button's centre.
  const double sideY = bottom + callSide / 2 - 18;
  // In line with the third column of keys. Both side buttons are 36 high, hence the 18 taken off
  // the call button's centre.
  deleteButton->setFrame({{left + 2 * (keySize + gap), sideY}, {keySize, 36}});
  // The whole title fits, from the edge up to the call button.
  addContactButton->setFrame({{4, sideY}, {callButton->frame().origin.x - 8, 36}});
}

// ---- The dialer controller -----------------------------------------------------------------

DialerController::DialerController(std::int32_t dialerType, DVAppServices services)
    : dialerType_(dialerType), services_(std::move(services)) {
  // Both notifications are delivered on the main queue, where the prefix fields they touch are
  // used without a lock.
  tabBarItem().setTitle(DVLocalizedString("DIALER", "General", "Keypad"));
  // The handlers watch a flag of their own because weak_from_this() gives nothing inside a
  // constructor: no shared pointer owns the object yet.
  std::weak_ptr<bool> alive = alive_;
  auto inserted = platform::notify::registerDispatch(tel::kCTSIMSupportSIMNewInsertionNotification, platform::dispatch::Queue::main(),
                                                     [this, alive](int) {
                                                       auto live = alive.lock();
                                                       if (live && *live) handleSIMInsertionOrRemoval();
                                                     });
  // -1 marks a registration that failed; the destructor passes over it instead of cancelling a
  // token that was never given.
  simInsertionToken_ = inserted.ok() ? inserted.token : -1;
  // A phone that had no number of its own when the keypad asked tells once it has one.
  auto available = platform::notify::registerDispatch(tel::kCTSettingPhoneNumberAvailableNotification, platform::dispatch::Queue::main(),
                                                      [this, alive](int) {
                                                        auto live = alive.lock();
                                                        if (live && *live && handsetView_) fetchPhoneNumberPrefixHintIfNeeded();
                                                      });
  numberAvailableToken_ = available.ok() ? available.token : -1;
}
// The flag goes down first, so a notification block that still runs finds it false and leaves the
// object alone. The dialer view is shared and may outlive the controller, as a car's view held
// elsewhere can, so its delegate and its pad's are cleared.
DialerController::~DialerController() {
  *alive_ = false;
  for (int token : {simInsertionToken_, numberAvailableToken_})
    if (token >= 0) (void)platform::notify::cancel(token);
  if (dialerView_) {
    dialerView_->setDelegate({});
    if (auto* pad = dialerView_->phonePad()) pad->setDelegate({});
  }
}

// Builds the container, picks the dialer view for the type and connects it. It may run again: the
// earlier dialer view is taken out first, and handsetView_ is dropped too, since other methods
// take a set handsetView_ to mean that the keypad's own view is in use.
void DialerController::loadView() {
  if (dialerView_) {
    dialerView_->removeFromSuperview();
    dialerView_.reset();
    handsetView_.reset();
  }
  auto container = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  // A car's dialer stands on the car screen's view for its type.
  auto carView = dialerType_ != kDialerTypeHandset && services_.carDialerViewSource
                     ? std::dynamic_pointer_cast<PHAbstractDialerView>(services_.carDialerViewSource(dialerType_))
                     : nullptr;
  // The cast above also gives null when the source returns nothing or a view of another kind, so a
  // car type can still end up on the handset view with the logged error.
  if (carView) {
    if (dialerType_ == kDialerTypeDrivane)
      container->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    dialerView_ = carView;
  } else {
    if (dialerType_ != kDialerTypeHandset) PHDefaultLog().error("No dialer view for dialer type %d: the keypad's is shown", dialerType_);
    container->setBackgroundColor(ui::UIColor::whiteColor());
    container->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
    handsetView_ = std::make_shared<PHHandsetDialerView>(container->bounds());
    dialerView_ = handsetView_;
  }
  dialerView_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  // Delegates are handed over as shared pointers taken from this object, which therefore has to be
  // owned by a shared_ptr before its view is loaded; otherwise the lock gives null and the view
  // reports to nobody.
  auto self = weak_from_this().lock();
  dialerView_->setDelegate(std::dynamic_pointer_cast<DialerViewDelegate>(self));
  dialerView_->adoptLcdView();
  // The container takes the dialer view's size, so a car's view keeps the size it was made with;
  // for the handset view this changes nothing.
  container->setFrame(dialerView_->bounds());
  container->addSubview(dialerView_);
  if (auto* pad = dialerView_->phonePad()) pad->setDelegate(std::dynamic_pointer_cast<platform::contactsui::TPDialerKeypadDelegate>(self));
  if (handsetView_) {
    // The handset keys report directly here, not through a pad's delegate. The character is
    // appended first and the code test follows, because the test reads the whole number including
    // that key.
    for (int i = 0; i < 12; ++i) {
      const std::string key = PHHandsetDialerView::keyCharacter(i);
      handsetView_->keys[i]->addTarget(this, [this, key](ui::UIControl&) {
        appendString(key);
        // A code completes when its last key goes up.
        autoDialIfNeeded(key[0]);
      }, ui::UIControlEventTouchUpInside);
    }
    auto hold = std::make_shared<ui::UILongPressGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
      // A long press goes on reporting while the finger stays and when it lifts; acting on Began
      // alone gives one voicemail call for one hold.
      if (g.state() != ui::UIGestureRecognizerState::Began) return;
      // Holding 1 alone is voicemail; the 1 the press began with is the display's text then.
      if (text_.empty() || text_ == "1") {
        setText("");
        dialVoicemail();
      }
    });
    hold->minimumPressDuration = 0.6;
    handsetView_->keys[0]->addGestureRecognizer(hold);
    // Held, "0" types "+", "*" a pause and "#" a wait, where the key would have typed.
    for (const auto& [index, held] : {std::pair{9, ","}, std::pair{10, "+"}, std::pair{11, ";"}}) {
      const std::string key = PHHandsetDialerView::keyCharacter(index), alternative = held;
      auto alternate = std::make_shared<ui::UILongPressGestureRecognizer>([this, key, alternative](ui::UIGestureRecognizer& g) {
        if (g.state() == ui::UIGestureRecognizerState::Began) handsetKeyHeld(key, alternative);
      });
      alternate->minimumPressDuration = 0.6;
      handsetView_->keys[index]->addGestureRecognizer(alternate);
    }
    // Held, the display offers its edit menu; tapped, it takes the cursor where the finger is.
    handsetView_->numberLabel->setUserInteractionEnabled(true);
    auto menu = std::make_shared<ui::UILongPressGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
      if (g.state() == ui::UIGestureRecognizerState::Began) showEditMenu();
    });
    handsetView_->numberLabel->addGestureRecognizer(menu);
    // The point is taken in the label's own coordinates, which are the ones handleDisplayTap
    // measures the text in.
    auto place = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
      handleDisplayTap(g.locationInView(handsetView_->numberLabel.get()));
    });
    handsetView_->numberLabel->addGestureRecognizer(place);
  }
  // A dialer view may lack any of these buttons, so each is tested before it is connected.
  if (dialerView_->callButton) {
    dialerView_->callButton->addTarget(this, [this](ui::UIControl&) { callButtonPressed(); }, ui::UIControlEventTouchUpInside);
    auto callHold = std::make_shared<ui::UILongPressGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
      if (g.state() == ui::UIGestureRecognizerState::Began) callButtonHeld();
    });
    dialerView_->callButton->addGestureRecognizer(callHold);
  }
  if (dialerView_->deleteButton) {
    // Touch-down arms the repeat and touch-up inside either deletes one character or ends the
    // repeat. Leaving the button or losing the touch has to stop it as well, or characters would
    // go on vanishing with no finger on the button.
    auto& del = *dialerView_->deleteButton;
    del.addTarget(this, [this](ui::UIControl&) { deleteButtonClicked(); }, ui::UIControlEventTouchUpInside);
    del.addTarget(this, [this](ui::UIControl&) { deleteButtonDown(); }, ui::UIControlEventTouchDown);
    for (auto stop : {ui::UIControlEventTouchUpOutside, ui::UIControlEventTouchDragOutside, ui::UIControlEventTouchCancel})
      del.addTarget(this, [this](ui::UIControl&) { stopDeleteTimer(); }, stop);
  }
  if (dialerView_->addContactButton)
    dialerView_->addContactButton->addTarget(this, [this](ui::UIControl&) { addButtonClicked(); }, ui::UIControlEventTouchUpInside);
  setView(container);
  // An empty text brings the handset view to its starting state: caret, delete button and
  // add-number button hidden, and no name. This needs the view's parts, so it comes after they
  // exist.
  if (handsetView_) setText("");
  else if (shouldHideDeleteButtonWhenEmpty_) showOrHideDeleteButton();
}

// The number as it would be dialled. A car display's text may hold formatting, which is stripped
// here; text_ is used as it stands, because typing and pasting strip their input beforehand.
std::string DialerController::dialableText() const {
  auto* display = carDisplay();
  return display ? tel::TUDialableCharacters(display->text()) : text_;
}

void DialerController::setShouldHideDeleteButtonWhenEmpty(bool hide) {
  shouldHideDeleteButtonWhenEmpty_ = hide;
  if (hide) showOrHideDeleteButton();
}

// Judges by the car display's raw text and not by dialableText(), so the button stays while there
// is still something on the display to delete, dialable or not.
void DialerController::showOrHideDeleteButton() {
  auto* button = dialerView_ ? dialerView_->deleteButton.get() : nullptr;
  if (!button) return;
  const bool hide = carDisplay() ? carDisplay()->text().empty() : text_.empty();
  // The display reports a deletion twice: the hiding is told once, as it happens.
  const bool hiding = hide && !button->isHidden();
  button->setHidden(hide);
  if (hiding && dialerType_ == kDialerTypeDrivane)
    ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHDrivaneDeleteButtonHideNotification, button);
}

// Brings sounds, spacing and the prefix up to date each time the keypad is shown, since calls may
// have begun or ended while it was away.
void DialerController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // The in-call keypad's keys always sound; the others only while no call is up.
  if (auto* pad = dialerView_ ? dialerView_->phonePad() : nullptr)
    pad->setPlaysSounds(dialerType_ == kDialerTypeDrivaneInCall || tel::CTCallCenter::sharedCenter().callsInProgress() == 0);
  // The keypad tab's pad tightens while a call is up.
  if (auto* handset = dynamic_cast<PHHandsetDialerView*>(dialerView_.get()))
    handset->setInCallMode(tel::CTCallCenter::sharedCenter().callsInProgress() > 0);
  // Known before the first key, so that a number typed without its area is named at once.
  if (handsetView_) fetchPhoneNumberPrefixHintIfNeeded();
}

void DialerController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  stopDeleteTimer();
  // Makes a waiting or running name lookup stale, so that its answer does not change the display
  // of a keypad that has left the screen.
  ++lookupGeneration_;
  if (auto* pad = dialerView_ ? dialerView_->phonePad() : nullptr) pad->setPlaysSounds(false);
  // A number that was called is gone when the user returns; one that was merely typed stays.
  if (calledNumber_) clearDisplayIfNecessary();
}

// Does nothing unless a number was dialled from here or a call is up. The handset is cleared
// through setText so that text_ and the labels change together.
void DialerController::clearDisplayIfNecessary() {
  if (!calledNumber_ && tel::CTCallCenter::sharedCenter().callsInProgress() == 0) return;
  if (handsetView_) setText("");
  else if (auto* display = dialerView_ ? dialerView_->lcdView() : nullptr) display->setText("", false);
}

// Unlike dialableText(), this gives a car display's text as shown, with whatever formatting it
// carries.
std::string DialerController::text() const {
  if (handsetView_ || !dialerView_ || !dialerView_->lcdView()) return text_;
  return dialerView_->lcdView()->text();
}

void DialerController::setCursorAtDisplayedOffset(std::size_t offset) {
  // The offset counts bytes of the formatted text, while cursor_ counts characters of text_. If
  // the display reads (415) 555-0123, offset 6 covers "(415) ", which holds three dialable
  // characters, so the cursor becomes 3.
  const std::string shown = tel::TUFormatAsYouType(text_, kDialerCountry);
  const std::size_t before = tel::TUDialableCharacters(shown.substr(0, std::min(offset, shown.size()))).size();
  // npos stands for "at the end", where typing appends and no caret is drawn. A position behind
  // the last character is turned into it, so the editing methods have one form of the end to deal
  // with.
  cursor_ = before >= text_.size() ? std::string::npos : before;
  updateCursorView();
  transcript("cursor", std::to_string(cursorPosition()));
}

namespace {

// Where the shown number lies in the keypad's display: centred, in the font it is drawn with.
struct DisplayedText {
  // `font` is at the size the label really draws with after shrinking; widths measured with the
  // nominal 36 points would put the caret and taps off on a long number.
  std::string shown;
  ui::UIFont font;
  double start = 0;
  double widthOf(const std::string& part) const {
    ui::TextLayoutParams params;
    params.text = ui::NSAttributedString(part);
    params.font = font;
    params.numberOfLines = 1;
    return ui::measureText(params).size.width;
  }
  // Takes a byte count in the shown text. Measuring the whole leading part keeps the spacing
  // between its characters in the result.
  double xAfter(std::size_t bytes) const { return start + widthOf(shown.substr(0, bytes)); }
};

DisplayedText displayedText(const ui::UILabel& label) {
  DisplayedText t{label.text(), label.font().fontWithSize(label.effectiveFontSize())};
  // The label centres its text, so the first character starts at half the width left over: 140
  // points of text in a label 340 wide start at 100.
  t.start = (label.bounds().size.width - t.widthOf(t.shown)) / 2;
  return t;
}

}  // namespace

// A tap on the number, or within the slop at either end of it, moves the cursor; a tap elsewhere
// in the label works the edit menu.
void DialerController::handleDisplayTap(ui::CGPoint point) {
  auto& menu = ui::UIMenuController::sharedMenuController();
  const DisplayedText t = displayedText(*handsetView_->numberLabel);
  if (!t.shown.empty() && point.x >= t.start - kDisplayTapSlop && point.x <= t.xAfter(t.shown.size()) + kDisplayTapSlop) {
    // The gap between characters nearest the finger, counted in bytes of the shown text
    // (its characters are ASCII).
    std::size_t best = 0;
    // Starts from gap 0, before the first character, and tries the n gaps after it. The strict
    // comparison leaves a tie with the earlier gap.
    double bestDistance = std::abs(point.x - t.start);
    for (std::size_t i = 1; i <= t.shown.size(); ++i) {
      const double distance = std::abs(point.x - t.xAfter(i));
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    if (menu.isMenuVisible()) menu.hideMenu();
    setCursorAtDisplayedOffset(best);
    return;
  }
  // Beside the number, or with none, the tap opens or closes the edit menu.
  if (menu.isMenuVisible())
    menu.hideMenu();
  else
    showEditMenu();
}

void DialerController::updateCursorView() {
  if (!handsetView_) return;
  auto& caret = *handsetView_->cursorView;
  // A cursor at the end has no caret. The test also covers a position left behind by a text that
  // has become shorter.
  if (cursor_ == std::string::npos || cursor_ >= text_.size()) {
    caret.setHidden(true);
    return;
  }
  const auto& label = *handsetView_->numberLabel;
  const DisplayedText t = displayedText(label);
  // The gap in the shown text right after the cursor_-th dialable character.
  std::size_t bytes = 0, dialable = 0;
  // Walks the shown text until cursor_ dialable characters have passed. With (415) 555-0123 and a
  // cursor of 3 it stops after 4 bytes, so the caret stands before the closing bracket.
  while (bytes < t.shown.size() && dialable < cursor_) {
    if (!tel::TUDialableCharacters(t.shown.substr(bytes, 1)).empty()) ++dialable;
    ++bytes;
  }
  const ui::CGRect f = label.frame();
  // The caret is 2 points wide and moved left by 1 to straddle the gap; it sits in the dialer
  // view, so the label's origin is added to the measured offset.
  caret.setFrame({{f.origin.x + t.xAfter(bytes) - 1, f.origin.y + 6}, {2, f.size.height - 12}});
  caret.setHidden(false);
}

// Collects the actions that make sense now: Cut and Copy need a number, Paste a string on the
// pasteboard. With none of them no menu opens. The menu can outlive this controller, so each
// action checks the weak pointer before touching it.
void DialerController::showEditMenu() {
  std::vector<ui::UIMenuController::Item> items;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  if (!text_.empty()) {
    items.push_back({"Cut", [weak, this] {
                       if (!weak.lock()) return;
                       // The pasteboard gets the formatted number, and it has to be copied before
                       // setText empties text_.
                       ui::UIPasteboard::generalPasteboard().setString(tel::TUFormatAsYouType(text_, kDialerCountry));
                       setText("");
                       calledNumber_ = false;
                       setLastDialedNumber("");
                       // With the text now empty, this chiefly makes a lookup of the cut number
                       // stale, so its name cannot appear under an empty display.
                       scheduleNameUpdate(false);
                     }});
    items.push_back({"Copy", [weak, this] {
                       if (weak.lock()) ui::UIPasteboard::generalPasteboard().setString(tel::TUFormatAsYouType(text_, kDialerCountry));
                     }});
  }
  if (ui::UIPasteboard::generalPasteboard().string()) {
    items.push_back({"Paste", [weak, this] {
                       if (!weak.lock()) return;
                       // Read again when tapped, since the pasteboard may have changed while the
                       // menu was open.
                       if (auto text = ui::UIPasteboard::generalPasteboard().string()) paste(*text);
                     }});
  }
  if (items.empty() || !handsetView_) return;
  std::string titles;
  for (const auto& item : items) titles += (titles.empty() ? "" : ", ") + item.title;
  transcript("edit menu", titles);
  ui::UIMenuController::sharedMenuController().showMenu(std::move(items), handsetView_->numberLabel.get());
}

// The single place where the handset's number changes and is redrawn. It takes the bare number and
// formats it here, so formatted text must not be passed in. It neither starts a name lookup nor
// touches the redial number; callers do that where it applies.
void DialerController::setText(const std::string& dialable) {
  text_ = dialable;
  // Every change puts the cursor at the end. A caller editing inside the number has to copy the
  // position beforehand, set cursor_ afterwards and call updateCursorView, as appendString and
  // deleteLastDigit do.
  cursor_ = std::string::npos;
  const std::string shown = tel::TUFormatAsYouType(text_, kDialerCountry);
  if (handsetView_) {
    handsetView_->numberLabel->setText(shown);
    handsetView_->cursorView->setHidden(true);
    handsetView_->deleteButton->setHidden(text_.empty());
    // A name is wiped at once only with the last character. While the number is still being edited
    // the old name stays until the lookup replaces it, which avoids flicker between keys.
    if (text_.empty()) handsetView_->nameLabel->setText("");
    updateUnderNumberArea();
  }
  transcript("display", shown);
}

// Has to be called after a change of the number or of the name, since the add-number button
// depends on both.
void DialerController::updateUnderNumberArea() {
  if (!handsetView_) return;
  const UnderNumberState state = underNumberState();
  handsetView_->addContactButton->setHidden(state != UnderNumberState::AddNumber);
}

// The name label's text is itself the record of whether somebody was named, so writing to that
// label changes the state.
DialerController::UnderNumberState DialerController::underNumberState() const {
  if (text_.empty() || !handsetView_) return UnderNumberState::Nothing;
  return handsetView_->nameLabel->text().empty() ? UnderNumberState::AddNumber : UnderNumberState::Name;
}

void DialerController::appendString(const std::string& s) { appendString(s, false); }

// Adds to whichever text is current, the car display's or text_. The tone applies to a car display
// alone: phonePadAppendString asks for it on the in-call type.
void DialerController::appendString(const std::string& s, bool playTone) {
  auto* display = carDisplay();
  if (display) {
    // The car's displays keep their own text and refuse what they cannot show; the car's
    // dialer takes no more than the longest number.
    if (s.empty()) return;
    if (dialerType_ == kDialerTypeDrivane &&
        tel::TUDialableCharacters(display->text()).size() + tel::TUDialableCharacters(s).size() > tel::kTUMaximumNumberLength)
      return;
    display->insertStringAtCurrentPosition(s);
    calledNumber_ = false;
    if (playTone) {
      PHDefaultLog().log("Will play DTMF tone due to string being appended (%@)", s);
      // Plays one tone, for the first character, even if the string is longer.
      playDTMFToneForKey(s[0]);
    }
    // Tones typed into a call are no number to redial.
    if (dialerType_ != kDialerTypeDrivaneInCall) setLastDialedNumber("");
    return;
  }
  // The first character on an empty display is looked up without delay; the ones after it wait for
  // a pause in typing.
  const bool wasEmpty = text_.empty();
  const std::string added = tel::TUDialableCharacters(s);
  // A string that would pass the longest number is refused whole, not cut, so the display never
  // shows part of what was added.
  if (added.empty() || text_.size() + added.size() > tel::kTUMaximumNumberLength) return;
  if (cursor_ != std::string::npos && cursor_ < text_.size()) {
    const std::size_t at = cursor_;
    // With 4150123 and the cursor at 3, adding 555 gives 4155550123 and leaves the cursor at 6,
    // behind what was added.
    setText(text_.substr(0, at) + added + text_.substr(at));
    cursor_ = at + added.size();
    updateCursorView();
  } else {
    setText(text_ + added);
  }
  calledNumber_ = false;
  // Typing a new number gives up the saved one, so Call on a display emptied by hand has nothing
  // to bring back.
  setLastDialedNumber("");
  scheduleNameUpdate(wasEmpty);
}

void DialerController::performCharacterAddAction(const std::string& s) { appendString(s, false); }

// Removes one character at the cursor, or the last one. It returns before touching the redial
// number or the lookup when there is nothing to remove.
void DialerController::deleteLastDigit() {
  if (auto* display = carDisplay()) {
    if (display->text().empty()) return;
    display->deleteCharacter();
    calledNumber_ = false;
    if (dialerType_ != kDialerTypeDrivaneInCall) setLastDialedNumber("");
    return;
  }
  if (text_.empty()) return;
  if (cursor_ != std::string::npos && cursor_ < text_.size()) {
    // The character before the cursor, whatever the display puts between the digits.
    if (cursor_ == 0) return;
    // Works on text_, which has no brackets or spaces: with 4155 and the cursor at 3 it drops the
    // 5 at index 2 and leaves 415 with the cursor at 2.
    const std::size_t at = cursor_ - 1;
    setText(text_.substr(0, at) + text_.substr(at + 1));
    cursor_ = at;
    updateCursorView();
  } else {
    setText(text_.substr(0, text_.size() - 1));
  }
  calledNumber_ = false;
  setLastDialedNumber("");
  scheduleNameUpdate(false);
}

// Arms the repeat: after 0.6 s with the finger down, characters go one every 0.04 s. A hold of one
// second thus removes about eleven.
void DialerController::deleteButtonDown() {
  didDeleteRepeat_ = false;
  stopDeleteTimer();
  // Read after stopDeleteTimer() has bumped the counter, so this press owns the new value and any
  // later stop makes the waiting block do nothing.
  const std::uint64_t generation = deleteGeneration_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(0.6, [weak, this, generation] {
    if (weak.lock() && generation == deleteGeneration_) startDeleteTimer(generation);
  });
}

void DialerController::startDeleteTimer(std::uint64_t generation) {
  deleteRepeating_ = true;
  deleteRepeat(generation);
}

// Deletes once and queues itself again. The generation is checked on every round, which is how
// lifting the finger ends a chain that already has a block on its way.
void DialerController::deleteRepeat(std::uint64_t generation) {
  if (generation != deleteGeneration_) return;
  deleteLastDigit();
  didDeleteRepeat_ = true;
  // A car display is also asked for its raw text: it may still show characters that are not
  // dialable, and deleting goes on until those are gone too.
  if (dialableText().empty() && (!carDisplay() || carDisplay()->text().empty())) return stopDeleteTimer();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(0.04, [weak, this, generation] {
    if (weak.lock()) deleteRepeat(generation);
  });
}

// Queued blocks are not cancelled; they find another generation when they run and do nothing.
// Calling this with no repeat running does no harm.
void DialerController::stopDeleteTimer() {
  ++deleteGeneration_;
  deleteRepeating_ = false;
}

void DialerController::deleteButtonClicked() {
  // The lift that ends a repeat must not take one more character. didDeleteRepeat_ stays set until
  // the next press clears it in deleteButtonDown.
  if (didDeleteRepeat_) return stopDeleteTimer();
  performDeleteAction();
}

void DialerController::performDeleteAction() {
  stopDeleteTimer();
  deleteLastDigit();
}

void DialerController::phonePadAppendString(platform::contactsui::TPPhonePad&, const std::string& s) {
  // Keys pressed during a call sound their tone into it; on the other types the flag is false.
  appendString(s, dialerType_ == kDialerTypeDrivaneInCall);
}

void DialerController::phonePadDeleteLastDigit(platform::contactsui::TPPhonePad*) { deleteLastDigit(); }

void DialerController::phonePadKeyUp(platform::contactsui::TPPhonePad&, char key) {
  // Codes complete on the keypads that dial; the in-call keypad only sends tones.
  if (dialerType_ != kDialerTypeDrivaneInCall) autoDialIfNeeded(key);
}

// Swaps the character typed by the press for the one a hold stands for, such as "*" for ",". On
// 12* this gives "12,".
void DialerController::phonePadReplaceLastDigitWithString(platform::contactsui::TPPhonePad&, const std::string& s) {
  auto* display = carDisplay();
  if (!display) {
    // The character just typed stands before the cursor (at the end, the last one).
    const bool editing = cursor_ != std::string::npos && cursor_ < text_.size();
    const std::size_t end = editing ? cursor_ : text_.size();
    const std::string added = tel::TUDialableCharacters(s);
    if (end == 0 || added.empty()) return;
    // A pause is put in only where PHShouldReplaceWithPause agrees for the position of the
    // character being replaced; otherwise the typed character stays.
    const bool pause = PHIsPauseCharacter(added[0]);
    if (pause && !PHShouldReplaceWithPause(text_, end - 1, !editing)) return;
    setText(text_.substr(0, end - 1) + added + text_.substr(end));
    // setText has put the cursor at the end, so it is set again behind the replacement.
    if (editing) {
      cursor_ = end - 1 + added.size();
      updateCursorView();
    }
    return;
  }
  display->insertStringAtCurrentPosition(s, true);
  // A held key never leaves a lone pause on the display.
  if (display->text() == ",") display->setText("*", true);
  else if (display->text() == ";") display->setText("#", true);
}

void DialerController::handsetKeyHeld(const std::string& key, const std::string& alternative) {
  // The key has not typed anything yet when it is held, so the number is first composed as it
  // would read with the key in it, and the pause test is run on that. Holding "*" after 12 asks
  // about position 2 of 12*.
  const bool editing = cursor_ != std::string::npos && cursor_ < text_.size();
  const std::size_t at = editing ? cursor_ : text_.size();
  const std::string typed = text_.substr(0, at) + key + text_.substr(at);
  if (PHIsPauseCharacter(alternative[0]) && !PHShouldReplaceWithPause(typed, at, !editing)) {
    // The key types its own character, as a tap would.
    appendString(key);
    autoDialIfNeeded(key[0]);
    return;
  }
  appendString(alternative);
}

void DialerController::phonePadDialerCharacterButtonWasHeld(platform::contactsui::TPPhonePad& pad, long keyIndex) {
  // Key 0 is "1". The single character on the display is the one this press typed, so holding it
  // inside a longer number does nothing here.
  if (keyIndex != 0 || text().size() != 1) return;
  // Ends the pad's tracking of the finger before the call begins, so the press has no further
  // effect as a key.
  pad.cancelTouchTracking();
  dialVoicemail();
}

void DialerController::dialerViewTextDidChange(PHAbstractDialerView& view) {
  // A view that loadView has replaced may still report; its text is no longer the current number.
  if (&view != dialerView_.get()) return;
  scheduleNameUpdate(true);
  if (shouldHideDeleteButtonWhenEmpty_) showOrHideDeleteButton();
}

void DialerController::dialerViewStringWasPasted(PHAbstractDialerView& view, const std::string& pasted) {
  if (&view == dialerView_.get()) paste(pasted);
}

void DialerController::playDTMFToneForKey(char key) {
  PHDefaultLog().log("Playing DTMF key: %d", static_cast<int>(static_cast<unsigned char>(key)));
  // Without a car call model the key is logged and no tone is played.
  if (services_.carCallModel) services_.carCallModel->playDTMFToneForKey(key);
}

// Runs a complete code without waiting for Call, on the "#" that ends it. Other keys return at
// once, so a code is not tested halfway through.
void DialerController::autoDialIfNeeded(char key) {
  if (key != '#' || !shouldStringAutoDial(dialableText(), '#')) return;
  // Copied before the display is emptied, since dialableText() reads that very display.
  const std::string code = dialableText();
  if (auto* display = carDisplay()) display->setText("", false);
  else setText("");
  if (tel::TUIsSIMServiceCode(code)) {
    auto center = services_.callCenter();
    if (!center) return;
    // The answer arrives on a queue this code does not choose, so the outcome is reported from the
    // main queue. The block captures nothing of the controller, which may be gone by then.
    center->sendServiceCode(code, [](platform::Result<std::string> r) {
      const bool ok = r.ok();
      platform::dispatch::Queue::main()->async([ok] { transcript("service code", ok ? "accepted" : "refused"); });
    });
  } else {
    // Codes not meant for the SIM go out as an ordinary dial request through the application's URL
    // handling.
    tel::TUDialRequest request;
    request.handle.value = code;
    request.originatingUIType = 1;
    ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [request](bool ok) {
      if (!ok) PHDefaultLog().error("Could not open the code's URL for DialRequest: %@", request.description());
    });
  }
}

namespace {

// strchr also finds the terminating zero, so a zero byte has to be excluded or it would count as a
// dial sign.
bool isDialSign(char c) { return c != '\0' && std::strchr("#*+,;", c) != nullptr; }

}  // namespace

// Reduces pasted text to digits, dial signs and letters turned into their keys: 1-800-FLOWERS
// becomes 18003569377 and sets `letters`. Everything else is dropped without notice. `letters` may
// be null.
std::string DialerController::dialStringForPaste(const std::string& pasted, bool* letters) {
  // Indexed by letter from A: S is 18 and gives 7, as on the pad. The letters printed in kLetters
  // and this string must agree.
  static const char kLetterDigits[27] = "22233344455566677778889999";
  std::string out;
  bool converted = false;
  for (std::size_t i = 0; i < pasted.size();) {
    const unsigned char c = static_cast<unsigned char>(pasted[i]);
    // Full-width forms: U+FF01..U+FF5E are EF BC 81..EF BD 9E, the ASCII ones plus 0xFEE0.
    if (c == 0xEF && i + 2 < pasted.size()) {
      const unsigned char c1 = static_cast<unsigned char>(pasted[i + 1]), c2 = static_cast<unsigned char>(pasted[i + 2]);
      if ((c1 == 0xBC && c2 >= 0x81) || (c1 == 0xBD && c2 <= 0x9E)) {
        // Full-width "1" is EF BC 91: 0x91 - 0x80 + 0x20 = 0x31, the ASCII "1". Full-width "a" is
        // EF BD 81: 0x81 - 0x40 + 0x20 = 0x61.
        const char ascii = static_cast<char>((c1 == 0xBC ? c2 - 0x80 : c2 - 0x40) + 0x20);
        i += 3;
        if (std::isalpha(static_cast<unsigned char>(ascii))) {
          out += kLetterDigits[std::toupper(static_cast<unsigned char>(ascii)) - 'A'];
          converted = true;
        } else if (std::isdigit(static_cast<unsigned char>(ascii)) || isDialSign(ascii)) {
          out += ascii;
        }
        // The three bytes were consumed above whether or not they gave a character, so a
        // full-width sign that cannot be dialled disappears as a whole.
        continue;
      }
    }
    ++i;
    // Bytes from 0x80 up belong to other multi-byte characters and are skipped one by one; without
    // the test isalpha could accept some of them under another locale and index outside the table.
    if (c < 0x80 && std::isalpha(c)) {
      out += kLetterDigits[std::toupper(c) - 'A'];
      converted = true;
    } else if (c < 0x80 && (std::isdigit(c) || isDialSign(static_cast<char>(c)))) {
      out += static_cast<char>(c);
    }
  }
  if (letters) *letters = converted;
  return out;
}

void DialerController::paste(const std::string& s) {
  // A paste replaces the number with what can be dialled of it, letters as their keys,
  // up to the longest number.
  bool letters = false;
  std::string dialable = tel::TUDialableCharacters(dialStringForPaste(s, &letters), true);
  // Text with nothing to dial leaves the current number as it is.
  if (dialable.empty()) {
    PHDefaultLog().log("A paste with nothing to dial is ignored");
    return;
  }
  if (dialable.size() > tel::kTUMaximumNumberLength) {
    PHDefaultLog().error("A paste is cut to the longest number the keypad takes");
    // A paste is cut where appendString would refuse: the front part of a long number is kept.
    dialable.resize(tel::kTUMaximumNumberLength);
  }
  // A car's display takes the number itself; the quoted name for pasted letters exists on the
  // handset alone.
  if (!handsetView_ && dialerView_ && dialerView_->lcdView()) {
    dialerView_->lcdView()->setText(dialable, true);
    return;
  }
  setText(dialable);
  // Tells two pastes of the same text apart, which comparing the numbers alone could not do.
  const std::uint64_t paste = ++pasteGeneration_;
  if (!letters) return scheduleNameUpdate(true);
  // Letters that no contact's number spells show as typed, in quotes.
  ++lookupGeneration_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Contacts are read off the main queue. The block carries copies of the number and the pasted
  // text, and touches the controller again only in the inner block on the main queue.
  contactStoreQueue()->async([weak, this, dialable, paste, s] {
    const bool known = contactForNumber(dialable).has_value();
    platform::dispatch::Queue::main()->async([weak, this, dialable, paste, s, known] {
      // The answer is dropped if the controller is gone, another paste followed or the number was
      // edited in the meantime.
      if (weak.expired() || paste != pasteGeneration_ || dialable != text_) return;
      if (known) return scheduleNameUpdate(true);
      // However long the paste, the name shows the start of it.
      std::string quoted = s;
      if (quoted.size() > 64) {
        // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
        // character begins at byte 63, the cut moves from 64 to 63 and leaves it out.
        std::size_t cut = 64;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        quoted = s.substr(0, cut) + "\u2026";
      }
      showPastedName(DVLocalizedFormat("QUOTE_%@_QUOTE", "Dialer", "\u201c%@\u201d", {platform::Value(quoted)}));
    });
  });
}

// Another SIM may mean another own number, so the prefix is forgotten. Bumping the generation
// discards an answer still on its way for the former SIM, and clearing both flags lets the next
// lookup ask afresh.
void DialerController::handleSIMInsertionOrRemoval() {
  PHDefaultLog().log("%@ is handling <%@>", className(), std::string(tel::kCTSIMSupportSIMNewInsertionNotification));
  phoneNumberPrefixHint_.reset();
  prefixRequested_ = prefixAskedAgain_ = false;
  ++prefixGeneration_;
}

// Asks for the own number's prefix once and keeps it until the SIM changes. One request is out at
// a time; calls made meanwhile are remembered as a single further question.
void DialerController::fetchPhoneNumberPrefixHintIfNeeded() {
  if (phoneNumberPrefixHint_) return;
  // Asked again once the answer on its way came without one: it may have left before the
  // number was known.
  if (prefixRequested_) {
    prefixAskedAgain_ = true;
    return;
  }
  // Cleared as a request leaves, so a reply without a number leads to another request only if
  // somebody asked during the wait; it does not loop by itself.
  prefixAskedAgain_ = false;
  auto center = services_.callCenter();
  if (!center) return;
  prefixRequested_ = true;
  const std::uint64_t generation = prefixGeneration_;
  std::weak_ptr<bool> alive = alive_;
  center->networkStatusRecord([this, alive, generation](platform::Result<tel::TUNetworkStatus> status) {
    // Not kept when telephonyd did not answer or knows no number yet (the phone is not
    // registered): the next lookup asks again.
    std::optional<std::string> prefix;
    // Worked out before the hop to the main queue, so that only the finished prefix travels. No
    // value means "not known yet" and is asked for again; an empty one is kept as an answer.
    if (status.ok() && !status->number.empty()) prefix = tel::TUPhonePrefixOfNumber(status->number, kDialerCountry);
    platform::dispatch::Queue::main()->async([this, alive, generation, prefix] {
      auto live = alive.lock();
      // An answer from before a SIM change returns here without touching prefixRequested_, which
      // by then belongs to a newer request.
      if (!live || !*live || generation != prefixGeneration_) return;
      prefixRequested_ = false;
      if (!prefix) {
        if (prefixAskedAgain_) fetchPhoneNumberPrefixHintIfNeeded();
        return;
      }
      phoneNumberPrefixHint_ = prefix;
      // Only a number the prefix may complete is looked up again: one nobody was named for
      // that is no whole number of its own.
      if (!prefix->empty() && !text_.empty() && !nameShown() && !tel::TUPhoneNumberIsValid(text_, kDialerCountry))
        scheduleNameUpdate(true);
    });
  });
}

// Bumping the counter outdates every earlier lookup, waiting or running. Four keys typed less than
// 0.2 s apart therefore lead to one search, for the number after the fourth.
void DialerController::scheduleNameUpdate(bool now) {
  const std::uint64_t generation = ++lookupGeneration_;
  if (now) return updateName();
  platform::dispatch::Queue::main()->after(kNameLookupDelay, [this, generation, weak = weak_from_this()] {
    if (weak.expired() || generation != lookupGeneration_) return;
    updateName();
  });
}

// Tells which strings run on their closing "#": one beginning with "**0" if it is a SIM service
// code, and exactly *#06#. Other codes wait for Call.
bool DialerController::shouldStringAutoDial(const std::string& s, char lastCharacter) {
  if (lastCharacter != '#') return false;
  if (s.rfind("**0", 0) == 0) return tel::TUIsSIMServiceCode(s);
  return s == "*#06#";
}

// Reads the preference once and then answers from the cache. A stored value that is not a string
// counts as no number.
std::string DialerController::lastDialedNumber() {
  if (!lastDialedCache_) {
    const Value stored = PHPreferencesGetValue(kPHDialerSavedNumberKey);
    lastDialedCache_ = stored.isString() ? stored.stringValue() : std::string();
  }
  return *lastDialedCache_;
}

// An empty string forgets the saved number. A code counts as empty, so dialling one also drops the
// number kept before it.
void DialerController::setLastDialedNumber(const std::string& number) {
  // Codes (they begin with "*" or "#") hold PINs and the like: never kept for redial.
  const std::string kept = !number.empty() && (number[0] == '*' || number[0] == '#') ? std::string() : number;
  // Every typed key arrives here with an empty string; comparing first saves writing the
  // preferences each time.
  if (lastDialedNumber() == kept) return;
  lastDialedCache_ = kept;
  PHPreferencesSetValue(kPHDialerSavedNumberKey, kept.empty() ? Value() : Value(kept));
}

// Puts the last number back on the display without dialling it; a second press of Call then dials.
// It bypasses appendString, which would wipe the saved number while showing it.
void DialerController::restoreLastDialedNumber() {
  const std::string number = lastDialedNumber();
  // A call in progress keeps the display as it is: Call there is no redial.
  if (tel::CTCallCenter::sharedCenter().callsInProgress() > 0) {
    PHDefaultLog().log("Not restoring the last dialed number: a call is in progress");
    return;
  }
  PHDefaultLog().log("Restoring last dialed number (%d)", number.empty() ? 0 : 1);
  if (number.empty()) return;
  if (auto* display = carDisplay()) {
    // Kept for redial: the number goes onto the display as if typed.
    display->insertStringAtCurrentPosition(number);
    return;
  }
  setText(number);
  scheduleNameUpdate(true);
}

// On an empty display Call means redial, which is why the saved number survives
// clearDisplayIfNecessary.
void DialerController::callButtonPressed() {
  if (dialableText().empty()) return restoreLastDialedNumber();
  wantsCallButtonAnimation_ = true;
  performCallAction();
}

// Compares with the code after taking out white space, and on a match opens one of two
// applications. True means the string was handled and must not be dialled.
bool DialerController::launchFieldTestIfNeeded(const std::string& dialled) {
  std::string code;
  for (char c : dialled)
    if (!std::isspace(static_cast<unsigned char>(c))) code += c;
  if (code != kFieldTestCode) return false;
  (void)platform::UserDefaults::shared().synchronize(tel::kCTSettingsDomain);
  const std::string chipset = platform::UserDefaults::shared().copyAppValue("BasebandChipset", tel::kCTSettingsDomain).stringValue();
  // The choice depends on how the stored chipset name begins; any other name, or an empty one,
  // takes the second application.
  const std::string application = chipset.rfind("vok", 0) == 0 ? "com.orvek.Morquist" : "com.orvek.fieldtest";
  PHDefaultLog().log("%@ matches the field test code, launching the legacy field test app %{public}@", code, application);
  platform::apps::RHVSystemService::sharedService()->openApplication(application, {}, [application](const std::optional<platform::Error>& error) {
    if (error) PHDefaultLog().error("The field test app %{public}@ did not open: %{public}@", application, error->description());
  });
  return true;
}

// Shared by every controller. No value means no call was tried or the last one is still
// unanswered; otherwise it says whether the call was accepted.
std::optional<bool> DialerController::lastCallOutcome_;

void DialerController::performCallAction(const std::string& provider, bool video) {
  // Taken once at the start, so saving, testing and dialling use the same string even if the
  // display changes meanwhile.
  const std::string number = dialableText();
  if (number.empty()) return;
  // Saved before the attempt, so a number whose call is refused can still be brought back with
  // Call.
  setLastDialedNumber(number);
  if (launchFieldTestIfNeeded(number)) {
    transcript("field test", "opened");
    return;
  }
  if (dialerType_ == kDialerTypeDrivane) {
    // The car's dialer dials as the car does: its call screen follows the call.
    calledNumber_ = true;
    if (services_.carKeypadDial) services_.carKeypadDial(number);
    return;
  }
  // Another provider's call goes over the data network, which is asked of first: without
  // it the user is told why nothing is dialled.
  if (provider != tel::kTUTelephonyProviderIdentifier && !PHAttemptCallOrShowNetworkAlert(provider, 0, this)) {
    wantsCallButtonAnimation_ = false;
    transcript("call", "not attempted: no network for " + provider);
    lastCallOutcome_ = false;
    return;
  }
  tel::TUDialRequest request;
  request.provider = provider;
  request.handle.value = number;
  request.originatingUIType = 1;
  request.video = video;
  // Marks the display for clearing when the keypad leaves the screen; a later edit of the number
  // takes the mark away.
  calledNumber_ = true;
  PHDefaultLog().log("Dialing %@", request.description());
  // Reset before the URL is opened, so the result of an earlier call cannot be read as this one's.
  lastCallOutcome_.reset();
  const std::string url = request.URL();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  ui::UIApplication::sharedApplication().openURL(url, {}, [weak, this, url, request](bool ok) {
    // The outcome is recorded only while the controller still exists, because the lines below use
    // its fields.
    if (weak.expired()) return;
    if (!ok) {
      PHDefaultLog().error("Could not open URL: %@ for DialRequest: %@", url, request.description());
      wantsCallButtonAnimation_ = false;
    }
    transcript("call", ok ? "placed" : "refused");
    lastCallOutcome_ = ok;
  });
}

// Needs no number: the request's type and provider say what to call. The network test, however,
// asks about the telephony provider, over which the voicemail call would go.
void DialerController::dialVoicemail() {
  tel::TUDialRequest request;
  request.dialType = tel::TUDialType::Voicemail;
  request.provider = tel::kTUVoicemailProviderIdentifier;
  if (!PHShouldAttemptCallWithProvider(tel::kTUTelephonyProviderIdentifier, 2)) {
    // Nothing would answer: say so rather than open a URL that is refused in silence.
    PHDefaultLog().log("Aborting voicemail call, the device is in airplane mode");
    auto* window = ui::UIApplication::sharedApplication().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    // The alert is presented from the key window's root view controller. Without a window, a root
    // or an alert the attempt still ends here, unannounced on the screen.
    if (auto alert = platform::contactsui::TPNetworkUnavailableAlertController(tel::kTUTelephonyProviderIdentifier, 2); alert && root)
      root->presentViewController(alert, true);
    transcript("voicemail", "not attempted: airplane mode");
    lastCallOutcome_ = false;
    return;
  }
  calledNumber_ = true;
  lastCallOutcome_.reset();
  // Captures nothing of the controller and writes only the shared outcome, so it can run after the
  // keypad is gone and needs no weak pointer.
  ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [](bool ok) {
    if (!ok) PHDefaultLog().error("Could not perform dial request, the voicemail call could not be placed.");
    transcript("voicemail", ok ? "calling" : "refused");
    lastCallOutcome_ = ok;
  });
}

// ---- The keypad tab --------------------------------------------------------------------

DVKeypadViewController::DVKeypadViewController(DVAppServices services) : DialerController(kDialerTypeHandset, std::move(services)) { setTitle(DVLocalizedString("DIALER", "General", "Keypad")); }

// Looks up the owner of the current number in two hops: the search on the contact-store queue,
// then the result on the main queue. Call it through scheduleNameUpdate, which sets the generation
// this lookup is later checked against.
void DVKeypadViewController::updateName() {
  const std::string number = text_;
  // Too short a string matches too many numbers, and a code is no one's: nobody is named.
  if (number.size() < 3 || number.find_first_of("*#") != std::string::npos) return showName("", "", false);
  const std::uint64_t generation = lookupGeneration_;
  // The answer cannot come back within this call, so the first lookup may run with an empty
  // prefix. Once the prefix is there, its handler starts another lookup if the number is still
  // unnamed.
  fetchPhoneNumberPrefixHintIfNeeded();
  const std::string prefix = phoneNumberPrefixHint_.value_or("");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  contactStoreQueue()->async([weak, this, number, generation, prefix] {
    auto match = contactForNumber(number, prefix);
    platform::dispatch::Queue::main()->async([weak, this, number, generation, match] {
      // Both tests are needed: the text may be the same again after an edit and its undoing, and
      // the generation may have moved, as when the keypad disappeared, with the text unchanged.
      if (weak.expired() || number != text_ || generation != lookupGeneration_) return;
      if (match) showName(match->name, match->label, false);
      else showName("", "", true);
    });
  });
}

// Writes the name label and then the button that depends on it. Empty names clear the label, which
// brings up the add-number button if there is a number. `unknown` affects only the printed line.
void DVKeypadViewController::showName(const std::string& name, const std::string& label, bool unknown) {
  if (!handsetView_) return;
  const std::string shown = name.empty() ? std::string() : (label.empty() ? name : name + " " + label);
  handsetView_->nameLabel->setText(shown);
  updateUnderNumberArea();
  // The same name is printed once, however many lookups confirm it while the user goes on typing.
  if (shown != shownName_) {
    shownName_ = shown;
    if (!shown.empty()) transcript("name", shown);
  }
  if (unknown) transcript("unknown", tel::TUFormatAsYouType(text_, kDialerCountry));
}

void DVKeypadViewController::addButtonClicked() {
  auto sheet = ui::UIAlertController::alertControllerWithTitle(tel::TUFormatAsYouType(text_, kDialerCountry), std::nullopt,
                                                               ui::UIAlertControllerStyle::ActionSheet);
  sheet->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("ADD_TO_NEW", "Dialer", ""), ui::UIAlertActionStyle::Default, {}));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("ADD_TO_EXISTING", "Dialer", ""), ui::UIAlertActionStyle::Default, {}));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("CANCEL", "General", ""), ui::UIAlertActionStyle::Cancel, {}));
  presentViewController(sheet, true);
}

// Pasted words go where a contact's name would, so the add-number button stays hidden for them.
void DVKeypadViewController::showPastedName(const std::string& name) { showName(name, "", false); }

std::vector<DVCallProvider> DVKeypadViewController::callProviders() {
  // The order is the order of the menu's rows, with the plain telephone call last.
  return {DVCallProvider{tel::kTUVideoCallProviderIdentifier, "Lorvi", true}, DVCallProvider{tel::kTUTelephonyProviderIdentifier, "", false}};
}

// Turns providers into menu rows, up to two for one provider. A row starts enabled only for the
// telephone call; a row with a service name is enabled later by callButtonHeld if the number turns
// out to be reachable there.
std::vector<DVCallTypeMenuRow> DVKeypadViewController::callTypeMenuRows(const std::vector<DVCallProvider>& providers) {
  std::vector<DVCallTypeMenuRow> rows;
  for (const auto& p : providers) {
    if (p.isTelephonyProvider()) {
      rows.push_back({DVLocalizedString("CALL", "General", ""), p.identifier, false, true, ""});
    } else if (p.isLorviProvider()) {
      // A device that cannot show one kind of call gets no row for it, not a disabled one.
      if (tel::TUCallCapabilities::supportsDisplayingLorviAudioCalls())
        rows.push_back({DVLocalizedString("KEYPAD_LORVI_AUDIO", "DVKeypad", ""), p.identifier, false, false, platform::messaging::RVXServiceNameCalling});
      if (tel::TUCallCapabilities::supportsDisplayingLorviVideoCalls())
        rows.push_back({DVLocalizedString("KEYPAD_LORVI_VIDEO", "DVKeypad", ""), p.identifier, true, false, platform::messaging::RVXServiceNameVideoCall});
    } else {
      const std::vector<Value> name{Value(p.localizedName)};
      // Nothing tells whether another provider reaches the number: its rows stay disabled.
      rows.push_back({DVLocalizedFormat("KEYPAD_CALL_PROVIDER_NAME_%@_CALL_TYPE_NAME_AUDIO", "DVKeypad", "", name), p.identifier, false, false, ""});
      if (p.supportsAudioAndVideo)
        rows.push_back({DVLocalizedFormat("KEYPAD_CALL_PROVIDER_NAME_%@_CALL_TYPE_NAME_VIDEO", "DVKeypad", "", name), p.identifier, true, false, ""});
    }
  }
  return rows;
}

namespace {

// The messaging service's form of a destination: an address in lower case, a number with its
// country code ("+1" for a national number here).
std::string canonicalAddressForDestinationID(const std::string& destination) {
  if (destination.find('@') != std::string::npos) {
    std::string lower = destination;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  // 4155550123 and 14155550123 both become +14155550123, so the two ways of typing a number give
  // the same query. A short number such as 911 fits neither length and is passed on without a
  // country code.
  const std::string dialable = tel::TUDialableCharacters(destination);
  if (dialable.empty() || dialable[0] == '+') return dialable;
  if (dialable.size() == 10 && dialable.find_first_not_of("0123456789") == std::string::npos) return "+1" + dialable;
  if (dialable.size() == 11 && dialable[0] == '1' && dialable.find_first_not_of("0123456789") == std::string::npos) return "+" + dialable;
  return dialable;
}

// Searches the whole view tree for buttons by their accessibility label. Rows that shared a title
// would change together.
void setRowEnabled(ui::UIView& v, const std::string& title, bool enabled) {
  if (auto* button = dynamic_cast<ui::UIButton*>(&v); button && button->accessibilityLabel() == title) button->setEnabled(enabled);
  for (auto& s : v.subviews()) setRowEnabled(*s, title, enabled);
}

}  // namespace

// Offers the ways of calling the number. Rows are built and queries sent before the menu is shown;
// answers are applied on the main queue, so none can arrive before this method has finished there.
void DVKeypadViewController::callButtonHeld() {
  // Formatting alone is nothing to call.
  if (tel::TUDialableCharacters(text_).empty()) return;
  auto menu = ui::UIAlertController::alertControllerWithTitle(tel::TUFormatAsYouType(text_, kDialerCountry), std::nullopt,
                                                              ui::UIAlertControllerStyle::ActionSheet);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  std::vector<std::string> shown;
  // Worked out once and used for each service. The call itself uses the number on the display when
  // the row is chosen, not this form.
  const std::string destination = canonicalAddressForDestinationID(text_);
  for (const auto& row : callTypeMenuRows(callProviders())) {
    auto action = ui::UIAlertAction::actionWithTitle(row.title, ui::UIAlertActionStyle::Default, [weak, this, row](ui::UIAlertAction&) {
      if (!weak.expired()) performCallAction(row.provider, row.video);
    });
    action->enabled = row.enabled;
    if (!row.service.empty()) {
      // The messaging service answers off the main queue; the row changes on it. A service
      // that never answers leaves the row disabled.
      std::weak_ptr<ui::UIAlertAction> weakAction = action;
      std::weak_ptr<ui::UIAlertController> weakMenu = menu;
      platform::messaging::RVXIDQueryController::sharedInstance().currentIDStatusForDestination(
          destination, row.service, kLVCServiceAvailabilityListenerID, platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated),
          [weakAction, weakMenu](std::int64_t status) {
            platform::dispatch::Queue::main()->async([weakAction, weakMenu, status] {
              auto a = weakAction.lock();
              if (!a) return;
              const bool reachable = status == platform::messaging::kRVXIDStatusValid;
              // Any status other than valid leaves the row disabled, an undecided one included.
              a->enabled = reachable;
              transcript("call-type row", a->title() + (reachable ? " enabled" : " disabled"));
              // The menu's row follows its action once shown.
              if (auto shownMenu = weakMenu.lock(); shownMenu && shownMenu->isViewLoaded())
                setRowEnabled(*shownMenu->view(), a->title(), reachable);
            });
          });
    }
    shown.push_back(row.title);
    menu->addAction(action);
  }
  menu->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("CANCEL", "General", ""), ui::UIAlertActionStyle::Cancel, {}));
  std::string rows;
  for (const auto& t : shown) rows += (rows.empty() ? "" : ", ") + t;
  transcript("call-type menu", rows);
  presentViewController(menu, true);
}

}  // namespace dralven

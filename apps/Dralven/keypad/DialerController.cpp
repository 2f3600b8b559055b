#include "apps/Dralven/keypad/DialerController.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "apps/Dralven/app/PHPreferences.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/ContactStore.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace tel = platform::telephony;
using platform::Value;

namespace {

constexpr double kNameLookupDelay = 0.2;
const char* const kKeys[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
const char* const kLetters[12] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "+", ""};

void transcript(const std::string& what, const std::string& text) {
  std::printf("%s: %s\n", what.c_str(), text.c_str());
  std::fflush(stdout);
}

// The contacts, read on the application's contact-store queue.
std::shared_ptr<platform::dispatch::Queue> contactStoreQueue() {
  static std::once_flag once;
  static std::shared_ptr<platform::dispatch::Queue> queue;
  std::call_once(once, [] { queue = platform::dispatch::Queue::serial("com.orvek.dralven.contactStoreQueue"); });
  return queue;
}

struct Match {
  std::string name, label;
};

std::optional<Match> contactForNumber(const std::string& number) {
  auto store = platform::contacts::ContactStore::openDefault();
  if (!store.ok()) {
    PHDefaultLog().error("The contacts are not read: %{public}@", store.error().description());
    return std::nullopt;
  }
  auto contacts = (*store)->allContacts();
  if (!contacts.ok()) return std::nullopt;
  for (const auto& c : *contacts) {
    for (const auto& phone : c.phoneNumbers) {
      if (!tel::TUPhoneNumbersMatch(phone.value, number, kDialerCountry)) continue;
      std::string name = c.givenName;
      if (!c.familyName.empty()) name += (name.empty() ? "" : " ") + c.familyName;
      std::string label = phone.label.value_or("");
      if (label.rfind("_$!<", 0) == 0 && label.size() > 8) label = label.substr(4, label.size() - 8);
      for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return Match{name, label};
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- The dialer view -----------------------------------------------------------------------

const char* PHHandsetDialerView::keyCharacter(int index) { return kKeys[index]; }

PHHandsetDialerView::PHHandsetDialerView(ui::CGRect frame) : UIView(frame) {
  setBackgroundColor(ui::UIColor::whiteColor());
  lcdView = std::make_shared<ui::UILabel>();
  lcdView->setFont(ui::UIFont::systemFontOfSize(36, ui::UIFontWeight::Light));
  lcdView->setTextAlignment(ui::NSTextAlignment::Center);
  lcdView->setAccessibilityIdentifier("display");
  addSubview(lcdView);
  nameLabel = std::make_shared<ui::UILabel>();
  nameLabel->setFont(ui::UIFont::systemFontOfSize(17));
  nameLabel->setTextAlignment(ui::NSTextAlignment::Center);
  nameLabel->setTextColor(ui::UIColor::colorWithWhite(0.35));
  nameLabel->setAccessibilityIdentifier("display.name");
  addSubview(nameLabel);
  for (int i = 0; i < 12; ++i) {
    auto key = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    const std::string letters = kLetters[i];
    key->setTitle(std::string(kKeys[i]) + (letters.empty() ? "" : "\n" + letters), ui::UIControlStateNormal);
    key->setTitleColor(ui::UIColor::blackColor(), ui::UIControlStateNormal);
    key->setBackgroundColor(ui::UIColor::colorWithWhite(0.9));
    key->setAccessibilityIdentifier(std::string("key.") + kKeys[i]);
    key->setAccessibilityLabel(kKeys[i]);
    keys[i] = key;
    addSubview(key);
  }
  // The bottom bar's accept circle; on the keypad it shows only its glyph.
  callButton = std::make_shared<PHBottomBarButton>(*PHBottomBarButtonConfiguration::make(1));
  callButton->setTitle(std::nullopt, ui::UIControlStateNormal);
  callButton->setAccessibilityIdentifier("call");
  callButton->setAccessibilityLabel("Call");
  addSubview(callButton);
  deleteButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  deleteButton->setTitle("Delete", ui::UIControlStateNormal);
  deleteButton->setAccessibilityIdentifier("delete");
  addSubview(deleteButton);
  addContactButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  addContactButton->setTitle(DVLocalizedString("ADD_NUMBER", "Dialer", ""), ui::UIControlStateNormal);
  addContactButton->setAccessibilityIdentifier("add-number");
  addContactButton->setHidden(true);
  addSubview(addContactButton);
}

void PHHandsetDialerView::layoutSubviews() {
  UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double keySize = 75, gap = 18;
  const double padWidth = 3 * keySize + 2 * gap;
  const double left = (b.size.width - padWidth) / 2;
  const double top = 150;
  lcdView->setFrame({{10, 60}, {b.size.width - 20, 48}});
  nameLabel->setFrame({{10, 108}, {b.size.width - 20, 24}});
  for (int i = 0; i < 12; ++i) {
    const int row = i / 3, column = i % 3;
    keys[i]->setFrame({{left + column * (keySize + gap), top + row * (keySize + 12)}, {keySize, keySize}});
    keys[i]->layer().cornerRadius = keySize / 2;
  }
  const double bottom = top + 4 * (keySize + 12) + 6;
  const double callSide = callButton->diameter();
  callButton->setFrame({{(b.size.width - callSide) / 2, bottom + (keySize - callSide) / 2}, {callSide, callSide}});
  deleteButton->setFrame({{left + 2 * (keySize + gap), bottom + 20}, {keySize, 36}});
  addContactButton->setFrame({{left - 10, bottom + 20}, {keySize + 20, 36}});
}

// ---- The dialer controller -----------------------------------------------------------------

DialerController::DialerController() { tabBarItem().setTitle("Keypad"); }
DialerController::~DialerController() = default;

void DialerController::loadView() {
  auto container = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  container->setBackgroundColor(ui::UIColor::whiteColor());
  dialerView_ = std::make_shared<PHHandsetDialerView>(container->bounds());
  dialerView_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  container->addSubview(dialerView_);
  for (int i = 0; i < 12; ++i) {
    const std::string key = PHHandsetDialerView::keyCharacter(i);
    dialerView_->keys[i]->addTarget(this, [this, key](ui::UIControl&) {
      appendString(key);
      // A code completes when its last key goes up.
      if (key == "#" && shouldStringAutoDial(text_, '#')) {
        const std::string code = text_;
        setText("");
        if (tel::TUIsSIMServiceCode(code)) {
          tel::TUCallCenter::sharedInstance()->sendServiceCode(code, [](platform::Result<std::string> r) {
            const bool ok = r.ok();
            platform::dispatch::Queue::main()->async([ok] { transcript("service code", ok ? "accepted" : "refused"); });
          });
        } else {
          tel::TUDialRequest request;
          request.handle.value = code;
          request.originatingUIType = 1;
          ui::UIApplication::sharedApplication().openURL(request.URL(), {}, {});
        }
      }
    }, ui::UIControlEventTouchUpInside);
  }
  auto hold = std::make_shared<ui::UILongPressGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    if (g.state() != ui::UIGestureRecognizerState::Began) return;
    // Holding 1 alone is voicemail; the 1 the press began with is the display's text then.
    if (text_.empty() || text_ == "1") {
      setText("");
      dialVoicemail();
    }
  });
  hold->minimumPressDuration = 0.6;
  dialerView_->keys[0]->addGestureRecognizer(hold);
  dialerView_->callButton->addTarget(this, [this](ui::UIControl&) { callButtonPressed(); }, ui::UIControlEventTouchUpInside);
  auto callHold = std::make_shared<ui::UILongPressGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    if (g.state() == ui::UIGestureRecognizerState::Began) callButtonHeld();
  });
  dialerView_->callButton->addGestureRecognizer(callHold);
  dialerView_->deleteButton->addTarget(this, [this](ui::UIControl&) { deleteLastDigit(); }, ui::UIControlEventTouchUpInside);
  dialerView_->addContactButton->addTarget(this, [this](ui::UIControl&) { addButtonClicked(); }, ui::UIControlEventTouchUpInside);
  setView(container);
  setText("");
}

void DialerController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  ++lookupGeneration_;
  if (calledNumber_) setText("");
}

void DialerController::setText(const std::string& dialable) {
  text_ = dialable;
  const std::string shown = tel::TUFormatAsYouType(text_, kDialerCountry);
  if (dialerView_) {
    dialerView_->lcdView->setText(shown);
    dialerView_->deleteButton->setHidden(text_.empty());
    if (text_.empty()) {
      dialerView_->nameLabel->setText("");
      dialerView_->addContactButton->setHidden(true);
    }
  }
  transcript("display", shown);
}

void DialerController::appendString(const std::string& s) {
  const bool wasEmpty = text_.empty();
  const std::string added = tel::TUDialableCharacters(s);
  if (added.empty() || text_.size() + added.size() > tel::kTUMaximumNumberLength) return;
  setText(text_ + added);
  calledNumber_ = false;
  setLastDialedNumber("");
  scheduleNameUpdate(wasEmpty);
}

void DialerController::deleteLastDigit() {
  if (text_.empty()) return;
  setText(text_.substr(0, text_.size() - 1));
  calledNumber_ = false;
  setLastDialedNumber("");
  scheduleNameUpdate(false);
}

void DialerController::paste(const std::string& s) {
  // A paste keeps what can be dialled, letters as their keys, up to the longest number.
  const std::string dialable = tel::TUDialableCharacters(s, true);
  if (dialable.empty()) {
    PHDefaultLog().log("A paste with nothing to dial is ignored");
    return;
  }
  const std::string room = dialable.substr(0, tel::kTUMaximumNumberLength - std::min(text_.size(), tel::kTUMaximumNumberLength));
  if (room.size() < dialable.size()) PHDefaultLog().error("A paste is cut to the longest number the keypad takes");
  appendString(room);
}

void DialerController::scheduleNameUpdate(bool now) {
  const std::uint64_t generation = ++lookupGeneration_;
  if (now) return updateName();
  platform::dispatch::Queue::main()->after(kNameLookupDelay, [this, generation, weak = weak_from_this()] {
    if (weak.expired() || generation != lookupGeneration_) return;
    updateName();
  });
}

bool DialerController::shouldStringAutoDial(const std::string& s, char lastCharacter) {
  if (lastCharacter != '#') return false;
  if (s.rfind("**0", 0) == 0) return tel::TUIsSIMServiceCode(s);
  return s == "*#06#";
}

std::string DialerController::lastDialedNumber() {
  if (!lastDialedCache_) {
    const Value stored = PHPreferencesGetValue(kPHDialerSavedNumberKey);
    lastDialedCache_ = stored.isString() ? stored.stringValue() : std::string();
  }
  return *lastDialedCache_;
}

void DialerController::setLastDialedNumber(const std::string& number) {
  // Codes (they begin with "*" or "#") hold PINs and the like: never kept for redial.
  const std::string kept = !number.empty() && (number[0] == '*' || number[0] == '#') ? std::string() : number;
  if (lastDialedNumber() == kept) return;
  lastDialedCache_ = kept;
  PHPreferencesSetValue(kPHDialerSavedNumberKey, kept.empty() ? Value() : Value(kept));
}

void DialerController::restoreLastDialedNumber() {
  const std::string number = lastDialedNumber();
  PHDefaultLog().log("Restoring last dialed number (%d)", number.empty() ? 0 : 1);
  if (!number.empty()) {
    setText(number);
    scheduleNameUpdate(true);
  }
}

void DialerController::callButtonPressed() {
  if (text_.empty()) return restoreLastDialedNumber();
  wantsCallButtonAnimation_ = true;
  performCallAction();
}

bool DialerController::launchFieldTestIfNeeded(const std::string& dialled) {
  std::string code;
  for (char c : dialled)
    if (!std::isspace(static_cast<unsigned char>(c))) code += c;
  if (code != kFieldTestCode) return false;
  (void)platform::UserDefaults::shared().synchronize(tel::kCTSettingsDomain);
  const std::string chipset = platform::UserDefaults::shared().copyAppValue("BasebandChipset", tel::kCTSettingsDomain).stringValue();
  const std::string application = chipset.rfind("vok", 0) == 0 ? "com.orvek.Morquist" : "com.orvek.fieldtest";
  PHDefaultLog().log("%@ matches the field test code, launching the legacy field test app %{public}@", code, application);
  platform::apps::RHVSystemService::sharedService()->openApplication(application, {}, [application](const std::optional<platform::Error>& error) {
    if (error) PHDefaultLog().error("The field test app %{public}@ did not open: %{public}@", application, error->description());
  });
  return true;
}

std::optional<bool> DialerController::lastCallOutcome_;

void DialerController::performCallAction() {
  if (text_.empty()) return;
  setLastDialedNumber(text_);
  if (launchFieldTestIfNeeded(text_)) {
    transcript("field test", "opened");
    return;
  }
  tel::TUDialRequest request;
  request.handle.value = text_;
  request.originatingUIType = 1;
  calledNumber_ = true;
  PHDefaultLog().log("Dialing %@", request.description());
  const std::string url = request.URL();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  ui::UIApplication::sharedApplication().openURL(url, {}, [weak, this, url, request](bool ok) {
    if (weak.expired()) return;
    if (!ok) {
      PHDefaultLog().error("Could not open URL: %@ for DialRequest: %@", url, request.description());
      wantsCallButtonAnimation_ = false;
    }
    transcript("call", ok ? "placed" : "refused");
    lastCallOutcome_ = ok;
  });
}

void DialerController::dialVoicemail() {
  tel::TUDialRequest request;
  request.dialType = tel::TUDialType::Voicemail;
  request.provider = tel::kTUVoicemailProviderIdentifier;
  calledNumber_ = true;
  ui::UIApplication::sharedApplication().openURL(request.URL(), {}, [](bool ok) {
    if (!ok) PHDefaultLog().error("Could not perform dial request, the voicemail call could not be placed.");
    transcript("voicemail", ok ? "calling" : "refused");
  });
}

// ---- The keypad tab --------------------------------------------------------------------

DVKeypadViewController::DVKeypadViewController() { setTitle("Keypad"); }

void DVKeypadViewController::updateName() {
  const std::string number = text_;
  if (number.size() < 3 || number.find_first_of("*#") != std::string::npos) return showName("", "", false);
  const std::uint64_t generation = lookupGeneration_;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  contactStoreQueue()->async([weak, this, number, generation] {
    auto match = contactForNumber(number);
    platform::dispatch::Queue::main()->async([weak, this, number, generation, match] {
      if (weak.expired() || number != text_ || generation != lookupGeneration_) return;
      if (match) showName(match->name, match->label, false);
      else showName("", "", number.size() >= 4);
    });
  });
}

void DVKeypadViewController::showName(const std::string& name, const std::string& label, bool unknown) {
  if (!dialerView_) return;
  const std::string shown = name.empty() ? std::string() : (label.empty() ? name : name + " " + label);
  dialerView_->nameLabel->setText(shown);
  dialerView_->addContactButton->setHidden(!unknown);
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

void DVKeypadViewController::callButtonHeld() {
  if (text_.empty()) return;
  auto menu = ui::UIAlertController::alertControllerWithTitle(tel::TUFormatAsYouType(text_, kDialerCountry), std::nullopt,
                                                              ui::UIAlertControllerStyle::ActionSheet);
  menu->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("CALL", "General", ""), ui::UIAlertActionStyle::Default,
                                                     [this](ui::UIAlertAction&) { performCallAction(); }));
  menu->addAction(ui::UIAlertAction::actionWithTitle(DVLocalizedString("CANCEL", "General", ""), ui::UIAlertActionStyle::Cancel, {}));
  presentViewController(menu, true);
}

}  // namespace dralven

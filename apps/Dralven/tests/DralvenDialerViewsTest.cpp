// The dialers' views and the dialer of type 2: the telephony pad's keys, holds and cancels;
// the static pad's fixed size, its twelve cells that never take a touch and the focus that
// highlights their keys; the abstract view hearing only its own display; and the car's
// in-call keypad as a dialer, which shows what is keyed, plays tones only for touched keys,
// dials no code and keeps the number for redial; the car keypad as a dialer of type 1.
#include <gtest/gtest.h>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/drivane/PHDrivaneDialerView.h"
#include "apps/Dralven/drivane/PHDrivaneInCallDialerView.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace cui = platform::contactsui;

namespace {

struct PadRecorder : cui::TPDialerKeypadDelegate {
  void phonePadAppendString(cui::TPPhonePad&, const std::string& s) override { events.push_back("append " + s); }
  void phonePadKeyDown(cui::TPPhonePad&, char k) override { events.push_back(std::string("down ") + k); }
  void phonePadKeyUp(cui::TPPhonePad&, char k) override { events.push_back(std::string("up ") + k); }
  void phonePadReplaceLastDigitWithString(cui::TPPhonePad&, const std::string& s) override { events.push_back("replace " + s); }
  void phonePadDialerCharacterButtonWasHeld(cui::TPPhonePad&, long i) override { events.push_back("held " + std::to_string(i)); }
  void phonePadWillBeginSounds(cui::TPPhonePad&) override { events.push_back("sounds"); }
  void phonePadDidEndSounds(cui::TPPhonePad&) override { events.push_back("sounds end"); }
  std::vector<std::string> events;
};

// A touch on the window at the centre of `v`, held for `hold` seconds.
ui::UIView* touch(ui::UIWindow& w, ui::UIView& v, double hold = 0.05) {
  const auto b = v.bounds();
  const auto c = v.convertPointToView({b.midX(), b.midY()}, nullptr);
  return w.sendTouchSequence({ui::UITouch{ui::UITouchPhase::Began, c, 1, 10, nullptr}, ui::UITouch{ui::UITouchPhase::Ended, c, 1, 10 + hold, nullptr}});
}

struct PadInWindow {
  PadInWindow() : window(std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 400, 300})), pad(std::make_shared<PHStaticDialerPad>(kDialerTypeDrivane)) {
    window->addSubview(pad);
    pad->setDelegate(recorder);
    pad->setKeyIdentifierPrefix("k.");
    window->layoutIfNeeded();
  }
  std::shared_ptr<ui::UIWindow> window;
  std::shared_ptr<PHStaticDialerPad> pad;
  std::shared_ptr<PadRecorder> recorder = std::make_shared<PadRecorder>();
};

}  // namespace

TEST(DralvenDialerViews, ThePadReportsKeysHoldsAndCancelsToItsDelegate) {
  PadInWindow p;
  auto& pad = *p.pad;
  pad.setPlaysSounds(true);
  // A tap: down, the character, up; the sounds around it.
  ASSERT_EQ(touch(*p.window, *pad.keyCells()[4]), &pad);
  EXPECT_EQ(p.recorder->events, (std::vector<std::string>{"sounds", "down 5", "append 5", "up 5", "sounds end"}));
  EXPECT_EQ(pad.highlightedKey(), -1);
  // Holding 0 turns it into "+"; holding 1 reports the hold, for voicemail.
  pad.setPlaysSounds(false);
  p.recorder->events.clear();
  touch(*p.window, *pad.keyCells()[10], 1.0);
  touch(*p.window, *pad.keyCells()[0], 1.0);
  EXPECT_EQ(p.recorder->events, (std::vector<std::string>{"down 0", "append 0", "held 10", "replace +", "up 0", "down 1", "append 1", "held 0", "up 1"}));
  // A press that is cancelled tells nothing more; with nothing highlighted the tap actions do nothing.
  p.recorder->events.clear();
  pad.highlightKeyAtIndex(11);
  pad.performTapActionDownForHighlightedKey();
  pad.performTapActionCancelForHighlightedKey();
  pad.performTapActionEndForHighlightedKey();
  pad.highlightKeyAtIndex(-1);
  pad.performTapActionDownForHighlightedKey();
  EXPECT_EQ(p.recorder->events, (std::vector<std::string>{"down #", "append #"}));
  // A delegate gone is not told (and nothing breaks).
  p.recorder.reset();
  touch(*p.window, *pad.keyCells()[2]);
}

TEST(DralvenDialerViews, TheStaticPadKeepsItsSizeAndTwelveCellsThatTheFocusHighlights) {
  PadInWindow p;
  auto& pad = *p.pad;
  pad.setFrame({20, 30, 500, 10});
  for (int i = 0; i < 3; ++i) {
    pad.setNeedsLayout();
    pad.layoutIfNeeded();
  }
  EXPECT_EQ(pad.frame(), (ui::CGRect{20, 30, 147, 180}));
  ASSERT_EQ(pad.keyCells().size(), 12u);
  EXPECT_EQ(pad.keyCells()[7]->frame(), (ui::CGRect{49, 90, 49, 45}));
  EXPECT_EQ(pad.keyCells()[11]->accessibilityIdentifier(), "k.#");
  // The rows and columns of the art: 43.5, 47, 47, 42.5 high; 46.75, 53, 47.25 wide.
  EXPECT_EQ(pad.keyRect(4), (ui::CGRect{46.75, 43.5, 53, 47}));
  EXPECT_EQ(pad.keyIndexAtPoint({146, 179}), 11);
  EXPECT_EQ(pad.keyIndexAtPoint({147, 10}), -1);
  const auto sequence = pad.linearFocusMovementSequence();
  ASSERT_EQ(sequence.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(sequence[i].lock(), pad.keyCells()[i]);
}

TEST(DralvenDialerViews, TheKnobsFocusHighlightsAKeyAndItsPressPressesIt) {
  ui::testing::AppDriver d;
  ui::CarScreen::connect({400, 240});
  auto window = std::make_shared<ui::CarWindow>(ui::CarScreen::current());
  auto pad = std::make_shared<PHStaticDialerPad>(kDialerTypeDrivaneInCall);
  auto recorder = std::make_shared<PadRecorder>();
  pad->setDelegate(recorder);
  auto other = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  other->setFrame({200, 10, 80, 40});
  window->addSubview(pad);
  window->addSubview(other);
  window->makeVisible();
  window->layoutIfNeeded();
  ASSERT_TRUE(window->focusView(pad->keyCells()[8].get()));
  EXPECT_EQ(pad->highlightedKey(), 8);
  ASSERT_TRUE(window->pressFocused());
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"down 9", "append 9", "up 9"}));
  EXPECT_EQ(pad->highlightedKey(), 8);  // still where the knob is
  // A press under way is cancelled when the focus moves; off the pad no key is highlighted.
  recorder->events.clear();
  pad->setPlaysSounds(true);
  pad->performTapActionDownForHighlightedKey();
  ASSERT_TRUE(window->focusView(other.get()));
  EXPECT_EQ(pad->highlightedKey(), -1);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"sounds", "down 9", "append 9", "sounds end"}));
  ui::CarScreen::disconnect();
}

TEST(DralvenDialerViews, TheAbstractViewForwardsOnlyItsOwnDisplaysEvents) {
  struct Delegate : DialerViewDelegate {
    void dialerViewTextDidChange(PHAbstractDialerView&) override { ++changes; }
    void dialerViewStringWasPasted(PHAbstractDialerView&, const std::string& s) override { pasted = s; }
    int changes = 0;
    std::string pasted;
  };
  auto view = std::make_shared<PHDrivaneInCallDialerView>(ui::CGRect{0, 0, 10, 10});
  EXPECT_EQ(view->frame(), (ui::CGRect{0, 0, 147, 180}));
  EXPECT_TRUE(view->pad().playsSounds());
  EXPECT_EQ(view->pad().dialerType(), kDialerTypeDrivaneInCall);
  auto delegate = std::make_shared<Delegate>();
  view->setDelegate(delegate);
  PHDrivaneInCallDialerLCDView stranger({0, 0, 10, 10});
  view->dialerLCDFieldTextDidChange(stranger);
  view->dialerFieldStringWasPasted(stranger, "1");
  EXPECT_EQ(delegate->changes, 0);
  view->dialerLCDFieldTextDidChange(*view->lcdView());
  view->dialerFieldStringWasPasted(*view->lcdView(), "2015550147");
  EXPECT_EQ(delegate->changes, 1);
  EXPECT_EQ(delegate->pasted, "2015550147");
  // In-call mode is the view's; the in-call display has none of its own.
  view->setInCallMode(true);
  EXPECT_TRUE(view->inCallMode());
  EXPECT_FALSE(view->lcdView()->inCallMode());
}

TEST(DralvenDialerViews, TheInCallDialerShowsWhatIsKeyedDialsNoCodeAndKeepsTheRedialNumber) {
  ui::testing::AppDriver d;
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  ASSERT_TRUE(PHPreferencesSetValue(kPHDialerSavedNumberKey, platform::Value("2015550147")));
  auto dialer = std::make_shared<DialerController>(kDialerTypeDrivaneInCall, DralvenApplication::shared()->services());
  dialer->view()->setFrame({0, 0, 400, 240});
  auto* view = dynamic_cast<PHDrivaneInCallDialerView*>(dialer->dialerView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(dialer->handsetDialerView(), nullptr);
  auto* pad = view->phonePad();
  ASSERT_EQ(pad, &view->pad());
  EXPECT_EQ(pad->delegate(), dialer);
  const std::size_t opened = d.application().openedURLs().size();
  // The auto-dialled code typed on the in-call pad is only tones; a pause never shows.
  for (char k : std::string("*#06#")) {
    dialer->phonePadAppendString(*pad, std::string(1, k));
    dialer->phonePadKeyUp(*pad, k);
  }
  dialer->performCharacterAddAction(",");
  dialer->performCharacterAddAction("7");
  d.runUntilIdle();
  EXPECT_EQ(dialer->text(), "*#06#7");
  EXPECT_EQ(d.application().openedURLs().size(), opened);
  // Holding 1 is voicemail only on a display holding just that 1.
  dialer->phonePadDialerCharacterButtonWasHeld(*pad, 0);
  EXPECT_EQ(d.application().openedURLs().size(), opened);
  dialer->deleteLastDigit();
  EXPECT_EQ(dialer->text(), "*#06#");
  // Tones into a call are no number to redial: the one kept stays.
  EXPECT_EQ(PHPreferencesGetValue(kPHDialerSavedNumberKey).stringValue(), "2015550147");
}

TEST(DralvenDialerViews, TheCarDialerRecallsTheLastNumberDialsCodesOnTheirLastKeyAndHidesDeleteWhenEmpty) {
  ui::testing::AppDriver d;
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  ui::UIApplication::registerURLSchemeHandler("tel", [](const std::string&, std::function<void(bool)> done) {
    platform::dispatch::Queue::main()->async([done] { done(true); });
  });
  ASSERT_TRUE(PHPreferencesSetValue(kPHDialerSavedNumberKey, platform::Value("2015550147")));
  auto dialer = std::make_shared<DialerController>(kDialerTypeDrivane, DralvenApplication::shared()->services());
  dialer->setShouldHideDeleteButtonWhenEmpty(true);
  dialer->view()->setFrame({0, 0, 400, 240});
  dialer->view()->layoutIfNeeded();
  auto* view = dynamic_cast<PHDrivaneDialerView*>(dialer->dialerView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->pad().dialerType(), kDialerTypeDrivane);
  EXPECT_EQ(view->pad().delegate(), dialer);
  // The knob's way: the twelve keys, then Call, then Delete.
  const auto sequence = view->linearFocusMovementSequence();
  ASSERT_EQ(sequence.size(), 14u);
  EXPECT_EQ(sequence[12].lock(), view->callButton);
  EXPECT_EQ(sequence[13].lock(), view->deleteButton);
  EXPECT_TRUE(view->deleteButton->isHidden());
  // Call on the empty display recalls the last number; a second Call dials it.
  const std::size_t opened = d.application().openedURLs().size();
  view->callButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(dialer->text(), "(201) 555-0147");
  EXPECT_FALSE(view->deleteButton->isHidden());
  EXPECT_EQ(d.application().openedURLs().size(), opened);
  view->callButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  d.runUntilIdle();
  ASSERT_EQ(d.application().openedURLs().size(), opened + 1);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:2015550147?origin=1");
  // A code typed on the pad is dialled as its last key goes up, and the display empties.
  view->display()->setText("", false);
  EXPECT_TRUE(view->deleteButton->isHidden());
  auto& pad = view->pad();
  for (char k : std::string("*#06#")) {
    dialer->phonePadAppendString(pad, std::string(1, k));
    dialer->phonePadKeyUp(pad, k);
  }
  d.runUntilIdle();
  EXPECT_EQ(dialer->text(), "");
  ASSERT_EQ(d.application().openedURLs().size(), opened + 2);
  EXPECT_EQ(d.application().openedURLs().back(), "tel:*%2306%23?origin=1");
}

// The keypad's views in the video-call application dial numbers only: the "*" and "#" keys
// are not on its pad, and the digits keep their places; in the telephone application the
// pad has all twelve.
TEST(DralvenDialerViews, InsideTheVideoCallApplicationThePadHasOnlyItsDigits) {
  platform::testing::TemporaryDeviceRoot root("dralven-numeric-pad");
  const auto folder = platform::files::devicePath("/Applications/Lorvi.app");
  std::filesystem::create_directories(folder);
  auto info = platform::plist::encode(platform::Value(platform::Dictionary{
                                          {platform::bundle::kIdentifierKey, platform::Value(platform::telephony::kTUBundleIdentifierLorviApplication)}}),
                                      platform::plist::Format::Xml);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(platform::files::writeAtomically(folder / "Info.plist", *info, platform::files::DataProtection::None));
  auto lorvi = platform::bundle::Bundle::bundleWithPath("/Applications/Lorvi.app");
  ASSERT_TRUE(lorvi);
  const auto previous = platform::bundle::Bundle::mainBundle();
  struct Restore {
    std::shared_ptr<platform::bundle::Bundle> bundle;
    ~Restore() { platform::bundle::Bundle::setMainBundle(bundle); }
  } restore{previous};
  for (const bool inLorvi : {false, true}) {
    SCOPED_TRACE(inLorvi ? "the video-call application" : "the telephone application");
    platform::bundle::Bundle::setMainBundle(inLorvi ? lorvi : nullptr);
    EXPECT_EQ(PHHandsetDialerView::dialerIsNumericOnly(), inLorvi);
    auto keypad = std::make_shared<DialerController>();
    keypad->view()->setFrame({0, 0, 375, 667});
    keypad->view()->layoutIfNeeded();
    auto* view = keypad->handsetDialerView();
    ASSERT_TRUE(view);
    std::string shown;
    for (const auto& key : view->keys)
      if (!key->isHidden() && key->isEnabled()) shown += key->accessibilityLabel();
    EXPECT_EQ(shown, inLorvi ? "1234567890" : "123456789*0#");
    // The zero stays in the middle of the bottom row.
    EXPECT_DOUBLE_EQ(view->keys[10]->center().x, view->keys[7]->center().x);
  }
}

TEST(DralvenDialerViews, ThePadsOffsetsFollowTheSpacingClassAndInCallMode) {
  struct Case {
    std::uint32_t spacing;
    bool inCall;
    double vp, padOffset, callGap;
  } cases[] = {
      {0, false, 12, 5, 12},   {0, true, 3.5, 13.5, 3.5}, {1, false, 12, 84, 7},  {1, true, 12, 69, 5.5},
      {2, true, 12, 141, 8.5}, {3, false, 12, 188, 20.6}, {4, true, 12, 87.5, 8.5}, {5, false, 12, 69, 6},
      {9, false, 12, 87.5, 8.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "class " << c.spacing << " in call " << c.inCall);
    EXPECT_DOUBLE_EQ(PHHandsetDialerView::yOffsetForKeypadView(c.spacing, c.inCall, c.vp), c.padOffset);
    EXPECT_DOUBLE_EQ(PHHandsetDialerView::keypadToCallButtonYSpacing(c.spacing, c.inCall, c.vp), c.callGap);
  }
  EXPECT_DOUBLE_EQ(PHHandsetDialerView::verticalPadding(0, true), 3.5);
  EXPECT_DOUBLE_EQ(PHHandsetDialerView::verticalPadding(0, false), 12);
  EXPECT_DOUBLE_EQ(PHHandsetDialerView::verticalPadding(1, true), 12);
}

// The pad hangs below the display on the compact and tall phones and from the view's top on
// the others, by the offset of its class and mode; during a call the smallest phone's rows
// close up and the pad moves with them. On the tablets the offset would ride over the
// display, which keeps the pad below it.
TEST(DralvenDialerViews, ThePadBeginsAtItsClasssOffsetFromTheDisplayOrTheTop) {
  ui::testing::AppDriver d;
  struct Case {
    std::uint32_t spacing;
    bool inCall;
    std::int64_t calls;
    double padTop;
  } cases[] = {
      {0, false, 0, 132 + 5}, {0, true, 1, 132 + 13.5}, {5, false, 0, 132 + 69}, {2, false, 0, 141},
      {3, true, 0, 188},      {4, false, 0, 132},       {1, true, 0, 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "class " << c.spacing << " in call " << c.inCall);
    platform::telephony::CTCallCenter::setCallsInProgress(c.calls);
    auto view = std::make_shared<PHHandsetDialerView>(ui::CGRect{{0, 0}, {375, 812}});
    view->spacingClass = c.spacing;
    view->setInCallMode(c.inCall);
    view->setNeedsLayout();
    view->layoutIfNeeded();
    ASSERT_DOUBLE_EQ(view->nameLabel->frame().maxY(), 132);
    EXPECT_DOUBLE_EQ(view->keys[0]->frame().origin.y, c.padTop);
    EXPECT_DOUBLE_EQ(view->keys[2]->frame().origin.y, c.padTop);
    // The rows below follow at the row gap of the mode.
    const double vp = PHHandsetDialerView::verticalPadding(c.spacing, c.calls > 0);
    EXPECT_DOUBLE_EQ(view->keys[3]->frame().origin.y - view->keys[0]->frame().maxY(), vp);
  }
  platform::telephony::CTCallCenter::setCallsInProgress(0);
}

TEST(DralvenDialerViews, InCallModeMovesTheCallButtonToItsGapBelowThePad) {
  auto view = std::make_shared<PHHandsetDialerView>(ui::CGRect{{0, 0}, {375, 667}});
  // A screen of the class whose gap tightens in a call.
  const std::uint32_t spacing = 1;
  view->spacingClass = spacing;
  view->setNeedsLayout();
  view->layoutIfNeeded();
  const double vp = PHHandsetDialerView::verticalPadding(spacing, false);
  auto gapBelowPad = [&] {
    const ui::CGRect last = view->keys[11]->frame();
    return view->callButton->frame().origin.y - (last.origin.y + last.size.height);
  };
  auto centreY = [](const ui::UIView& v) { return v.frame().origin.y + v.frame().size.height / 2; };
  EXPECT_DOUBLE_EQ(gapBelowPad(), PHHandsetDialerView::keypadToCallButtonYSpacing(spacing, false, vp));
  EXPECT_DOUBLE_EQ(centreY(*view->deleteButton), centreY(*view->callButton));

  view->setInCallMode(true);
  EXPECT_TRUE(view->inCallMode());
  EXPECT_DOUBLE_EQ(gapBelowPad(), PHHandsetDialerView::keypadToCallButtonYSpacing(spacing, true, vp));
  EXPECT_DOUBLE_EQ(centreY(*view->deleteButton), centreY(*view->callButton));
  const ui::CGRect inCallFrame = view->callButton->frame();
  view->setInCallMode(true);
  EXPECT_DOUBLE_EQ(view->callButton->frame().origin.y, inCallFrame.origin.y);
  view->setInCallMode(false);
  EXPECT_DOUBLE_EQ(gapBelowPad(), PHHandsetDialerView::keypadToCallButtonYSpacing(spacing, false, vp));
}

// The bottom-bar kit on the virtual clock: the action table, the button's press, enabled,
// title and orientation looks, the ring view and the text cycle label; the screen-size
// classes and their metrics; and the keypad's call button as the running app shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/bottombar/PHBottomBarButton.h"
#include "apps/Dralven/bottombar/PHRingHighlightView.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;

namespace {

// White at 0.4 alpha, the circle colour expected of the cancel, mute and audio-route rows. Colours
// are compared exactly, so the alpha has to be the same number as in the table.
ui::UIColor clearWhite() { return {1, 1, 1, 0.4}; }

}  // namespace

TEST(DralvenBottomBarTest, TheActionTableGivesTitleIconAndCircleByCallState) {
  ui::testing::AppDriver d;
  struct Case {
    // For one action the call state picks the variant: action 1 is green with phone_dial at state
    // 2, but takes the VoIP tint and phone_dial_voip at state 1.
    std::int64_t action, callState;
    // An empty optional means no title at all, as for action 9. That differs from a title that is
    // the empty string.
    std::optional<std::string> title;
    std::string icon;
    std::optional<ui::UIColor> background;
  };
  const auto green = ui::UIColor::systemGreenColor(), red = ui::UIColor::systemRedColor();
  const Case cases[] = {
      {1, 2, "Accept", "phone_dial", green},
      {1, 1, "Accept", "phone_dial_voip", PHBottomBarButtonConfiguration::voipTintColor()},
      {2, 3, "End & Accept", "end_accept_voip", ui::UIColor::clearColor()},
      {2, 7, "End & Accept", "", ui::UIColor::clearColor()},  // a call state the table has no icon for
      {3, 3, "End Held & Accept", "end_hold_accept_voip", ui::UIColor::clearColor()},
      {4, 4, "Hold & Accept", "hold_accept", ui::UIColor::clearColor()},
      {5, 3, "Decline", "end_call_voip", red},
      {5, 4, "Decline", "phone_end", red},
      {9, 1, std::nullopt, "end_call_voip", red},
      {9, 2, std::nullopt, "phone_end", red},
      {12, 2, "Call Back", "phone_dial", green},
      {13, 2, "Cancel", "cancel", clearWhite()},
      {15, 2, std::nullopt, "icon-mute-small", clearWhite()},
      {16, 2, std::nullopt, "audio-route-bluetooth", clearWhite()},
      {18, 2, "Voicemail", "send_to_voicemail", ui::UIColor::whiteColor()},
      {21, 2, std::nullopt, "", ui::UIColor::whiteColor()},
      {0, 2, std::nullopt, "", std::nullopt},   // not an action: an empty configuration
      {40, 2, std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.action) + " state " + std::to_string(c.callState));
    const auto config = PHBottomBarButtonConfiguration::make(c.action, 60, c.callState);
    // make can return nothing, so the row stops here before the pointer is used. An ASSERT leaves
    // the whole test, and the rows after a failing one do not run. The rows for 0 and 40 pass this
    // check: they expect a configuration that exists but has no title, icon or background.
    ASSERT_TRUE(config);
    EXPECT_EQ(config->title(), c.title);
    EXPECT_EQ(config->iconName(), c.icon);
    EXPECT_EQ(config->backgroundColor(), c.background);
    EXPECT_EQ(config->diameter(), 60);
    EXPECT_EQ(config->callState(), c.callState);
    EXPECT_FALSE(config->selectedIcon());
  }
  // These actions give no configuration at all, unlike 0 and 40 above, which give an empty one. A
  // caller has to check the result before dereferencing it.
  for (std::int64_t unconfigured : {6, 7, 8, 10, 11, 17, 22, 23}) EXPECT_FALSE(PHBottomBarButtonConfiguration::make(unconfigured)) << unconfigured;
  // The short form: the default diameter and telephony calls only; the glyph recoloured white.
  const auto call = PHBottomBarButtonConfiguration::make(1);
  // The && tests the configuration before asking it for an icon, and the ASSERT guards the
  // dereferences that follow.
  ASSERT_TRUE(call && call->icon());
  EXPECT_EQ(call->diameter(), 72);
  EXPECT_EQ(call->callState(), 2);
  const auto icon = call->icon();
  bool white = false;
  // Looks for one nearly opaque pixel whose red is close to full, which a black glyph would not
  // have. Both loops also test the flag, so the scan ends at the first hit and a later pixel
  // cannot overwrite it.
  for (int y = 0; y < icon->pixelHeight() && !white; ++y)
    for (int x = 0; x < icon->pixelWidth() && !white; ++x) white = icon->pixelAt(x, y).alpha > 0.9 && icon->pixelAt(x, y).red > 0.99;
  EXPECT_TRUE(white);
  // A selected button's glyph is black. The highlighted state has no colour of its own and gives
  // an empty answer, not a default colour.
  EXPECT_EQ(PHBottomBarButtonConfiguration::imageColorForState(ui::UIControlStateSelected), ui::UIColor::blackColor());
  EXPECT_FALSE(PHBottomBarButtonConfiguration::imageColorForState(ui::UIControlStateHighlighted));
}

// Pressing adds an overlay view. Letting go starts an opacity animation and the overlay leaves the
// button only when that ends, unless the button is selected, in which case it leaves at once.
TEST(DralvenBottomBarTest, APressDarkensTheButtonUntilItsOverlayFadesOrASelectedButtonIsLetGo) {
  ui::testing::AppDriver d;
  auto root = std::make_shared<ui::UIViewController>();
  d.showRootViewController(root);
  auto button = std::make_shared<PHBottomBarButton>(*PHBottomBarButtonConfiguration::make(5));
  button->setFrame({{100, 100}, {72, 72}});
  root->view()->addSubview(button);
  button->setHighlighted(true);
  ASSERT_TRUE(button->overlayView());
  // The overlay has to be the last subview to lie over the icon and title and darken them too.
  EXPECT_EQ(button->subviews().back(), button->overlayView());
  EXPECT_DOUBLE_EQ(button->overlayView()->alpha(), 0.4);
  // Lying on top, the overlay would otherwise be the view that touches hit, in place of the
  // button.
  EXPECT_FALSE(button->overlayView()->isUserInteractionEnabled());
  // This copy keeps the view within reach after the button has dropped its own, so that its
  // superview can be checked at the end of the fade.
  auto fading = button->overlayView();
  button->setHighlighted(false);
  ASSERT_TRUE(fading->layer().animationForKey("opacityAnimation"));
  // The two steps bracket the fade: the overlay is still attached at 0.3 seconds and gone by 0.6.
  d.advance(0.3);
  EXPECT_EQ(fading->superview(), button.get());  // still fading
  d.advance(0.3);
  EXPECT_EQ(fading->superview(), nullptr);
  EXPECT_FALSE(button->overlayView());
  // A selected button loses its overlay as the finger lifts.
  button->setSelected(true);
  // The clock is not advanced between press and release, so the overlay must go within the call
  // itself and not by way of a fade.
  button->setHighlighted(true);
  button->setHighlighted(false);
  EXPECT_FALSE(button->overlayView());
  EXPECT_EQ(button->subviews().size(), 2u);  // its icon and title only
  // Selection keeps the circle's colour to give back.
  EXPECT_EQ(button->originalBackgroundColor(), ui::UIColor::systemRedColor());
  button->setSelected(false);
  EXPECT_EQ(button->backgroundColor(), ui::UIColor::systemRedColor());
}

// Compares two buttons with the same green circle: action 1 takes the disabled look and action 12
// does not, so the choice rests on the action and not on the colour.
TEST(DralvenBottomBarTest, OnlyCallDeclineAndEndButtonsTakeTheDisabledLook) {
  ui::testing::AppDriver d;
  PHBottomBarButton call(*PHBottomBarButtonConfiguration::make(1));
  call.setEnabled(false);
  EXPECT_EQ(call.backgroundColor(), ui::UIColor::whiteColor());
  // The disabled look is a white circle at 0.05 alpha blended through a layer filter. Enabling has
  // to undo each part, which is why colour, alpha, filter and image are checked again below.
  EXPECT_DOUBLE_EQ(call.alpha(), 0.05);
  EXPECT_EQ(call.layer().compositingFilter, "overlayBlendMode");
  EXPECT_FALSE(call.layer().allowsGroupOpacity);
  // Kept to compare with the image after enabling. The disabled look uses one image for both the
  // normal and the highlighted state.
  auto glyph = call.imageForState(ui::UIControlStateNormal);
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph, call.imageForState(ui::UIControlStateHighlighted));
  call.setEnabled(true);
  EXPECT_EQ(call.backgroundColor(), ui::UIColor::systemGreenColor());
  EXPECT_DOUBLE_EQ(call.alpha(), 1);
  EXPECT_EQ(call.layer().compositingFilter, "");
  EXPECT_NE(call.imageForState(ui::UIControlStateNormal), glyph);

  PHBottomBarButton callBack(*PHBottomBarButtonConfiguration::make(12));
  callBack.setEnabled(false);
  EXPECT_EQ(callBack.backgroundColor(), ui::UIColor::systemGreenColor());
  EXPECT_DOUBLE_EQ(callBack.alpha(), 1);
}

// Feeds titleRectForContentRect a short title, a long one and none, and checks the rectangle along
// with the label settings that go with it.
TEST(DralvenBottomBarTest, TheTitleLiesUnderTheCircleAndALongOneWrapsThenShrinks) {
  ui::testing::AppDriver d;
  PHBottomBarButton decline(*PHBottomBarButtonConfiguration::make(5));
  const ui::CGRect content{0, 0, 72, 72};
  const auto r = decline.titleRectForContentRect(content);
  // The title starts 8 points below the 72-point circle, outside the content rectangle passed in.
  EXPECT_EQ(r.minY(), 80);
  EXPECT_GT(r.width(), 0);
  EXPECT_LT(r.width(), 100);
  // The title is centred on 36, half the diameter, and its left edge is rounded up to a whole
  // point: a width of 45 would give 36 - 22.5 = 13.5, so 14.
  EXPECT_EQ(r.minX(), std::ceil(36 - r.width() / 2));
  EXPECT_FALSE(decline.titleLabel().adjustsFontSizeToFitWidth());

  PHBottomBarButton wordy(*PHBottomBarButtonConfiguration::make(1));
  wordy.setTitle(std::string("Answer the ringing call now and put the other party on hold for a while please"), ui::UIControlStateNormal);
  const auto w = wordy.titleRectForContentRect(content);
  // A title too long for one line takes the label's full layout width and a height of 45. What
  // still does not fit is handled by letting the label shrink its font.
  EXPECT_EQ(w.width(), wordy.titleLabel().preferredMaxLayoutWidth);
  EXPECT_EQ(w.height(), 45);
  EXPECT_TRUE(wordy.titleLabel().adjustsFontSizeToFitWidth());

  PHBottomBarButton end(*PHBottomBarButtonConfiguration::make(9));
  // Without a title the answer is the zero rectangle, not an empty strip below the circle.
  EXPECT_EQ(end.titleRectForContentRect(content), (ui::CGRect{}));
  // Either answer asks for the small title.
  end.setUsesSmallerFontSize(false);
  EXPECT_EQ(end.titleLabel().font().pointSize(), 10);
  EXPECT_EQ(end.intrinsicContentSize(), (ui::CGSize{72, 72}));
}

TEST(DralvenBottomBarTest, TurningTheDeviceTurnsTheIcon) {
  ui::testing::AppDriver d;
  PHBottomBarButton button(*PHBottomBarButtonConfiguration::make(1));
  button.setOrientation(2);
  // 3.141592, short of pi: the icon is a hair off upside down, as it always was.
  EXPECT_EQ(button.imageView().transform().b, std::sin(3.141592));
  EXPECT_NE(button.imageView().transform().b, std::sin(M_PI));
  button.setOrientation(3);
  // Orientation 3 is a quarter turn, whose sine is 1. Near its peak the sine is flat: an angle of
  // half 3.141592 would miss 1 by only about 5e-14, well within the tolerance.
  EXPECT_NEAR(button.imageView().transform().b, 1, 1e-12);
  button.setOrientation(1);
  EXPECT_TRUE(button.imageView().transform().isIdentity());
  // A call state change keeps the action and diameter and takes the new variant's look.
  button.refreshForCallState(1);
  EXPECT_EQ(button.backgroundColor(), PHBottomBarButtonConfiguration::voipTintColor());
  EXPECT_EQ(button.action(), 1);
}

TEST(DralvenBottomBarTest, TheRingFollowsTheScreenAndItsDiscsFollowTheState) {
  struct Case {
    ui::CGSize screen;
    ui::UIUserInterfaceIdiom idiom;
    double side;
  };
  // A phone 320 points wide gets the 65-point ring and a wider one 75. The tablet row repeats the
  // 320 by 480 screen, which shows that the idiom alone is enough to give 75.
  for (const auto& c : {Case{{320, 480}, ui::UIUserInterfaceIdiom::Phone, 65}, Case{{375, 667}, ui::UIUserInterfaceIdiom::Phone, 75},
                        Case{{320, 480}, ui::UIUserInterfaceIdiom::Pad, 75}}) {
    // The screen size is fixed when a driver is made, so each case needs a driver of its own.
    ui::testing::AppDriver::Options options;
    options.screen = c.screen;
    ui::testing::AppDriver d(options);
    ui::UIDevice::currentDevice().userInterfaceIdiom = c.idiom;
    EXPECT_EQ(PHRingHighlightView::ringSize(), (ui::CGSize{c.side, c.side}));
    // The idiom was set by hand on the current device, so it is put back before the next case. The
    // check above is an EXPECT for that reason too: an ASSERT would leave the test and skip this
    // line.
    ui::UIDevice::currentDevice().userInterfaceIdiom = ui::UIUserInterfaceIdiom::Phone;
  }
  ui::testing::AppDriver d;
  PHRingHighlightView ring;
  // The ASSERT protects back() on the next line. The selection layer has to be the last of the
  // five so that it draws over the rest.
  ASSERT_EQ(ring.layer().sublayers().size(), 5u);
  EXPECT_EQ(ring.layer().sublayers().back(), ring.selectionLayer);
  // The disc is the 75-point ring less 1.5 points on each side, which leaves 72, and a radius of
  // 36 makes it round.
  EXPECT_EQ(ring.highlightDodgeLayer->frame, (ui::CGRect{1.5, 1.5, 72, 72}));
  EXPECT_EQ(ring.highlightDodgeLayer->cornerRadius, 36);
  EXPECT_FALSE(ring.isUserInteractionEnabled());
  ring.setHighlighted(true);
  EXPECT_EQ(ring.highlightDodgeLayer->opacity, 1);
  EXPECT_EQ(ring.highlightLuminanceLayer->opacity, 1);
  ring.setSelected(true);
  // Selecting hides the highlight's dodge disc and shows the selection disc. The luminance disc is
  // left as it was, which the check after deselecting relies on.
  EXPECT_EQ(ring.highlightDodgeLayer->opacity, 0);
  EXPECT_EQ(ring.selectionLayer->opacity, 1);
  ring.setSelected(false);
  EXPECT_EQ(ring.selectionLayer->opacity, 0);
  EXPECT_EQ(ring.highlightLuminanceLayer->opacity, 1);  // deselecting hides the selection disc only
  ring.setEnabled(false);
  EXPECT_EQ(ring.luminanceRingLayer->opacity, 0.4);
  // The quality is static and so shared by every ring; it is set back to 0 below. setEnabled is
  // called again after the change so that the opacity is judged under the new quality: disabled,
  // the dodge ring then stands at 0.8.
  PHRingHighlightView::setGraphicsQuality(10);
  ring.setEnabled(false);
  EXPECT_EQ(ring.dodgeRingLayer->opacity, 0.8);
  PHRingHighlightView::setGraphicsQuality(0);
  ring.setEnabled(true);
  EXPECT_EQ(ring.dodgeRingLayer->opacity, 1);
  // Only the band between the two rounded shapes is painted.
  const auto image = PHRingHighlightView::ringImageForDodge();
  // Row 1 at the middle column lies inside the thin band at the top edge. The centre pixel lies
  // inside the inner shape and must stay fully clear.
  EXPECT_GT(image->pixelAt(image->pixelWidth() / 2, 1).alpha, 0.9);
  EXPECT_EQ(image->pixelAt(image->pixelWidth() / 2, image->pixelHeight() / 2).alpha, 0);
}

TEST(DralvenBottomBarTest, TheCycleLabelStepsEveryTwoAndAHalfSecondsUntilItsTextIsSet) {
  ui::testing::AppDriver d;
  auto label = std::make_shared<PHTextCycleLabel>();
  label->startCyclingStrings();  // no strings: nothing
  EXPECT_FALSE(label->isCycling());
  EXPECT_EQ(label->text(), "");
  label->cycleStrings = {"Rivenhall", "Oakmere", "Stellbrook"};
  label->startCyclingStrings();
  label->startCyclingStrings();  // one timer, not two
  // The first string shows as soon as cycling starts, before any time has passed.
  std::vector<std::string> seen{label->text()};
  for (int i = 0; i < 3; ++i) {
    d.advance(2.5);
    seen.push_back(label->text());
  }
  // After the last string the label wraps to the first. With two timers running, the first 2.5
  // seconds would step twice and show Stellbrook instead of Oakmere.
  EXPECT_EQ(seen, (std::vector<std::string>{"Rivenhall", "Oakmere", "Stellbrook", "Rivenhall"}));
  const auto fade = label->layer().animationForKey("labelTextChangeTransition");
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->duration, 0.7);
  d.advance(2.5);
  // Four steps have now passed, and 4 modulo 3 strings is index 1.
  EXPECT_EQ(label->currentCycleStringIndex(), 1);
  // Setting the text from outside ends the cycle and returns the index to 0. The five seconds
  // after it cover two periods, in which a timer still running would replace the text.
  label->setText("On hold");
  EXPECT_FALSE(label->isCycling());
  EXPECT_EQ(label->currentCycleStringIndex(), 0);
  d.advance(5);
  EXPECT_EQ(label->text(), "On hold");
  // A cycling label that nothing keeps ends: its timer does not hold it.
  label->startCyclingStrings();
  // The weak pointer does not keep the label alive, so it shows whether anything besides the test
  // still owned it.
  std::weak_ptr<PHTextCycleLabel> gone = label;
  label.reset();
  EXPECT_TRUE(gone.expired());
  // Two more periods go by with the label gone. Nothing is compared here: a timer left behind
  // would fire on a destroyed label.
  d.advance(5);
}

TEST(DralvenBottomBarTest, TheScreenSizeClassAndItsMetrics) {
  struct Case {
    double width, height;
    PHScreenSize size;
  };
  // Width and height may come in either order, as the first two rows show. The classes do not
  // follow the pixel count: 1080 by 1920 is Compact although it has more pixels than the Regular
  // 750 by 1334.
  for (const auto& c : {Case{750, 1334, PHScreenSizeRegular}, Case{1334, 750, PHScreenSizeRegular}, Case{1080, 1920, PHScreenSizeCompact},
                        Case{640, 1136, PHScreenSizeCompact}, Case{1242, 2208, PHScreenSizeLarge}, Case{1125, 2436, PHScreenSizeTall},
                        Case{1536, 2048, PHScreenSizeTablet}, Case{2048, 2732, PHScreenSizeTabletLarge}, Case{1668, 2224, PHScreenSizeTabletMedium}}) {
    EXPECT_EQ(PHUIConfiguration::screenSizeForPixels(c.width, c.height), c.size) << c.width << "x" << c.height;
  }
  const auto compact = PHUIConfiguration::metricsForScreenSize(PHScreenSizeCompact);
  EXPECT_EQ(compact.dialerLCDFontSize, 34.5);
  EXPECT_EQ(compact.dialerLCDFontSizeInCall, 30.5);
  EXPECT_EQ(compact.dialerLCDLabelFontSizeInCall, 10);
  EXPECT_EQ(compact.yOffsetForParticipantsView, 98.5);
  EXPECT_TRUE(compact.preferShorterStrings);
  const auto large = PHUIConfiguration::metricsForScreenSize(PHScreenSizeLarge);
  // This is 43.3 as a float, widened to double. The comparison is exact, so writing 43.3 here
  // would fail.
  EXPECT_EQ(large.dialerLCDFontSize, 43.29999923706055);
  EXPECT_EQ(large.dialerLCDFontSizeInCall, large.dialerLCDFontSize);
  EXPECT_EQ(large.topOffsetForLorviUIInLandscapeMode, -40);
  for (unsigned c = PHScreenSizeCompact; c <= PHScreenSizeTabletLarge; ++c) {
    const auto m = PHUIConfiguration::metricsForScreenSize(static_cast<PHScreenSize>(c));
    // Compares two yes-or-no answers, so it fails both when Compact lacks the value 1 and when
    // another class in the range has it.
    EXPECT_EQ(m.inCallBottomBarMaxTitleSize == 1, c == PHScreenSizeCompact) << c;
  }
  EXPECT_EQ(PHUIConfiguration::metricsForScreenSize(PHScreenSizeTall).inCallBottomBarSpacing, 5u);
  EXPECT_EQ(PHUIConfiguration::metricsForScreenSize(PHScreenSizeTabletLarge).pipWidth, 184);
}

TEST(DralvenBottomBarTest, ImagePathsAndTheCentreSquare) {
  ui::testing::AppDriver d;
  const auto dir = d.deviceRoot() / "images";
  std::filesystem::create_directories(dir);
  for (const char* name : {"keycap.png", "keycap@2x.png", "dial@2x.png", "dial@2x@2x.png"}) std::ofstream(dir / name) << "x";
  EXPECT_EQ(PHPathForImageNamed("keycap", dir, 2), dir / "keycap@2x.png");
  EXPECT_EQ(PHPathForImageNamed("keycap", dir, 1), dir / "keycap.png");
  // With no file for scale 3 the plain name is used, not the @2x one.
  EXPECT_EQ(PHPathForImageNamed("keycap", dir, 3), dir / "keycap.png");
  // A name that already carries the suffix is not given a second one.
  EXPECT_EQ(PHPathForImageNamed("dial@2x", dir, 2), dir / "dial@2x.png");
  EXPECT_EQ(PHPathForImageNamed("none", dir, 2), std::nullopt);

  ui::UIGraphicsBeginImageContextWithOptions({300, 200}, false, 1);
  auto* ctx = ui::UIGraphicsGetCurrentContext();
  ctx->setFillColor(ui::UIColor::blueColor());
  // Blue fills columns 0 to 49, red 50 to 249, and the rest stays unpainted. The centre square
  // starts at (300 - 200) / 2 = 50, so it is red from corner to corner, and a shift either way
  // brings in blue or clear pixels.
  ctx->fillRect({0, 0, 50, 200});
  ctx->setFillColor(ui::UIColor::redColor());
  ctx->fillRect({50, 0, 200, 200});
  const auto wide = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  const auto square = PHCenterSquareImage(*wide);
  EXPECT_EQ(square->size(), (ui::CGSize{200, 200}));
  EXPECT_EQ(square->pixelAt(0, 0), ui::UIColor::redColor());
  EXPECT_EQ(square->pixelAt(199, 199), ui::UIColor::redColor());
  EXPECT_EQ(PHShrinkImageToSize(*wide, {30, 20})->size(), (ui::CGSize{30, 20}));
}

// The application's fonts: a text style's with one added trait, at the style's size for the
// user's text size when asked; the dialer's thin digits with case-sensitive layout on.
TEST(DralvenBottomBarTest, TheApplicationsFontsAddTheirTraitToTheTextStylesFont) {
  ui::testing::AppDriver d;
  using ui::UIFontTextStyle;
  using ui::UIFontWeight;
  // The fonts are made while the array is filled, at the text size in force then. The change of
  // category further down does not reach them.
  struct Case {
    const char* name;
    ui::UIFont font;
    double size;
    UIFontWeight weight;
    bool italic, tight;
  } cases[] = {
      {"body", PHPreferredFontForTextStyle(UIFontTextStyle::Body), 17, UIFontWeight::Regular, false, false},
      {"bold footnote", PHPreferredBoldFontForTextStyle(UIFontTextStyle::Footnote), 13, UIFontWeight::Bold, false, false},
      {"italic body", PHPreferredItalicFontForTextStyle(UIFontTextStyle::Body), 17, UIFontWeight::Regular, true, false},
      {"tight body", PHPreferredTightLeadingFontForTextStyle(UIFontTextStyle::Body), 17, UIFontWeight::Regular, false, true},
      {"caption 1", PHPreferredCaption1Font(), 12, UIFontWeight::Regular, false, false},
      {"bold caption 1", PHPreferredCaption1BoldFont(), 12, UIFontWeight::Bold, false, false},
      {"subheadline 1", PHPreferredSubheadline1Font(), 15, UIFontWeight::Regular, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.font.pointSize(), c.size);
    EXPECT_EQ(c.font.weight(), c.weight);
    EXPECT_EQ(c.font.isItalic(), c.italic);
    EXPECT_EQ(c.font.hasTightLeading(), c.tight);
  }
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  // The helper is called anew after the category changed, so it has to read the user's text size
  // at each call rather than keep a font.
  EXPECT_GT(PHPreferredCaption1BoldFont().pointSize(), 12);
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  const ui::UIFont thin = PHThinSystemFontWithDialerCharacteristicsOfSize(40);
  EXPECT_EQ(thin.pointSize(), 40);
  EXPECT_EQ(thin.weight(), UIFontWeight::Thin);
  // Compares the whole list, so the font must carry this one setting and no other.
  EXPECT_EQ(thin.featureSettings(), (std::vector<ui::UIFont::FeatureSetting>{{33, 0}}));
}

TEST(DralvenBottomBarTest, TheKeypadCallButtonIsTheAcceptCircleShowingOnlyItsGlyph) {
  ui::testing::AppDriver d;
  // The class has to be registered before launch, which finds it by name.
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto* call = d.findAs<PHBottomBarButton>("id:call");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->action(), 1);
  // Action 1 is titled Accept in the table, so the keypad must have replaced the title with an
  // empty one.
  EXPECT_EQ(call->currentTitle(), "");
  EXPECT_EQ(call->backgroundColor(), ui::UIColor::systemGreenColor());
  EXPECT_EQ(call->frame().size, (ui::CGSize{72, 72}));
  EXPECT_TRUE(call->imageForState(ui::UIControlStateNormal));
  // The glyph sits in the middle of the circle.
  const auto icon = call->imageView().frame();
  // 36 is half the 72-point diameter, and the tolerance of 1 leaves room for rounding to whole
  // points or pixels.
  EXPECT_NEAR(icon.midX(), 36, 1);
  EXPECT_NEAR(icon.midY(), 36, 1);
}

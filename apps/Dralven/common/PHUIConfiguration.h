// The screen-size class of the device and the interface metrics that follow from it, for
// the keypad, the dialer display, the bottom-bar buttons and the in-call layouts; and the
// application's images by name.
//
// Contract:
// - The class comes from the longer side, in pixels, of the main screen (points times
//   scale): 1136/2272 compact (0), 1334/2001 regular (1), 1024/2048 tablet (2), 2224
//   tablet medium (3), 2436 tall (4), 2208 large (5), 2732 tablet large (6); any other size
//   is compact.
// - PHUIConfiguration::screenSize() and ::metrics() are worked out once per process, on
//   the first call from any thread, and never change after; the pure forms take the
//   pixels or the class for callers that ask about another screen.
// - PHImageNamed: the main bundle's image of the name, else the application's drawn glyph
//   of that name, else nothing (a button then shows no icon).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Graphics.h"

namespace dralven {

enum PHScreenSize : std::uint32_t {
  PHScreenSizeCompact = 0,
  PHScreenSizeRegular = 1,
  PHScreenSizeTablet = 2,
  PHScreenSizeTabletMedium = 3,
  PHScreenSizeTall = 4,
  PHScreenSizeLarge = 5,
  PHScreenSizeTabletLarge = 6,
};

// Point values are doubles; the small integers are size classes the views turn into points.
struct PHUIMetrics {
  double dialerLCDFontSize, dialerLCDFontSizeInCall, dialerLCDLabelFontSize, dialerLCDLabelFontSizeInCall;
  std::uint32_t handsetDialerSpacing, handsetDialerSize;
  double yOffsetForDialerLCDView, yParticipantsViewAdjustmentForKeypad, yOffsetForParticipantsView;
  std::uint32_t inCallControlAlignment, inCallControlSpacing, inCallControlSize;
  std::uint32_t inCallBottomBarSpacing, inCallBottomBarLowerOffset, inCallBottomBarMaxTitleSize;
  bool canAutoRotateInCallUIForLorvi, canAutoRotateInCallUIForLorviAudio, canRotateInCallUIOverlayForLorvi;
  std::uint32_t contentViewSizeForLorvi;
  double topOffsetForLorviUIInLandscapeMode, bottomOffsetForLorviUIInLandscapeMode;
  std::uint32_t inCallLorviOverlayUISize;
  double pipWidth, pipWallInset, pipPartialHomeOffset, pipRadius;
  std::uint32_t pipStatusBarPadding;
  bool shouldUseFullScreenKendrowe;
  std::uint32_t tableViewCellVerticalSpacing, voicemailLayoutSpacing;
  bool preferShorterStrings;
};

class PHUIConfiguration {
 public:
  static PHScreenSize screenSize();
  static const PHUIMetrics& metrics();
  static platform::ui::UIColor dialerColor() { return platform::ui::UIColor::whiteColor(); }

  static PHScreenSize screenSizeForPixels(double width, double height);
  static PHUIMetrics metricsForScreenSize(PHScreenSize size);
};

// The preferred font of a text style with no trait, or with the bold, italic or tight-
// leading trait, at the style's size for the user's text size now (the size it is asked
// at, made anew each call).
platform::ui::UIFont PHPreferredFontForTextStyle(platform::ui::UIFontTextStyle style);
platform::ui::UIFont PHPreferredBoldFontForTextStyle(platform::ui::UIFontTextStyle style);
platform::ui::UIFont PHPreferredItalicFontForTextStyle(platform::ui::UIFontTextStyle style);
platform::ui::UIFont PHPreferredTightLeadingFontForTextStyle(platform::ui::UIFontTextStyle style);
// The recent call details' fonts: the caption-1 style plain and bold, and the subheadline.
platform::ui::UIFont PHPreferredCaption1Font();
platform::ui::UIFont PHPreferredCaption1BoldFont();
platform::ui::UIFont PHPreferredSubheadline1Font();

// The font with the case-sensitive layout feature on (feature type 33, selector 0), which
// sets "(", ")" and "-" at the height of digits rather than of lower-case letters.
platform::ui::UIFont PHFontByAddingCaseSensitiveLayoutEnabledAttribute(const platform::ui::UIFont& font);
// The thin system font of the size, with case-sensitive layout: the dialer's digits.
platform::ui::UIFont PHThinSystemFontWithDialerCharacteristicsOfSize(double size);

std::shared_ptr<platform::ui::UIImage> PHImageNamed(const std::string& name);
// The PNG of the name in a resource directory for a screen scale: "NAME@Sx.png" when the
// scale is above 1 and the name does not end in that suffix already, else "NAME.png".
std::optional<std::filesystem::path> PHPathForImageNamed(const std::string& name, const std::filesystem::path& directory, double scale);
// The centred square of an image at least as wide as tall, at scale 1.
std::shared_ptr<platform::ui::UIImage> PHCenterSquareImage(const platform::ui::UIImage& image);
std::shared_ptr<platform::ui::UIImage> PHShrinkImageToSize(const platform::ui::UIImage& image, platform::ui::CGSize size);

}  // namespace dralven

/*
 * Supplies the palette, table metrics and fonts as fixed values made anew on each call, and writes
 * a colour as CSS text.
 */
#include "platform/settings/companion/BPSStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::settings {

ui::UIColor BPSBackgroundColor() { return ui::UIColor::blackColor(); }
ui::UIColor BPSForegroundColor() { return ui::UIColor::colorWithWhite(0.11); }
ui::UIColor BPSTextColor() { return ui::UIColor::whiteColor(); }
ui::UIColor BPSDetailTextColor() { return ui::UIColor::colorWithWhite(0.56); }
ui::UIColor BPSSeparatorColor() { return ui::UIColor::colorWithWhite(0.22); }
ui::UIColor BPSEditablePlaceholderColor() { return ui::UIColor::colorWithWhite(0.35); }
ui::UIColor BPSVazudaTintColor() { return ui::UIColor::colorWithRGBA(1.0, 0.584, 0.0); }
ui::UIColor BPSSetupTintColor() { return ui::UIColor::colorWithRGBA(0.0, 0.478, 1.0); }
ui::UIColor BPSSetupBackgroundColor() { return ui::UIColor::blackColor(); }
ui::UIColor BPSAccessoryColor() { return ui::UIColor::colorWithWhite(0.36); }
ui::UIColor BPSCellHightlightColor() { return ui::UIColor::colorWithWhite(0.2); }
// The progress bar and moving progress take the tint colour by calling it, so a change to the tint
// reaches them too.
ui::UIColor BPSProgressBarTintColor() { return BPSVazudaTintColor(); }
ui::UIColor BPSProgressBarTrackTintColor() { return ui::UIColor::colorWithWhite(0.25); }
ui::UIColor BPSAccessoryHighlightColor() { return ui::UIColor::colorWithWhite(0.6); }
ui::UIColor BPSNormalProgressTintColor() { return BPSVazudaTintColor(); }
// A plain grey rather than the tint, which sets stopped progress apart from moving progress.
ui::UIColor BPSStalledProgressTintColor() { return ui::UIColor::colorWithWhite(0.45); }

double BPSTableCellLeftPad() { return 15; }
double BPSSectionFooterTopPad() { return 7; }
double BPSSectionFooterBottomPad() { return 10; }
ui::UIFont BPSTableHeaderFont() { return ui::UIFont::systemFontOfSize(13); }
ui::UIColor BPSTableHeaderColor() { return BPSDetailTextColor(); }

// Colour channels are clamped to 0 to 1, scaled to 255 and rounded to the nearest whole number:
// 0.584 gives 148.92 and so 149. Alpha stays a fraction with two decimals, as CSS expects. The
// clamping also bounds the text at 25 characters, well within the buffer.
std::string BPSStyleStringForColor(const ui::UIColor& color) {
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%d, %d, %d, %.2f)", channel(color.red), channel(color.green),
                channel(color.blue), std::clamp(color.alpha, 0.0, 1.0));
  return buffer;
}

// Medium weight, for text that should stand out, such as the opt-in page's detail title; the next
// function gives the regular weight at the same size.
ui::UIFont BPSFontWithSize(double size) { return ui::UIFont::systemFontOfSize(size, ui::UIFontWeight::Medium); }
ui::UIFont BPSRegularFontWithSize(double size) { return ui::UIFont::systemFontOfSize(size); }
ui::UIFont BPSTitleFont() { return ui::UIFont::boldSystemFontOfSize(28); }

}  // namespace platform::settings

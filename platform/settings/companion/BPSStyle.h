// The companion settings host's look: its palette, fonts and the CSS form of its
// colours for pages that show markup.
#pragma once

#include <string>

#include "platform/ui/Graphics.h"

namespace platform::settings {

ui::UIColor BPSBackgroundColor();
ui::UIColor BPSForegroundColor();
ui::UIColor BPSTextColor();
ui::UIColor BPSDetailTextColor();
ui::UIColor BPSSeparatorColor();
ui::UIColor BPSEditablePlaceholderColor();
ui::UIColor BPSVazudaTintColor();
ui::UIColor BPSSetupTintColor();
ui::UIColor BPSSetupBackgroundColor();
ui::UIColor BPSAccessoryColor();
ui::UIColor BPSCellHightlightColor();
ui::UIColor BPSProgressBarTintColor();
ui::UIColor BPSProgressBarTrackTintColor();
// Brighter than the accessory colour: images on controls, a pressed accessory.
ui::UIColor BPSAccessoryHighlightColor();
// A progress that moves, and one that has stopped moving.
ui::UIColor BPSNormalProgressTintColor();
ui::UIColor BPSStalledProgressTintColor();

// Table metrics and the look of table section headers.
double BPSTableCellLeftPad();
double BPSSectionFooterTopPad();
double BPSSectionFooterBottomPad();
ui::UIFont BPSTableHeaderFont();
ui::UIColor BPSTableHeaderColor();

// "rgba(255, 149, 0, 1.00)".
std::string BPSStyleStringForColor(const ui::UIColor& color);

ui::UIFont BPSFontWithSize(double size);
ui::UIFont BPSRegularFontWithSize(double size);
ui::UIFont BPSTitleFont();

}  // namespace platform::settings

// The bars' looks every later bar of the app takes: navigation bars black (or default while
// an invite screen that wants the light bar is shown), tab bars black and translucent.
//
// Contract:
// - Each call replaces the app's earlier rule for that bar; a bar takes the rule in force
//   when it first enters a window, and keeps what its own code sets afterwards.
#pragma once

#include "platform/ui/Bars.h"

namespace fitness {

void FWSetNavigationBarAppearance(platform::ui::UIBarStyle style);
inline void FWSetNavigationBarAppearanceBlack() { FWSetNavigationBarAppearance(platform::ui::UIBarStyle::Black); }
inline void FWSetNavigationBarAppearanceDefault() { FWSetNavigationBarAppearance(platform::ui::UIBarStyle::Default); }
void FWSetTabBarAppearance();

}  // namespace fitness

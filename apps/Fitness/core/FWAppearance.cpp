/*
 * Keeps one appearance rule per bar class by removing the rules under its owner name before adding
 * the new one.
 */
#include "apps/Fitness/core/FWAppearance.h"

#include "platform/ui/View.h"

namespace fitness {

namespace ui = platform::ui;

void FWSetNavigationBarAppearance(ui::UIBarStyle style) {
  ui::UIAppearance::removeRulesOf("FWNavigationBarAppearance");
  // The style is captured by value because the rule runs later, after this function has returned.
  ui::UIAppearance::forClass<ui::UINavigationBar>([style](ui::UINavigationBar& bar) { bar.barStyle = style; },
                                                  "FWNavigationBarAppearance");
}

void FWSetTabBarAppearance() {
  ui::UIAppearance::removeRulesOf("FWTabBarAppearance");
  ui::UIAppearance::forClass<ui::UITabBar>(
      [](ui::UITabBar& bar) {
        bar.barStyle = ui::UIBarStyle::Black;
        bar.translucent = true;
      },
      "FWTabBarAppearance");
}

}  // namespace fitness

// What the root screen of a health tab hears of taps on the tab bar: its own tab's icon
// tapped while that tab is already shown (the screen may go back to where it starts), and
// the user leaving for another tab. Both are optional.
#pragma once

namespace platform::healthui {

class SMTabBarTapObserver {
 public:
  virtual ~SMTabBarTapObserver() = default;
  virtual void didTapTabBarIcon() {}
  virtual void didChangeToAnotherTab() {}
};

}  // namespace platform::healthui

// What every tab of the telephone application keeps through a deactivation: a scroll
// view's position, saved in the application's preferences under a key of the tab's own.
//
// Contract:
// - Saving stores the vertical content offset plus the top content inset (the position as
//   the user saw it, whatever inset the bars add) as a number under the key.
// - Restoring sets the offset to (0, the stored value), or to (0, 0) when the stored value
//   is not above 0; without a stored number the scroll view is left alone.
// - A caller that breaks the contract (view not loaded, no key, no scroll view) is logged
//   as "** TUAssertion failure: %@" and nothing is stored or moved.
#pragma once

#include <string>

#include "platform/ui/Controllers.h"
#include "platform/ui/UIScrollView.h"

namespace dralven {

void PHSaveOffsetDefaultForKey(const platform::ui::UIViewController& controller, const std::string& key, const platform::ui::UIScrollView* scrollView);
void PHLoadOffsetDefaultForKey(const platform::ui::UIViewController& controller, const std::string& key, platform::ui::UIScrollView* scrollView);

}  // namespace dralven

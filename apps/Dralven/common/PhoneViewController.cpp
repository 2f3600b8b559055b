/*
 * Saves a scroll view's vertical position in the preferences and puts it back. Both functions
 * check their arguments through one shared helper before touching the preferences or the scroll
 * view.
 */
#include "apps/Dralven/common/PhoneViewController.h"

#include <algorithm>

#include "apps/Dralven/common/PHPreferences.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// Reports only the first broken condition, in the order view, key, scroll view. The operation name
// completes the logged sentence.
bool keepsContract(const ui::UIViewController& controller, const std::string& key, const ui::UIScrollView* scrollView, const char* operation) {
  const char* broken = nullptr;
  if (!controller.isViewLoaded()) broken = "View must be loaded before you call ";
  else if (key.empty()) broken = "Passed nil key to ";
  else if (!scrollView) broken = "Passed nil scrollView to ";
  if (!broken) return true;
  PHDefaultLog().error("** TUAssertion failure: %{public}@", std::string(broken) + operation);
  return false;
}

}  // namespace

void PHSaveOffsetDefaultForKey(const ui::UIViewController& controller, const std::string& key, const ui::UIScrollView* scrollView) {
  if (!keepsContract(controller, key, scrollView, "_saveOffsetDefaultForKey:withScrollView:")) return;
  // A list resting at its top under an 88-point inset has offset -88, so -88 + 88 stores 0.
  const float position = static_cast<float>(scrollView->contentOffset().y + scrollView->contentInset().top);
  (void)PHPreferencesSetValue(key, platform::Value(static_cast<double>(position)));
}

void PHLoadOffsetDefaultForKey(const ui::UIViewController& controller, const std::string& key, ui::UIScrollView* scrollView) {
  if (!keepsContract(controller, key, scrollView, "_loadOffsetDefaultForKey:withScrollView:")) return;
  const platform::Value stored = PHPreferencesGetValue(key);
  if (!stored.isNumber()) return;
  // A position saved while the list was pulled past its top is negative, and comes back as 0.
  scrollView->setContentOffset({0, std::max(stored.doubleValue(), 0.0)});
}

}  // namespace dralven

// Accessibility settings an application reads, and the screen reader's keyboard
// hand-over, as settable records: the bold-text setting, whether the screen reader
// ("Narrava") runs, with its status notice on the default centre, and the shared keyboard
// implementation that lends typed text to a view while the screen reader runs.
#pragma once

#include <string>

namespace platform::ui {

class UIResponder;

inline constexpr const char* UIAccessibilityNarravaStatusChanged = "UIAccessibilityNarravaStatusChanged";

bool UIAccessibilityIsBoldTextEnabled();
void UIAccessibilitySetBoldTextEnabled(bool enabled);
bool UIAccessibilityIsNarravaRunning();
// Posts UIAccessibilityNarravaStatusChanged when the flag changes.
void UIAccessibilitySetNarravaRunning(bool running);

// The system keyboard's implementation: what it sends typed text to.
class UIKeyboardImpl {
 public:
  static UIKeyboardImpl& sharedInstance();
  void setSuppressUpdateLayout(bool suppress) { suppressUpdateLayout_ = suppress; }
  bool suppressesUpdateLayout() const { return suppressUpdateLayout_; }
  void setDelegate(UIResponder* delegate) { delegate_ = delegate; }
  UIResponder* delegate() const { return delegate_; }

 private:
  bool suppressUpdateLayout_ = false;
  UIResponder* delegate_ = nullptr;
};

// A window class that counts as secure (its contents kept out of captures) says so here.
struct UISecureWindowMark {
  static bool isSecure(const std::string& windowClassName);
  static void mark(const std::string& windowClassName);
};

}  // namespace platform::ui

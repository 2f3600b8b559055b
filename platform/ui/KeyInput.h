// Key input: a responder that takes typed text from a hardware keyboard (or from the
// screen reader's text entry) without being a text field.
#pragma once

#include <string>

namespace platform::ui {

class UIKeyInput {
 public:
  virtual ~UIKeyInput() = default;
  virtual bool hasText() const = 0;
  virtual void insertText(const std::string& text) = 0;
  virtual void deleteBackward() = 0;
};

}  // namespace platform::ui

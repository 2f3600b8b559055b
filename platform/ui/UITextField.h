// A one-line text field and its delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UITextInputTraits.h"

namespace platform::ui {

class UITextField;
class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
  virtual void textFieldDidBeginEditing(UITextField&) {}
  virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
  virtual void textFieldDidEndEditing(UITextField&) {}
  virtual bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange, const std::string&) { return true; }
  virtual bool textFieldShouldClear(UITextField&) { return true; }
  virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

class UITextField : public UIControl {
 public:
  explicit UITextField(CGRect frame = {});
  std::string className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  // Setting from code asks no delegate and posts nothing.
  void setText(const std::string& t) { text_ = t; }
  std::string placeholder;
  std::optional<NSAttributedString> attributedPlaceholder;
  UIFont font = UIFont::systemFontOfSize(17);
  UIColor textColor = UIColor::blackColor();
  NSTextAlignment textAlignment = NSTextAlignment::Natural;
  UITextBorderStyle borderStyle = UITextBorderStyle::None;
  bool secureTextEntry = false;
  UIKeyboardType keyboardType = UIKeyboardType::Default;
  UIKeyboardAppearance keyboardAppearance = UIKeyboardAppearance::Default;
  UIReturnKeyType returnKeyType = UIReturnKeyType::Default;
  UITextAutocapitalizationType autocapitalizationType = UITextAutocapitalizationType::Sentences;
  UITextAutocorrectionType autocorrectionType = UITextAutocorrectionType::Default;
  UITextSpellCheckingType spellCheckingType = UITextSpellCheckingType::Default;
  bool enablesReturnKeyAutomatically = false;
  UITextFieldViewMode clearButtonMode = UITextFieldViewMode::Never;
  bool adjustsFontSizeToFitWidth = false;
  double minimumFontSize = 0;
  bool clearsOnBeginEditing = false;
  std::shared_ptr<UIImage> background;
  std::shared_ptr<UIImage> clearButtonImageNormal, clearButtonImageHighlighted;
  std::shared_ptr<UIView> leftView, rightView;
  void setDelegate(std::weak_ptr<UITextFieldDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
  bool isEditing() const { return isFirstResponder(); }

  bool canBecomeFirstResponder() const override { return isEnabled() && !isHidden(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // What typing does: for each character, the delegate's change check first; then the
  // change, the editing-changed event and the text-did-change notification. Returns how
  // many characters went in.
  std::size_t insertText(const std::string& utf8);
  // One backspace at the end, with the same checks.
  bool deleteBackward();
  // Return: the delegate's should-return; the editing-did-end-on-exit event.
  bool pressReturn();
  // The clear button: the delegate's should-clear, then the text goes.
  bool clear();

  CGSize sizeThatFits(CGSize) const override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override;
  std::string dumpState() const override;

 protected:
  void touchUpInside(const UITouch& t) override;

 private:
  bool replace(NSRange range, const std::string& replacement);
  std::string text_;
  std::weak_ptr<UITextFieldDelegate> delegate_;
};

}  // namespace platform::ui

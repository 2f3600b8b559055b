// A scrolling multi-line text view and its delegate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextInputTraits.h"

namespace platform::ui {

enum UIDataDetectorTypes : unsigned {
  UIDataDetectorTypeNone = 0, UIDataDetectorTypePhoneNumber = 1, UIDataDetectorTypeLink = 2, UIDataDetectorTypeAll = ~0u,
};
enum class UITextItemInteraction { InvokeDefaultAction = 0, PresentActions, Preview };

class UITextView;
class UITextViewDelegate : public UIScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
  virtual bool textViewShouldChangeTextInRange(UITextView&, NSRange, const std::string&) { return true; }
  virtual void textViewDidChange(UITextView&) {}
  virtual void textViewDidChangeSelection(UITextView&) {}
  virtual bool textViewShouldInteractWithURL(UITextView&, const std::string&, NSRange, UITextItemInteraction) { return true; }
};

class UITextView : public UIScrollView {
 public:
  explicit UITextView(CGRect frame = {});
  std::string className() const override { return "UITextView"; }
  const std::string& text() const { return text_.string(); }
  void setText(const std::string& t);
  const NSAttributedString& attributedText() const { return text_; }
  void setAttributedText(const NSAttributedString& t);
  UIFont font = UIFont::systemFontOfSize(12);
  UIColor textColor = UIColor::blackColor();
  NSTextAlignment textAlignment = NSTextAlignment::Natural;
  bool editable = true, selectable = true;
  unsigned dataDetectorTypes = UIDataDetectorTypeNone;
  UIEdgeInsets textContainerInset{8, 0, 8, 0};
  NSTextAttributes linkTextAttributes;
  NSRange selectedRange() const { return selected_; }
  void setSelectedRange(NSRange r);
  void setTextViewDelegate(std::weak_ptr<UITextViewDelegate> d);
  std::shared_ptr<UITextViewDelegate> textViewDelegate() const { return delegate_.lock(); }

  bool canBecomeFirstResponder() const override { return editable; }
  // Typing with the delegate's check first, then the change and the notification.
  std::size_t insertText(const std::string& utf8);
  // A tap on the link with this address: asks the delegate; true when it lets the link
  // act (the application then opens it).
  bool tapLink(const std::string& url);
  std::vector<std::pair<std::string, NSRange>> links() const;

  CGSize sizeThatFits(CGSize size) const override;
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return text_.string(); }

 private:
  TextLayoutParams params() const;
  NSAttributedString text_;
  NSRange selected_;
  std::weak_ptr<UITextViewDelegate> delegate_;
};

}  // namespace platform::ui

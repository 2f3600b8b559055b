// A multi-line text view and its delegate: it scrolls its text unless told not to, and then
// is as tall as its text at its width (its intrinsic height), which layout asks for.
//
// Contract:
// - Editing begins and ends as first responder does: the delegate's should-begin and
//   should-end first, then the did-begin or did-end call, the text view's editing
//   notification and the keyboard's notifications.
// - Typing and backspace go through the delegate's change check one character at a time;
//   the return key types "\n", which the delegate may refuse (and end editing instead).
// - The text container limits the lines shown (0: any) with its line-break mode, and pads
//   each line by its line fragment padding on both sides.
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
  virtual bool textViewShouldEndEditing(UITextView&) { return true; }
  virtual void textViewDidBeginEditing(UITextView&) {}
  virtual void textViewDidEndEditing(UITextView&) {}
  virtual bool textViewShouldChangeTextInRange(UITextView&, NSRange, const std::string&) { return true; }
  virtual void textViewDidChange(UITextView&) {}
  virtual void textViewDidChangeSelection(UITextView&) {}
  virtual bool textViewShouldInteractWithURL(UITextView&, const std::string&, NSRange, UITextItemInteraction) { return true; }
};

// Where a text view's lines go: how many show and how a longer text is cut.
struct NSTextContainer {
  std::size_t maximumNumberOfLines = 0;  // 0: any
  NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
  double lineFragmentPadding = 5;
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
  NSTextContainer textContainer;
  UIReturnKeyType returnKeyType = UIReturnKeyType::Default;
  UITextAutocapitalizationType autocapitalizationType = UITextAutocapitalizationType::Sentences;
  UITextAutocorrectionType autocorrectionType = UITextAutocorrectionType::Default;
  NSTextAttributes linkTextAttributes;
  NSRange selectedRange() const { return selected_; }
  void setSelectedRange(NSRange r);
  void setTextViewDelegate(std::weak_ptr<UITextViewDelegate> d);
  std::shared_ptr<UITextViewDelegate> textViewDelegate() const { return delegate_.lock(); }

  bool canBecomeFirstResponder() const override { return editable; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isEditing() const { return isFirstResponder(); }
  // Typing with the delegate's check first, then the change and the notification.
  std::size_t insertText(const std::string& utf8);
  // One backspace at the end, with the same checks.
  bool deleteBackward();
  // The return key: a line break, unless the delegate takes it as the end of editing.
  bool pressReturn();
  // A tap on the link with this address: asks the delegate; true when it lets the link
  // act (the application then opens it).
  bool tapLink(const std::string& url);
  std::vector<std::pair<std::string, NSRange>> links() const;

  CGSize sizeThatFits(CGSize size) const override;
  // Not scrolling, the view is as tall as its text at its width.
  CGSize intrinsicContentSize() const override;
  // That height with the text laid out at `width` (an empty text is one line tall).
  double intrinsicHeightAtWidth(double width) const;
  double firstBaselineFromTop() const override { return baselinesAtWidth(bounds().width()).first; }
  double lastBaselineFromTop() const override { return baselinesAtWidth(bounds().width()).second; }
  // The first and last baselines from the top, the text laid out at `width`.
  std::pair<double, double> baselinesAtWidth(double width) const;
  // The lines as they show at the view's width, an ellipsis included.
  std::vector<std::string> visibleLines() const;
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return text_.string(); }

 private:
  TextLayoutParams params() const;
  TextLayoutParams paramsAtWidth(double width) const;
  bool replaceAtEnd(NSRange range, const std::string& replacement);
  NSAttributedString text_;
  NSRange selected_;
  std::weak_ptr<UITextViewDelegate> delegate_;
};

}  // namespace platform::ui

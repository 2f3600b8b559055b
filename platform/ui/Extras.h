// Smaller facilities: the search bar, a web view that keeps its markup and scripts and
// shows the text, feedback generators (recorded) and the pasteboard.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Views.h"

namespace platform::ui {

enum class UIBarPosition { Any = 0, Bottom = 1, Top = 2, TopAttached = 3 };

class UISearchBar : public UIView {
 public:
  explicit UISearchBar(CGRect frame = {});
  std::string className() const override { return "UISearchBar"; }
  UITextField& searchTextField() const { return *field_; }
  std::string text() const { return field_->text(); }
  void setText(const std::string& t) { field_->setText(t); }
  std::string placeholder;
  UIBarStyle barStyle = UIBarStyle::Default;
  std::optional<UIColor> barTintColor;
  void setBackgroundImage(std::shared_ptr<UIImage> i, UIBarPosition p, UIBarMetrics m) { backgrounds_[{p, m}] = std::move(i); }
  std::shared_ptr<UIImage> backgroundImageForBarPosition(UIBarPosition p, UIBarMetrics m) const;
  UIKeyboardAppearance keyboardAppearance() const { return field_->keyboardAppearance; }
  void setKeyboardAppearance(UIKeyboardAppearance a) { field_->keyboardAppearance = a; }
  CGSize sizeThatFits(CGSize size) const override { return {size.width > 0 ? size.width : bounds().width(), 56}; }
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;

 private:
  std::shared_ptr<UITextField> field_;
  std::map<std::pair<UIBarPosition, UIBarMetrics>, std::shared_ptr<UIImage>> backgrounds_;
};

enum class UIWebViewNavigationType { LinkClicked = 0, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class UIWebView;
class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  virtual bool webViewShouldStartLoadWithRequest(UIWebView&, const std::string& /*url*/, UIWebViewNavigationType) { return true; }
  virtual void webViewDidFinishLoad(UIWebView&) {}
};

// No engine runs the page: the markup, style sheets and scripts are kept for callers and
// tests, and the view shows the markup's text without its tags.
class UIWebView : public UIView {
 public:
  explicit UIWebView(CGRect frame = {});
  std::string className() const override { return "UIWebView"; }
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL = std::nullopt);
  const std::string& html() const { return html_; }
  // The text a reader sees: tags dropped, entities for <, >, & and quotes decoded.
  std::string plainText() const;
  std::string userStyleSheet;
  // Scripts are recorded in order; there is no result.
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  UIScrollView& scrollView() const { return *scroll_; }
  unsigned dataDetectorTypes = UIDataDetectorTypeNone;
  bool suppressesIncrementalRendering = false;
  double minimumZoomFontSize = 0;
  std::optional<UIColor> bodyColor;
  void setDelegate(std::weak_ptr<UIWebViewDelegate> d) { delegate_ = std::move(d); }
  // A link in the page tapped: the delegate decides; true when the load may go ahead
  // (the application then opens the address).
  bool tapLink(const std::string& url);
  void layoutSubviews() override;
  void drawRect(CGContext& ctx, const CGRect& rect) override;
  std::string visibleText() const override { return plainText(); }

 private:
  std::string html_;
  std::vector<std::string> scripts_;
  std::shared_ptr<UIScrollView> scroll_;
  std::weak_ptr<UIWebViewDelegate> delegate_;
};

enum class UINotificationFeedbackType { Success = 0, Warning, Error };

// Haptics are recorded, not felt.
class UINotificationFeedbackGenerator {
 public:
  void prepare() { prepared_ = true; }
  void activate() { active_ = true; }
  void deactivate() { active_ = false; }
  void notificationOccurred(UINotificationFeedbackType t) { played_.push_back(t); }
  const std::vector<UINotificationFeedbackType>& played() const { return played_; }
  bool isActive() const { return active_; }

 private:
  bool prepared_ = false, active_ = false;
  std::vector<UINotificationFeedbackType> played_;
};

class UIPasteboard {
 public:
  static UIPasteboard& generalPasteboard();
  std::optional<std::string> string() const { return string_; }
  void setString(std::optional<std::string> s) {
    string_ = std::move(s);
    ++changeCount_;
  }
  long changeCount() const { return changeCount_; }

 private:
  std::optional<std::string> string_;
  long changeCount_ = 0;
};

// Accessibility speech settings: whether a character voice exists for a locale. Every
// locale has one unless a test (or a device set-up) says otherwise.
class UIAccessibilitySpeech {
 public:
  static bool isCharacterVoiceSupportedForLocale(const std::string& locale);
  static void setCharacterVoiceSupported(const std::string& locale, bool supported);
  static void reset();
};

}  // namespace platform::ui

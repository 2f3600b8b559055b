/*
 * Implements a search bar built round a text field, a web view that draws its markup as plain
 * text, the shared pasteboard and a table of voice support by locale. In the web view, loading
 * stores the markup, and drawing derives the text from it again each time through plainText(). The
 * pasteboard and the voice table are function-local statics, so their state lasts for the whole
 * process and is shared by all callers.
 */
#include "platform/ui/Extras.h"

#include <cstring>

#include "platform/ui/Application.h"

namespace platform::ui {

UISearchBar::UISearchBar(CGRect frame) : UIView(frame) {
  field_ = std::make_shared<UITextField>();
  field_->borderStyle = UITextBorderStyle::RoundedRect;
  field_->setBackgroundColor(UIColor::whiteColor());
  field_->returnKeyType = UIReturnKeyType::Search;
  addSubview(field_);
}

std::shared_ptr<UIImage> UISearchBar::backgroundImageForBarPosition(UIBarPosition p, UIBarMetrics m) const {
  auto it = backgrounds_.find({p, m});
  // An image set for Any serves positions without their own, but the metrics must still match.
  if (it == backgrounds_.end()) it = backgrounds_.find({UIBarPosition::Any, m});
  return it == backgrounds_.end() ? nullptr : it->second;
}

void UISearchBar::layoutSubviews() {
  UIView::layoutSubviews();
  // The bar's placeholder is a plain field, so a change reaches the text field only at the next
  // layout.
  field_->placeholder = placeholder;
  field_->setFrame(bounds().insetBy(8, 10));
}

void UISearchBar::drawRect(CGContext& ctx, const CGRect& r) {
  if (auto bg = backgroundImageForBarPosition(UIBarPosition::Any, UIBarMetrics::Default)) {
    bg->drawInRect(ctx.cairo(), r);
    return;
  }
  ctx.setFillColor(barTintColor.value_or(barStyle == UIBarStyle::Default ? UIColor::colorWithWhite(0.9) : UIColor::colorWithWhite(0.1)));
  ctx.fillRect(r);
}

UIWebView::UIWebView(CGRect frame) : UIView(frame) {
  scroll_ = std::make_shared<UIScrollView>();
  addSubview(scroll_);
}

void UIWebView::loadHTMLString(const std::string& html, const std::optional<std::string>&) {
  html_ = html;
  // Cleared before the delegate is told, so scripts it evaluates in the callback are kept.
  scripts_.clear();
  setNeedsLayout();
  if (auto d = delegate_.lock()) d->webViewDidFinishLoad(*this);
}

// A single pass with two flags: inTag drops characters up to '>', and space folds a run of
// whitespace into one blank. "<p>a  b</p><p>c &lt; d</p>" gives "a b", a newline, then "c < d";
// the newline from the last tag is trimmed at the end.
std::string UIWebView::plainText() const {
  std::string out;
  bool inTag = false, space = false;
  for (std::size_t i = 0; i < html_.size(); ++i) {
    char c = html_[i];
    if (c == '<') {
      inTag = true;
      // Block elements end a line.
      auto tag = html_.substr(i + 1, 3);
      if ((tag.rfind("p", 0) == 0 || tag.rfind("/p", 0) == 0 || tag.rfind("br", 0) == 0 || tag.rfind("div", 0) == 0) &&
          !out.empty() && out.back() != '\n') {
        out += '\n';
      }
      continue;
    }
    if (c == '>') {
      inTag = false;
      continue;
    }
    if (inTag) continue;
    if (c == '&') {
      static const std::pair<const char*, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
      bool found = false;
      for (auto [e, ch] : entities) {
        if (html_.compare(i, std::strlen(e), e) == 0) {
          out += ch;
          // The loop's own ++i takes the last step: "&lt;" has four characters, so i moves on by
          // three here. Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;".
          i += std::strlen(e) - 1;
          found = true;
          space = ch == ' ';
          break;
        }
      }
      // An '&' that starts no listed entity falls through and is copied as it stands.
      if (found) continue;
    }
    bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (ws) {
      if (!space && !out.empty() && out.back() != '\n') out += ' ';
      space = true;
      continue;
    }
    space = false;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  return out;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  scripts_.push_back(script);
  return "";
}

bool UIWebView::tapLink(const std::string& url) {
  auto d = delegate_.lock();
  // With no delegate, or one already destroyed, the link opens.
  bool go = !d || d->webViewShouldStartLoadWithRequest(*this, url, UIWebViewNavigationType::LinkClicked);
  if (go) UIApplication::sharedApplication().openURL(url);
  return go;
}

void UIWebView::layoutSubviews() {
  UIView::layoutSubviews();
  scroll_->setFrame(bounds());
}

void UIWebView::drawRect(CGContext& ctx, const CGRect& r) {
  TextLayoutParams p;
  p.text = NSAttributedString(plainText());
  p.font = UIFont::systemFontOfSize(15);
  p.color = bodyColor.value_or(UIColor::blackColor());
  // Leaves 8 at each side, so a width of 320 gives 304; the clamp keeps narrow rectangles from
  // going negative.
  p.width = std::max(0.0, r.width() - 16);
  drawText(ctx.cairo(), p, {r.minX() + 8, r.minY() + 8});
}

UIPasteboard& UIPasteboard::generalPasteboard() {
  static UIPasteboard board;
  return board;
}

namespace {
std::map<std::string, bool>& voiceSupport() {
  static std::map<std::string, bool> support;
  return support;
}
}  // namespace

bool UIAccessibilitySpeech::isCharacterVoiceSupportedForLocale(const std::string& locale) {
  auto it = voiceSupport().find(locale);
  // A locale with no entry counts as supported. The lookup uses find() because operator[] would
  // insert false and turn a mere query into a "no".
  return it == voiceSupport().end() || it->second;
}
void UIAccessibilitySpeech::setCharacterVoiceSupported(const std::string& locale, bool supported) {
  voiceSupport()[locale] = supported;
}
void UIAccessibilitySpeech::reset() { voiceSupport().clear(); }

}  // namespace platform::ui

/*
 * Shows and edits the number typed on the two car keypads, with one label per view that is also
 * the only store of the text. An edit reads the label back through text(), builds a new string and
 * hands it to setText(), so what is shown and what is edited next are the same string. In the
 * first view setText() can format the number for the network's country and tells the delegate; the
 * in-call view shows exactly what it is given and tells nobody.
 */
#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// The directional marks U+202A to U+202D, in UTF-8.
bool directionalMarkAt(const std::string& s, std::size_t i) {
  // The length test comes first, so an index with fewer than three bytes left answers false
  // without a read past the end.
  return i + 3 <= s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         static_cast<unsigned char>(s[i + 2]) >= 0xAA && static_cast<unsigned char>(s[i + 2]) <= 0xAD;
}

// Strips whole three-byte marks, so several in a row go as well; marks inside the text stay. The
// size test before the second subtraction keeps s.size() - 3 from wrapping round on a short
// string.
std::string withoutOuterDirectionalMarks(std::string s) {
  while (directionalMarkAt(s, 0)) s.erase(0, 3);
  while (s.size() >= 3 && directionalMarkAt(s, s.size() - 3)) s.erase(s.size() - 3);
  return s;
}

bool dialable(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ',' || c == ';'; }

}  // namespace

PHDrivaneDialerLCDView::PHDrivaneDialerLCDView(ui::CGRect frame, std::string networkCountry)
    : ui::UIView(frame), label_(std::make_shared<ui::UILabel>(bounds())), networkCountry_(std::move(networkCountry)) {
  label_->setFont(ui::UIFont::systemFontOfSize(20));
  label_->setTextColor(ui::UIColor::whiteColor());
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  label_->setAdjustsFontSizeToFitWidth(true);
  label_->setMinimumScaleFactor(0.7);
  label_->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingHead);
  label_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  addSubview(label_);
}

void PHDrivaneDialerLCDView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  label_->setFrame(bounds());
}

std::string PHDrivaneDialerLCDView::text() const { return withoutOuterDirectionalMarks(label_->text()); }

void PHDrivaneDialerLCDView::textDidChange() {
  if (auto delegate = delegate_.lock()) delegate->dialerLCDFieldTextDidChange(*this);
}

void PHDrivaneDialerLCDView::setText(const std::string& text, bool needsFormat) {
  label_->setText(needsFormat ? PHFormatDialerLCDText(text, networkCountry_) : text);
  textDidChange();
}

void PHDrivaneDialerLCDView::insertStringAtCurrentPosition(const std::string& s, bool deletingPreviousCharacter) {
  std::string current = text();
  if ((current == "*" && s == ",") || (current == "#" && s == ";")) return;
  if (deletingPreviousCharacter && !current.empty()) current.pop_back();
  // Typing "1" after "555" formats "5551" as a whole. Replacing the "0" of a lone "0" by "+" shows
  // "+" as it is.
  setText(current + s, !deletingPreviousCharacter);
}

void PHDrivaneDialerLCDView::deleteCharacter() {
  std::string current = text();
  // Steps back over formatting to the last dialable character and drops both: "(555) " becomes
  // "(55". Text with nothing dialable in it ends up empty.
  std::size_t end = current.size();
  while (end > 0 && !dialable(current[end - 1])) --end;
  if (end > 0) --end;
  setText(current.substr(0, end), false);
  textDidChange();
}

// ---- the in-call keypad's display

PHDrivaneInCallDialerLCDView::PHDrivaneInCallDialerLCDView(ui::CGRect frame)
    : ui::UIView(frame), mainNumberLabel(std::make_shared<ui::UILabel>(ui::CGRect{0, 0, 150, 18})) {
  mainNumberLabel->setFont(ui::UIFont::systemFontOfSize(20));
  mainNumberLabel->setTextAlignment(ui::NSTextAlignment::Center);
  mainNumberLabel->setTextColor(ui::UIColor::whiteColor());
  mainNumberLabel->setAdjustsFontSizeToFitWidth(false);
  // The latest keys stay in view.
  mainNumberLabel->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingHead);
  mainNumberLabel->setText("");
  addSubview(mainNumberLabel);
}

void PHDrivaneInCallDialerLCDView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  // 200 wide, centred, from the top.
  const ui::CGRect b = bounds();
  // In a view narrower than 200 the label hangs over equally at both sides: 150 wide gives an x of
  // -25.
  mainNumberLabel->setFrame({{(b.size.width - 200) / 2, 0}, {200, b.size.height}});
}

void PHDrivaneInCallDialerLCDView::setText(const std::string& text, bool) { mainNumberLabel->setText(text); }

void PHDrivaneInCallDialerLCDView::insertStringAtCurrentPosition(const std::string& s, bool) {
  if (s == "," || s == ";" || s == "+") return;
  setText(text() + s, true);
}

void PHDrivaneInCallDialerLCDView::deleteCharacter() {
  std::string current = text();
  if (current.empty()) return;
  // One character: its UTF-8 continuation bytes go with it.
  std::size_t end = current.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(current[end]) & 0xC0) == 0x80) --end;
  setText(current.substr(0, end), false);
}

}  // namespace dralven

#include "apps/Viduva/Models/QMDashboardCellSources.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

// Digits and what joins them into one figure ("1,204", "7.5", "7:30", "-3") take the value
// font; the dash of a missing value reads as a figure too.
bool isFigureByte(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= '0' && c <= '9') return true;
  const bool digitNext = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
  const bool digitBefore = i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9';
  if ((c == '.' || c == ',' || c == ':') && digitBefore && digitNext) return true;
  if (c == '-' && digitNext && !digitBefore) return true;
  return false;
}

}  // namespace

ui::NSAttributedString QMDashboardCellPrimaryValueSource::mostRecentValueWithValueFont(const ui::UIFont& valueFont,
                                                                                       const ui::UIFont& unitFont) const {
  const std::string text = mostRecentValue();
  ui::NSAttributedString out;
  const std::string dash = "\u2014";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    bool figure;
    if (text.compare(i, dash.size(), dash) == 0) {
      figure = true;
      end = i + dash.size();
    } else {
      figure = isFigureByte(text, i);
      // A run never splits a multi-byte character: only ASCII bytes are figures.
      while (end < text.size() && text.compare(end, dash.size(), dash) != 0 && isFigureByte(text, end) == figure) ++end;
    }
    ui::NSTextAttributes attributes;
    attributes.font = figure ? valueFont : unitFont;
    out.append(ui::NSAttributedString(text.substr(i, end - i), attributes));
    i = end;
  }
  return out;
}

}  // namespace viduva

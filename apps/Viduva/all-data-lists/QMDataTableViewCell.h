// The all-data list's quantity row: after the icon of the data's source, the value on the
// leading side and the date on the trailing side of one line, both in the user's text size.
//
// Contract:
// - The value never takes more than half of the width left after the icon; the date takes
//   what remains beside it less 5 points. Right-to-left layouts mirror both, and the
//   separator starts under the value's leading edge.
// - Margins: 7 above and below, 15 on the leading side, 5 on the trailing side (15 while
//   editing). At an accessibility text size the cell keeps the platform's own layout.
// - `source` names the app that wrote the row; an icon that arrives late is shown only
//   while the cell still shows that source (a reused cell shows another row).
#pragma once

#include <optional>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMDataTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMDataTableViewCell(const std::string& reuseIdentifier);
  std::string className() const override { return "QMDataTableViewCell"; }
  void setDisplayValue(const std::string& value);
  const std::string& displayValue() const { return displayValue_; }
  void setDateString(const std::string& date);
  const std::string& dateString() const { return dateString_; }
  void setDisplayValueAdjustsFontSizeToFitWidth(bool adjusts);
  bool displayValueAdjustsFontSizeToFitWidth() const { return adjusts_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }
  const std::optional<std::string>& source() const { return source_; }
  const platform::ui::UIEdgeInsets& marginInsets() const { return margins_; }
  // The text size changed: both labels take the body font anew.
  void contentSizeCategoryDidChange();
  void layoutSubviews() override;

 private:
  void updateMarginInsets();
  std::string displayValue_, dateString_;
  bool adjusts_ = true;
  std::optional<std::string> source_;
  platform::ui::UIEdgeInsets margins_{7, 15, 7, 5};
};

}  // namespace viduva

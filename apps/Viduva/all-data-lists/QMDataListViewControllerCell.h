// The all-data list's default row: the source's icon beside a small grey subtitle line,
// above a title of any number of lines, with a disclosure indicator.
//
// Contract:
// - Margins: the icon 16 in from the leading edge, the texts 16 after it and at least 16
//   before the trailing edge; the subtitle 9 below the top, the title 1 under it and 6
//   above the bottom.
// - At an accessibility text size the title moves under the icon and the icon centres on
//   the subtitle's first line; otherwise the icon centres on the row. A change of text
//   size takes new fonts and the other arrangement.
// - Right-to-left layouts mirror every position; the separator starts under the title.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMDataListViewControllerCell : public platform::ui::UITableViewCell {
 public:
  static constexpr double kMargin = 16, kSubtitleTop = 9, kTitleBottom = 6, kTitleGap = 1;
  explicit QMDataListViewControllerCell(const std::string& reuseIdentifier);
  std::string className() const override { return "QMDataListViewControllerCell"; }
  const std::shared_ptr<platform::ui::UIImageView>& iconImageView() const { return icon_; }
  const std::shared_ptr<platform::ui::UILabel>& titleTextLabel() const { return title_; }
  const std::shared_ptr<platform::ui::UILabel>& subtitleTextLabel() const { return subtitle_; }
  // Whether the accessibility arrangement is in force.
  bool usesLargeTextLayout() const { return largeText_; }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  void updateFont();
  void updateForCurrentSizeCategory();
  platform::ui::CGSize iconSize() const;
  std::shared_ptr<platform::ui::UIImageView> icon_;
  std::shared_ptr<platform::ui::UILabel> title_, subtitle_;
  bool largeText_ = false;
};

}  // namespace viduva

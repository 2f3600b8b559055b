// The row of one data source: its icon and name and, when the source may not write, its
// name greyed with an "Inactive" line under it (the row grows by that line). While the
// table is edited a checkmark column slides in at the leading edge, ticked for an active
// source, and the icon and name move over by its width.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMDataProviderTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMDataProviderTableViewCell(std::string reuseIdentifier);
  std::string className() const override { return "QMDataProviderTableViewCell"; }
  void setDisplayName(const std::string& name);
  void setIconImage(std::shared_ptr<platform::ui::UIImage> image);
  // The icon's size; zero without one.
  platform::ui::CGSize iconSize();
  // Takes effect at the next layout.
  void setActive(bool active);
  bool isActive() const { return active_; }
  static platform::ui::UIColor inactiveColor();
  const platform::ui::UILabel& inactiveLabel() const { return *inactive_; }
  const platform::ui::UIButton& checkmarkButton() const { return *checkmark_; }
  // The checkmark column's width: the checkmark's while editing, else 0.
  double checkmarkWidth() const { return checkmarkWidth_; }
  void setEditing(bool editing, bool animated = false) override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  void prepareForReuse() override;

 private:
  bool active_ = false;
  double checkmarkWidth_ = 0;
  std::shared_ptr<platform::ui::UILabel> inactive_;
  std::shared_ptr<platform::ui::UIButton> checkmark_;
};

}  // namespace viduva

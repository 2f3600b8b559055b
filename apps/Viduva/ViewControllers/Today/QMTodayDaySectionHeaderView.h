// A section title of the Today day page: one label of any number of lines, in from both
// sides of the content view, at the foot of a header of at least the preferred height, over
// a light blur tinted white.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMVisualEffectView;

class QMTodayDaySectionHeaderView : public platform::ui::UITableViewHeaderFooterView {
 public:
  explicit QMTodayDaySectionHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "QMTodayDaySectionHeaderView"; }
  void setTitle(const std::string& title);
  const std::string& title() const { return titleLabel_->text(); }
  platform::ui::UILabel& titleLabel() const { return *titleLabel_; }
  const std::shared_ptr<QMVisualEffectView>& backgroundView() const { return background_; }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  static constexpr double kInset = 8;
  static double preferredHeight() { return 37; }

 private:
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
  std::shared_ptr<QMVisualEffectView> background_;
};

}  // namespace viduva

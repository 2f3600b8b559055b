// The header of a workout detail's folding sections (swim sets, splits, segments): a title
// and a chevron button that flips while the section is open.
//
// Contract:
// - Configuring sets the section first, then the state, then the title: the delegate always
//   hears a state together with the section it belongs to, also on a reused header.
// - Every setExpanded call tells the delegate, also when the value did not change;
//   restoreExpandedState only shows the state.
// - A header leaves reuse with no title and its section at the not-found index.
#pragma once

#include <limits>
#include <memory>
#include <string>

#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace fitness {

class FWWorkoutDetailExpandingHeaderView;

class FWWorkoutDetailExpandingHeaderViewDelegate {
 public:
  virtual ~FWWorkoutDetailExpandingHeaderViewDelegate() = default;
  virtual void expandingHeaderViewDidChangeExpanded(FWWorkoutDetailExpandingHeaderView& header, bool expanded) = 0;
};

class FWWorkoutDetailExpandingHeaderView : public platform::ui::UITableViewHeaderFooterView {
 public:
  static constexpr long kNoSection = std::numeric_limits<long>::max();
  explicit FWWorkoutDetailExpandingHeaderView(std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutDetailExpandingHeaderView"; }
  // The callout style's scaled 25 pt and a 14 pt margin.
  static double preferredHeight();

  void prepareForReuse() override;
  void configureWithTitle(const std::string& title, long section, bool expanded);
  void setExpanded(bool expanded);
  void restoreExpandedState(bool expanded);
  void setTitle(const std::string& title);

  std::weak_ptr<FWWorkoutDetailExpandingHeaderViewDelegate> delegate;
  long section() const { return section_; }
  bool expanded() const { return expanded_; }
  const std::string& title() const { return title_; }
  platform::ui::UILabel& titleLabel() const { return *titleLabel_; }
  platform::ui::UIButton& expandButton() const { return *expandButton_; }
  void layoutSubviews() override;

 private:
  void buttonTapped();
  void transformButtonForExpandedState(bool expanded);

  long section_ = kNoSection;
  bool expanded_ = false;
  std::string title_;
  std::shared_ptr<platform::ui::UILabel> titleLabel_;
  std::shared_ptr<platform::ui::UIButton> expandButton_;
  std::shared_ptr<platform::ui::UIView> separatorView_;
};

}  // namespace fitness

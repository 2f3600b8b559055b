// One band's ring of the activity summary, with its arrow glyph: the Today card's rings and
// the day rings on the activity chart's y axes. 29 by 29 points, 5 thick.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/UIImageView.h"

namespace viduva {

// One band's ring: 1 move, 2 exercise, 3 stand; any other type draws no ring and no glyph.
class QMSingleRingView : public platform::ui::UIView {
 public:
  explicit QMSingleRingView(unsigned type);
  std::string className() const override { return "QMSingleRingView"; }
  unsigned type() const { return type_; }
  const std::optional<platform::health::SMActivitySummary>& activitySummary() const { return summary_; }
  void setActivitySummary(const std::optional<platform::health::SMActivitySummary>& s, bool animated = false);
  // The completion shown; nothing is the no-ring state.
  std::optional<double> percentage() const { return percentage_; }
  const std::shared_ptr<platform::healthui::SMActivityRingsView>& ringView() const { return ringView_; }
  const std::shared_ptr<platform::ui::UIImageView>& imageView() const { return imageView_; }
  void layoutSubviews() override;

  static constexpr double kDiameter = 29, kThickness = 5;

 private:
  unsigned type_;
  std::optional<platform::health::SMActivitySummary> summary_;
  std::optional<double> percentage_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> ringView_;
  std::shared_ptr<platform::ui::UIImageView> imageView_;
};

}  // namespace viduva

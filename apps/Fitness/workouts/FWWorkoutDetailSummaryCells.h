// The workout detail's first rows: the summary (the workout's ring with its type's glyph, or
// the recording app's icon; the type name, the gym's brand, the goal, the swim's distances by
// stroke style, the time range and the place) and the rows of two values side by side.
//
// Contract:
// - A workout of this system's own apps recorded on the wrist shows its ring with the glyph
//   and its goal line; any other shows its app's icon, no glyph and no goal line.
// - The stroke-style line and the gap above it show once a swim's distances by stroke style
//   arrived with some text, and stay shown for the cell's life.
// - The place line holds a single space while the place is looked up and is left so when
//   the lookup fails or finds nothing; a found place shows the arrow and its locality.
// - The summary is 184 points high for a swim or a workout with a goal, else 128; a value
//   row is 74 points, a blank half of it shows neither title nor value.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIStackView.h"

namespace fitness {

class FWWorkoutDetailSummaryTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutDetailSummaryTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutDetailSummaryTableViewCell"; }
  static double preferredHeightForWorkout(const platform::health::SMSample& workout);

  void summaryConfigureWithWorkout(const platform::health::SMSample& workout,
                                   std::shared_ptr<const FWWorkoutFormattingManager> formatting);
  // Looks the place up and shows it; `completion` runs only once a place is shown.
  void setLocation(std::optional<std::pair<double, double>> latitudeLongitude, std::function<void()> completion = {});
  void setSwimDistanceByStrokeStyle(std::map<int, double> metersByStyle);

  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;

  const platform::ui::UIImageView& ringView() const { return *ring_; }
  const platform::ui::UIImageView& typeGlyphView() const { return *glyph_; }
  const platform::ui::UIImageView& iconView() const { return *icon_; }
  std::string typeGlyph() const { return glyphName_; }
  // The lines as shown, hidden ones left out: "Outdoor Run | 5 KM | ...".
  std::string text() const;
  const platform::ui::UILabel& locationLabel() const { return *location_; }

 private:
  std::shared_ptr<platform::ui::UIImageView> ring_, glyph_, icon_, arrow_;
  std::shared_ptr<platform::ui::UIStackView> stack_, place_;
  std::shared_ptr<platform::ui::UILabel> type_, brand_, completion_, strokes_, timeRange_, location_;
  std::shared_ptr<platform::ui::UIView> spacer1_, spacer2_, separator_;
  std::optional<platform::health::SMSample> workout_;
  std::weak_ptr<const FWWorkoutFormattingManager> formatting_;
  std::map<int, double> strokeDistances_;
  bool hasStrokeDistances_ = false;
  bool shouldShowSubtypeLabel_ = false;
  std::string glyphName_;
  std::uint64_t placeRequest_ = 0;
};

class FWWorkoutDetailTwoValueTableViewCell : public platform::ui::UITableViewCell {
 public:
  FWWorkoutDetailTwoValueTableViewCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "FWWorkoutDetailTwoValueTableViewCell"; }
  static double preferredHeightForWorkout(const platform::health::SMSample&) { return 74; }
  void configureWithTitle1(const std::string& title, const platform::ui::NSAttributedString& value);
  void configureWithTitle2(const std::string& title, const platform::ui::NSAttributedString& value);
  void setHidesSeparator(bool hides);
  bool hidesSeparator() const { return hidesSeparator_; }
  void layoutSubviews() override;
  const platform::ui::UILabel& title1() const { return *title1_; }
  const platform::ui::UILabel& title2() const { return *title2_; }
  const platform::ui::UILabel& value1() const { return *value1_; }
  const platform::ui::UILabel& value2() const { return *value2_; }
  const platform::ui::UIView& separator() const { return *separator_; }

 private:
  std::shared_ptr<platform::ui::UILabel> title1_, title2_, value1_, value2_;
  std::shared_ptr<platform::ui::UIView> separator_;
  bool hidesSeparator_ = false;
};

}  // namespace fitness

// The summary row of a current value: a rounded card tinted with its category's colour,
// the type's icon and name top left, the latest value in a large light font top right and
// a small context line (when it was updated) bottom right.
//
// Contract:
// - A row is 82 points high, the card inset in it by its margin mode. With an accessibility
//   text size the texts stack, and the cell asks its delegate once for the height it needs.
// - The cell shows one primary value source at a time and redraws when that source tells
//   it of a new value; a callback from a source it no longer shows changes nothing.
// - The value takes at most three quarters of the width the title and value share; a value
//   too wide, or a title of more than two lines, is drawn smaller, in steps of 0.05, down to
//   0.55 of its size, then cut to the limit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/Models/QMDashboardCellSources.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMCurrentValueTableViewCell;

// A card of `height` points in a category's colour (0xRRGGBB), lighter at its top, with
// rounded corners; it stretches across any width.
std::shared_ptr<platform::ui::UIImage> QMCategoryCardGradient(unsigned rgb, double height);

class QMCurrentValueTableViewCellDelegate {
 public:
  virtual ~QMCurrentValueTableViewCellDelegate() = default;
  virtual void updateHeightForCell(double height, QMCurrentValueTableViewCell& cell) = 0;
};

class QMCurrentValueTableViewCell : public platform::ui::UITableViewCell,
                                    public QMDashboardCellPrimaryValueSourceDelegate {
 public:
  static constexpr double kPreferredHeight = 82;
  static double preferredHeight() { return kPreferredHeight; }
  explicit QMCurrentValueTableViewCell(const std::string& reuseIdentifier,
                                       std::weak_ptr<QMCurrentValueTableViewCellDelegate> delegate = {});
  std::string className() const override { return "QMCurrentValueTableViewCell"; }
  // Shows the source's texts and becomes its delegate; the same source again changes nothing.
  void setPrimaryValueSource(std::shared_ptr<QMDashboardCellPrimaryValueSource> source);
  const std::shared_ptr<QMDashboardCellPrimaryValueSource>& primaryValueSource() const { return source_; }
  void primaryValueSourceDidUpdate(QMDashboardCellPrimaryValueSource& source) override;
  // Fixed texts, for rows without a source of their own.
  void setTexts(const std::string& title, const std::string& value, const std::string& unit, const std::string& context);
  // The value line: the value, and " unit" only when there is a unit.
  static std::string valueLine(const std::string& value, const std::string& unit);
  // 0: the card inset 8 at the sides and 4 below; 1: 20 at the sides and 4 above.
  void setMarginMode(unsigned mode);
  unsigned marginMode() const { return marginMode_; }
  const std::shared_ptr<platform::ui::UIImageView>& backgroundImageView() const { return card_; }
  const std::shared_ptr<platform::ui::UIImageView>& categoryIcon() const { return icon_; }
  const std::shared_ptr<platform::ui::UILabel>& titleLabel() const { return title_; }
  const std::shared_ptr<platform::ui::UILabel>& currentValueLabel() const { return value_; }
  const std::shared_ptr<platform::ui::UILabel>& contextLabel() const { return context_; }
  // The scale the value was drawn at to fit (1 when it fits as it is).
  double valueFitScale() const { return fitScale_; }
  bool stacksTexts() const;
  // The card's rectangle in the table's coordinates: where a deep-press preview starts.
  platform::ui::CGRect deeppressFrame() const;
  // The height the stacked texts need at an accessibility text size, for the row's width.
  double stackedHeight() const;
  double calculatedContentHeightForLargeTextWithSize(platform::ui::CGSize size) const;
  void layoutSubviews() override;

 private:
  void updateUI();
  // Sets the value's font to the largest scale at which it fits `width`, and answers it.
  double stackedValueFit(double width) const;
  // The value's figures and units in their two fonts, shrunk by a fit scale.
  void setValueTextAtScale(double scale) const;
  std::weak_ptr<QMCurrentValueTableViewCellDelegate> delegate_;
  std::shared_ptr<QMDashboardCellPrimaryValueSource> source_;
  std::shared_ptr<platform::ui::UIImageView> card_, icon_;
  std::shared_ptr<platform::ui::UILabel> title_, value_, context_, measure_;
  unsigned cardColor_ = 0x888888;
  unsigned marginMode_ = 0;
  double fitScale_ = 1;
  double askedHeight_ = 0;
};

}  // namespace viduva

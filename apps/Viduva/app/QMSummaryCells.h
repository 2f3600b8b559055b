// The summary row cell of the Viduva Data stand-in (QMDashboardTableViewCell_Harrel): the
// display type's name and the date range of its samples, its current value with when it
// was updated, the secondary value, and its QMChart over the dotted average background,
// all from one QMDashboardChartItem.
//
// Contract:
// - The row asks its item again whenever the item tells it, as its primary, secondary or
//   chart source, of new values (news from an item it does not show change nothing); the chart is
//   rendered again only when the chart provider's points changed (a new result, a unit
//   change) or the row's size did, so a row keeps its picture until a new one arrives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/Viduva/Charts/QMChart.h"
#include "apps/Viduva/Models/QMDashboardChartItem.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMDashboardTableViewCell_Harrel : public platform::ui::UITableViewCell,
                                        public QMDashboardCellPrimaryValueSourceDelegate,
                                        public QMDashboardCellSecondaryValueSourceDelegate,
                                        public QMDashboardCellChartSourceDelegate {
 public:
  static constexpr double kHeight = 170;
  explicit QMDashboardTableViewCell_Harrel(std::shared_ptr<QMDashboardChartItem> item);
  std::string className() const override { return "QMDashboardTableViewCell_Harrel"; }
  void setRangeText(const std::string& text);
  // Becomes its item's primary, secondary and chart delegate (once the cell is shared).
  void observeItem();
  // After the row took news of its item.
  std::function<void()> onSourceUpdate;
  void primaryValueSourceDidUpdate(QMDashboardCellPrimaryValueSource& source) override;
  void secondaryValueSourceDidUpdate(QMDashboardCellSecondaryValueSource& source) override;
  void chartSourceDidUpdateHistoricalData(QMDashboardCellChartSource& source) override;
  // Reads the item's texts; renders the chart when its points changed. An item marked for a
  // locale change has its mark cleared once its dated line is written again.
  void update();
  // How often the row wrote its dated line again for a locale change.
  std::size_t localeRedraws() const { return localeRedraws_; }
  const std::string& contextText() const { return context_->text(); }
  void layoutSubviews() override;
  const std::shared_ptr<QMDashboardChartItem>& item() const { return item_; }
  const std::shared_ptr<QMChart>& chart() const { return chart_; }
  // One line: name | value | secondary | updated | y bounds | pictures shown.
  std::string summaryLine() const;
  // The row's chart as one picture (the background colour, fills and chart), or nothing.
  std::shared_ptr<platform::ui::UIImage> chartPicture() const;
  bool isSettled() const;

 private:
  void sourceDidUpdate(const void* source);
  std::shared_ptr<QMDashboardChartItem> item_;
  std::shared_ptr<platform::ui::UILabel> name_, range_, value_, context_, secondary_;
  std::shared_ptr<QMChart> chart_;
  std::shared_ptr<QMDottedAverageBackgroundView> background_;
  std::size_t renderedGeneration_ = 0;
  std::size_t localeRedraws_ = 0;
  platform::ui::CGSize renderedSize_;
  platform::ui::UIColor tint_;
};

}  // namespace viduva

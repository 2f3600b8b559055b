// The time scope control above a chart (a bar of segments, or a row of pills), the names
// of the scopes, and which scopes a chart offers.
//
// Contract:
// - Time scopes: 0 year, 1 month, 2 week, 3 day, 4 hour. A scope the control does not
//   offer selects its first choice.
// - Setting the selection from code sends no value-changed event; a user's pick does,
//   in the pill style even on the pill already selected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UISegmentedControl.h"

namespace viduva {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;

// "YEAR"/"SHORT_YEAR" and so on, looked up in the app's table; nothing past the hour.
std::optional<std::string> QMStringForSMTimeScope(std::int64_t timeScope, bool shortForm);

// Chart option bits that choose the scopes.
inline constexpr std::uint64_t kQMChartOptionHourScope = 0x80, kQMChartOptionNoYearScope = 0x100;

struct QMTimeScopes {
  // Finest first: hour with 0x80, day, week, month, year unless 0x100.
  static std::vector<std::int64_t> timeScopesWithOptions(std::uint64_t options);
  // The scope itself when offered, else the coarsest offered one.
  static std::int64_t timeScopeForTimeScope(std::int64_t scope, const std::vector<std::int64_t>& available);
};

class QMTimeScopeControl : public platform::ui::UIControl {
 public:
  enum class Style { Bar = 0, Pill = 1 };
  static std::shared_ptr<QMTimeScopeControl> controlWithFrame(CGRect frame, Style style, std::vector<std::int64_t> timeScopes,
                                                              bool shortTextStyle);
  const std::vector<std::int64_t>& timeScopes() const { return scopes_; }
  virtual std::int64_t selectedTimeScope() const = 0;
  virtual void setSelectedTimeScope(std::int64_t scope) = 0;
  // The user's pick of a choice, as a touch does.
  virtual void userSelectIndex(std::size_t index) = 0;

 protected:
  QMTimeScopeControl(CGRect frame, std::vector<std::int64_t> scopes) : UIControl(frame), scopes_(std::move(scopes)) {}
  std::int64_t timeScopeForIndex(std::size_t index) const;
  std::size_t indexForTimeScope(std::int64_t scope) const;
  std::vector<std::string> titles(bool shortTextStyle) const;

 private:
  std::vector<std::int64_t> scopes_;
};

class QMTimeScopeControlBar : public QMTimeScopeControl {
 public:
  QMTimeScopeControlBar(CGRect frame, std::vector<std::int64_t> scopes, bool shortTextStyle);
  std::string className() const override { return "QMTimeScopeControlBar"; }
  CGSize sizeThatFits(CGSize size) const override { return {size.width, 44}; }
  void layoutSubviews() override;
  std::int64_t selectedTimeScope() const override;
  void setSelectedTimeScope(std::int64_t scope) override;
  void userSelectIndex(std::size_t index) override;
  const std::shared_ptr<platform::ui::UISegmentedControl>& segments() const { return segments_; }

 private:
  std::shared_ptr<platform::ui::UISegmentedControl> segments_;
};

class QMTimeScopeControlPill : public QMTimeScopeControl {
 public:
  QMTimeScopeControlPill(CGRect frame, std::vector<std::int64_t> scopes, bool shortTextStyle);
  std::string className() const override { return "QMTimeScopeControlPill"; }
  void layoutSubviews() override;
  std::int64_t selectedTimeScope() const override;
  void setSelectedTimeScope(std::int64_t scope) override;
  void userSelectIndex(std::size_t index) override;
  const std::vector<std::shared_ptr<platform::ui::UIButton>>& buttons() const { return buttons_; }

 private:
  void selectButtonAtIndex(std::size_t index);
  std::vector<std::shared_ptr<platform::ui::UIButton>> buttons_;
  std::size_t selected_ = 0;
};

}  // namespace viduva

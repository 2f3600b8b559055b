// One city's weather view: in page mode the header (name, condition, temperature, today's
// high and low) over the hourly belt, the daily rows and the details, scrolling under a
// collapsing header with the belt pinned below it; in card mode the name, the city's
// clock and the temperature.
//
// The view is bound to one city at a time (setCity) and is an update observer of it; a
// refresh rebuilds every text from the city, so a view reused for another city shows
// nothing of the one before (rows beyond the city's forecasts are hidden).
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/weather/pages/CityDetailsView.h"
#include "apps/weather/pages/DynamicBackground.h"
#include "apps/weather/pages/LayoutOptions.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/View.h"
#include "platform/weather/City.h"

namespace weather {

namespace ui = platform::ui;
namespace pw = platform::weather;

enum class WAWeatherCityViewMode { Page = 0, Card = 1, PageToCardPivot = 2, CardToPagePivot = 3 };

class CityView : public ui::UIView, public ui::UIScrollViewDelegate, public pw::CityUpdateObserver {
 public:
  static constexpr std::size_t kDailyRows = 10;
  // The details under the days, in their fixed order: sunrise, sunset, the chance of
  // precipitation, humidity, wind, felt temperature, the past day's precipitation,
  // pressure, visibility, the UV index and, with air-quality data, its index and category.
  static constexpr std::size_t kDetails = WACityDetailsView::kCapacity;
  explicit CityView(WAWeatherCityViewMode mode = WAWeatherCityViewMode::Page);
  ~CityView() override;
  std::string className() const override { return "WACityView"; }
  // Must be called once the view is shared.
  void attach();

  void setCity(const pw::CityPtr& city);
  const pw::CityPtr& city() const { return city_; }
  void setMode(WAWeatherCityViewMode mode);
  WAWeatherCityViewMode mode() const { return mode_; }
  // The refresh from the bound city, the details included (a weather update, a change of
  // units or size, the host's asking).
  void updateWeatherDisplayForCity();
  // The details, the summary and the further details from the bound city: filled when it
  // has current weather of a known condition, else cleared. A new binding leaves them
  // empty until the page's first drag, or until the host or an update asks for them.
  void updateExtendedWeather();
  bool hasExtendedWeatherData() const { return hasExtendedWeatherData_; }
  // A stacked card shows its temperature under the name rather than beside it, for names
  // too wide to share the card's row at the largest text sizes.
  void setStacksCardView(bool stacked);
  // The room the card's text leaves at its top: the first card reaches under the status bar.
  void setTextTopMargin(double margin);
  double textTopMargin() const { return textTopMargin_; }
  // A card whose top has scrolled under the status bar keeps its text where it is and
  // loses its top `offset` points: the clipping mask's top edge moves down by the offset
  // (from the text top margin) while the card inside it moves up by as much.
  void setPanOffset(double offset);
  // The card's clipping mask and the card's text inside it.
  const ui::UIView* cardMaskView() const { return cardMask_.get(); }
  const ui::UIView* cardView() const { return cardView_.get(); }
  bool stacksCardView() const { return stacked_; }
  // The card's height in the list: 84 points, or at text sizes above the large one a
  // subheadline and a title line grown with the text; a stacked card adds a line for the
  // temperature.
  static double cardHeight(bool stacked);
  static double cardTimeBaseline();
  static bool cardTextScales();
  // A card's sky moves up as the card rises through the screen: by the offset (clamped to
  // [0, 1]) times 80 points, or 150 at the lower graphic quality. The sky is drawn that
  // much taller than the card, so its foot never comes into view.
  void setParallaxOffset(double offset);
  double parallaxOffset() const { return parallax_; }
  // While the pages are swiped, a page's header slides 75 points for a page's width of
  // swipe and the rest of the page 32, so the header moves ahead of the body; `offset` is
  // how far (in page widths) the pager stands from this page.
  void setStaggerOffset(double offset);
  double staggerOffset() const { return stagger_; }
  // The card's clock, at the dispatch clock's wall time. Its text is formatted once per
  // offset from GMT and minute for every city view together (the last 20 kept), and the
  // label is set only when its text changes.
  void updateClock();
  const ui::UILabel* cardClockLabel() const { return cardClock_.get(); }
  const ui::UILabel* cardNameLabel() const { return cardName_.get(); }
  const ui::UILabel* cardTemperatureLabel() const { return cardTemperature_.get(); }
  // The local city's card: a location arrow 5 points after the time, or, on the tall phone
  // whose screen is 2436 pixels high, no time and the arrow after the name.
  const ui::UIView* cardLocationArrow() const { return cardArrow_.get(); }
  static bool hidesLocalCardTime();
  static constexpr std::size_t kTimeStringCacheLimit = 20;
  static std::size_t timeStringCacheCount();
  static std::size_t timeStringsFormatted();
  // A new locale: the cached texts go, to be formatted again.
  static void resetLocale();
  // 0 for the full header, 1 when it has collapsed under the belt.
  double headerCollapse() const { return collapse_; }
  bool showsExtendedDetails() const { return extendedShown_; }
  ui::UIScrollView& scrollView() { return *scroll_; }
  ui::UIScrollView& hourlyBelt() { return *belt_; }
  // The belt back at its start: its left end, or its right one in a right-to-left layout,
  // where the hours run from the right.
  void resetScrollerOffsets();
  // The texts the page shows, top to bottom, for the run's story.
  std::vector<std::string> visibleTexts() const;

  // The condition text treatment the header shows, if any.
  ui::UIView* textTreatmentView() const { return treatment_.get(); }
  ui::UIView* headerView() const { return header_.get(); }
  WUIDynamicWeatherBackground* background() const { return background_.get(); }
  ui::UILabel* nameLabel() const { return name_.get(); }
  // A long press pulls the page down while it lasts; its end, and also its cancel, return it.
  void handleLongPress(ui::UIGestureRecognizerState state);
  // A tap: the hint bounce on the open header, else the next (right half) or previous
  // (left half) condition's notice.
  void tappedCity(ui::CGPoint locationInView);
  bool isBouncing() const { return bouncing_; }

  // The metrics of the current size: taken from the bounds and traits at each layout, and
  // kept while the new ones are the same configuration.
  const WAWeatherCityViewLayoutOptions& layoutOptions() const { return options_; }
  void setLayoutOptions(const WAWeatherCityViewLayoutOptions& options);
  ui::UILabel* conditionLabel() const { return condition_.get(); }
  ui::UILabel* temperatureLabel() const { return temperature_.get(); }
  ui::UILabel* todayLabel() const { return highLow_.get(); }
  // Where the header ends and the belt starts with the page at rest.
  double headerBottom() const { return headerBottom_; }

  // A change of the page's size: the name and the temperature are carried across as
  // pictures, moved and scaled from their old places to their new ones, while the live
  // labels are laid out, detached, for the end state. The animate step runs inside the
  // host's animation.
  void willTransitionToSize(ui::CGSize size, const WAWeatherCityViewLayoutOptions& options);
  void animateTransitionToSize(ui::CGSize size, const WAWeatherCityViewLayoutOptions& options);
  void didTransitionToSize(ui::CGSize size);
  ui::UIView* nameSnapshot() const { return nameSnapshot_.get(); }
  ui::UIView* temperatureSnapshot() const { return temperatureSnapshot_.get(); }
  ui::UIView* detailsView() const { return details_.get(); }
  WACityDetailsView* cityDetailsView() const { return details_.get(); }
  // The summary of the day under the day rows, and the divider under it.
  ui::UILabel* summaryLabel() const { return summary_.get(); }
  ui::UIView* afterSummaryDivider() const { return afterSummaryDivider_.get(); }
  // A city with current weather of a known condition shows the summary and the details;
  // for any other the body ends with the day rows.
  bool showsExtendedWeather() const;
  ui::UIView* firstDayRow() const { return rows_.empty() ? nullptr : rows_[0].row.get(); }

  void layoutSubviews() override;
  // In page mode a drag anywhere on the page, the header and the pinned block included,
  // scrolls the body.
  void touchesBegan(const ui::UITouch& t) override;
  void touchesMoved(const ui::UITouch& t) override;
  void touchesEnded(const ui::UITouch& t) override;
  void touchesCancelled(const ui::UITouch& t) override;
  void scrollViewDidScroll(ui::UIScrollView&) override;
  // The first drag of a page whose details were not filled fills them.
  void scrollViewWillBeginDragging(ui::UIScrollView&) override;
  // A drag never leaves the header half collapsed: it ends fully collapsed.
  void scrollViewWillEndDragging(ui::UIScrollView&, ui::CGPoint velocity, ui::CGPoint* target) override;
  void cityDidFinishWeatherUpdate(pw::City&) override;

 private:
  bool postsSunHeight_ = false;
  std::shared_ptr<ui::UIGestureRecognizer> tap_;
  std::shared_ptr<ui::UILabel> label(const std::string& id, double size, ui::UIView* parent);
  void layoutPage();
  // The header's slide, the fades and the pinned block's place for the body's offset.
  void applyScrollOffset();
  bool forwardsTouchesToBody() const;
  void layoutHeaderLabels(double w);
  void applyOptionFonts();
  void cleanupTextTreatmentView();
  void makeTextTreatmentView(int condition);
  void layoutCard();
  void applyCardFonts();
  void applyCardNameFitting();
  WAWeatherCityViewMode mode_;
  WAWeatherCityViewLayoutOptions options_;
  // Set between the will and the did steps of a size change: the snapshots stand in the
  // header, the labels are detached and the options are the ones the host gave.
  std::shared_ptr<ui::UIView> nameSnapshot_, temperatureSnapshot_;
  ui::UIView* labelsParent_ = nullptr;
  bool transitioning_ = false;
  bool stacked_ = false;
  double textTopMargin_ = 0;
  double parallax_ = 0, stagger_ = 0;
  double headerStagger() const { return std::floor(static_cast<float>(-75 * stagger_)); }
  double bodyStagger() const { return std::floor(static_cast<float>(-32 * stagger_)); }
  double headerBottom_ = 0;
  pw::CityPtr city_;
  double collapse_ = 0;
  bool extendedShown_ = false;
  bool hasExtended_ = false;
  bool hasExtendedWeatherData_ = false;
  // The refresh of everything but the details; with `includingExtended` the details too.
  void updateUI(bool includingExtended);
  void clearExtendedWeather();
  bool bouncing_ = false;
  double bounceFrom_ = 0;
  std::shared_ptr<ui::UIScrollView> scroll_, belt_;
  // The header's container, the header (the name, the condition and the temperature) and
  // the pinned block (today's row, the hourly belt and its hairlines).
  std::shared_ptr<ui::UIView> upper_, pinned_;
  std::shared_ptr<ui::UIView> header_, daily_, treatment_, verticalDivider_;
  std::shared_ptr<WACityDetailsView> details_;
  std::shared_ptr<ui::UIView> overDivider_, underDivider_, afterDaysDivider_, afterSummaryDivider_;
  std::shared_ptr<ui::UILabel> summary_;
  std::shared_ptr<ui::UIView> divider(const std::string& id, ui::UIView* parent);
  std::shared_ptr<WUIDynamicWeatherBackground> background_;
  std::shared_ptr<ui::UILabel> name_, condition_, temperature_, highLow_;
  std::shared_ptr<ui::UIView> cardMask_, cardView_;
  double panOffset_ = 0;
  // The mask at the pan offset below the text top margin, the card as far above.
  void applyCardOffsets();
  std::shared_ptr<ui::UILabel> cardName_, cardClock_, cardTemperature_;
  std::shared_ptr<ui::UIView> cardArrow_;  // made the first time the card is the local city's
  bool cardIsLocal_ = false;
  bool suppressesCardForeground_ = false;
  // The sky a card shows under the test harness in place of its city's condition.
  std::optional<int> testHarnessCondition_;
  void updateTestHarnessCondition();
  void setCardIsLocalWeatherCity(bool local);
  std::vector<std::shared_ptr<ui::UIView>> hours_;
  // Set when the belt was filled anew: the next layout, which knows its width, resets it.
  bool beltNeedsReset_ = false;
  struct DailyRow {
    std::shared_ptr<ui::UIView> row;
    std::shared_ptr<ui::UILabel> day, icon, high, low;
    std::shared_ptr<ui::UILabel> description;  // today's row only: the word for today
    bool stacked = false;                      // its temperatures on a line under the day
  };
  std::vector<DailyRow> rows_;
  // The condition forced on an internal install names the page's condition until another
  // city is shown here.
  std::optional<std::string> forcedCondition_;
  ui::NSNotificationCenter::Token forceObserver_ = 0;
  void forceConditionDescription(std::int64_t code);
};

// A condition code's short name ("Sunny"), as the rows' icon stands in.
std::string conditionName(int code, bool isDay);

// Posted by the hourly belt's scrolling on internal installs with "ScrollHourlySunHeight":
// userInfo "value" is how far the belt has scrolled, from 0 to 1.
inline constexpr const char* kUpdateBackgroundSunHeightNotification = "UpdateBackgroundSunHeight";
inline constexpr const char* kNextConditionNotification = "NextZebrinCondition";
// Posted when a condition is forced on internal installs: userInfo "code" is the condition
// code, negative for its night form. Every page then names that condition.
inline constexpr const char* kForceCityConditionCodeNotification = "ForceCityConditionCode";
inline constexpr const char* kPreviousConditionNotification = "PreviousZebrinCondition";

}  // namespace weather

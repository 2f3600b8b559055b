// The two ways the container shows its cities: swipeable pages (one city view each, the
// page dots and the bar with the list button) and the card list (a card per city with its
// clock, the footer with the unit switch and the add button). Both take the container's
// list with setCities and refresh a city's cell with updateUIForCity.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/weather/container/CardLayouts.h"
#include "apps/weather/container/TabScrollIndicatorView.h"
#include "apps/weather/container/WATouchButton.h"
#include "apps/weather/diagnostics/PageDiagnostics.h"
#include "apps/weather/pages/CityView.h"
#include "platform/dispatch/Source.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/DisplayLink.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/Previewing.h"
#include "platform/ui/UIPageControl.h"

namespace weather {

class WAContainerViewController;

// The vertical parallax of a card's sky for its frame in the list and the list's offset:
// (the frame's top + 80 - offset) over the main screen's height, read once for the process.
double WAWeatherCellParallaxOffset(const ui::CGRect& frame, double contentOffsetY);

// The weather data's provider, named under the card list, and its attribution page (for
// the traffic parameter "widget").
inline constexpr const char* kProviderName = "Weather data: Nimbrel";
inline constexpr const char* kProviderAttributionURL = "https://nimbrel.invalid/attribution?par=widget";

// An image redrawn as a flat white shape at `opacity`, mirrored when asked: the glyphs of
// the page bar take their look from their shape alone.
std::shared_ptr<ui::UIImage> WASilhouetteImage(const ui::UIImage& image, double opacity, bool mirrored = false);

// Where the page bar puts its pieces for a view `width` wide whose safe area ends at
// `bottom`, with the pages inset `inset` at each side and a list glyph of `listSize`.
struct WAPageBarFrames {
  ui::CGRect divider, listButton, providerButton;
};
WAPageBarFrames WAPageBarLayout(double width, double bottom, double inset, ui::CGSize listSize, bool rtl, double hairline);
// The page dots, `dotsWidth` wide: centred in the view unless that runs into the provider
// button, then centred in the room between it and the list button, 16 points from each.
ui::CGRect WAPageDotsFrame(double viewWidth, double bottom, double dotsWidth, const ui::CGRect& provider, const ui::CGRect& list);

class WAAbstractCollectionViewController : public ui::UIViewController {
 public:
  explicit WAAbstractCollectionViewController(WAContainerViewController* container) : container_(container) {}
  virtual void setCities(const std::vector<pw::CityPtr>& cities);
  const std::vector<pw::CityPtr>& cities() const { return cities_; }
  virtual void reloadData() = 0;
  void updateUIForCity(const pw::CityPtr& city);
  std::shared_ptr<CityView> cellForCity(const pw::City* city) const;
  // Whether the cards must put the temperature under the name: at an accessibility text
  // size, when some city's name is wider than the room a wide temperature leaves.
  bool shouldStackViewInCardLayout() const;
  const std::vector<std::shared_ptr<CityView>>& cells() const { return cells_; }
  // The shadow under the status bar, across the top of the view: shown exactly while the
  // status bar is, and settled again alongside each size change.
  ui::UIImageView* statusBarShadow() const { return statusBarShadow_.get(); }
  void showStatusBarShadow(bool shown, bool animated);

 protected:
  void installStatusBarShadow(ui::UIView& root);
  void settleStatusBarShadowAlongside(ui::UIViewControllerTransitionCoordinator& coordinator);
  std::shared_ptr<ui::UIImageView> statusBarShadow_;
  // Makes or reuses one cell per city, in list order.
  void configureCells(WAWeatherCityViewMode mode, ui::UIView* parent);
  WAContainerViewController* container_;
  std::vector<pw::CityPtr> cities_;
  std::vector<std::shared_ptr<CityView>> cells_;
};

class WAPageCollectionViewController : public WAAbstractCollectionViewController, public ui::UIScrollViewDelegate {
 public:
  using WAAbstractCollectionViewController::WAAbstractCollectionViewController;
  std::string className() const override { return "WAPageCollectionViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  // Each page carries its header across the new size; at the end it is back at its top.
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  void reloadData() override;

  pw::CityPtr activeCity() const;
  std::int64_t activeCityIndex() const { return activeIndex_; }
  void setActiveCityIndex(std::int64_t index);
  void setActiveCity(const pw::CityPtr& city);
  // An animated slide to the previous page (left) or the next one; none past either end.
  void animateSlideLeft(bool left);
  // The position of the city at the coordinate (the local one when asked), else 0.
  std::int64_t setActiveCityWithCoordinate(double latitude, double longitude, bool localCity) const;
  CityView* activeCityView() const;
  PageDiagnostics& diagnostics() { return diagnostics_; }
  TabScrollIndicatorView* pageDots() const { return dots_.get(); }
  // The bar's pieces: the hairline over it, the provider's mark (its page for the city
  // shown) and the list button.
  ui::UIView* bottomDivider() const { return divider_.get(); }
  WATouchButton* providerButton() const { return providerButton_.get(); }
  WATouchButton* listButton() const { return listButton_.get(); }
  void providerButtonPressed();
  // The active page's condition animation, on the display link while the app is active;
  // it holds still while the card list shows.
  void startConditionAnimation();
  void stopConditionAnimation();
  bool isAnimatingConditions() const { return link_ != nullptr; }
  void scrollViewDidEndDecelerating(ui::UIScrollView&) override;
  void scrollViewDidEndDragging(ui::UIScrollView&, bool) override;
  // While the card list hands over to one page, a scroll of the pages ends on that page
  // whatever the finger proposed; nullopt lets scrolls end where paging puts them.
  std::optional<std::int64_t> targetPage() const { return targetPage_; }
  void setTargetPage(std::optional<std::int64_t> page) { targetPage_ = page; }
  void scrollViewWillEndDragging(ui::UIScrollView&, ui::CGPoint velocity, ui::CGPoint* target) override;
  // Each page staggers its header ahead of its body for where the pager stands.
  void scrollViewDidScroll(ui::UIScrollView&) override;

 private:
  void followScroll();
  std::shared_ptr<ui::UIScrollView> pager_;
  std::shared_ptr<TabScrollIndicatorView> dots_;
  std::shared_ptr<ui::UIView> bar_;
  std::shared_ptr<WATouchButton> listButton_, providerButton_;
  std::shared_ptr<ui::UIView> divider_;
  std::int64_t activeIndex_ = pw::kNotFound;
  std::optional<std::int64_t> targetPage_;
  PageDiagnostics diagnostics_;
  std::shared_ptr<ui::CADisplayLink> link_;
  double animationStart_ = 0;
};

// The card list's scroll view, measured by the layout installed in it: the layout sees
// its frame, its bounds and one section of `itemCount` items.
class WACardListView : public ui::UIScrollView, public ui::UICollectionViewLayoutHost {
 public:
  ~WACardListView() override;
  std::string className() const override { return "WACardListView"; }
  std::function<long()> itemCount;
  bool placing = false;
  ui::UICollectionViewLayout* layout() const { return layout_.get(); }
  void setLayout(std::shared_ptr<ui::UICollectionViewLayout> layout);
  ui::CGRect layoutHostFrame() const override { return frame(); }
  ui::CGRect layoutHostBounds() const override { return bounds(); }
  long layoutHostNumberOfSections() const override { return 1; }
  long layoutHostNumberOfItemsInSection(long section) const override { return section == 0 && itemCount ? itemCount() : 0; }
  void layoutHostLayoutInvalidated() override;

 protected:
  // A drag rests where the installed layout wants it.
  ui::CGPoint targetContentOffsetForEndOfDrag(ui::CGPoint proposed, ui::CGPoint velocity) override;

 private:
  std::shared_ptr<ui::UICollectionViewLayout> layout_;
};

// What a lifted card is carried in while the finger drags it: its sky (when given apart)
// under its city view, clipped to the card.
class WAPlaceholderCell : public ui::UIView {
 public:
  explicit WAPlaceholderCell(ui::CGRect frame = {});
  std::string className() const override { return "WAPlaceholderCell"; }
  ui::UIView* backgroundView() const { return background_.get(); }
  CityView* cityView() const { return cityView_.get(); }
  void setBackgroundView(std::shared_ptr<ui::UIView> background);
  // The city view fills the placeholder.
  void setCityView(std::shared_ptr<CityView> cityView);
  // The sky's travel for where the card is: the background's own when it was given apart,
  // else the city view's.
  void setParallaxOffset(double offset);

 private:
  std::shared_ptr<ui::UIView> background_;
  std::shared_ptr<CityView> cityView_;
};

// A firm press on a card previews the city's page; pressing on shows that page.
class WACityPreviewViewController : public ui::UIViewController {
 public:
  explicit WACityPreviewViewController(pw::CityPtr city) : city_(std::move(city)) {}
  std::string className() const override { return "WACityPreviewViewController"; }
  void loadView() override;
  const pw::CityPtr& city() const { return city_; }

 private:
  pw::CityPtr city_;
};

class WACardCollectionViewController : public WAAbstractCollectionViewController,
                                       public ui::UIViewControllerPreviewingDelegate,
                                       public ui::UIScrollViewDelegate {
 public:
  using WAAbstractCollectionViewController::WAAbstractCollectionViewController;
  ~WACardCollectionViewController() override;
  std::string className() const override { return "WACardCollectionViewController"; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  void reloadData() override;
  void setCities(const std::vector<pw::CityPtr>& cities) override;
  // A new window size: the visible cards take the new size's metrics and their skies the
  // new size while the list is laid out again inside the host's animation; at its end the
  // stacking is decided anew for the new width. The same size does nothing.
  void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) override;
  void animateTransitionToSize(ui::CGSize size);
  void didTransitionToSize(ui::CGSize size);
  // An empty list keeps its footer below the status bar.
  void updateCollectionViewInsets();
  bool shouldStackCityInCell() const { return stackCities_; }
  double cardHeight() const;
  // The thin line under the status bar: it fades in once the list has scrolled 20 points,
  // out again above that, and stays away while the status bar is hidden or the list
  // switches to or from the pages.
  ui::UIView* keyLine() const { return keyLine_.get(); }
  void showKeyLine(bool show);
  void scrollViewDidScroll(ui::UIScrollView&) override;
  // The clocks tick every second while the list shows.
  void startClock();
  void stopClock();
  bool isReordering() const { return cardLayout_ && cardLayout_->isReordering(); }
  // The list's layouts: the cards' own, and the one whose pivot card grows to a page while
  // the list and the pages trade places.
  WAReorderableCardLayout& cardLayout() const { return *cardLayout_; }
  WATransitionCardLayout& transitionCardLayout() const { return *transitionCardLayout_; }
  ui::UICollectionViewLayout* installedLayout() const { return list_ ? list_->layout() : nullptr; }
  // The switch with the pages around the card of `pivot`: at progress 0 it fills the list
  // as its page, at 1 it is a card again among the others, centred when coming from the
  // pages (or where the list stood when going to them).
  void beginPivotTransition(std::int64_t pivot, bool toCardList);
  void setPivotTransitionProgress(double progress);
  void endPivotTransition();
  bool isPivotTransitioning() const { return pivotTransition_ != nullptr; }
  // A card swiped sideways (towards the leading side) slides over to show its red delete
  // button; only a tap on that button deletes the city, whose card then slides out to the
  // left while the others close the gap. A tap, a new swipe, a vertical pan
  // on the list and a switch to the pages close it again; while it shows, the footer takes
  // no touches. The local city's card is not swiped.
  bool isShowingDeleteButton() const { return open_ != nullptr; }
  CityView* cardShowingDeleteButton() const { return open_; }
  ui::UIButton* deleteButton() const { return deleteButton_.get(); }
  void cancelDeletion(bool animated = true);
  ui::UIScrollView* listView() const { return list_.get(); }
  // A drag of the card at `from` to the place of `to`: the exchanges go through the
  // container one place at a time, and the list is saved when the drag ends.
  bool dragCard(std::size_t from, std::size_t to);
  // A long press lifts a card (not the local city's, nor one showing its delete button);
  // it follows the finger, takes the place of each card it crosses and drops into its
  // slot when the finger lifts. The list is saved once, when the drop changed the order.
  std::optional<std::size_t> liftedCardIndex() const { return dragIndex_; }
  // The lifted card's carrier, while a card is lifted.
  WAPlaceholderCell* draggedView() const { return draggedView_.get(); }
  void updateUnitSwitch();
  // The provider's logo: its attribution page, or on internal installs with
  // "EasyConditionToggling" the active page's sky kept as the key-condition image.
  void logoTapped();
  ui::UIViewControllerPreviewing& previewing() { return previewing_; }
  std::shared_ptr<ui::UIViewController> previewingContextViewControllerForLocation(ui::UIViewControllerPreviewing&,
                                                                                  ui::CGPoint location) override;
  void previewingContextCommitViewController(ui::UIViewControllerPreviewing&, std::shared_ptr<ui::UIViewController>) override;

 private:
  void layoutCards();
  // Each card's sky for where the card now is in the list.
  void updateParallax();
  // Each card's text cut at the status bar's foot by as much as the installed layout
  // says, for where the list now stands.
  void updatePanOffsets();
  double panOffsetForCell(const CityView& cell, std::size_t index) const;
  void deleteSwiping(CityView* cell, ui::UIPanGestureRecognizer& pan);
  // The card slid by `slide` points (negative to the left) and the button in the room it leaves.
  void slideCard(CityView* cell, double slide);
  void showDeleteButton(CityView* cell, bool show, bool animated);
  void deleteTapped();
  void longTapped(ui::UIGestureRecognizer& press);
  void swapCellsIfNecessary();
  void autoscrollTick();
  void stopAutoscroll();
  std::shared_ptr<ui::UILongPressGestureRecognizer> press_;
  std::shared_ptr<platform::dispatch::TimerSource> autoscroll_;
  ui::CGRect slotFrame(std::size_t index) const;
  void lift(CityView& cell, bool lifted);
  std::shared_ptr<WAPlaceholderCell> draggedView_;
  std::optional<std::size_t> dragIndex_, initialDragIndex_;
  bool longPressWasCancelled_ = false;
  CityView* swiping_ = nullptr;
  CityView* open_ = nullptr;
  double swipeStart_ = 0, slide_ = 0, buttonWidth_ = 0;
  std::shared_ptr<ui::UIButton> deleteButton_;
  // Deleted cards sliding out of the list, held until they are out.
  std::vector<std::shared_ptr<CityView>> leaving_;
  std::shared_ptr<ui::UIGestureRecognizer> cancelRecognizer_;
  ui::UIViewControllerPreviewing previewing_{nullptr, this};
  std::shared_ptr<WACardListView> list_;
  std::shared_ptr<WAReorderableCardLayout> cardLayout_ = std::make_shared<WAReorderableCardLayout>();
  std::shared_ptr<WATransitionCardLayout> transitionCardLayout_ = std::make_shared<WATransitionCardLayout>();
  std::shared_ptr<ui::UICollectionViewTransitionLayout> pivotTransition_;
  double transitionStartOffset_ = 0, transitionEndOffset_ = 0;
  std::shared_ptr<ui::UIView> footer_, keyLine_;
  std::shared_ptr<ui::UIButton> unitButton_, addButton_, logoButton_;
  std::shared_ptr<platform::dispatch::TimerSource> clock_;
  bool stackCities_ = false;
};

}  // namespace weather

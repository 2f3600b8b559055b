/*
 * Runs the two views of the city list: a sideways pager with one full page per city, and a
 * scrolling list of cards that can be opened, swiped away and reordered. Both controllers keep
 * cells_ in the order of cities_, so an index means the same city in either; setCities stores the
 * list and reloadData then matches the cells to it. Frames are set in viewDidLayoutSubviews, for
 * the cards from whichever layout the list has installed. Changes to the list itself go through
 * container_, and the controllers only show their result. Open swipes, lifted cards and the switch
 * between cards and pages are kept as state that each layout pass has to respect.
 */
#include "apps/weather/container/Collections.h"

#include <algorithm>
#include <limits>
#include <cmath>

#include "apps/weather/container/ContainerViewController.h"
#include "apps/weather/pages/Layout.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Table.h"
#include "platform/weather/Formatting.h"

namespace weather {

namespace {

// The traits the window will have at `size`: a phone held sideways is compact in height.
ui::UITraitCollection traitsForSize(ui::UITraitCollection traits, ui::CGSize size) {
  // A phone at 667 by 375 becomes compact and one at 375 by 667 regular; other devices stay
  // regular at either shape. The collection is taken by value, so the view's current traits are
  // not changed.
  traits.verticalSizeClass = traits.userInterfaceIdiom == ui::UIUserInterfaceIdiom::Phone && size.height < size.width
                                 ? ui::UIUserInterfaceSizeClass::Compact
                                 : ui::UIUserInterfaceSizeClass::Regular;
  return traits;
}

double textWidth(const std::string& text, const ui::UIFont& font) {
  ui::TextLayoutParams params;
  params.text = ui::NSAttributedString(text);
  params.font = font;
  return ui::measureText(params).size.width;
}

}  // namespace

// Only the list is replaced here. The cells still show the old cities until reloadData runs
// configureCells.
void WAAbstractCollectionViewController::setCities(const std::vector<pw::CityPtr>& cities) { cities_ = cities; }

void WAAbstractCollectionViewController::installStatusBarShadow(ui::UIView& root) {
  // A soft dark fade, one point wide at its edge and stretched across the view.
  static const auto image = [] {
    // Drawn on the first call and shared by later ones, at the screen scale of that moment. A
    // scale below 1 counts as 1, so the bitmap has at least one pixel per point.
    const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
    auto drawn = ui::drawnImage(static_cast<int>(std::ceil(3 * scale)), static_cast<int>(std::ceil(20 * scale)), scale,
                                [scale](cairo_t* cr) {
                                  cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, 20 * scale);
                                  // The fade runs from 35% black at the top edge to nothing 20
                                  // points below it.
                                  cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0.35);
                                  cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
                                  cairo_set_source(cr, fade);
                                  cairo_paint(cr);
                                  cairo_pattern_destroy(fade);
                                });
    return drawn->resizableImageWithCapInsets({0, 1, 0, 0});
  }();
  statusBarShadow_ = std::make_shared<ui::UIImageView>(image);
  statusBarShadow_->setUserInteractionEnabled(false);
  statusBarShadow_->setAccessibilityIdentifier("status-bar-shadow");
  statusBarShadow_->setFrame({0, 0, root.bounds().width(), image->size().height});
  statusBarShadow_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleBottomMargin);
  // Added over what the root already holds, which is why both loadView methods call this after
  // their other views are in place; views added later would cover the shadow.
  root.addSubview(statusBarShadow_);
  showStatusBarShadow(!ui::UIApplication::sharedApplication().statusBarHidden, false);
}

void WAAbstractCollectionViewController::showStatusBarShadow(bool shown, bool animated) {
  if (!statusBarShadow_) return;
  // The block holds the shadow view itself and not the controller, so it can still finish if the
  // controller goes first.
  auto shadow = statusBarShadow_;
  auto apply = [shadow, shown] { shadow->setAlpha(shown ? 1 : 0); };
  if (!animated) return apply();
  ui::UIView::animateWithDuration(0.2, 0, ui::UIViewAnimationOptionAllowUserInteraction | ui::UIViewAnimationOptionBeginFromCurrentState, apply);
}

void WAAbstractCollectionViewController::settleStatusBarShadowAlongside(ui::UIViewControllerTransitionCoordinator& coordinator) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  coordinator.animateAlongsideTransition(
      [this, weak](ui::UIViewControllerTransitionCoordinator&) {
        // The status bar's state is read when the block runs during the transition and not when it
        // is registered, so a bar that hides with the rotation is seen in its new state.
        if (!weak.expired()) showStatusBarShadow(!ui::UIApplication::sharedApplication().statusBarHidden, false);
      },
      {});
}

bool WAAbstractCollectionViewController::shouldStackViewInCardLayout() const {
  // The order matters: view() below would load the view, so an unloaded one has to be turned away
  // first. At ordinary text sizes the name and the temperature stay side by side whatever the
  // names are.
  if (cities_.empty() || !isViewLoaded() ||
      !ui::isAccessibilityCategory(ui::UIApplication::sharedApplication().preferredContentSizeCategory())) {
    return false;
  }
  // The widest temperature a card commonly shows, 101 degrees Fahrenheit, in the card's
  // temperature font; measured once.
  static const double wideTemperature = textWidth("101°", ui::UIFont::systemFontOfSize(60, ui::UIFontWeight::Thin));
  // What is left for a name beside the temperature. In a view 320 wide, with a temperature 110
  // wide, that is 320 - 110 - 48 = 162, so a name of 170 does not fit.
  const double room =
      const_cast<WAAbstractCollectionViewController*>(this)->view()->bounds().width() - std::ceil(wideTemperature) - 48;
  const auto nameFont = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1);
  // One name that is too wide stacks the whole list, since the cards share one height.
  return std::any_of(cities_.begin(), cities_.end(),
                     [&](const pw::CityPtr& c) { return c && std::ceil(textWidth(c->name, nameFont)) > room; });
}

std::shared_ptr<CityView> WAAbstractCollectionViewController::cellForCity(const pw::City* city) const {
  // Cities are matched by identity: another object describing the same place is not found and
  // gives null, which updateUIForCity takes as nothing to update.
  for (const auto& cell : cells_) {
    if (cell->city().get() == city) return cell;
  }
  return nullptr;
}

void WAAbstractCollectionViewController::updateUIForCity(const pw::CityPtr& city) {
  if (auto cell = cellForCity(city.get())) cell->updateWeatherDisplayForCity();
}

void WAAbstractCollectionViewController::configureCells(WAWeatherCityViewMode mode, ui::UIView* parent) {
  // Cells are reused in order; one that now shows another city takes it whole.
  while (cells_.size() > cities_.size()) {
    // Cells are added and removed at the back only, so those in front keep their views and gesture
    // recognizers. The card controller's reloadData counts on this when it equips just the newly
    // added cells.
    cells_.back()->setCity(nullptr);
    cells_.back()->removeFromSuperview();
    cells_.pop_back();
  }
  while (cells_.size() < cities_.size()) {
    auto cell = std::make_shared<CityView>(mode);
    cell->attach();
    parent->addSubview(cell);
    cells_.push_back(cell);
  }
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    // Mode, city and identifier are set for reused cells too, because the city at a given index
    // may have changed. Each entry of cities_ has to be non-null here, as its name is read.
    cells_[i]->setMode(mode);
    cells_[i]->setCity(cities_[i]);
    cells_[i]->setAccessibilityIdentifier(std::string(mode == WAWeatherCityViewMode::Card ? "card:" : "page:") +
                                          cities_[i]->name);
  }
}

namespace {

// A pan that begins only when the finger's first move (past 10 points) runs along its axis:
// a horizontal one leaves the list's vertical scrolling alone, a vertical one a card's swipe.
class WAAxisPanGestureRecognizer : public ui::UIPanGestureRecognizer {
 public:
  WAAxisPanGestureRecognizer(bool horizontal, Action action) : ui::UIPanGestureRecognizer(std::move(action)), horizontal_(horizontal) {}
  // Looks through the touches for the first one at least 10 points from the start and judges by
  // that one alone, so a later turn does not change the verdict. A move of 8 across and 7 down is
  // about 10.6 long and counts as horizontal; equal parts count as vertical. Until such a touch
  // arrives the answer is false.
  bool recognize(const std::vector<ui::UITouch>& touches) override {
    if (touches.empty()) return false;
    const ui::CGPoint start = touches.front().locationInWindow;
    for (const auto& touch : touches) {
      const double dx = touch.locationInWindow.x - start.x, dy = touch.locationInWindow.y - start.y;
      if (std::hypot(dx, dy) < 10) continue;
      if ((std::fabs(dx) > std::fabs(dy)) != horizontal_) return false;
      return ui::UIPanGestureRecognizer::recognize(touches);
    }
    return false;
  }

 private:
  bool horizontal_;
};

constexpr double kDeleteButtonAnimationSeconds = 0.2;
// How long a deleted card takes to leave while the others close the gap.
constexpr double kDeleteSlideSeconds = 0.3;

}  // namespace

std::shared_ptr<ui::UIImage> WASilhouetteImage(const ui::UIImage& image, double opacity, bool mirrored) {
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  const auto size = image.size();
  // Sizes are rounded up to whole pixels and kept at 1 or more, so an empty image still gives a
  // bitmap that can be drawn into.
  const int pw = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
  auto drawn = ui::drawnImage(pw, ph, scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    if (mirrored) {
      // Moving by the width and then flipping sends x to width - x: in a glyph 22 wide, a dot at
      // 1.5 lands at 20.5 and nothing leaves the bitmap.
      cairo_translate(cr, size.width, 0);
      cairo_scale(cr, -1, 1);
    }
    image.drawInRect(cr, {0, 0, size.width, size.height});
    // Source-in keeps the glyph's coverage and takes only the white's colour and opacity.
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_IN);
    cairo_set_source_rgba(cr, 1, 1, 1, opacity);
    cairo_paint(cr);
  });
  return drawn ? drawn : nullptr;
}

WAPageBarFrames WAPageBarLayout(double width, double bottom, double inset, ui::CGSize listSize, bool rtl, double hairline) {
  WAPageBarFrames f;
  // For a width of 375, a bottom of 667, no inset and a list glyph of 22 by 15, the divider is at
  // y 623, the list button at x 338 and the 24-point provider button at x 15. Right to left they
  // trade sides: the list button goes to 15 and the provider button to 336.
  f.divider = {inset, bottom - 44, width - 2 * inset, hairline};
  f.listButton = {rtl ? inset + 37 - listSize.width : width - inset - 37, bottom - 29, listSize.width, listSize.height};
  f.providerButton = {rtl ? width - inset - 15 - 24 : inset + 15, bottom - 33.5, 24, 24};
  return f;
}

ui::CGRect WAPageDotsFrame(double viewWidth, double bottom, double dotsWidth, const ui::CGRect& provider, const ui::CGRect& list) {
  // The dots are centred in the view unless that brings them within 16 points of the provider
  // button; then they are centred between the two buttons. With a view of 375, buttons at 39 and
  // 338 and dots 266 wide, the centre gives 54.5, less than 55, so x becomes 55.5. Right to left
  // the first test is met as well, and for the mirrored bar the second formula again gives the
  // view's centre.
  const double leftmost = provider.maxX() + 16, right = list.minX();
  double x = (viewWidth - dotsWidth) / 2;
  if (x < leftmost) x = leftmost + (right - 16 - leftmost - dotsWidth) / 2;
  // Rounded to a whole point before the 5 is taken off: a bottom of 667 gives 626.
  const double y = static_cast<double>(std::nearbyint(static_cast<float>(bottom - 36))) - 5;
  return {x, y, dotsWidth, 36};
}

namespace {

// The bar's glyphs, drawn in any colour: only their shape is kept.
std::shared_ptr<ui::UIImage> listGlyph() {
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  return ui::drawnImage(static_cast<int>(std::ceil(22 * scale)), static_cast<int>(std::ceil(15 * scale)), scale, [scale](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Three rows, each a dot of radius 1.5 and a bar 2 high from x = 5 to 22, together filling the
    // 22 by 15 box that the button takes its size from.
    for (double y : {1.5, 7.5, 13.5}) {
      cairo_arc(cr, 1.5, y, 1.5, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_rectangle(cr, 5, y - 1, 17, 2);
      cairo_fill(cr);
    }
  });
}

std::shared_ptr<ui::UIImage> providerGlyph() {
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  const int px = static_cast<int>(std::ceil(24 * scale));
  return ui::drawnImage(px, px, scale, [scale](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // A rounded square with a sun cut out of it.
    ui::roundedRectPath(cr, {0, 0, 24, 24}, 5);
    // Starts a separate outline, so that cairo draws no line from the square to the circle. The
    // circle then runs in the negative direction, which under cairo's default winding rule makes
    // it a hole in the square; the small disc is filled into that hole afterwards.
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, 12, 12, 6, 2 * M_PI, 0);
    cairo_fill(cr);
    cairo_arc(cr, 12, 12, 3, 0, 2 * M_PI);
    cairo_fill(cr);
  });
}

std::shared_ptr<WATouchButton> makeBarButton(const std::shared_ptr<ui::UIImage>& glyph, bool mirrored, const char* identifier) {
  auto button = std::make_shared<WATouchButton>(ui::UIButtonType::Custom);
  // Pressing dims the white glyph from 0.45 to 0.2. The frame set here matters later:
  // viewDidLayoutSubviews reads the list button's size from it when it places the bar.
  if (glyph) {
    button->setBackgroundImage(WASilhouetteImage(*glyph, 0.45, mirrored), ui::UIControlStateNormal);
    button->setBackgroundImage(WASilhouetteImage(*glyph, 0.2, mirrored), ui::UIControlStateHighlighted);
    button->setFrame({0, 0, glyph->size().width, glyph->size().height});
  }
  // The glyphs are small: a finger anywhere near one takes it.
  button->setTouchSize({50, 100});
  button->setAccessibilityIdentifier(identifier);
  return button;
}

}  // namespace

// Pages.

void WAPageCollectionViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::colorWithRGBA(0.2, 0.4, 0.66));
  setView(root);
  pager_ = std::make_shared<ui::UIScrollView>();
  pager_->pagingEnabled = true;
  pager_->showsHorizontalScrollIndicator = false;
  pager_->setAccessibilityIdentifier("pages");
  root->addSubview(pager_);
  // The pager gets only a weak pointer to its delegate. Making it calls shared_from_this, so the
  // controller has to be owned by a shared_ptr before its view loads.
  pager_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<WAPageCollectionViewController>(shared_from_this())));
  bar_ = std::make_shared<ui::UIView>();
  bar_->setBackgroundColor(ui::UIColor::colorWithRGBA(0.15, 0.3, 0.5));
  root->addSubview(bar_);
  divider_ = std::make_shared<ui::UIView>();
  divider_->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.5));
  divider_->setUserInteractionEnabled(false);
  divider_->setAccessibilityIdentifier("bottom-divider");
  root->addSubview(divider_);
  dots_ = std::make_shared<TabScrollIndicatorView>();
  dots_->setAccessibilityIdentifier("page-dots");
  dots_->hidesForSinglePage = true;
  root->addSubview(dots_);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  providerButton_ = makeBarButton(providerGlyph(), false, "TWCButton");
  // The handler uses the bare this pointer, so it first asks the weak one whether the controller
  // still exists. The other handlers in these controllers follow the same pattern.
  providerButton_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) providerButtonPressed();
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(providerButton_);
  listButton_ = makeBarButton(listGlyph(), IsUIRTL(), "list-button");
  listButton_->setAccessibilityLabel("List");
  listButton_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) container_->showCardListFromCityAtIndex(activeIndex_, true);
  }, ui::UIControlEventTouchUpInside);
  root->addSubview(listButton_);
  // Comes after the bar, divider, dots and buttons because it lays the view out at once, and
  // viewDidLayoutSubviews uses all of them without a null check.
  reloadData();
  diagnostics_.install(*root, [this, weak]() -> pw::CityPtr {
    if (weak.expired() || !pager_) return nullptr;
    const double w = pager_->bounds().width();
    if (w <= 0) return nullptr;
    // The diagnostics take their city from the scroll position and not from activeIndex_, so
    // during a drag they already name the page that the offset points to. The range check covers
    // an offset that belongs to no page.
    const std::int64_t page = WAPageForOffset(pager_->contentOffset().x, w, cities_.size(), IsUIRTL());
    if (page < 0 || page >= static_cast<std::int64_t>(cities_.size())) return nullptr;
    return cities_[static_cast<std::size_t>(page)];
  }, [this, weak]() -> CityView* { return weak.expired() ? nullptr : activeCityView(); },
     ui::UIApplication::sharedApplication().launchedToTest());
  installStatusBarShadow(*root);
  // A page controller made anew while the app is active (a rebuilt interface) animates at once.
  if (ui::UIApplication::sharedApplication().applicationState() == ui::UIApplicationState::Active) startConditionAnimation();
}

void WAPageCollectionViewController::reloadData() {
  // Before loadView has made the pager there is nothing to fill; loadView calls this method itself
  // once there is.
  if (!pager_) return;
  configureCells(WAWeatherCityViewMode::Page, pager_.get());
  dots_->setNumberOfPages(static_cast<long>(cities_.size()));
  dots_->setNeedsDisplay();  // the first glyph follows local weather
  // The active page is kept by index, not by city. If page 4 was active and three cities remain,
  // the index falls back to 0; with no cities it becomes kNotFound, and the layout pass then
  // leaves the pager's offset alone.
  if (cities_.empty()) activeIndex_ = pw::kNotFound;
  else if (activeIndex_ == pw::kNotFound || activeIndex_ >= static_cast<std::int64_t>(cities_.size())) activeIndex_ = 0;
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void WAPageCollectionViewController::viewDidLayoutSubviews() {
  const double w = view()->bounds().width(), h = view()->bounds().height();
  // The bar ends where the safe area does; the pages stand above it.
  const double safeBottom = view()->safeAreaLayoutFrame().maxY();
  // With a height of 812 and a safe area ending at 778, the pages are 734 high and the bar's
  // background fills the remaining 78, down through the strip under the safe area. An unset safe
  // area counts as none.
  const double bottom = safeBottom > 0 ? std::min(safeBottom, h) : h;
  const double barH = 44, pageH = std::max(0.0, bottom - barH);
  pager_->setFrame({0, 0, w, pageH});
  const bool rtl = IsUIRTL();
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    // Page frames and scroll offsets both come from WAOffsetForPage, which keeps them in step when
    // the pages run right to left.
    cells_[i]->setFrame({WAOffsetForPage(static_cast<std::int64_t>(i), w, cells_.size(), rtl), 0, w, pageH});
    cells_[i]->layoutIfNeeded();
  }
  pager_->setContentSize({cells_.size() * w, pageH});
  bar_->setFrame({0, pageH, w, h - pageH});
  const WAWeatherCityViewLayoutOptions options({w, h}, view()->traitCollection());
  const double hairline = 1 / std::max(1.0, ui::UIScreen::mainScreen().scale());
  const auto bar = WAPageBarLayout(w, bottom, options.pageScrollViewInset, listButton_->frame().size, rtl, hairline);
  divider_->setFrame(bar.divider);
  listButton_->setFrame(bar.listButton);
  providerButton_->setFrame(bar.providerButton);
  dots_->setFrame(WAPageDotsFrame(w, bottom, dots_->minimumWidth(), bar.providerButton, bar.listButton));
  // Each layout pass puts the pager back on the active page, so the same city stays in view when
  // the width changes. Code that moves to another page therefore has to set activeIndex_ before a
  // layout can run.
  if (activeIndex_ != pw::kNotFound) {
    dots_->setCurrentPage(static_cast<long>(activeIndex_));
    pager_->setContentOffset({WAOffsetForPage(activeIndex_, w, cities_.size(), rtl), 0});
  }
}

void WAPageCollectionViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  settleStatusBarShadowAlongside(coordinator);
  const ui::CGSize page{size.width, std::max(0.0, size.height - 44)};
  const WAWeatherCityViewLayoutOptions options(page, traitsForSize(view()->traitCollection(), size));
  // The blocks share a copy of the cell list instead of the controller, so the cells prepared here
  // are the ones that are animated and finished, even if the city list changes in between.
  const auto cells = cells_;
  for (const auto& cell : cells) cell->willTransitionToSize(page, options);
  coordinator.animateAlongsideTransition(
      [cells, page, options](ui::UIViewControllerTransitionCoordinator&) {
        for (const auto& cell : cells) cell->animateTransitionToSize(page, options);
      },
      [cells, page](ui::UIViewControllerTransitionCoordinator&) {
        for (const auto& cell : cells) {
          cell->didTransitionToSize(page);
          // After the resize each page starts again from its top, and its weather is filled in
          // anew for the new size.
          cell->scrollView().setContentOffset({0, 0});
          cell->updateWeatherDisplayForCity();
        }
      });
}

pw::CityPtr WAPageCollectionViewController::activeCity() const {
  if (activeIndex_ == pw::kNotFound || activeIndex_ < 0 || activeIndex_ >= static_cast<std::int64_t>(cities_.size())) return nullptr;
  return cities_[static_cast<std::size_t>(activeIndex_)];
}

CityView* WAPageCollectionViewController::activeCityView() const {
  auto city = activeCity();
  return city ? cellForCity(city.get()).get() : nullptr;
}

// An index outside the list selects the first city, and an empty list selects none. Before the
// view exists the index is only stored; afterwards the forced layout moves the pager to it without
// animation.
void WAPageCollectionViewController::setActiveCityIndex(std::int64_t index) {
  if (cities_.empty()) index = pw::kNotFound;
  else if (index < 0 || index >= static_cast<std::int64_t>(cities_.size())) index = 0;
  activeIndex_ = index;
  if (pager_) {
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
  }
}

void WAPageCollectionViewController::animateSlideLeft(bool left) {
  if (!pager_ || cities_.empty() || activeIndex_ == pw::kNotFound) return;
  const auto last = static_cast<std::int64_t>(cities_.size()) - 1;
  // Left means one index lower, also in a right-to-left interface. The clamp stops at either end
  // instead of wrapping, and a step that goes nowhere returns early.
  const std::int64_t next = std::clamp<std::int64_t>(activeIndex_ + (left ? -1 : 1), 0, last);
  if (next == activeIndex_) return;
  // Set before the animated scroll starts, so that a layout pass during it aims for the new page
  // and not the old one.
  activeIndex_ = next;
  dots_->setCurrentPage(static_cast<long>(activeIndex_));
  pager_->setContentOffset({WAOffsetForPage(activeIndex_, pager_->bounds().width(), cities_.size(), IsUIRTL()), 0}, true);
  diagnostics_.updateDebugDisplay();
}

// Null clears the active index without a layout. A city that is not in the list, compared by
// pointer, leaves the current page as it is.
void WAPageCollectionViewController::setActiveCity(const pw::CityPtr& city) {
  if (!city) {
    activeIndex_ = pw::kNotFound;
    return;
  }
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    if (cities_[i] == city) return setActiveCityIndex(static_cast<std::int64_t>(i));
  }
}

// Only looks up an index and changes nothing. The local city is found by its flag, its coordinates
// being ignored, and a search for any other city skips it even at the same place. Others match
// within a millionth of a degree. No match gives 0, which is also the first city's index.
std::int64_t WAPageCollectionViewController::setActiveCityWithCoordinate(double latitude, double longitude, bool localCity) const {
  for (std::size_t i = 0; i < cities_.size(); ++i) {
    const auto& c = cities_[i];
    if (localCity ? c->isLocalWeatherCity
                  : (!c->isLocalWeatherCity && std::fabs(c->latitude - latitude) < 1e-6 && std::fabs(c->longitude - longitude) < 1e-6)) {
      return static_cast<std::int64_t>(i);
    }
  }
  return 0;
}

// Turns the pager's offset back into the active index after the user has scrolled, then saves it.
// The clamp matters when the pager is pulled past either end, where the offset lies outside the
// pages.
void WAPageCollectionViewController::followScroll() {
  const double w = pager_->bounds().width();
  if (w <= 0 || cities_.empty()) return;
  const std::int64_t page = WAPageForOffset(pager_->contentOffset().x, w, cities_.size(), IsUIRTL());
  activeIndex_ = std::clamp<std::int64_t>(page, 0, static_cast<std::int64_t>(cities_.size()) - 1);
  dots_->setCurrentPage(static_cast<long>(activeIndex_));
  container_->saveStateToDisk();
  diagnostics_.updateDebugDisplay();
}

void WAPageCollectionViewController::providerButtonPressed() {
  if (!pager_) return;
  const double w = pager_->bounds().width();
  const std::int64_t page = w > 0 ? WAPageForOffset(pager_->contentOffset().x, w, cities_.size(), IsUIRTL()) : -1;
  // With no width or no page under the current offset the tap does nothing.
  if (page < 0 || page >= static_cast<std::int64_t>(cities_.size())) return;
  // The internal sky diagnostic and the provider's page are the card list logo's too.
  if (auto* cards = container_->cardController()) cards->logoTapped();
  else ui::UIApplication::sharedApplication().openURL(kProviderAttributionURL);
}

void WAPageCollectionViewController::scrollViewWillEndDragging(ui::UIScrollView& scrolled, ui::CGPoint, ui::CGPoint* target) {
  // With targetPage_ set, the drag ends on that page wherever the finger let go; otherwise the
  // pager's own target stands.
  if (&scrolled != pager_.get() || !target || !targetPage_) return;
  *target = {WAOffsetForPage(*targetPage_, scrolled.bounds().width(), cities_.size(), IsUIRTL()), 0};
}

void WAPageCollectionViewController::scrollViewDidScroll(ui::UIScrollView& scrolled) {
  if (&scrolled != pager_.get() || scrolled.contentOffset().y > std::numeric_limits<double>::epsilon()) return;
  const double screenWidth = ui::UIScreen::mainScreen().bounds().width();
  const double x = scrolled.contentOffset().x;
  for (auto& cell : cells_) {
    // The distance from rest in screen widths. On a 320-point screen an offset of 160 gives page 0
    // a value of 0.5 and page 1 a value of -0.5. Differences below a millionth become exactly 0,
    // so a page at rest has no stagger.
    const double s = (x - cell->frame().minX()) / screenWidth;
    cell->setStaggerOffset(std::fabs(s) < 1e-6 ? 0 : s);
  }
}

void WAPageCollectionViewController::startConditionAnimation() {
  // A link that is already running is kept, so calling this twice does not double the ticks.
  if (link_) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  link_ = ui::CADisplayLink::displayLinkWithTarget([this, weak](ui::CADisplayLink& link) {
    if (weak.expired() || container_->isShowingCardList()) return;
    // Taken from the first tick that has a page to show. stopConditionAnimation leaves this value
    // alone, so after a restart the sky's time is still counted from there and does not begin
    // again at zero.
    if (animationStart_ <= 0) animationStart_ = link.timestamp();
    if (auto* page = activeCityView(); page && page->background()) page->background()->setAnimationTime(link.timestamp() - animationStart_);
  });
  link_->preferredFramesPerSecond = 30;
  link_->addToRunLoop();
}

void WAPageCollectionViewController::stopConditionAnimation() {
  // Releasing our pointer is not enough: a display link stays with its run loop until it is
  // invalidated.
  if (link_) link_->invalidate();
  link_.reset();
}

void WAPageCollectionViewController::scrollViewDidEndDecelerating(ui::UIScrollView&) { followScroll(); }
// Runs when the finger lifts even if the pager glides on; the end of the glide then calls
// followScroll again with the final offset.
void WAPageCollectionViewController::scrollViewDidEndDragging(ui::UIScrollView&, bool) { followScroll(); }

// Cards.

WACardCollectionViewController::~WACardCollectionViewController() {
  // Both timers live on the main queue and would go on ticking for a controller that no longer
  // exists.
  stopClock();
  stopAutoscroll();
}

void WACardCollectionViewController::loadView() {
  auto root = std::make_shared<ui::UIView>(ui::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(ui::UIColor::blackColor());
  setView(root);
  list_ = std::make_shared<WACardListView>();
  list_->setAccessibilityIdentifier("card-list");
  // A flick carries the list on; where it comes to rest is the layout's to say.
  list_->decelerates = true;
  std::weak_ptr<ui::UIViewController> weakList = weak_from_this();
  // The layouts count cells, not cities, so a card taken out of cells_ is out of the measurement
  // as soon as the layout is prepared again.
  list_->itemCount = [this, weakList]() -> long { return weakList.expired() ? 0 : static_cast<long>(cells_.size()); };
  list_->setLayout(cardLayout_);
  root->addSubview(list_);
  list_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<WACardCollectionViewController>(shared_from_this())));
  keyLine_ = std::make_shared<ui::UIView>();
  keyLine_->setAccessibilityIdentifier("key-line");
  keyLine_->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.33));
  keyLine_->setUserInteractionEnabled(false);
  keyLine_->setAlpha(0);
  root->addSubview(keyLine_);
  // One press for the whole list: the finger that lifted a card keeps it over the others.
  std::weak_ptr<ui::UIViewController> weakSelf = weak_from_this();
  press_ = std::make_shared<ui::UILongPressGestureRecognizer>([this, weakSelf](ui::UIGestureRecognizer& g) {
    if (!weakSelf.expired()) longTapped(g);
  });
  press_->reportsMovement = true;
  list_->addGestureRecognizer(press_);
  // The footer is a subview of the list, so it scrolls with the cards; layoutCards takes its place
  // from the layout.
  footer_ = std::make_shared<ui::UIView>();
  footer_->setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  list_->addSubview(footer_);
  unitButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::System);
  unitButton_->setAccessibilityIdentifier("unit-switch");
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  unitButton_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) container_->toggleTemperatureUnit();
  }, ui::UIControlEventTouchUpInside);
  footer_->addSubview(unitButton_);
  addButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::ContactAdd);
  addButton_->setTitle("+", ui::UIControlStateNormal);
  addButton_->setAccessibilityIdentifier("add-city");
  addButton_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) container_->showCityPicker(true);
  }, ui::UIControlEventTouchUpInside);
  footer_->addSubview(addButton_);
  logoButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
  logoButton_->setTitle(kProviderName, ui::UIControlStateNormal);
  logoButton_->setTitleColor(ui::UIColor::colorWithWhite(0.6), ui::UIControlStateNormal);
  logoButton_->setAccessibilityIdentifier("LogoButton");
  logoButton_->addTarget(this, [this, weak](ui::UIControl&) {
    if (!weak.expired()) logoTapped();
  }, ui::UIControlEventTouchUpInside);
  footer_->addSubview(logoButton_);
  installStatusBarShadow(*root);
  updateUnitSwitch();
  // Has to come last, since it ends in layoutCards, which uses the key line, the footer and the
  // footer's three buttons without checking that they exist.
  reloadData();
}

void WACardCollectionViewController::logoTapped() {
  // On an internal install with the key set, the tap saves the sky image of the active page
  // instead of opening the provider's page. Without such a page it does nothing, and a failed save
  // is only logged.
  if (PageDiagnostics::isInternalInstall() && PageDiagnostics::keyIsSet("EasyConditionToggling")) {
    auto* page = container_->pageController() ? container_->pageController()->activeCityView() : nullptr;
    if (!page || !page->background()) return;
    // Any override of the sun's height is cleared first, so that the saved picture shows the sky
    // without it.
    page->background()->setSunHeightOverride(std::nullopt);
    if (auto saved = page->background()->saveImageForKeyCondition(); !saved) {
      platform::log::Logger::get("com.orvek.weather", "0").error("The key-condition image was not kept: %{public}@",
                                                                 saved.error().description());
    }
    return;
  }
  ui::UIApplication::sharedApplication().openURL(kProviderAttributionURL);
}

void WACardCollectionViewController::updateUnitSwitch() {
  if (!unitButton_) return;
  // The brackets mark the unit in use. The button only asks the container to toggle; the title
  // changes when this method runs again.
  unitButton_->setTitle(pw::WAUserTemperatureUnit() == pw::TemperatureUnit::Celsius ? "°F / [°C]" : "[°F] / °C",
                        ui::UIControlStateNormal);
}

void WACardCollectionViewController::reloadData() {
  if (!list_) return;
  // Cells from this index on are new and still need their recognizers; reused ones have theirs,
  // and adding more would make one tap act twice. When the list shrinks the loop does not run at
  // all.
  const std::size_t before = cells_.size();
  configureCells(WAWeatherCityViewMode::Card, list_.get());
  for (std::size_t i = before; i < cells_.size(); ++i) {
    // A tap opens the city's page, or only closes an open delete button; a sideways pan
    // reveals the card's delete button.
    auto* cell = cells_[i].get();
    std::weak_ptr<ui::UIViewController> weak = weak_from_this();
    cell->addGestureRecognizer(std::make_shared<ui::UITapGestureRecognizer>([this, weak, cell](ui::UIGestureRecognizer&) {
      if (weak.expired()) return;
      // While a delete button is open or a swipe is under way, a tap on any card closes it and
      // opens no page.
      if (open_ || swiping_) return cancelDeletion();
      // The index is looked up at the moment of the tap, because the card may have moved since its
      // recognizer was made.
      for (std::size_t k = 0; k < cells_.size(); ++k) {
        if (cells_[k].get() == cell) return container_->showCityAtIndex(static_cast<std::int64_t>(k), true);
      }
    }));
    cell->addGestureRecognizer(std::make_shared<WAAxisPanGestureRecognizer>(true, [this, weak, cell](ui::UIGestureRecognizer& g) {
      if (!weak.expired()) deleteSwiping(cell, static_cast<ui::UIPanGestureRecognizer&>(g));
    }));
  }
  for (auto& cell : cells_) cell->setStacksCardView(stackCities_);
  updateCollectionViewInsets();
  updateUnitSwitch();
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void WACardCollectionViewController::setCities(const std::vector<pw::CityPtr>& cities) {
  WAAbstractCollectionViewController::setCities(cities);
  // Decided from the new names right away, while the cells still belong to the previous list;
  // layoutCards later passes the flag on to both layouts.
  stackCities_ = shouldStackViewInCardLayout();
  for (auto& cell : cells_) cell->setStacksCardView(stackCities_);
  updateCollectionViewInsets();
}

void WACardCollectionViewController::updateCollectionViewInsets() {
  if (!list_) return;
  ui::UIEdgeInsets insets;
  // Only an empty list is pushed below the status bar. With cards present the first one reaches
  // under the bar and keeps its own text clear of it.
  if (cities_.empty()) insets.top = ui::UIApplication::sharedApplication().statusBarFrame().height();
  const double shift = insets.top - list_->contentInset().top;
  if (shift == 0) return;
  list_->setContentInset(insets);
  // What the list shows stays where it is on screen.
  list_->setContentOffset({list_->contentOffset().x, list_->contentOffset().y - shift});
}

double WACardCollectionViewController::cardHeight() const {
  return CityView::cardHeight(stackCities_);
}

void WACardCollectionViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  settleStatusBarShadowAlongside(coordinator);
  auto* window = view()->window();
  // The shadow is settled in any case, but the cards are left alone when there is no window or
  // when its size does not really change.
  if (!window || (window->bounds().width() == size.width && window->bounds().height() == size.height)) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  coordinator.animateAlongsideTransition(
      [this, weak, size](ui::UIViewControllerTransitionCoordinator&) {
        if (weak.expired()) return;
        animateTransitionToSize(size);
        updateCollectionViewInsets();
      },
      [this, weak, size](ui::UIViewControllerTransitionCoordinator&) {
        if (!weak.expired()) didTransitionToSize(size);
      });
}

void WACardCollectionViewController::animateTransitionToSize(ui::CGSize size) {
  if (!list_) return;
  const WAWeatherCityViewLayoutOptions options(size, traitsForSize(view()->traitCollection(), size));
  // The visible range in the list's own coordinates, the same ones that the cell frames use.
  const double listTop = list_->contentOffset().y, listBottom = listTop + list_->bounds().height();
  for (const auto& cell : cells_) {
    // Only the cards on screen; the others take the new metrics when they next lay out.
    if (cell->frame().maxY() <= listTop || cell->frame().minY() >= listBottom) continue;
    cell->setLayoutOptions(options);
    if (cell->background()) cell->background()->animateTransitionToSize({size.width, cell->frame().height()});
  }
  // The view takes its new size and is laid out inside the animation, so the cards travel to their
  // new frames instead of jumping there afterwards.
  view()->setFrame({view()->frame().origin, size});
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  // Called by hand: the cards have changed place without a scroll, and their pan offset, parallax
  // and the key line depend on where they now are.
  scrollViewDidScroll(*list_);
}

void WACardCollectionViewController::showKeyLine(bool show) {
  if (!keyLine_) return;
  auto line = keyLine_;
  ui::UIView::animateWithDuration(0.2, 0, ui::UIViewAnimationOptionBeginFromCurrentState | ui::UIViewAnimationOptionAllowUserInteraction,
                                  [line, show] { line->setAlpha(show ? 1 : 0); });
}

double WAWeatherCellParallaxOffset(const ui::CGRect& frame, double contentOffsetY) {
  static const double screenHeight = ui::UIScreen::mainScreen().bounds().height();
  // On a screen 800 high, a card whose top is at 400 gets (400 + 80 - 200) / 800 = 0.35 when the
  // list is scrolled by 200. The screen height is read on the first call and kept.
  return (frame.minY() + 80 - contentOffsetY) / screenHeight;
}

void WACardCollectionViewController::updateParallax() {
  const double y = list_->contentOffset().y;
  for (auto& cell : cells_) cell->setParallaxOffset(WAWeatherCellParallaxOffset(cell->frame(), y));
}

double WACardCollectionViewController::panOffsetForCell(const CityView& cell, std::size_t index) const {
  const ui::NSIndexPath path{0, static_cast<long>(index)};
  const ui::CGPoint offset = list_->contentOffset();
  auto* installed = list_->layout();
  // A card layout answers for itself. The blended layout used during a switch does not pass this
  // cast and is handled below; with any other layout, or none, the card does not pan.
  if (auto* layout = dynamic_cast<WACollectionViewLayoutProtocol*>(installed)) return layout->cityViewPanOffsetForCell(cell.frame(), path, offset);
  // While the list trades places with the pages, the larger of what its two layouts say.
  if (installed && installed == pivotTransition_.get()) {
    double pan = 0;
    for (auto* layout : {static_cast<WACollectionViewLayoutProtocol*>(transitionCardLayout_.get()),
                         static_cast<WACollectionViewLayoutProtocol*>(cardLayout_.get())}) {
      pan = std::max(pan, layout->cityViewPanOffsetForCell(cell.frame(), path, offset));
    }
    return pan;
  }
  return 0;
}

void WACardCollectionViewController::updatePanOffsets() {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    auto& cell = *cells_[i];
    // Only cards in the list: the lifted one is carried by the finger, a pivot is a page.
    if (cell.mode() != WAWeatherCityViewMode::Card || cell.superview() != list_.get()) continue;
    cell.setPanOffset(panOffsetForCell(cell, i));
  }
}

void WACardCollectionViewController::scrollViewDidScroll(ui::UIScrollView& scrolled) {
  if (&scrolled != list_.get() || cities_.empty()) return;
  updatePanOffsets();
  // During a switch between cards and pages only the pan offsets follow the scroll. Parallax and
  // key line wait until it is over.
  if (container_->transitionMode() != TransitionMode::None) return;
  updateParallax();
  const double alpha = keyLine_->alpha();
  // The key line marks the lower edge of the status bar, so without a bar it has nothing to mark
  // and fades out.
  if (ui::UIApplication::sharedApplication().statusBarHidden) {
    if (alpha > 0) showKeyLine(false);
    return;
  }
  const double y = list_->contentOffset().y;
  // The line shows from 20 points of scroll on. Testing its alpha first means that a scroll which
  // changes nothing starts no new fade.
  if (y >= 20 && alpha < 1) showKeyLine(true);
  else if (y < 20 && alpha > 0) showKeyLine(false);
}

void WACardCollectionViewController::didTransitionToSize(ui::CGSize) {
  if (!list_) return;
  // The new width may leave a name more or less room beside the temperature.
  stackCities_ = shouldStackViewInCardLayout();
  // The cells learn of the change here, the two layouts in the layout pass that follows, where a
  // changed flag makes them measure again with the other card height.
  for (auto& cell : cells_) cell->setStacksCardView(stackCities_);
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void WACardCollectionViewController::viewDidLayoutSubviews() { layoutCards(); }

// Places everything in the list from the installed layout. The order matters: sizes and flags
// first, then dropping measurements that no longer fit, then preparing, then the cells, and only
// after them the open swipe, the footer and the content size.
void WACardCollectionViewController::layoutCards() {
  const double w = view()->bounds().width(), h = view()->bounds().height();
  list_->setFrame({0, 0, w, h});
  keyLine_->setFrame({0, ui::UIApplication::sharedApplication().statusBarFrame().height(), w, 0.5});
  // The footer: the switch row, then the logo in its band under it.
  constexpr double kFooterHeight = 60 + 54;
  // Both layouts get the same footer and stacking even if only one is installed, because a switch
  // blends the two and they have to agree on the card height.
  for (WACardLayout* layout : {static_cast<WACardLayout*>(cardLayout_.get()), static_cast<WACardLayout*>(transitionCardLayout_.get())}) {
    layout->setFooterReferenceSize({w, kFooterHeight});
    layout->setShouldStackCityView(stackCities_);
  }
  auto* layout = list_->layout();
  // A new list or a status bar that came or went measures the cards again.
  list_->placing = true;
  for (WACardLayout* l : {static_cast<WACardLayout*>(cardLayout_.get()), static_cast<WACardLayout*>(transitionCardLayout_.get())}) {
    // Measurements are dropped when the number of cells or the status bar's height no longer
    // matches them. A layout without a host, or not yet prepared, has nothing to drop.
    if (l->host() && l->isPrepared() && (l->numOfItems() != cells_.size() || l->textTopMarginForItemAtIndexPath({0, 0}) != WACardLayout::viewTextTopMargin()))
      l->invalidateLayout();
  }
  // The blend is built from the card layout's frames, so it cannot stay valid once those have
  // gone.
  if (pivotTransition_ && !cardLayout_->isPrepared()) pivotTransition_->invalidateLayout();
  list_->placing = false;
  layout->prepareIfNeeded();
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    // The lifted card is where the finger holds it.
    if (dragIndex_ == i) continue;
    const ui::NSIndexPath path{0, static_cast<long>(i)};
    if (auto a = layout->layoutAttributesForItemAtIndexPath(path)) cells_[i]->setFrame(a->frame);
    cells_[i]->setTextTopMargin(cardLayout_->textTopMarginForItemAtIndexPath(path));
    cells_[i]->layoutIfNeeded();
  }
  if (container_->transitionMode() == TransitionMode::None) updateParallax();
  updatePanOffsets();
  // A card gone from the list takes its open delete button with it.
  auto* slid = swiping_ ? swiping_ : open_;
  // The card may already have been destroyed, so its address is only compared and never followed.
  if (slid && std::none_of(cells_.begin(), cells_.end(), [slid](const auto& c) { return c.get() == slid; })) {
    // Cleared before cancelDeletion is called: with either pointer still set, that method would
    // try to slide a card that has left the list.
    swiping_ = open_ = nullptr;
    slid = nullptr;
    cancelDeletion(false);
  }
  // The loop above has put each card back at its slot's left edge, so an open or moving swipe has
  // to be applied again.
  if (slid) slideCard(slid, slide_);
  unitButton_->setFrame({16, 14, 120, 32});
  addButton_->setFrame({w - 56, 14, 40, 32});
  if (auto f = layout->layoutAttributesForSupplementaryViewOfKind(ui::UICollectionElementKindSectionFooter, {0, 0})) footer_->setFrame(f->frame);
  logoButton_->setFrame({std::floor((w - 240) / 2), 60, 240, 32});
  list_->setContentSize(layout->collectionViewContentSize());
}

// A layout that outlives the list measures nothing of it.
WACardListView::~WACardListView() {
  // The layout is shared with the controller and can outlive this view. Its host is cleared only
  // if it is still this list and not one that took it over since.
  if (layout_ && layout_->host() == this) layout_->setHost(nullptr);
}

void WACardListView::setLayout(std::shared_ptr<ui::UICollectionViewLayout> layout) {
  if (layout == layout_) return;
  // The old layout is released before the new one is attached, and only if this list is still its
  // host. Setting the same layout again returns above and keeps its measurements.
  if (layout_ && layout_->host() == this) layout_->setHost(nullptr);
  layout_ = std::move(layout);
  if (layout_) layout_->setHost(this);
  layoutHostLayoutInvalidated();
}

ui::CGPoint WACardListView::targetContentOffsetForEndOfDrag(ui::CGPoint proposed, ui::CGPoint velocity) {
  if (!layout_) return proposed;
  // The resting point depends on the measured frames, so the layout is brought up to date before
  // it is asked.
  layout_->prepareIfNeeded();
  return layout_->targetContentOffsetForProposedContentOffsetWithScrollingVelocity(proposed, velocity);
}

void WACardListView::layoutHostLayoutInvalidated() {
  // The controller's view places the cards; while it does, they are placed anew anyway.
  if (placing) return;
  if (auto* host = superview()) host->setNeedsLayout();
}

void WACardCollectionViewController::beginPivotTransition(std::int64_t pivot, bool toCardList) {
  // A second start during a running switch is ignored, and so is a pivot that no cell stands for.
  if (!list_ || pivotTransition_ || pivot < 0 || pivot >= static_cast<std::int64_t>(cells_.size())) return;
  const ui::NSIndexPath path{0, static_cast<long>(pivot)};
  // The pivot has to be set before the layout is prepared, since it decides which card takes the
  // full height and how far those after it move down.
  transitionCardLayout_->pivotIndexPath = path;
  transitionCardLayout_->setHost(list_.get());
  transitionCardLayout_->invalidateLayout();
  transitionCardLayout_->prepareIfNeeded();
  const double pageOffset = transitionCardLayout_->targetContentOffsetForProposedContentOffset({0, 0}).y;
  if (toCardList) {
    // From a page: the card list ends with the pivot card centred.
    cardLayout_->pivotIndexPath = path;
    transitionEndOffset_ = cardLayout_->targetContentOffsetForProposedContentOffset({0, 0}).y;
  } else {
    // Going from the cards to a page, the list already stands at the card end, so its current
    // offset is remembered.
    transitionEndOffset_ = list_->contentOffset().y;
  }
  transitionStartOffset_ = pageOffset;
  pivotTransition_ = std::make_shared<ui::UICollectionViewTransitionLayout>(transitionCardLayout_, cardLayout_);
  // Progress 0 is the page end and 1 the card end, whichever way the switch runs. It is set before
  // the blend is installed, so that the first layout already shows the right end.
  pivotTransition_->setTransitionProgress(toCardList ? 0 : 1);
  list_->setLayout(pivotTransition_);
  setPivotTransitionProgress(toCardList ? 0 : 1);
}

void WACardCollectionViewController::setPivotTransitionProgress(double progress) {
  if (!pivotTransition_) return;
  pivotTransition_->setTransitionProgress(std::clamp(progress, 0.0, 1.0));
  // The cards and the content size are laid out for the new progress first, and the list is
  // scrolled afterwards. With a pivot whose page is at 320 and whose centred card is at 170, half
  // way gives 245.
  layoutCards();
  // The list follows the pivot card from its page's place to its card's.
  const double y = transitionStartOffset_ + (transitionEndOffset_ - transitionStartOffset_) * pivotTransition_->transitionProgress();
  list_->setContentOffset({0, y});
}

void WACardCollectionViewController::endPivotTransition() {
  if (!pivotTransition_) return;
  // Both values are read before pivotTransition_ is released, because the final scroll position
  // depends on them.
  const double end = transitionEndOffset_;
  const bool cards = pivotTransition_->transitionProgress() >= 1;
  pivotTransition_.reset();
  list_->setLayout(cardLayout_);
  transitionCardLayout_->pivotIndexPath.reset();
  transitionCardLayout_->setHost(nullptr);
  // With a pivot left behind, the layout would go on pulling each later scroll to that card
  // instead of letting it rest where it was heading.
  cardLayout_->pivotIndexPath.reset();
  cardLayout_->invalidateLayout();
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  // The cards rest where the switch put them: centred on the pivot, or where they stood.
  if (cards) list_->setContentOffset({0, end});
}

void WACardCollectionViewController::startClock() {
  // The clocks are set at once, also when the timer is already running, so that a list coming back
  // into view does not show an old time until the next tick.
  for (auto& cell : cells_) cell->updateClock();
  if (clock_) return;
  clock_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  clock_->setEventHandler([this, weak] {
    if (weak.expired()) return;
    for (auto& cell : cells_) cell->updateClock();
  });
  clock_->scheduleRepeating(1.0, 1.0);
  clock_->start();
}

void WACardCollectionViewController::stopClock() {
  if (clock_) clock_->cancel();
  clock_.reset();
}

void WACityPreviewViewController::loadView() {
  auto page = std::make_shared<CityView>(WAWeatherCityViewMode::Page);
  page->attach();
  // The preview is a full page the size of the screen, made from a cell of its own, so the list's
  // card is not touched.
  page->setFrame(ui::UIScreen::mainScreen().bounds());
  page->setCity(city_);
  setView(page);
}

std::shared_ptr<ui::UIViewController> WACardCollectionViewController::previewingContextViewControllerForLocation(
    ui::UIViewControllerPreviewing&, ui::CGPoint location) {
  for (const auto& cell : cells_) {
    // The location is compared with the cell frames directly, so it has to be in the list's
    // content coordinates. A point on no card gives null.
    if (cell->frame().contains(location) && cell->city()) return std::make_shared<WACityPreviewViewController>(cell->city());
  }
  return nullptr;
}

void WACardCollectionViewController::previewingContextCommitViewController(ui::UIViewControllerPreviewing&,
                                                                           std::shared_ptr<ui::UIViewController> preview) {
  auto* cityPreview = dynamic_cast<WACityPreviewViewController*>(preview.get());
  if (!cityPreview) return;
  const auto& list = container_->cities();
  // The position is looked up now and not when the preview was made, as the order may have changed
  // meanwhile.
  const auto it = std::find(list.begin(), list.end(), cityPreview->city());
  // A city that left the list while it was previewed has no page to show.
  if (it == list.end()) return;
  container_->showCityAtIndex(it - list.begin(), true);
}

void WACardCollectionViewController::deleteSwiping(CityView* cell, ui::UIPanGestureRecognizer& pan) {
  const bool rtl = IsUIRTL();
  switch (pan.state()) {
    case ui::UIGestureRecognizerState::Began: {
      swiping_ = nullptr;
      // A new swipe only closes an open button; the local city is never swiped.
      const bool local = !cells_.empty() && cells_.front().get() == cell && cell->city() && cell->city()->isLocalWeatherCity;
      // swiping_ stays null after a refusal, and the later moves of the same finger are then
      // dropped by the check against it below.
      if (open_ || local || container_->transitionMode() != TransitionMode::None) return cancelDeletion();
      swiping_ = cell;
      swipeStart_ = slide_ = 0;
      return;
    }
    case ui::UIGestureRecognizerState::Changed:
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled: {
      // Lets only the card whose swipe was accepted move, and ignores the rest of a refused one.
      if (swiping_ != cell) return;
      const double d = pan.translationInView(list_.get()).x;
      // The button is made with the first move toward the side that reveals it: left, or right in
      // a right-to-left interface. A finger that starts the other way finds no button and moves
      // nothing.
      if (!deleteButton_ && (rtl ? d >= 0 : d <= 0)) {
        deleteButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
        deleteButton_->setTitle("Delete", ui::UIControlStateNormal);
        deleteButton_->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
        deleteButton_->titleLabel().setFont(ui::UIFont::systemFontOfSize(18));
        deleteButton_->setBackgroundColor(ui::UIColor::systemRedColor());
        deleteButton_->setAccessibilityIdentifier("delete-city");
        deleteButton_->setClipsToBounds(true);
        // The title is measured with practically no width limit and gets 30 points of room. The
        // result is both the button's width and the farthest a card can slide.
        buttonWidth_ = deleteButton_->titleLabel().sizeThatFits({1e9, cell->frame().height()}).width + 30;
        std::weak_ptr<ui::UIViewController> weak = weak_from_this();
        deleteButton_->addTarget(this, [this, weak](ui::UIControl&) {
          if (!weak.expired()) deleteTapped();
        }, ui::UIControlEventTouchUpInside);
        list_->addSubview(deleteButton_);
      }
      if (!deleteButton_) return;
      // With a button 80 wide, a pull of -100 stops at -80 and a push of 30 stays at 0. Right to
      // left the range is 0 to 80.
      const double slide = rtl ? std::clamp(swipeStart_ + d, 0.0, buttonWidth_) : std::clamp(swipeStart_ + d, -buttonWidth_, 0.0);
      slideCard(cell, slide);
      if (pan.state() == ui::UIGestureRecognizerState::Changed) return;
      // Cleared before the button is settled: the code that removes a closed button leaves it in
      // place as long as a swipe is under way.
      swiping_ = nullptr;
      // Only a full pull keeps the button open; with a width of 80, letting go at 79 closes it. A
      // cancelled gesture is settled in the same way as an ended one.
      showDeleteButton(cell, std::fabs(slide) >= buttonWidth_, true);
      return;
    }
    default:
      return;
  }
}

void WACardCollectionViewController::slideCard(CityView* cell, double slide) {
  // Remembered so that layoutCards can slide the card out again after placing it in its slot.
  slide_ = slide;
  const auto f = cell->frame();
  cell->setFrame({slide, f.minY(), f.width(), f.height()});
  if (!deleteButton_) return;
  const double w = list_->bounds().width();
  // The button fills just the strip the card has left. In a list 320 wide, a slide of -80 puts it
  // at 240 with a width of 80; a slide of 80 puts it at 0.
  deleteButton_->setFrame({slide < 0 ? w + slide : 0, f.minY(), std::fabs(slide), f.height()});
  list_->bringSubviewToFront(deleteButton_.get());
}

void WACardCollectionViewController::showDeleteButton(CityView* cell, bool show, bool animated) {
  const double slide = show ? (IsUIRTL() ? buttonWidth_ : -buttonWidth_) : 0;
  open_ = show ? cell : nullptr;
  // Taken off first in either case, so that opening again does not attach the same recognizer
  // twice.
  if (cancelRecognizer_ && list_) list_->removeGestureRecognizer(cancelRecognizer_.get());
  if (show) {
    // A vertical pan anywhere on the list closes the button.
    if (!cancelRecognizer_) {
      std::weak_ptr<ui::UIViewController> weak = weak_from_this();
      cancelRecognizer_ = std::make_shared<WAAxisPanGestureRecognizer>(false, [this, weak](ui::UIGestureRecognizer& g) {
        if (!weak.expired() && g.state() == ui::UIGestureRecognizerState::Began) cancelDeletion();
      });
    }
    list_->addGestureRecognizer(cancelRecognizer_);
  }
  // While the button is open, a touch on the footer does not reach the unit, add or logo buttons.
  footer_->setUserInteractionEnabled(!show);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Runs after the slide and checks the state again, because a new swipe may have begun during the
  // animation and then needs the button that this would remove.
  auto done = [this, weak, show](bool) {
    // A button closed and not opened again meanwhile goes.
    if (weak.expired() || show || open_ || swiping_ || !deleteButton_) return;
    deleteButton_->removeFromSuperview();
    deleteButton_.reset();
    slide_ = 0;
  };
  if (!animated) {
    slideCard(cell, slide);
    return done(true);
  }
  ui::UIView::animateWithDuration(kDeleteButtonAnimationSeconds, [this, cell, slide] { slideCard(cell, slide); }, done);
}

void WACardCollectionViewController::cancelDeletion(bool animated) {
  // With no card to move, only what is left over is cleared: button, recognizer and the footer's
  // block. Callers that null both pointers first use this to drop the button without sliding a
  // card back.
  if (!open_ && !swiping_) {
    if (deleteButton_) deleteButton_->removeFromSuperview();
    deleteButton_.reset();
    if (cancelRecognizer_ && list_) list_->removeGestureRecognizer(cancelRecognizer_.get());
    if (footer_) footer_->setUserInteractionEnabled(true);
    return;
  }
  auto* cell = open_ ? open_ : swiping_;
  // Cleared so that the clean-up at the end of the closing slide finds no swipe and removes the
  // button.
  swiping_ = nullptr;
  showDeleteButton(cell, false, animated);
}

void WACardCollectionViewController::deleteTapped() {
  auto* cell = open_;
  if (!cell) return;
  const auto city = cell->city();
  const auto at = std::find_if(cells_.begin(), cells_.end(), [cell](const auto& c) { return c.get() == cell; });
  // A card without a city, or one no longer among the cells, cannot be deleted; the button is
  // closed instead.
  if (!city || at == cells_.end()) return cancelDeletion(false);
  // The card leaves from where it was slid to; its button goes at once.
  open_ = swiping_ = nullptr;
  // With the pointers and the slide cleared, cancelDeletion removes the button and leaves the card
  // where it was pulled to, which is where its exit begins.
  slide_ = 0;
  cancelDeletion(false);
  const auto index = static_cast<std::size_t>(at - cells_.begin());
  const ui::NSIndexPath path{0, static_cast<long>(index)};
  cardLayout_->deleteIndexPath = path;
  // Asked while the card is still counted, so the answer is its own slot moved one card width to
  // the left.
  const auto out = cardLayout_->finalLayoutAttributesForDisappearingItemAtIndexPath(path);
  cardLayout_->deleteIndexPath.reset();
  // Taken out of the list before the city goes, so that the others keep their cards and
  // only close the gap, the footer with them.
  std::shared_ptr<CityView> leaving = *at;
  cells_.erase(at);
  // The frames of the other subviews before the gap closes. They are held weakly, since a view may
  // be gone by the time the city has been deleted.
  std::vector<std::pair<std::weak_ptr<ui::UIView>, ui::CGRect>> before;
  for (auto& v : list_->subviews()) {
    if (v != leaving) before.emplace_back(v, v->frame());
  }
  if (!container_->deleteCity(city, true)) {
    // The deletion was refused: the cell returns to its old index, so cells and cities match
    // again, and the layout puts it back in its slot.
    cells_.insert(cells_.begin() + static_cast<long>(index), leaving);
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
    return;
  }
  leaving->setUserInteractionEnabled(false);
  // The card has left cells_, so this list is what keeps it alive until its animation ends. It
  // takes no more touches on the way out.
  leaving_.push_back(leaving);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  ui::UIView::animateWithDuration(
      kDeleteSlideSeconds,
      [&] {
        for (auto& [weakView, was] : before) {
          auto v = weakView.lock();
          if (!v || v->superview() != list_.get()) continue;
          const ui::CGRect now = v->frame();
          if (now == was) continue;
          // The view already stands at its new frame. It is first set back without animation, and
          // the assignment that follows then moves it across the gap.
          ui::UIView::performWithoutAnimation([&v, was = was] { v->setFrame(was); });
          v->setFrame(now);
        }
        if (out) leaving->setFrame(out->frame);
      },
      [this, weak, raw = leaving.get()](bool) {
        if (weak.expired()) return;
        // The card is looked up by address, so a completion that comes after the card has already
        // been dropped finds nothing and stops.
        const auto it = std::find_if(leaving_.begin(), leaving_.end(), [raw](const auto& c) { return c.get() == raw; });
        if (it == leaving_.end()) return;
        auto gone = *it;
        leaving_.erase(it);
        gone->removeFromSuperview();
        gone->setCity(nullptr);
      });
}

ui::CGRect WACardCollectionViewController::slotFrame(std::size_t index) const {
  // Gives the slot that the card layout assigns to an index, not the place where the cell is now.
  // For a lifted card or one slid aside the two differ.
  cardLayout_->prepareIfNeeded();
  return cardLayout_->frameForItem(static_cast<std::int64_t>(index));
}

void WACardCollectionViewController::lift(CityView& cell, bool lifted) {
  std::shared_ptr<CityView> shared;
  // The placeholder shares ownership of the card, so the shared pointer is looked up first. A view
  // that is not among the cells is ignored.
  for (const auto& c : cells_)
    if (c.get() == &cell) shared = c;
  if (!shared) return;
  if (lifted) {
    // The card rides in the placeholder, over the others, a little larger and see-through.
    if (!draggedView_) {
      draggedView_ = std::make_shared<WAPlaceholderCell>();
      draggedView_->setAccessibilityIdentifier("dragged-card");
      draggedView_->setUserInteractionEnabled(false);
    }
    // Read before the card moves into the placeholder, because setCityView resizes it to the
    // placeholder's bounds and its frame no longer tells its place in the list.
    const auto frame = cell.frame();
    // A placeholder kept from before may still be enlarged, and a frame set under a transform
    // would be wrong. The transform is therefore cleared, the frame set and the scale put back.
    draggedView_->setTransform(ui::CGAffineTransform::identity());
    draggedView_->setFrame(frame);
    draggedView_->setCityView(shared);
    if (draggedView_->superview() != list_.get()) list_->addSubview(draggedView_);
    list_->bringSubviewToFront(draggedView_.get());
    draggedView_->setTransform(ui::CGAffineTransform::makeScale(1.1, 1.1));
    draggedView_->setAlpha(0.75);
    // Computed from the frame the card had in the list, so its sky does not jump at the moment it
    // is lifted.
    draggedView_->setParallaxOffset(WAWeatherCellParallaxOffset(frame, list_->contentOffset().y));
    return;
  }
  if (!draggedView_ || draggedView_->cityView() != &cell) return;
  // Back into the list where the placeholder stood; the caller puts it in its slot.
  const auto at = draggedView_->frame();
  draggedView_->setCityView(nullptr);
  cell.setFrame(at);
  list_->addSubview(shared);
  // During a swap dragIndex_ is still set and the placeholder stays for the next card. At the end
  // of a drag the index is cleared before this call, and the placeholder goes.
  if (!dragIndex_) {
    draggedView_->removeFromSuperview();
    draggedView_.reset();
  }
}

WAPlaceholderCell::WAPlaceholderCell(ui::CGRect frame) : ui::UIView(frame) { setClipsToBounds(true); }

void WAPlaceholderCell::setBackgroundView(std::shared_ptr<ui::UIView> background) {
  if (background == background_) return;
  if (background_) background_->removeFromSuperview();
  background_ = std::move(background);
  if (!background_) return;
  // Kept underneath the city view in whichever order the two are set.
  if (cityView_ && cityView_->superview() == this) insertSubviewBelow(background_, cityView_.get());
  else addSubview(background_);
}

void WAPlaceholderCell::setCityView(std::shared_ptr<CityView> cityView) {
  if (cityView == cityView_) return;
  // The old view is removed only if it is still in here; one that has since moved to another
  // parent is left there.
  if (cityView_ && cityView_->superview() == this) cityView_->removeFromSuperview();
  cityView_ = std::move(cityView);
  if (!cityView_) return;
  cityView_->setFrame(bounds());
  cityView_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  if (background_ && background_->superview() == this) insertSubviewAbove(cityView_, background_.get());
  else addSubview(cityView_);
}

void WAPlaceholderCell::setParallaxOffset(double offset) {
  // Without a background of its own, the placeholder hands the offset on to the card it carries.
  if (!background_) {
    if (cityView_) cityView_->setParallaxOffset(offset);
    return;
  }
  // The same travel as a card's own sky.
  const double c = std::clamp(offset, 0.0, 1.0);
  const auto f = background_->frame();
  // An offset of 0.35 moves the background up by 28 points when the travel is 80. Values outside 0
  // to 1 are held at the ends.
  background_->setFrame({f.minX(), c * -(GraphicQuality() > 0 ? 80.0 : 150.0), f.width(), f.height()});
}

void WACardCollectionViewController::longTapped(ui::UIGestureRecognizer& press) {
  const auto p = press.locationInView(list_.get());
  // The finger holds the card 14 points under its middle.
  const ui::CGPoint held{list_->bounds().width() / 2, p.y - 14};
  switch (press.state()) {
    case ui::UIGestureRecognizerState::Began: {
      longPressWasCancelled_ = false;
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < cells_.size(); ++i)
        if (slotFrame(i).contains(p)) index = i;
      // When a local city leads the list its card cannot be lifted, just as it cannot be swiped.
      const bool local = index == 0u && cities_[0]->isLocalWeatherCity;
      if (!index || open_ || swiping_ || local || container_->transitionMode() != TransitionMode::None) {
        cancelDeletion();
        // The finger is still down, and this makes the rest of the same press do nothing. The next
        // press clears it.
        longPressWasCancelled_ = true;
        return;
      }
      // Set before the lift, so that a layout pass from now on leaves this card to the finger.
      initialDragIndex_ = dragIndex_ = index;
      cardLayout_->beginReorderingWithInitialDragIndex(static_cast<std::int64_t>(*index));
      auto* cell = cells_[*index].get();
      ui::UIView::animateWithDuration(0.2, [this, cell, held] {
        lift(*cell, true);
        if (draggedView_) draggedView_->setCenter(held);
      });
      return;
    }
    case ui::UIGestureRecognizerState::Changed: {
      if (longPressWasCancelled_ || !dragIndex_) return;
      // Comes first because it may change dragIndex_, and the slot below has to be the one the
      // card has now.
      swapCellsIfNecessary();
      // Near an edge of the list it scrolls on its own while the finger stays.
      const auto slot = slotFrame(*dragIndex_);
      const auto b = list_->bounds();
      const double h = slot.height(), footer = 60 + 54;
      // Scrolling stops once the slot is a full card away from both ends, the footer counted at
      // the lower one. With cards of 100 and a view from 200 to 800, that means a slot between 300
      // and 586. Outside that range one timer is started, and autoscrollTick decides whether the
      // finger is close enough to the edge.
      if (slot.minY() >= b.minY() + h && slot.maxY() <= b.maxY() - footer - h) stopAutoscroll();
      else if (!autoscroll_) {
        autoscroll_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
        std::weak_ptr<ui::UIViewController> weak = weak_from_this();
        autoscroll_->setEventHandler([this, weak] {
          if (!weak.expired()) autoscrollTick();
        });
        autoscroll_->scheduleRepeating(0.25, 0.02);
        autoscroll_->start();
      }
      return;
    }
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled: {
      stopAutoscroll();
      if (longPressWasCancelled_ || !dragIndex_) return;
      const std::size_t current = *dragIndex_;
      // Compares only the two ends of the drag: a card carried away and brought back counts as
      // unmoved and saves nothing.
      const bool moved = initialDragIndex_ != dragIndex_;
      // Cleared before the card is lowered, since lift gives up the placeholder only when no drag
      // is running, and layoutCards then places the card again.
      dragIndex_.reset();
      initialDragIndex_.reset();
      cardLayout_->endReordering();
      // The list may have become shorter while the finger was down.
      if (current < cells_.size()) {
        auto* cell = cells_[current].get();
        const auto slot = slotFrame(current);
        ui::UIView::animateWithDuration(0.2, [this, cell, slot] {
          lift(*cell, false);
          cell->setFrame(slot);
        });
      }
      // Saved once, when the drop changed the order, and told to the weather pane.
      if (moved) container_->notifyOfCityListPrefChange();
      return;
    }
    default:
      return;
  }
}

void WACardCollectionViewController::swapCellsIfNecessary() {
  if (!dragIndex_ || !press_) return;
  const auto p = press_->locationInView(list_.get());
  const std::size_t current = *dragIndex_;
  std::optional<std::size_t> target;
  // The finger's place is taken in the list's content coordinates, where the slots are measured.
  // Above, below or beside the cards there is no target, and the card just follows the finger.
  if (const auto at = cardLayout_->indexForItemAtPoint(p); at != kCardLayoutNotFound) target = static_cast<std::size_t>(at);
  // The local city keeps the first place.
  if (target && *target != current && !(*target == 0 && cities_[0]->isLocalWeatherCity)) {
    // The dragged city moves into the card of its new place, which is the lifted one now.
    lift(*cells_[current], false);
    // The new index is in place before the cities are exchanged, so a layout pass during the
    // exchange skips the right card. It was not cleared when the old card was lowered, which is
    // what kept the placeholder.
    dragIndex_ = target;
    cardLayout_->setCurrentDragIndex(static_cast<std::int64_t>(*target));
    container_->exchangeCityAtIndex(static_cast<std::int64_t>(current), static_cast<std::int64_t>(*target), false);
    // The cells keep their places and only the cities trade, so the card to carry is now the one
    // at the new index.
    if (*dragIndex_ < cells_.size()) lift(*cells_[*dragIndex_], true);
  }
  if (draggedView_) draggedView_->setCenter({list_->bounds().width() / 2, p.y - 14});
  // Called by hand so that pan offsets and parallax follow the cards after a swap even when the
  // list itself has not scrolled.
  scrollViewDidScroll(*list_);
}

void WACardCollectionViewController::autoscrollTick() {
  if (!dragIndex_ || !press_) return stopAutoscroll();
  // The finger's depth in the 50-point zone at either edge sets the step: 2 points a tick at
  // its inner edge, 10 at its outer one, more beyond.
  const auto frame = list_->frame();
  // Taken in the superview's coordinates, like the list's frame: they do not move with the
  // content, so a still finger keeps the same depth while the list scrolls.
  const double y = press_->locationInView(list_->superview()).y;
  const double visibleBottom = list_->contentOffset().y + list_->bounds().height();
  double step = 0;
  if (y > frame.maxY() - 50 && visibleBottom < list_->contentSize().height) {
    // The step grows with the square of the depth: half way into the zone t is 0.5 and the step is
    // 2 + 8 * 0.25 = 4 points. At the end of the content the branch is not taken and the timer
    // stops.
    const double t = (y - (frame.maxY() - 50)) / 50;
    step = std::max(2.0, std::floor(2 + 8 * t * t));
  } else if (y < frame.minY() + 50 && list_->contentOffset().y > 0) {
    const double t = ((frame.minY() + 50) - y) / 50;
    step = -std::max(2.0, std::floor(2 + 8 * t * t));
  } else {
    return stopAutoscroll();
  }
  // The farthest offset at which the content still fills the view, or 0 if it is shorter. The last
  // step is cut to it.
  const double most = std::max(0.0, list_->contentSize().height - list_->bounds().height());
  list_->setContentOffset({list_->contentOffset().x, std::clamp(list_->contentOffset().y + step, 0.0, most)});
  // The cards have moved under a still finger, so it may now be over another slot.
  swapCellsIfNecessary();
}

void WACardCollectionViewController::stopAutoscroll() {
  if (autoscroll_) autoscroll_->cancel();
  autoscroll_.reset();
}

bool WACardCollectionViewController::dragCard(std::size_t from, std::size_t to) {
  // A bad index is refused before anything starts, so a false result means that no drag began and
  // nothing was exchanged.
  if (from >= cities_.size() || to >= cities_.size()) return false;
  // The local city keeps the first place.
  if (cities_[from]->isLocalWeatherCity || cities_[to]->isLocalWeatherCity) return false;
  cardLayout_->beginReorderingWithInitialDragIndex(static_cast<std::int64_t>(from));
  std::size_t at = from;
  // Moves the city by trading with one neighbour at a time, so those it passes each shift by one
  // and keep their order. From 1 to 3, the cities L, A, B, C become L, B, A, C and then L, B, C,
  // A. Equal indices exchange nothing, yet the end of the drag is still announced.
  while (at != to) {
    const std::size_t next = at < to ? at + 1 : at - 1;
    container_->exchangeCityAtIndex(static_cast<std::int64_t>(at), static_cast<std::int64_t>(next), false);
    at = next;
    cardLayout_->setCurrentDragIndex(static_cast<std::int64_t>(at));
  }
  cardLayout_->endReordering();
  // Saved once, when the drag ends, and told to the weather pane.
  container_->notifyOfCityListPrefChange();
  return true;
}

}  // namespace weather

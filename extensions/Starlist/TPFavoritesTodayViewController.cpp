/*
 * Adapts the favorites grid to a widget: it caps the tiles, offers the host a larger display mode
 * when there are enough favorites, and reports a preferred size. An update reloads the favorites
 * and passes them through setFavoritesEntries, whose completion tells whether they changed; a
 * change reloads the grid, lays it out, sizes the widget and then answers the host. Calls to the
 * extension context are skipped when there is none.
 */
#include "extensions/Starlist/TPFavoritesTodayViewController.h"

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"

namespace starlist {

namespace ui = platform::ui;
namespace widgets = platform::widgets;

void TPFavoritesTodayViewController::viewDidLoad() {
  // The telephony UI's own text for an empty list; without its bundle, no title.
  std::string title;
  if (auto bundle = platform::bundle::Bundle::bundleWithIdentifier(kTPFrameworkBundleIdentifier))
    title = bundle->localizedString("CNFAVORITES_CONTENT_UNAVAILABLE_TITLE", "", "TPFavorites");
  // A title equal to its key means no translation was found, and the key must not appear on
  // screen.
  if (title == "CNFAVORITES_CONTENT_UNAVAILABLE_TITLE") title.clear();
  // Set before the base class's viewDidLoad, so the view is in place when that runs.
  contentUnavailableView = widgets::widgetContentUnavailableViewWithTitle(title);
  TPFavoritesViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::colorWithRGBA(30 / 255.0, 30 / 255.0, 31 / 255.0, 1));
}

void TPFavoritesTodayViewController::setFavoritesEntries(std::vector<platform::contacts::TPFavoritesEntry> entries,
                                                         std::function<void(bool)> completion) {
  TPFavoritesViewController::setFavoritesEntries(std::move(entries), std::move(completion));
  // Counts the stored favorites rather than the tiles shown, and reads them after the base call: 4
  // stay compact, 5 offer the expanded mode.
  if (auto* context = extensionContext())
    context->setWidgetLargestAvailableDisplayMode(favoritesController().entries().size() > kStarlistExpandedAbove
                                                      ? widgets::NCWidgetDisplayModeExpanded
                                                      : widgets::NCWidgetDisplayModeCompact);
}

// Limits only what is shown; with 12 favorites the grid reports 8 and the controller keeps all 12.
long TPFavoritesTodayViewController::collectionViewNumberOfItemsInSection(ui::UICollectionView& view, long section) {
  return std::min<long>(TPFavoritesViewController::collectionViewNumberOfItemsInSection(view, section), kStarlistMaximumEntries);
}

void TPFavoritesTodayViewController::widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Shared because std::function needs a callable it can copy, and each copy then refers to the
  // same completion.
  auto answer = std::make_shared<UpdateCompletion>(std::move(completion));
  (void)favoritesController().reload();
  setFavoritesEntries(favoritesController().entries(), [weak, answer](bool changed) {
    auto self = std::static_pointer_cast<TPFavoritesTodayViewController>(weak.lock());
    if (changed && self && self->collectionView()) {
      // The grid's update is a reload here; the size follows once it has laid out.
      self->collectionView()->reloadData();
      // The content height read by the sizing step depends on this layout, so it has to come
      // first.
      self->collectionView()->layoutIfNeeded();
      auto* context = self->extensionContext();
      self->updatePreferredSizeForSize(
          context ? context->widgetMaximumSizeForDisplayMode(context->widgetActiveDisplayMode()) : ui::CGSize{});
    }
    // Outside the block above, so the host is answered even when nothing changed or the controller
    // has gone.
    if (*answer) (*answer)(changed ? widgets::NCUpdateResultNewData : widgets::NCUpdateResultNoData);
  });
}

void TPFavoritesTodayViewController::updatePreferredSizeForSize(ui::CGSize size) {
  ++resizes_;
  const ui::CGSize content = contentSize();
  // A size of zero by zero means no limit. Content 220 high becomes 110 under a maximum of 375 by
  // 110, and stays 220 under a zero size.
  const double height = size.width == 0 && size.height == 0 ? content.height : std::min(content.height, size.height);
  preferredContentSize = {content.width, height};
}

void TPFavoritesTodayViewController::widgetActiveDisplayModeDidChange(widgets::NCWidgetDisplayMode, ui::CGSize maximum) {
  updatePreferredSizeForSize(maximum);
}

// Opens through the host's context; without one the tap has no effect.
void TPFavoritesTodayViewController::openFavoriteURL(const std::string& url) {
  if (auto* context = extensionContext()) context->openURL(url, {});
}

const platform::bundle::Factory& StarlistRegisterClasses(platform::bundle::ClassRegistry& registry) {
  return registry.registerClass<TPFavoritesTodayViewController, ui::UIViewController>(kStarlistPrincipalClass);
}

}  // namespace starlist

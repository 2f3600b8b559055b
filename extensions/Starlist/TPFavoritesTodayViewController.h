// Starlist's principal controller: the telephone favorites in the Today view. It is the
// favorites grid with the widget's behaviour added: an empty-state view, at most eight
// entries, the expanded mode offered above four, its height, and the host's update call.
//
// Contract (main queue): every update call is answered exactly once, with new data when
// the shown entries changed and no data when they did not; only a change resizes.
#pragma once

#include <memory>

#include "platform/bundle/ClassRegistry.h"
#include "platform/contactsui/TPFavoritesViewController.h"
#include "platform/widgets/NCWidget.h"

namespace starlist {

inline constexpr const char* kStarlistPrincipalClass = "TPFavoritesTodayViewController";
inline constexpr const char* kTPFrameworkBundleIdentifier = "com.orvek.TelephonyUI";
inline constexpr std::size_t kStarlistMaximumEntries = 8;
inline constexpr std::size_t kStarlistExpandedAbove = 4;

class TPFavoritesTodayViewController : public platform::contactsui::TPFavoritesViewController,
                                       public platform::widgets::NCWidgetProviding {
 public:
  using TPFavoritesViewController::TPFavoritesViewController;
  std::string className() const override { return kStarlistPrincipalClass; }

  void viewDidLoad() override;
  void setFavoritesEntries(std::vector<platform::contacts::TPFavoritesEntry> entries, std::function<void(bool)> completion) override;
  long collectionViewNumberOfItemsInSection(platform::ui::UICollectionView& view, long section) override;
  void widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) override;
  void widgetActiveDisplayModeDidChange(platform::widgets::NCWidgetDisplayMode mode, platform::ui::CGSize maximum) override;
  void updatePreferredSizeForSize(platform::ui::CGSize size);
  std::size_t resizes() const { return resizes_; }

 protected:
  void openFavoriteURL(const std::string& url) override;

 private:
  std::size_t resizes_ = 0;
};

// Registers the principal class in `registry` (the process's own by default): the bundle's
// entry hands it the host's; a host that links the widget itself registers it directly.
const platform::bundle::Factory& StarlistRegisterClasses(
    platform::bundle::ClassRegistry& registry = platform::bundle::ClassRegistry::shared());

}  // namespace starlist

#include "platform/settings/companion/BPSCompanionPages.h"

#include <algorithm>

#include "platform/settings/PSHost.h"
#include "platform/settings/companion/BPSStyle.h"

namespace platform::settings {

void BPSApplyStyleToNavBar(ui::UINavigationBar& bar) { BPSApplyStyleToNavBarOptions(bar, 0); }

void BPSApplyStyleToNavBarOptions(ui::UINavigationBar& bar, unsigned options) {
  bar.barStyle = ui::UIBarStyle::Black;
  bar.translucent = (options & 1) != 0;
  bar.barTintColor = BPSBackgroundColor();
  bar.setTintColor(BPSVazudaTintColor());
  bar.titleTextAttributes.foregroundColor = BPSTextColor();
}

std::shared_ptr<ui::UIImage> BPSThumbnailGenerator::scaledImageForImage(const std::shared_ptr<ui::UIImage>& image,
                                                                        ui::CGSize desiredSize, double scale) {
  if (!image || !(desiredSize.width > 0) || !(desiredSize.height > 0)) return nullptr;
  const ui::CGSize source = image->size();
  if (!(source.width > 0) || !(source.height > 0)) return nullptr;
  const double factor = std::min(desiredSize.width / source.width, desiredSize.height / source.height);
  const ui::CGSize fitted{source.width * factor, source.height * factor};
  ui::UIGraphicsBeginImageContextWithOptions(desiredSize, false, scale);
  image->drawInRect({(desiredSize.width - fitted.width) / 2, (desiredSize.height - fitted.height) / 2, fitted.width,
                     fitted.height});
  auto scaled = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return scaled;
}

void BPSOrvekPayLocallyStoredValueManager::presentOrvekPayLocallyStoredValueOfflineWarningIfNeededInController(
    ui::UIViewController& controller, std::function<void(bool)> completion) {
  if (!check_ || !check_()) {
    if (completion) completion(true);
    return;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      PSHostLocalizedString("STORED_VALUE_WARNING_TITLE", "Cards With Stored Value", "Companion"),
      PSHostLocalizedString("STORED_VALUE_WARNING_MESSAGE",
                            "Value stored on cards on this watch is lost when you unpair it.", "Companion"),
      ui::UIAlertControllerStyle::Alert);
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      PSHostLocalizedString("CANCEL", "Cancel", "Companion"), ui::UIAlertActionStyle::Cancel,
      [shared](ui::UIAlertAction&) {
        if (*shared) (*shared)(false);
      }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      PSHostLocalizedString("CONTINUE", "Continue", "Companion"), ui::UIAlertActionStyle::Destructive,
      [shared](ui::UIAlertAction&) {
        if (*shared) (*shared)(true);
      }));
  controller.presentViewController(alert, true);
}

}  // namespace platform::settings

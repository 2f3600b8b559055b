// The companion host's navigation-bar look, thumbnails and the stored-value card warning.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Graphics.h"

namespace platform::settings {

// The host's dark bar: black style, opaque, white title, the host tint. Option 1 keeps the
// bar translucent over the page.
void BPSApplyStyleToNavBar(ui::UINavigationBar& bar);
void BPSApplyStyleToNavBarOptions(ui::UINavigationBar& bar, unsigned options);

class BPSThumbnailGenerator {
 public:
  // The image scaled to fit inside the size (aspect kept, centred), drawn at the scale
  // (0: the screen's). Null for a null image or an empty size.
  static std::shared_ptr<ui::UIImage> scaledImageForImage(const std::shared_ptr<ui::UIImage>& image,
                                                          ui::CGSize desiredSize, double scale);
};

// Before an unpair: cards with value stored on the watch alone are lost with it, so the
// user is warned when the watch holds any. The completion gets whether to go on.
class BPSOrvekPayLocallyStoredValueManager {
 public:
  // Whether the active watch holds such cards; installed by the application.
  void setHasLocallyStoredValue(std::function<bool()> check) { check_ = std::move(check); }
  // Without such cards the completion runs at once with YES.
  void presentOrvekPayLocallyStoredValueOfflineWarningIfNeededInController(ui::UIViewController& controller,
                                                                          std::function<void(bool goOn)> completion);

 private:
  std::function<bool()> check_;
};

}  // namespace platform::settings

// The display pane: the watch's brightness, text size and bold text, each written into
// the watch's synced domain and sent as that one key. Bold text asks first (the watch
// starts again to take it); cancelled, nothing is written and the switch shows the stored
// value again. The rows reload when the watch reports a change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/common/TRVDarkListController.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace vazuda {

inline constexpr const char* kTRVDisplaySpecifierID = "DISPLAY_AND_BRIGHTNESS_ID";
inline constexpr const char* kTRVPanelryDomain = "com.orvek.Panelry";
inline constexpr const char* kTRVAccessibilityDomain = "com.orvek.Accessibility";
inline constexpr const char* kTRVContentSizeKey = "UIPreferredContentSizeCategoryName";
inline constexpr const char* kTRVBoldTextKey = "EnhancedTextLegibilityEnabled";
inline constexpr const char* kTRVBrightnessKey = "DisplayBrightnessLevel";

class TRVDisplayAndBrightnessController : public TRVDarkListController {
 public:
  TRVDisplayAndBrightnessController();
  ~TRVDisplayAndBrightnessController() override;
  std::string className() const override { return "TRVDisplayAndBrightnessController"; }
  static void registerClass();

  // The six steps of the text size slider, smallest first (no medium step).
  static const std::vector<std::string>& contentSizeCategories();
  // The slider's position of what is stored: small when nothing is, none for a size that
  // is not a step.
  platform::Value textSize();
  void setTextSize(const platform::Value& position);
  platform::Value boldTextEnabled();
  void setBoldTextEnabled(const platform::Value& value);
  platform::Value brightness();
  void setBrightness(const platform::Value& value);

 protected:
  platform::settings::PSSpecifierArray loadSpecifiers() override;

 private:
  void write(platform::settings::ZPSDomainAccessor& domain, const char* key, platform::Value value);

  platform::settings::ZPSDomainAccessor panelry_;
  platform::settings::ZPSDomainAccessor accessibility_;
  std::vector<platform::notify::Token> tokens_;
};

}  // namespace vazuda

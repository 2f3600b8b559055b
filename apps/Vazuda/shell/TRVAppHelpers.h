// Helpers every screen of the companion app shares: its texts, its switches (honoured on
// internal installs only), and the app's preference domains.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace vazuda {

// The app's dark look: the companion tint, and navigation bars in black without a
// hairline over a near-black background.
platform::ui::UIColor TRVCompanionTintColor();
void TRVApplyNavigationBarStyle(platform::ui::UINavigationBar& bar);

inline constexpr const char* kVazudaDomain = "com.orvek.Vazuda";
inline constexpr const char* kRegistryDomain = "com.orvek.VeskRegistry";

// The text of a key in one of the app's string tables; the key itself when the table
// has no text for it.
std::string TRVLocalizedString(const std::string& key, const std::string& table = "Localizable");
// The text with its "%@" places filled in order; places without a part stay as they are.
std::string TRVFormat(std::string text, const std::vector<std::string>& parts);
// The text of a format key of "Localizable" with its "%@" places filled in order; the
// first is the watch's own name ("ORVEK_WATCH_ALL_STRING"), then `more`.
std::string TRVWatchFormat(const std::string& key, const std::vector<std::string>& more = {});

// The resource name of a device picture: "DeviceAssets/" and the name, nothing between.
std::string TRVDeviceAssetPath(const std::string& name);

// The phone's layout class, smallest first: 0 up to 568 points high, 1 up to 667, 2 up
// to 736, 3 above. Pages pick their per-class measures by it.
unsigned TRVScreenClass();
// A cached 1-by-1 clear image, for bars that show what lies under them.
std::shared_ptr<platform::ui::UIImage> TRVClearPixelImage();
// The pairing page's aiming overlay for a page of `size`: the app's "targetOverlay" image
// of the phone's screen type when it has one, else one drawn to the same plan (the page
// dimmed around a clear square in its middle, with white corner marks).
std::shared_ptr<platform::ui::UIImage> TRVTargetOverlayImage(platform::ui::CGSize size);
// The tab bar's images by name ("UITabBarMyWatch", "UITabBarFaceGallery",
// "UITabBarAppStore", "UITabBarSearch"): the app's image file when it has one, else a
// drawn template glyph of 30 points.
std::shared_ptr<platform::ui::UIImage> TRVTabBarImageNamed(const std::string& name);

// The plain set-up pages' centred white text and their system buttons, each with its
// automation identifier.
std::shared_ptr<platform::ui::UILabel> TRVPageLabel(const std::string& text, platform::ui::CGRect frame,
                                                    const char* identifier);
std::shared_ptr<platform::ui::UIButton> TRVPageButton(const std::string& title, platform::ui::CGRect frame,
                                                      const char* identifier);

// The user default of the app's own domain.
bool TRVAppBool(const char* key);

bool TRVShouldSkipSetupFlow();
bool TRVShouldSkipSyncTrap();
bool TRVInternalUIEnabled();
// Pages hide what cannot work in a simulated set-up ("SuppressUIForSim"), on every install.
bool TRVSuppressUIForSim();
bool TRVSuppressInternalSettingsUI();
// The automation aids: internal installs only, by "_ShowInternalAutomationUI" of the
// automation helper's domain; off when absent or not a boolean.
bool TRVShowInternalAutomationUI();
inline constexpr const char* kTRVAutomationHelperDomain = "com.orvek.veskguidrel.automationhelper";
// "lastUnpairReason" of the registry's domain is 3: the phone was restored from a backup.
bool TRVLastUnpairWasRestoreFromBackup();
// Automatic switching is on unless "EnableHopvane" is present and false.
bool TRVHopvaneSettingEnabled();

}  // namespace vazuda

// Helpers every screen of the companion app shares: its texts, its switches (honoured on
// internal installs only), and the app's preference domains.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
// The title of the watch's account page, which General's row shows too.
std::string TRVOrvekIDPageTitle();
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
// "SkipSyncTrap" of the app's domain, read at the first call of the process: a set-up
// started later in the same run keeps the mode the run began with. Each call logs the mode.
bool TRVShouldSkipSyncTrap();
// Forgets the value read, so that the next call reads the setting again (tests, which run
// many launches in one process).
void TRVResetShouldSkipSyncTrapForTesting();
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

// ---- more of the shared look

// A new 1-by-1 image filled with `color`.
std::shared_ptr<platform::ui::UIImage> TRVOnePixelImageWithColor(const platform::ui::UIColor& color);
// Cached: black at alpha 0.99, behind navigation bars; the settings host's separator colour.
std::shared_ptr<platform::ui::UIImage> TRVNavigationBarBackgroundImage();
std::shared_ptr<platform::ui::UIImage> TRVSeparatorPixelImage();
// Makes `button` a pill of `width` points: the settings host's pill face (the title is not
// drawn into it), the title over it centred and shrunk to fit between 4-point insets, in
// the medium system font of the alternate design; the button takes the face's size and
// keeps its origin.
void TRVSetPillButtonTitle(platform::ui::UIButton& button, const std::string& title, double width);

// ---- links

// The phone's country as its locale names it ("BE" of "nl_BE"); empty when the locale
// names none or something that is no region code.
std::string TRVPhoneCountryCode();

// The learn-more page: the help site's page, asked for in the phone's country and
// language when both are known; "TRVOrvekWatchLinkURLOverride" (a string) replaces it
// whole. None when the text is not a URL.
std::optional<std::string> TRVWatchMarketingLinkURL();
// The beta-app distribution app and the links into it and into the store.
inline constexpr const char* kTRVTrialonBundleID = "com.orvek.Quillet";
bool TRVIsTrialonInstalled();
// None unless the catalogue knows the phone app and its store item.
std::optional<std::string> TRVTrialonInstallWatchAppURL(const std::string& bundleID);
std::string TRVTrialonStoreURL();
// Whether the catalogue marks the installed phone app as a beta build; false when it does
// not know the app.
bool TRVIsBetaApp(const std::string& bundleID);

// ---- pictures and web text

std::string TRVDeviceAssetsDirectory();
// The picture name for the watch's hardware behaviour: "-korvane" added for behaviour 2.
std::string TRVResourceNameForHardwareBehavior(const std::string& name, std::int64_t hardwareBehavior);
// A script for a web page that gives every SPAN and P element the companion text colour;
// made once.
const std::string& TRVTextColorScript();

// ---- payment cards in this region

// The last known answer (true when never asked), at once; the payment agent is asked
// again, its answer stored and, when given, `completion` called with it on the queue the
// answer comes on.
bool TRVPaymentSupportedInRegion(std::function<void(bool)> completion = {});
inline constexpr const char* kTRVPaymentSupportedInRegionKey = "ovariRegistrationSupportedInRegion";

}  // namespace vazuda

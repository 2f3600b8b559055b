// The settings host's link rows with a square app icon, and where those icons come from.
//
// Contract:
// - A row's icon key is its "squareIconName" when it has one, else its lazy icon
//   identifier (PSLazyIconAppID).
// - Placeholder: the memory cache's icon for the key, else the disk cache file of the key,
//   else none; mirrored when the row asks for right-to-left flipping.
// - Icon (off the main queue): a memory cache hit; else the squared local image named by
//   "squareIconName" (never the wrist-app icon fetcher); else, in a test launch, a random
//   colour for the "com.orvek.foobar.ppt" identifiers; else the fetcher's icon (60 s at
//   most); else, for the partner app's row, the squared "KorvaneIcon". What was found is
//   kept in the memory cache and written to the disk cache off the caller's queue; nothing
//   found leaves the placeholder and caches nothing.
// - The memory cache holds 50 icons for the whole process and is emptied only when the
//   active watch changes. Disk files are named by the salted hash of the key, so the
//   cache folder does not show which apps the phone's watch has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/Vazuda/registry/TRVAppServices.h"
#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Graphics.h"

namespace vazuda {

inline constexpr const char* kTRVLinkCellClass = "TRVLinkCell";
inline constexpr const char* kTRVBadgedTableCellClass = "TRVBadgedTableCell";
inline constexpr const char* kTRVSquareIconNameKey = "squareIconName";

// A wrist app's icon from the watch's icon service, or nothing.
std::shared_ptr<platform::ui::UIImage> TRVWristAppIcon(const std::string& appID, std::int32_t variant, double timeoutSeconds);

// Settings row identifier -> the app whose icon the row shows; any other maps to itself.
std::string TRVIconAppIDForSettingsID(const std::string& settingsID);
// Whether the app's icon comes from the wrist-app icon fetcher (else a local image).
bool TRVIconFetchedFromWatch(const std::string& appID);
// The local square icon's image name for an app, or empty.
std::string TRVLocalIconNameForAppID(const std::string& appID, const platform::registry::ZRMutableDevice* watch = nullptr);

// The image as a settings icon: the icon renderer's square at the screen's scale, upright,
// mirrored for right-to-left layout when the image says it flips.
std::shared_ptr<platform::ui::UIImage> TRVSquareIconForImage(const std::shared_ptr<platform::ui::UIImage>& image);
// The app's image of that name, else the one drawn here for the local icon names the
// settings rows use; nothing for any other name.
std::shared_ptr<platform::ui::UIImage> TRVLocalIconImageNamed(const std::string& name);

// "<user caches>/VazudaIconCache/" and a key's file in it.
std::filesystem::path TRVIconCacheDirectory();
std::filesystem::path TRVIconCacheFilePath(const std::string& key);

// The root list's icon loading: at most 8 loads at a time.
std::shared_ptr<platform::dispatch::Queue> TRVSharedTopLevelIconsLazyLoadingQueue();

// The app's services (TRVAppServices) a row carries from the list that made it: its icon
// comes from their icon service and, on a wrist app's row, an install or a removal from its
// cell goes to their install service, for the watch that list shows. A row that carries
// none takes those of the list it belongs to.
inline constexpr const char* kTRVAppRowServicesKey = "TRVAppRowServices";

// A link cell whose reuse pool is one for every cell type; the badge is the platform's,
// from the row's PSBadgeNumberKey.
class TRVBadgedTableCell : public platform::settings::PSBadgedTableCell {
 public:
  using PSBadgedTableCell::PSBadgedTableCell;
  std::string className() const override { return kTRVBadgedTableCellClass; }
  static std::string reuseIdentifierForClassAndType(const std::string& className, platform::settings::PSCellType type);
};

class TRVLinkCell : public TRVBadgedTableCell {
 public:
  using TRVBadgedTableCell::TRVBadgedTableCell;
  std::string className() const override { return kTRVLinkCellClass; }
  static void registerClass();

  static TRVIconMemoryCache& _iconCache();

  // Attaches the icon loader to the row, then shows it.
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  std::shared_ptr<platform::ui::UIImage> blankIcon() const;
  std::shared_ptr<platform::ui::UIImage> getLazyIcon() const;
  void forceSynchronousIconLoadOnNextIconLoad() {}
};

}  // namespace vazuda

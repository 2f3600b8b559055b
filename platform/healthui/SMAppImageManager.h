// The pictures of store apps that the health screens show: a drawn default icon, and the
// artwork of an app loaded from its URL and kept for the process.
//
// Contract:
// - loadAppImageAtURL answers on the main queue, always after the call returns: the
//   image, whether it came from the cache, whether it loaded, and the error when not.
//   "file:" URLs name a PNG on the phone; a picture already loaded comes from the cache.
//   Any other URL, a missing file or one that is not a PNG fails with an error and caches
//   nothing, so a later call tries again.
// - loadAppIconForIdentifier answers the same way with the icon of an installed app (its
//   list icon, variant 0): an app that is not installed or has no such icon gets an error
//   and nothing is cached, so an app installed later is found then.
// - Main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Table.h"

namespace platform::healthui {

inline constexpr const char* kSMAppImageErrorDomain = "SMAppImageErrorDomain";

class SMAppImageManager {
 public:
  using Handler = std::function<void(std::shared_ptr<ui::UIImage> image, bool fromCache, bool loaded,
                                     std::optional<Error> error)>;
  static SMAppImageManager& sharedImageManager();
  // A 60-point grey rounded square, drawn once.
  const std::shared_ptr<ui::UIImage>& defaultAppIcon();
  void loadAppImageAtURL(const std::string& url, Handler handler);
  using IconHandler = std::function<void(std::shared_ptr<ui::UIImage> icon, std::optional<Error> error)>;
  void loadAppIconForIdentifier(const std::string& bundleIdentifier, IconHandler handler);
  std::size_t loadsStarted() const { return loads_; }

 private:
  std::shared_ptr<ui::UIImage> defaultIcon_;
  std::map<std::string, std::shared_ptr<ui::UIImage>> cache_, icons_;
  std::size_t loads_ = 0;
};

// A strip of items in one horizontal row, which can snap to item boundaries when scrolled.
class SMHorizontalFlowLayout : public ui::UICollectionViewFlowLayout {
 public:
  SMHorizontalFlowLayout() { scrollDirection = ui::UICollectionViewScrollDirection::Horizontal; }
  bool snapsToItemBoundaries = false;
};

}  // namespace platform::healthui

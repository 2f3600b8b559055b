// The dock pane's icons of wrist apps: a process-wide cache with a memory level (at most 50
// icons) and a disk level under the app's caches folder, "<caches>/CDSIconCache/".
//
// Disk files are named by a salted hash of the icon's name (a wrist app's bundle
// identifier), never by the name itself: identifiers come from other makers' apps and
// could hold "/" or "..", and plain names would show which apps the user has. The salt is
// made once per folder (a random value kept in the folder, owner-only) and read back on
// later runs, so a later run finds its placeholders again. Files are PNG images with the
// extension ".rivudede", written atomically on a background queue.
#pragma once

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Graphics.h"

namespace quaydel {

inline constexpr std::size_t kCDSIconCacheCountLimit = 50;
inline constexpr const char* kCDSIconFileExtension = ".rivudede";

class CDSIconCache {
 public:
  static CDSIconCache& sharedIconCache();
  // A cache over its own folder (tests; the shared one is under the app's caches folder).
  explicit CDSIconCache(std::filesystem::path folder);

  std::shared_ptr<platform::ui::UIImage> iconForName(const std::string& name, bool fallBackToPersistentStoreIfNecessary);
  // Into memory now, to disk in the background.
  void setIcon(std::shared_ptr<platform::ui::UIImage> icon, const std::string& name);
  // The same write, waited for (tests, and writes that must be on disk before going on).
  void setIconAndWait(std::shared_ptr<platform::ui::UIImage> icon, const std::string& name);

  const std::filesystem::path& folder() const { return folder_; }
  // The file of an icon name, inside the folder whatever the name holds.
  std::filesystem::path pathForIconName(std::string_view name);

 private:
  std::string salt();
  void remember(const std::string& name, std::shared_ptr<platform::ui::UIImage> icon);
  void write(const std::shared_ptr<platform::ui::UIImage>& icon, const std::string& name);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::optional<std::string> salt_;
  bool folderMade_ = false;
  std::list<std::string> order_;  // least recently stored first
  std::map<std::string, std::shared_ptr<platform::ui::UIImage>, std::less<>> memory_;
};

}  // namespace quaydel

/*
 * Keeps app icons in a small memory map and as PNG files on disk, so that an icon can be shown
 * before a fresh one is fetched. Storing puts the icon in memory first and then writes its file,
 * on a background queue or at once. Lookup tries memory, then the disk if the caller allows it.
 * File names depend on a salt that is loaded or made at the first path lookup. One mutex guards
 * the map, its order list, the salt and the folder flag, and is released before encoding or file
 * access for icons.
 */
#include "bundles/settings-panes/dock/CDSIconCache.h"

#include <sys/stat.h>

#include "platform/base/Files.h"
#include "platform/crypto/Bytes.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Queue.h"

namespace quaydel {

namespace {

constexpr const char* kSaltFile = ".salt";

std::string hex(const platform::Data& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[(b >> 4) & 0xF];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace

CDSIconCache& CDSIconCache::sharedIconCache() {
  // Never deleted, so a background write that captured the pointer can still run late in the
  // process's life.
  static CDSIconCache* shared =
      new CDSIconCache(platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.Vazuda/CDSIconCache"));
  return *shared;
}

CDSIconCache::CDSIconCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The caller must hold mutex_. A valid file holds 32 characters, the hex form of 16 random bytes;
// another length is replaced, which orphans the files named under the old salt.
std::string CDSIconCache::salt() {
  if (salt_) return *salt_;
  const auto file = folder_ / kSaltFile;
  auto stored = platform::files::readFile(file);
  if (stored.ok() && stored->size() == 32) {
    salt_ = std::string(stored->begin(), stored->end());
    return *salt_;
  }
  // No salt yet (or a damaged one, which no name could be found under again): a new one.
  auto random = platform::crypto::randomBytes(16);
  if (!random.ok()) return std::string();
  salt_ = hex(*random);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  (void)platform::files::writeAtomically(file, platform::Data(salt_->begin(), salt_->end()),
                                         platform::files::DataProtection::None);
  return *salt_;
}

std::filesystem::path CDSIconCache::pathForIconName(std::string_view name) {
  std::string salted;
  {
    std::lock_guard lock(mutex_);
    salted = salt();
  }
  // The newline separates salt from name; hashing both yields 64 hex digits, so no character of
  // the name reaches the path.
  salted += '\n';
  salted.append(name);
  const platform::Data digest = platform::crypto::sha256(platform::crypto::ByteView(salted.data(), salted.size()));
  return folder_ / (hex(digest) + kCDSIconFileExtension);
}

// Storing a name again moves it to the back. With 50 icons held, a new name pushes out the front
// one; lookups don't change the order.
void CDSIconCache::remember(const std::string& name, std::shared_ptr<platform::ui::UIImage> icon) {
  std::lock_guard lock(mutex_);
  if (memory_.count(name)) order_.remove(name);
  memory_[name] = std::move(icon);
  order_.push_back(name);
  while (order_.size() > kCDSIconCacheCountLimit) {
    memory_.erase(order_.front());
    order_.pop_front();
  }
}

std::shared_ptr<platform::ui::UIImage> CDSIconCache::iconForName(const std::string& name, bool fallBack) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(name); it != memory_.end()) return it->second;
  }
  // The lock is already released here, as it must be: pathForIconName takes the same non-recursive
  // mutex.
  if (!fallBack) return nullptr;
  // A disk copy serves as it is; it is not put into memory (a fresh icon replaces it).
  return platform::ui::UIImage::imageWithContentsOfFile(pathForIconName(name));
}

void CDSIconCache::write(const std::shared_ptr<platform::ui::UIImage>& icon, const std::string& name) {
  if (!icon) return;
  const std::string png = icon->pngData();
  if (png.empty()) return;
  (void)platform::files::writeAtomically(pathForIconName(name), platform::Data(png.begin(), png.end()),
                                         platform::files::DataProtection::None, platform::files::Durability::Deferred);
}

void CDSIconCache::setIcon(std::shared_ptr<platform::ui::UIImage> icon, const std::string& name) {
  if (!icon) return;
  remember(name, icon);
  {
    std::lock_guard lock(mutex_);
    // The folder is made once per cache object, before the write is queued that needs it.
    if (!folderMade_) {
      folderMade_ = true;
      std::error_code ec;
      std::filesystem::create_directories(folder_, ec);
      ::chmod(folder_.c_str(), 0700);
    }
  }
  platform::dispatch::Queue::global(platform::dispatch::QoS::Background)->async([this, icon, name] { write(icon, name); });
}

void CDSIconCache::setIconAndWait(std::shared_ptr<platform::ui::UIImage> icon, const std::string& name) {
  if (!icon) return;
  remember(name, icon);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  write(icon, name);
}

}  // namespace quaydel

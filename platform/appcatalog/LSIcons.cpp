#include "platform/appcatalog/LSIcons.h"

#include <algorithm>

#include "platform/base/Files.h"

namespace platform::appcatalog {
namespace {

namespace fs = std::filesystem;

Error badIcon(std::string text) { return Error::withDescription(kLSErrorDomain, kLSErrorBadBundle, std::move(text)); }

fs::path cacheFolder(const fs::path& store) { return store / kLSPairedDeviceIconCacheFolder; }

std::optional<std::int32_t> variantOf(const std::string& fileName) {
  if (fileName.size() < 5 || fileName.substr(fileName.size() - 4) != ".png") return std::nullopt;
  const std::string digits = fileName.substr(0, fileName.size() - 4);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::stol(digits));
}

Status writeIcon(const fs::path& folder, const LSIconKey& key, const Data& data) {
  if (!isSafeBundleIdentifier(key.bundleIdentifier)) return badIcon("not a safe bundle identifier: " + key.bundleIdentifier);
  if (key.variant < 0) return badIcon("a negative icon variant");
  if (!LSLooksLikePNG(data)) return badIcon("icon data of " + key.bundleIdentifier + " is not a PNG image");
  const fs::path dir = folder / key.bundleIdentifier;
  if (auto made = files::createDirectory(dir, files::Intermediates::Create); !made.ok()) return made;
  return files::writeAtomically(dir / (std::to_string(key.variant) + ".png"), data, files::DataProtection::None);
}

}  // namespace

std::vector<std::int32_t> LSIconVariants() { return {2, 3}; }

bool LSLooksLikePNG(const Data& data) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() > sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

std::optional<Data> LSIconData(const LSApplicationProxy& application, std::int32_t variant) {
  auto bytes = files::readFile(application.bundleURL / ("Icon-" + std::to_string(variant) + ".png"));
  if (!bytes.ok() || !LSLooksLikePNG(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<Data> LSPairedDeviceIconCache::icon(std::int32_t variant, std::string_view bundleIdentifier,
                                                  const fs::path& pairingStorePath) {
  if (!isSafeBundleIdentifier(bundleIdentifier) || variant < 0) return std::nullopt;
  auto bytes = files::readFile(cacheFolder(pairingStorePath) / std::string(bundleIdentifier) /
                               (std::to_string(variant) + ".png"));
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

Status LSPairedDeviceIconCache::storeIcon(const Data& data, std::int32_t variant, std::string_view bundleIdentifier,
                                          const fs::path& pairingStorePath) {
  return writeIcon(cacheFolder(pairingStorePath), {std::string(bundleIdentifier), variant}, data);
}

Status LSPairedDeviceIconCache::replaceIcons(const std::map<LSIconKey, Data>& icons, const fs::path& pairingStorePath) {
  const fs::path current = cacheFolder(pairingStorePath);
  const fs::path staged = pairingStorePath / (std::string(kLSPairedDeviceIconCacheFolder) + ".new");
  const fs::path old = pairingStorePath / (std::string(kLSPairedDeviceIconCacheFolder) + ".old");
  (void)files::removeItem(staged);
  (void)files::removeItem(old);
  if (auto made = files::createDirectory(staged, files::Intermediates::Create); !made.ok()) return made;
  for (const auto& [key, data] : icons) {
    if (auto written = writeIcon(staged, key, data); !written.ok()) {
      (void)files::removeItem(staged);
      return written;
    }
  }
  if (files::fileExists(current)) {
    if (auto moved = files::moveItem(current, old); !moved.ok()) {
      (void)files::removeItem(staged);
      return moved;
    }
  }
  if (auto moved = files::moveItem(staged, current); !moved.ok()) {
    (void)files::moveItem(old, current);
    return moved;
  }
  (void)files::removeItem(old);
  return ok();
}

Status LSPairedDeviceIconCache::invalidate(const fs::path& pairingStorePath) {
  Status removed = files::removeItem(cacheFolder(pairingStorePath));
  if (!removed.ok() && removed.error().code() == files::kErrorNotFound) return ok();
  return removed;
}

std::vector<LSIconKey> LSPairedDeviceIconCache::cachedIcons(const fs::path& pairingStorePath) {
  std::vector<LSIconKey> keys;
  std::error_code ec;
  for (const auto& app : fs::directory_iterator(cacheFolder(pairingStorePath), ec)) {
    if (!app.is_directory(ec)) continue;
    for (const auto& file : fs::directory_iterator(app.path(), ec)) {
      if (auto variant = variantOf(file.path().filename().string())) {
        keys.push_back({app.path().filename().string(), *variant});
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace platform::appcatalog

// Application icons: the phone's own icons per variant, and the paired-device icon cache
// that keeps the wrist device's icons, one set per pairing.
//
// Contract:
// - An app's icon of variant V is the file "Icon-V.png" in its bundle; an app without it
//   has no icon of that variant. LSIconVariants() are the variants a full exchange asks for.
// - The cache keeps one PNG file per (pairing store path, bundle identifier, variant) under
//   "<pairing store>/PairedDeviceIconCache/<bundle identifier>/<variant>.png". Only bundle
//   identifiers that are a single safe name (isSafeBundleIdentifier) and PNG data are
//   taken; anything else is refused with kLSErrorBadBundle and nothing is written.
// - Every write is atomic. replaceIcons() swaps the whole set of a pairing at once: a
//   reader (or a process that dies half-way) sees the old set or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::appcatalog {

inline constexpr const char* kLSPairedDeviceIconCacheFolder = "PairedDeviceIconCache";

std::vector<std::int32_t> LSIconVariants();
std::optional<Data> LSIconData(const LSApplicationProxy& application, std::int32_t variant);
// The 8-byte signature every PNG starts with.
bool LSLooksLikePNG(const Data& data);

struct LSIconKey {
  std::string bundleIdentifier;
  std::int32_t variant = 0;
  auto operator<=>(const LSIconKey&) const = default;
};

class LSPairedDeviceIconCache {
 public:
  static std::optional<Data> icon(std::int32_t variant, std::string_view bundleIdentifier,
                                  const std::filesystem::path& pairingStorePath);
  static Status storeIcon(const Data& data, std::int32_t variant, std::string_view bundleIdentifier,
                          const std::filesystem::path& pairingStorePath);
  // Replaces every icon of the pairing with these; on failure the old set stays.
  static Status replaceIcons(const std::map<LSIconKey, Data>& icons, const std::filesystem::path& pairingStorePath);
  static Status invalidate(const std::filesystem::path& pairingStorePath);
  // What the cache holds for the pairing, in order.
  static std::vector<LSIconKey> cachedIcons(const std::filesystem::path& pairingStorePath);
};

}  // namespace platform::appcatalog

// The recommended apps' stand-ins for Viduva's tests: the store catalogue on the device,
// and health assets installed as a finished download leaves them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/storeclient/SSLookupRequest.h"

namespace viduva::testing {

// Turns plain test data into the property lists that stand for a store catalogue and for installed
// health assets, and writes them to the places on the device where these belong. Apps pass through
// storeItem into writeStoreCatalogue, and installAppsAsset writes an asset's folder; both end in
// writePlist and writeFile. The paths are worked out at each call, so a test's device root has to
// be in place first.
struct QMStoreFixtureApp {
  std::int64_t id;
  std::string name;
  std::string bundle;
  double price = 0;
  std::string formattedPrice;
};

// Gives each app one offer and one artwork. The artwork's address keeps its {w}, {h} and {f}
// placeholders unfilled: for id 42 it ends in "42-{w}x{h}.{f}".
inline platform::Value storeItem(const QMStoreFixtureApp& app) {
  return platform::Value(platform::Dictionary{
      {"id", platform::Value(app.id)},
      {"bundleId", platform::Value(app.bundle)},
      {"name", platform::Value(app.name)},
      {"offers", platform::Value(platform::Array{platform::Value(platform::Dictionary{
                     {"price", platform::Value(app.price)}, {"formattedPrice", platform::Value(app.formattedPrice)}})})},
      {"artwork", platform::Value(platform::Array{platform::Value(platform::Dictionary{
                      {"url", platform::Value("file:///var/mobile/Library/StoreServices/art/" + std::to_string(app.id) +
                                              "-{w}x{h}.{f}")}})})},
  });
}

// With the price left out, the item costs 0 and its formatted price is empty.
inline platform::Value storeItem(std::int64_t id, std::string name, std::string bundle, double price = 0,
                                 std::string formattedPrice = {}) {
  return storeItem(QMStoreFixtureApp{id, std::move(name), std::move(bundle), price, std::move(formattedPrice)});
}

// Makes missing parent folders first, since opening a stream creates none, and replaces a file
// that is already there.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A value that cannot be encoded leaves an empty file.
inline void writePlist(const std::filesystem::path& path, const platform::Value& value) {
  auto bytes = platform::plist::encode(value, platform::plist::Format::Xml);
  writeFile(path, bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string());
}

// Replaces the whole catalogue, so a call must list every app the test needs; an empty list gives
// a catalogue with no items.
inline void writeStoreCatalogue(const std::vector<QMStoreFixtureApp>& apps) {
  platform::Array items;
  for (const auto& app : apps) items.push_back(storeItem(app));
  writePlist(platform::files::devicePath(platform::storeclient::kSSStoreCataloguePath),
             platform::Value(platform::Dictionary{{"Items", platform::Value(std::move(items))}}));
}

// A health asset as installed by a finished download.
inline void installAppsAsset(const std::string& key, const platform::Value& compatibility, std::int64_t contentVersion,
                             const std::optional<std::vector<std::string>>& languages, const platform::Value& appsInHealth) {
  namespace su = platform::softwareupdate;
  // The key names the folder, so installing the same key again overwrites that asset, while
  // another key adds one beside it.
  const auto folder = su::SUAssetCatalogue::assetsDirectory(su::kSUHealthAssetType) / (key + ".asset");
  platform::Dictionary attributes{{"__AssetKey", platform::Value(key)},
                                  {su::kSUCompatibilityVersionAttribute, compatibility},
                                  {su::kSUContentVersionAttribute, platform::Value(contentVersion)}};
  // No list at all leaves the attribute out, whereas an empty list is written as an empty array.
  if (languages) {
    platform::Array list;
    for (const auto& language : *languages) list.push_back(platform::Value(language));
    attributes.set("Languages", platform::Value(std::move(list)));
  }
  writePlist(folder / "Attributes.plist", platform::Value(std::move(attributes)));
  writePlist(folder / "AppsInHealth.plist", appsInHealth);
}

// Keeps the order and any duplicates of the ids.
inline platform::Value identifiers(const std::vector<std::int64_t>& ids) {
  platform::Array list;
  for (auto id : ids) list.push_back(platform::Value(id));
  return platform::Value(std::move(list));
}

}  // namespace viduva::testing

// For the tests of the update asset catalogue and its users: documentation bundles made
// up on the spot, zipped into a folder laid out as the asset server serves it, with the
// catalogue that lists them.
//
//   AssetServerFixture assets(folder);
//   assets.addDocumentation("DOC-7", "Testwrist", "Kivra 7.1", "<p>Faster rings</p>");
//   assets.writeCatalogue();
//   server.serveDirectory("/", assets.root());
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/zip/SZZipWriter.h"

namespace platform::softwareupdate::testing {

class AssetServerFixture {
 public:
  explicit AssetServerFixture(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(typeFolder());
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path typeFolder() const { return root_ / kSUDocumentationAssetType; }

  // One documentation bundle; false when it could not be made. Without notes the bundle
  // has no "ReadMe".
  bool addDocumentation(const std::string& documentationID, const std::string& device, const std::string& name,
                        const std::string& notes, const std::string& key = {}) {
    const std::string assetKey = key.empty() ? "doc-" + documentationID : key;
    const auto staging = root_ / ".staging" / assetKey;
    std::filesystem::create_directories(staging / "en.lproj");
    auto info = plist::encode(Value(Dictionary{{"CFBundleIdentifier", Value("com.orvek.documentation." + assetKey)},
                                               {"CFBundleDevelopmentRegion", Value("en")}}),
                              plist::Format::Xml);
    if (!info.ok()) return false;
    std::ofstream(staging / "Info.plist", std::ios::binary).write(reinterpret_cast<const char*>(info->data()), info->size());
    std::ofstream(staging / "en.lproj" / "documentation.strings") << "\"HumanReadableUpdateName\" = \"" << name << "\";\n";
    std::ofstream(staging / "en.lproj" / "ReadMeSummary.html") << "<p>" << name << "</p>";
    if (!notes.empty()) std::ofstream(staging / "en.lproj" / "ReadMe.html") << notes;
    std::ofstream(staging / "en.lproj" / "License.html") << "<p>Terms of the update</p>";
    const std::string relative = assetKey + ".zip";
    const int fd = ::open((typeFolder() / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = zip::writeStreamableZip(staging, fd).ok();
    ::close(fd);
    if (!written) return false;
    assets_.push_back(Value(Dictionary{{"__AssetKey", Value(assetKey)},
                                       {"__RelativePath", Value(relative)},
                                       {"SUDocumentationID", Value(documentationID)},
                                       {"Device", Value(device)}}));
    return true;
  }
  // A recommended-apps asset of the health store: "AppsInHealth.plist" holding the given
  // dictionary (type identifier -> store item identifiers), with the compatibility and
  // content versions and, when given, the languages it serves. False when it could not be made.
  bool addHealthApps(const std::string& key, const Value& compatibilityVersion, std::int64_t contentVersion,
                     const std::optional<std::vector<std::string>>& languages, const Value& appsByType) {
    const auto staging = root_ / ".staging" / key;
    std::filesystem::create_directories(staging);
    auto apps = plist::encode(appsByType, plist::Format::Xml);
    if (!apps.ok()) return false;
    std::ofstream(staging / "AppsInHealth.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(apps->data()), apps->size());
    std::filesystem::create_directories(root_ / kSUHealthAssetType);
    const std::string relative = key + ".zip";
    const int fd = ::open((root_ / kSUHealthAssetType / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = zip::writeStreamableZip(staging, fd).ok();
    ::close(fd);
    if (!written) return false;
    Dictionary attributes{{"__AssetKey", Value(key)},
                          {"__RelativePath", Value(relative)},
                          {kSUCompatibilityVersionAttribute, compatibilityVersion},
                          {kSUContentVersionAttribute, Value(contentVersion)}};
    if (languages) {
      Array list;
      for (const auto& language : *languages) list.push_back(Value(language));
      attributes.set("Languages", Value(std::move(list)));
    }
    healthAssets_.push_back(Value(std::move(attributes)));
    auto bytes = plist::encode(Value(Dictionary{{"Assets", Value(healthAssets_)}}), plist::Format::Xml);
    if (!bytes.ok()) return false;
    std::ofstream(root_ / kSUHealthAssetType / "catalog.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
  }
  // An asset of any other type: its files (name -> bytes, at the top of its folder) with
  // its attributes, in that type's catalogue, written at once. False when it could not be made.
  bool addAsset(const std::string& type, const std::string& key, Dictionary attributes,
                const std::map<std::string, std::string>& files) {
    const auto staging = root_ / ".staging" / key;
    std::filesystem::create_directories(staging);
    for (const auto& [name, bytes] : files) {
      std::ofstream out(staging / name, std::ios::binary | std::ios::trunc);
      out << bytes;
      if (!out.flush()) return false;
    }
    std::filesystem::create_directories(root_ / type);
    const std::string relative = key + ".zip";
    const int fd = ::open((root_ / type / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = zip::writeStreamableZip(staging, fd).ok();
    ::close(fd);
    if (!written) return false;
    attributes.set("__AssetKey", Value(key));
    attributes.set("__RelativePath", Value(relative));
    auto& entries = otherAssets_[type];
    entries.push_back(Value(std::move(attributes)));
    auto bytes = plist::encode(Value(Dictionary{{"Assets", Value(entries)}}), plist::Format::Xml);
    if (!bytes.ok()) return false;
    std::ofstream(root_ / type / "catalog.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return true;
  }
  // A raw catalogue entry (hostile ones included).
  void addEntry(Dictionary entry) { assets_.push_back(Value(std::move(entry))); }
  bool writeCatalogue() const {
    auto bytes = plist::encode(Value(Dictionary{{"Assets", Value(assets_)}}), plist::Format::Xml);
    if (!bytes.ok()) return false;
    std::ofstream(typeFolder() / "catalog.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
  }

 private:
  std::filesystem::path root_;
  Array assets_;
  Array healthAssets_;
  std::map<std::string, Array> otherAssets_;
};

}  // namespace platform::softwareupdate::testing

// The in-memory manifest of a face collection store: the face order and each face's style,
// kept in "manifest.plist" as an array of {"uuid": text, "style": number (optional)}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace hostrand {

class ZTKDCollectionManifest {
 public:
  static ZTKDCollectionManifest emptyManifest() { return {}; }
  // None when the file is missing or no property-list array. An entry that is damaged (no
  // UUID text, no number as style) is left out and logged; the others are kept, so one
  // bad entry does not empty a library. `leftOut`, when given, gets how many were.
  static std::optional<ZTKDCollectionManifest> initWithContentsOfFile(const std::filesystem::path& path,
                                                                      std::size_t* leftOut = nullptr);
  bool writeToFile(const std::filesystem::path& path) const;
  platform::Data encoded() const;

  const std::vector<platform::Uuid>& orderedUUIDs() const { return orderedUUIDs_; }
  // -1 when the UUID has no style.
  std::int64_t faceStyleForUUID(const platform::Uuid& uuid) const;
  bool addUUID(const platform::Uuid& uuid, std::int64_t style);
  bool removeUUID(const platform::Uuid& uuid);
  bool updateOrderWithUUIDs(const std::vector<platform::Uuid>& uuids);
  void removeAllUUIDs();
  bool containsUUID(const platform::Uuid& uuid) const { return styles_.count(uuid) != 0; }
  std::string description() const;

 private:
  std::vector<platform::Uuid> orderedUUIDs_;
  std::map<platform::Uuid, std::int64_t> styles_;
};

}  // namespace hostrand

/*
 * Keeps the face order in a vector and the styles in a map, and reads and writes both as one
 * property list. The map decides whether a face belongs to the collection, the vector where it
 * stands. The methods that change it report whether they changed anything, and the store uses that
 * to decide if a change deserves a write and a sequence id. Nothing here locks, so the owner must
 * call from one queue at a time.
 */
#include "daemons/watch-faces/store/ZTKDCollectionManifest.h"

#include <algorithm>
#include <set>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKFace.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {

using platform::Uuid;
using platform::Value;

std::optional<ZTKDCollectionManifest> ZTKDCollectionManifest::initWithContentsOfFile(const std::filesystem::path& path,
                                                                                    std::size_t* leftOut) {
  // Set to zero before the first return, so the caller reads a defined count when the result is
  // none too.
  if (leftOut) *leftOut = 0;
  auto data = platform::files::readFile(path);
  if (!data.ok()) return std::nullopt;
  auto value = platform::plist::decode(data.value());
  if (!value.ok() || !value.value().asArray()) return std::nullopt;
  ZTKDCollectionManifest manifest;
  std::vector<std::string> problems;
  for (const Value& entry : *value.value().asArray()) {
    const platform::Dictionary* d = entry.asDictionary();
    if (!d) {
      problems.push_back("an entry that is no dictionary");
      continue;
    }
    const Value& uuidValue = d->get("uuid");
    if (!uuidValue.isString()) {
      problems.push_back("expected a string for key 'uuid' (instead found " +
                         std::string(platform::valueTypeName(uuidValue.type())) + ")");
      continue;
    }
    auto uuid = Uuid::parse(uuidValue.stringValue());
    if (!uuid) {
      problems.push_back("could not generate UUID from string: " + uuidValue.stringValue());
      continue;
    }
    const Value* style = d->find("style");
    if (style && !style->isInteger()) {
      problems.push_back("expected a number for key 'style' (instead found " +
                         std::string(platform::valueTypeName(style->type())) + ")");
      continue;
    }
    // An entry without a style is legal: it takes its place in the order, and faceStyleForUUID
    // answers -1 for it.
    manifest.orderedUUIDs_.push_back(*uuid);
    if (style) manifest.styles_.emplace(*uuid, style->int64Value());
  }
  if (leftOut) *leftOut = problems.size();
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    platform::watchface::ZTKLoggingObjectForDomain(10).error(
        "Unable to read %zu entries of the manifest at path %{public}@, kept the others: %{public}@", problems.size(),
        path.string(), all);
  }
  return manifest;
}

platform::Data ZTKDCollectionManifest::encoded() const {
  platform::Array entries;
  for (const Uuid& uuid : orderedUUIDs_) {
    platform::Dictionary d{{"uuid", Value(uuid.string())}};
    if (auto it = styles_.find(uuid); it != styles_.end()) d.set("style", Value(it->second));
    entries.push_back(Value(std::move(d)));
  }
  auto bytes = platform::plist::encode(Value(std::move(entries)), platform::plist::Format::Xml);
  return bytes.ok() ? std::move(bytes).value() : platform::Data{};
}

bool ZTKDCollectionManifest::writeToFile(const std::filesystem::path& path) const {
  return platform::files::writeAtomically(path, encoded(), platform::files::DataProtection::CompleteUntilFirstUserAuthentication)
      .ok();
}

std::int64_t ZTKDCollectionManifest::faceStyleForUUID(const Uuid& uuid) const {
  auto it = styles_.find(uuid);
  return it == styles_.end() ? -1 : it->second;
}

// Adding a member again changes nothing, its style included. A UUID that stands in the order
// without a style gets one here and keeps its place, which is why the vector is searched before
// the append.
bool ZTKDCollectionManifest::addUUID(const Uuid& uuid, std::int64_t style) {
  if (styles_.count(uuid)) return false;
  styles_.emplace(uuid, style);
  if (std::find(orderedUUIDs_.begin(), orderedUUIDs_.end(), uuid) == orderedUUIDs_.end()) orderedUUIDs_.push_back(uuid);
  return true;
}

bool ZTKDCollectionManifest::removeUUID(const Uuid& uuid) {
  orderedUUIDs_.erase(std::remove(orderedUUIDs_.begin(), orderedUUIDs_.end(), uuid), orderedUUIDs_.end());
  return styles_.erase(uuid) != 0;
}

// Gives a complete new order from a possibly partial or foreign one. With A, B, C held and C, X,
// A, C given, the first loop takes C and A, skipping the unknown X and the second C; the next loop
// appends B, giving C, A, B.
bool ZTKDCollectionManifest::updateOrderWithUUIDs(const std::vector<Uuid>& uuids) {
  // Only the collection's own faces, each once: an order naming others (a peer's, or one
  // removed meanwhile) must not put faces into the manifest that the store does not hold.
  std::vector<Uuid> next;
  std::set<Uuid> given;
  for (const Uuid& uuid : uuids) {
    if (containsUUID(uuid) && given.insert(uuid).second) next.push_back(uuid);
  }
  // Faces the request left out keep their relative order behind the named ones, so a partial order
  // loses no face.
  for (const Uuid& uuid : orderedUUIDs_) {
    if (!given.count(uuid)) next.push_back(uuid);
  }
  // An order that comes out the same reports false, and the store then writes nothing and tells
  // nobody.
  if (next == orderedUUIDs_) return false;
  orderedUUIDs_ = std::move(next);
  return true;
}

void ZTKDCollectionManifest::removeAllUUIDs() {
  orderedUUIDs_.clear();
  styles_.clear();
}

std::string ZTKDCollectionManifest::description() const {
  std::string text = "CollectionManifest[";
  bool first = true;
  for (const Uuid& uuid : orderedUUIDs_) {
    text += (first ? "(" : ", (") + uuid.string() + ":" + platform::watchface::ZTKFaceStyleDescription(faceStyleForUUID(uuid)) + ")";
    first = false;
  }
  return text + "]";
}

}  // namespace hostrand
